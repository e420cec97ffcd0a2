// Return codes of the USB services: 0 for success, otherwise 32-bit codes with
// the top bit set, in the numbering the link and its alerts show to users.
#pragma once

#include "platform/types.h"

// Gives the USB calls one signed result type and its named values, with zero as the only success.
typedef SInt32 IOReturn;
typedef SInt32 kern_return_t;

constexpr IOReturn kIOReturnSuccess = 0;
// Read as signed this is -536870212, so failures are negative: compare with kIOReturnSuccess,
// never test for greater than zero.
constexpr IOReturn kIOReturnError = IOReturn(0xe00002bc);
constexpr IOReturn kIOReturnNoMemory = IOReturn(0xe00002bd);
constexpr IOReturn kIOReturnNoResources = IOReturn(0xe00002be);
constexpr IOReturn kIOReturnNoDevice = IOReturn(0xe00002c0);
constexpr IOReturn kIOReturnNotPrivileged = IOReturn(0xe00002c1);
constexpr IOReturn kIOReturnBadArgument = IOReturn(0xe00002c2);
constexpr IOReturn kIOReturnExclusiveAccess = IOReturn(0xe00002c5);
constexpr IOReturn kIOReturnUnsupported = IOReturn(0xe00002c7);
constexpr IOReturn kIOReturnIOError = IOReturn(0xe00002ca);
constexpr IOReturn kIOReturnNotOpen = IOReturn(0xe00002cd);
constexpr IOReturn kIOReturnBusy = IOReturn(0xe00002d5);
constexpr IOReturn kIOReturnTimeout = IOReturn(0xe00002d6);
constexpr IOReturn kIOReturnNotReady = IOReturn(0xe00002d8);
constexpr IOReturn kIOReturnOverrun = IOReturn(0xe00002e8);
constexpr IOReturn kIOReturnAborted = IOReturn(0xe00002eb);
constexpr IOReturn kIOReturnNotResponding = IOReturn(0xe00002ed);
constexpr IOReturn kIOReturnNotFound = IOReturn(0xe00002f0);

constexpr IOReturn kIOUSBPipeStalled = IOReturn(0xe000404f);
// writeInPieces offers the rest again after this code until nothing has been taken for
// kWriteStallMs; other errors, kIOReturnTimeout included, end the write at once.
constexpr IOReturn kIOUSBTransactionTimeout = IOReturn(0xe0004051);
constexpr IOReturn kIOUSBEndpointNotFound = IOReturn(0xe0004057);
// checkPipe accepts 1 up to the endpoint count: with two endpoints, 0 and 3 get this code.
constexpr IOReturn kIOUSBUnknownPipeErr = IOReturn(0xe0004061);
