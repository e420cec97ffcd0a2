// The model selection dialog: its form, with the pop-up listing the catalogue's
// models in their selection order (item n is the row of selection index n).
#pragma once

#include "platform/toolkit/toolkit.h"

// The pop-up is control 'lmUP' 128, OK is 129.
OSStatus CreateSelectDialog(IBNibRef nib, WindowRef* outDialog);
