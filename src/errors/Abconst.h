// Error codes of the archive subsystems. Each is also the id of its message in
// the archive message table; codes never change.
#pragma once

#include <cstdint>

inline constexpr int32_t kErrZipVersionNeeded = 1;
inline constexpr int32_t kErrUnknownCompressionMethod = 2;
inline constexpr int32_t kErrNoExtractionMethod = 3;
inline constexpr int32_t kErrInvalidPassword = 4;
inline constexpr int32_t kErrNoInsertionMethod = 5;
inline constexpr int32_t kErrInvalidFactor = 6;
inline constexpr int32_t kErrDuplicateName = 7;
inline constexpr int32_t kErrUnsupportedCompressionMethod = 8;
inline constexpr int32_t kErrUserAbort = 9;
inline constexpr int32_t kErrArchiveBusy = 10;
inline constexpr int32_t kErrBadSpanStream = 13;
inline constexpr int32_t kErrNoOverwriteSpanStream = 15;
inline constexpr int32_t kErrStreamFull = 18;
inline constexpr int32_t kErrNoSuchDirectory = 19;
inline constexpr int32_t kErrInflateBlockError = 20;
inline constexpr int32_t kErrBadStreamType = 21;
inline constexpr int32_t kErrTruncateError = 22;
inline constexpr int32_t kErrZipBadCRC = 23;
inline constexpr int32_t kErrZipBadStub = 24;
inline constexpr int32_t kErrFileNotFound = 25;
inline constexpr int32_t kErrInvalidLFH = 26;
inline constexpr int32_t kErrNoArchive = 27;
inline constexpr int32_t kErrZipInvalid = 28;
inline constexpr int32_t kErrReadError = 29;
inline constexpr int32_t kErrInvalidIndex = 30;
inline constexpr int32_t kErrInvalidThreshold = 31;

inline constexpr int32_t kErrBBSReadTooManyBytes = 40;
inline constexpr int32_t kErrBBSSeekOutsideBuffer = 41;
inline constexpr int32_t kErrBBSInvalidOrigin = 42;
inline constexpr int32_t kErrBBSWriteTooManyBytes = 43;

inline constexpr int32_t kErrNoCabinetDllError = 50;
inline constexpr int32_t kErrFCIFileOpenError = 51;
inline constexpr int32_t kErrFCIFileReadError = 52;
inline constexpr int32_t kErrFCIFileWriteError = 53;
inline constexpr int32_t kErrFCIFileCloseError = 54;
inline constexpr int32_t kErrFCIFileSeekError = 55;
inline constexpr int32_t kErrFCIFileDeleteError = 56;
inline constexpr int32_t kErrFCIAddFileError = 57;
inline constexpr int32_t kErrFCICreateError = 58;
inline constexpr int32_t kErrFCIFlushCabinetError = 59;
inline constexpr int32_t kErrFCIFlushFolderError = 60;
inline constexpr int32_t kErrFDICopyError = 61;
inline constexpr int32_t kErrFDICreateError = 62;
inline constexpr int32_t kErrInvalidCabTemplate = 63;
inline constexpr int32_t kErrInvalidCabFile = 64;

inline constexpr int32_t kErrSWSNotEndofStream = 80;
inline constexpr int32_t kErrSWSSeekFailed = 81;
inline constexpr int32_t kErrSWSWriteFailed = 82;
inline constexpr int32_t kErrSWSInvalidOrigin = 83;
inline constexpr int32_t kErrSWSInvalidNewOrigin = 84;

// Extraction safety: an entry that would write outside the destination,
// more output than the entry declares, or data that another entry's already
// gave (entries sharing their bytes make a small archive unpack to any size),
// or whose path below the destination passes through a symbolic link (one
// planted there, or one an earlier entry made).
inline constexpr int32_t kErrUnsafeName = 90;
inline constexpr int32_t kErrSizeMismatch = 91;
inline constexpr int32_t kErrOverlappingEntry = 92;
inline constexpr int32_t kErrLinkInPath = 93;
// WinZip AES entries: data whose authentication code does not match (altered,
// damaged, or a wrong password that passed the 2-byte verifier), and an AES
// field (0x9901) that is missing or names no variant, strength or size the
// format has.
inline constexpr int32_t kErrAuthenticationFailed = 94;
inline constexpr int32_t kErrBadAesField = 95;

inline constexpr int32_t kErrVMSReadTooManyBytes = 200;
inline constexpr int32_t kErrVMSInvalidOrigin = 201;
inline constexpr int32_t kErrVMSErrorOpenSwap = 202;
inline constexpr int32_t kErrVMSSeekFail = 203;
inline constexpr int32_t kErrVMSReadFail = 204;
inline constexpr int32_t kErrVMSWriteFail = 205;
inline constexpr int32_t kErrVMSWriteTooManyBytes = 206;

// Log words of the archive log, by log type.
inline constexpr int32_t kLogAdd = 310;
inline constexpr int32_t kLogStart = 316;
