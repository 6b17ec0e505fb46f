// Enumerations of the ZIP format shared by the compressor, the decompressor
// and the ZIP model. Values are in declaration order from 0; the compression
// methods are the ZIP method numbers.
#pragma once

#include <cstdint>

enum TAbZipCompressionMethod : uint8_t {
    cmStored = 0,
    cmShrunk = 1,
    cmReduced1 = 2,
    cmReduced2 = 3,
    cmReduced3 = 4,
    cmReduced4 = 5,
    cmImploded = 6,
    cmTokenized = 7,
    cmDeflated = 8,
    cmEnhancedDeflated = 9,
    cmDCLImploded = 10,
    // No ZIP number: a request to deflate and store instead when that is not smaller.
    cmBestMethod = 11
};
enum TAbZipSupportedMethod : uint8_t { smStored, smDeflated, smBestMethod };
// Deflate levels: doNormal 5, doMaximum 9, doFast 3, doSuperFast 1, doInvalid 5.
enum TAbZipDeflationOption : uint8_t { doInvalid, doNormal, doMaximum, doFast, doSuperFast };
enum TAbZipDictionarySize : uint8_t { dsInvalid, ds4K, ds8K };
enum TAbZipHostOS : uint8_t {
    hosDOS = 0,
    hosAmiga,
    hosVAX,
    hosUnix,
    hosVMCMS,
    hosAtari,
    hosOS2,
    hosMacintosh,
    hosZSystem,
    hosCPM,
    hosNTFS = 10
};
// The compressor's guess at an entry's kind; Ascii gives internal attributes 1.
enum TAbFileType : uint8_t { Binary, Ascii, Unknown };
