// Error codes of the archive subsystems. Each is also the id of its message in
// the archive message table; codes never change.
#pragma once

#include <cstdint>

inline constexpr int32_t AbZipVersionNeeded = 1;
inline constexpr int32_t AbUnknownCompressionMethod = 2;
inline constexpr int32_t AbNoExtractionMethod = 3;
inline constexpr int32_t AbInvalidPassword = 4;
inline constexpr int32_t AbNoInsertionMethod = 5;
inline constexpr int32_t AbInvalidFactor = 6;
inline constexpr int32_t AbDuplicateName = 7;
inline constexpr int32_t AbUnsupportedCompressionMethod = 8;
inline constexpr int32_t AbUserAbort = 9;
inline constexpr int32_t AbArchiveBusy = 10;
inline constexpr int32_t AbBadSpanStream = 13;
inline constexpr int32_t AbNoOverwriteSpanStream = 15;
inline constexpr int32_t AbStreamFull = 18;
inline constexpr int32_t AbNoSuchDirectory = 19;
inline constexpr int32_t AbInflateBlockError = 20;
inline constexpr int32_t AbBadStreamType = 21;
inline constexpr int32_t AbTruncateError = 22;
inline constexpr int32_t AbZipBadCRC = 23;
inline constexpr int32_t AbZipBadStub = 24;
inline constexpr int32_t AbFileNotFound = 25;
inline constexpr int32_t AbInvalidLFH = 26;
inline constexpr int32_t AbNoArchive = 27;
inline constexpr int32_t AbErrZipInvalid = 28;
inline constexpr int32_t AbReadError = 29;
inline constexpr int32_t AbInvalidIndex = 30;
inline constexpr int32_t AbInvalidThreshold = 31;

inline constexpr int32_t AbBBSReadTooManyBytes = 40;
inline constexpr int32_t AbBBSSeekOutsideBuffer = 41;
inline constexpr int32_t AbBBSInvalidOrigin = 42;
inline constexpr int32_t AbBBSWriteTooManyBytes = 43;

inline constexpr int32_t AbNoCabinetDllError = 50;
inline constexpr int32_t AbFCIFileOpenError = 51;
inline constexpr int32_t AbFCIFileReadError = 52;
inline constexpr int32_t AbFCIFileWriteError = 53;
inline constexpr int32_t AbFCIFileCloseError = 54;
inline constexpr int32_t AbFCIFileSeekError = 55;
inline constexpr int32_t AbFCIFileDeleteError = 56;
inline constexpr int32_t AbFCIAddFileError = 57;
inline constexpr int32_t AbFCICreateError = 58;
inline constexpr int32_t AbFCIFlushCabinetError = 59;
inline constexpr int32_t AbFCIFlushFolderError = 60;
inline constexpr int32_t AbFDICopyError = 61;
inline constexpr int32_t AbFDICreateError = 62;
inline constexpr int32_t AbInvalidCabTemplate = 63;
inline constexpr int32_t AbInvalidCabFile = 64;

inline constexpr int32_t AbSWSNotEndofStream = 80;
inline constexpr int32_t AbSWSSeekFailed = 81;
inline constexpr int32_t AbSWSWriteFailed = 82;
inline constexpr int32_t AbSWSInvalidOrigin = 83;
inline constexpr int32_t AbSWSInvalidNewOrigin = 84;

// Extraction safety: an entry that would write outside the destination,
// more output than the entry declares, or data that another entry's already
// gave (entries sharing their bytes make a small archive unpack to any size),
// or whose path below the destination passes through a symbolic link (one
// planted there, or one an earlier entry made).
inline constexpr int32_t AbUnsafeName = 90;
inline constexpr int32_t AbSizeMismatch = 91;
inline constexpr int32_t AbOverlappingEntry = 92;
inline constexpr int32_t AbLinkInPath = 93;

inline constexpr int32_t AbVMSReadTooManyBytes = 200;
inline constexpr int32_t AbVMSInvalidOrigin = 201;
inline constexpr int32_t AbVMSErrorOpenSwap = 202;
inline constexpr int32_t AbVMSSeekFail = 203;
inline constexpr int32_t AbVMSReadFail = 204;
inline constexpr int32_t AbVMSWriteFail = 205;
inline constexpr int32_t AbVMSWriteTooManyBytes = 206;

// Log words of the archive log, by log type.
inline constexpr int32_t AbLogAdd = 310;
inline constexpr int32_t AbLogStart = 316;
