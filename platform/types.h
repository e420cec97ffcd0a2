// Basic scalar types, result codes and small helpers shared by every host service.
#pragma once

#include <cstddef>
#include <cstdint>

// Plain aliases over built-in types, so the compiler cannot tell an OSStatus from an SInt32, plus
// a compile-time packer for four-character codes.
typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef bool Boolean;

typedef int32_t OSStatus;
typedef int16_t OSErr;
typedef uint32_t OSType;
typedef uint32_t FourCharCode;
typedef uint32_t ResType;
// As wide as the platform's long, unlike the fixed-width types above.
typedef long CFIndex;
typedef unsigned long ByteCount;
typedef unsigned long ItemCount;
typedef long Size;

typedef unsigned char Str255[256];
typedef unsigned char Str63[64];
typedef unsigned char* StringPtr;
typedef const unsigned char* ConstStringPtr;
typedef const unsigned char* ConstStr255Param;

constexpr OSStatus noErr = 0;
constexpr OSStatus eventNotHandledErr = -9874;

// Four-character codes without multi-character literals (which warn).
constexpr FourCharCode FourCC(const char (&s)[5]) {
    // First character highest: "APPL" gives 0x4150504C on any byte order. Going through UInt8
    // keeps a character above 0x7F from sign-extending over the bytes before it.
    return (FourCharCode(UInt8(s[0])) << 24) | (FourCharCode(UInt8(s[1])) << 16) |
           (FourCharCode(UInt8(s[2])) << 8) | FourCharCode(UInt8(s[3]));
}
