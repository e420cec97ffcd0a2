// The selection dialog's pop-up is filled from the catalogue, so that a model is
// one row there and nowhere else.
#include "src/CSelectDialog.h"

#include "src/CModelCatalogue.h"

OSStatus CreateSelectDialog(IBNibRef nib, WindowRef* outDialog) {
    OSStatus err = CreateWindowFromNib(nib, CFSTR("SelectDialog"), outDialog);
    if (err != noErr || !*outDialog) return err;
    constexpr ControlID kPopup = {FourCC("lmUP"), 128};
    ControlRef popup = nullptr;
    GetControlByID(*outDialog, &kPopup, &popup);
    for (int index = 1; const CModelRow* row = ModelRowByIndex(index); ++index) {
        CFStringRef name = CFStringCreateWithCString(nullptr, row->modelName, kCFStringEncodingUTF8);
        err = AppendPopupItemWithCFString(popup, name);
        CFRelease(name);
        if (err != noErr) return err;
    }
    return noErr;
}
