// The archive subsystems' exception family. Every class stands for one
// failure, carries a fixed code, and takes its message from the archive
// message table under the id equal to that code. AbConvertException turns any
// caught exception into the (class, code) pair that item-failure events carry.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "errors/Abconst.h"
#include "platform/Exceptions.h"

enum class TAbErrorClass : uint8_t {
    ecRedavure,
    ecInOutError,
    ecFilerError,
    ecFileCreateError,
    ecFileOpenError,
    ecCabError,
    ecOther
};
using enum TAbErrorClass;

class EAbException : public Exception {
public:
    explicit EAbException(const std::string& Msg) : Exception(Msg) {}

    int32_t ErrorCode = 0;

protected:
    // Message of Code from the archive message table, formatted with no arguments.
    explicit EAbException(int32_t Code);
    EAbException(const std::string& Msg, int32_t Code) : Exception(Msg), ErrorCode(Code) {}
};

class EAbZipException : public EAbException {
protected:
    using EAbException::EAbException;
};

class EAbCabException : public EAbException {
protected:
    using EAbException::EAbException;
};

#define KFX_DECLARE_ABEXCEPTION(Name, Base, Code) \
    class Name : public Base {                    \
    public:                                       \
        Name() : Base(Code) {}                    \
    };

#define KFX_ABEXCEPTIONS(X)                                              \
    X(EAbZipVersion, EAbZipException, AbZipVersionNeeded)                \
    X(EAbZipInvalidMethod, EAbZipException, AbUnknownCompressionMethod)  \
    X(EAbZipNoExtraction, EAbZipException, AbNoExtractionMethod)         \
    X(EAbZipInvalidPassword, EAbZipException, AbInvalidPassword)         \
    X(EAbZipNoInsertion, EAbZipException, AbNoInsertionMethod)           \
    X(EAbZipInvalidFactor, EAbZipException, AbInvalidFactor)             \
    X(EAbDuplicateName, EAbException, AbDuplicateName)                   \
    X(EAbZipUnsupported, EAbZipException, AbUnsupportedCompressionMethod) \
    X(EAbUserAbort, EAbException, AbUserAbort)                           \
    X(EAbArchiveBusy, EAbException, AbArchiveBusy)                       \
    X(EAbZipBadSpanStream, EAbZipException, AbBadSpanStream)             \
    X(EAbZipSpanOverwrite, EAbZipException, AbNoOverwriteSpanStream)     \
    X(EAbZipStreamFull, EAbZipException, AbStreamFull)                   \
    X(EAbNoSuchDirectory, EAbException, AbNoSuchDirectory)               \
    X(EAbZipInflateBlock, EAbZipException, AbInflateBlockError)          \
    X(EAbBadStream, EAbException, AbBadStreamType)                       \
    X(EAbZipTruncate, EAbZipException, AbTruncateError)                  \
    X(EAbZipBadCRC, EAbZipException, AbZipBadCRC)                        \
    X(EAbZipInvalidStub, EAbZipException, AbZipBadStub)                  \
    X(EAbFileNotFound, EAbException, AbFileNotFound)                     \
    X(EAbZipInvalidLFH, EAbZipException, AbInvalidLFH)                   \
    X(EAbNoArchive, EAbException, AbNoArchive)                           \
    X(EAbZipInvalid, EAbZipException, AbErrZipInvalid)                   \
    X(EAbReadError, EAbZipException, AbReadError)                        \
    X(EAbInvalidIndex, EAbZipException, AbInvalidIndex)                  \
    X(EAbInvalidSpanningThreshold, EAbException, AbInvalidThreshold)     \
    X(EAbBBSSeekOutsideBuffer, EAbZipException, AbBBSSeekOutsideBuffer)  \
    X(EAbBBSInvalidOrigin, EAbZipException, AbBBSInvalidOrigin)          \
    X(EAbNoCabinetDll, EAbCabException, AbNoCabinetDllError)             \
    X(EAbFCIFileOpenError, EAbCabException, AbFCIFileOpenError)          \
    X(EAbFCIFileReadError, EAbCabException, AbFCIFileReadError)          \
    X(EAbFCIFileWriteError, EAbCabException, AbFCIFileWriteError)        \
    X(EAbFCIFileCloseError, EAbCabException, AbFCIFileCloseError)        \
    X(EAbFCIFileSeekError, EAbCabException, AbFCIFileSeekError)          \
    X(EAbFCIFileDeleteError, EAbCabException, AbFCIFileDeleteError)      \
    X(EAbFCIAddFileError, EAbCabException, AbFCIAddFileError)            \
    X(EAbFCICreateError, EAbCabException, AbFCICreateError)              \
    X(EAbFCIFlushCabinetError, EAbCabException, AbFCIFlushCabinetError)  \
    X(EAbFCIFlushFolderError, EAbCabException, AbFCIFlushFolderError)    \
    X(EAbFDICopyError, EAbCabException, AbFDICopyError)                  \
    X(EAbFDICreateError, EAbCabException, AbFDICreateError)              \
    X(EAbInvalidCabTemplate, EAbCabException, AbInvalidCabTemplate)      \
    X(EAbInvalidCabFile, EAbCabException, AbInvalidCabFile)              \
    X(EAbSWSNotEndofStream, EAbZipException, AbSWSNotEndofStream)        \
    X(EAbSWSSeekFailed, EAbZipException, AbSWSSeekFailed)                \
    X(EAbSWSWriteFailed, EAbZipException, AbSWSWriteFailed)              \
    X(EAbSWSInvalidOrigin, EAbZipException, AbSWSInvalidOrigin)          \
    X(EAbSWSInvalidNewOrigin, EAbZipException, AbSWSInvalidNewOrigin)    \
    X(EAbZipUnsafeName, EAbZipException, AbUnsafeName)                   \
    X(EAbZipSizeMismatch, EAbZipException, AbSizeMismatch)               \
    X(EAbZipOverlappingEntry, EAbZipException, AbOverlappingEntry)       \
    X(EAbZipLinkInPath, EAbZipException, AbLinkInPath)

KFX_ABEXCEPTIONS(KFX_DECLARE_ABEXCEPTION)
#undef KFX_DECLARE_ABEXCEPTION

// Classes whose message is formatted with a count or origin (%d). The second
// argument is a word every caller passes as 0; it is ignored.
#define KFX_DECLARE_COUNT_EXCEPTION(Name, Code)                    \
    class Name : public EAbZipException {                          \
    public:                                                        \
        Name(int32_t Value, uint16_t Ignored);                     \
    };

KFX_DECLARE_COUNT_EXCEPTION(EAbBBSReadTooManyBytes, AbBBSReadTooManyBytes)
KFX_DECLARE_COUNT_EXCEPTION(EAbBBSWriteTooManyBytes, AbBBSWriteTooManyBytes)
KFX_DECLARE_COUNT_EXCEPTION(EAbVMSReadTooManyBytes, AbVMSReadTooManyBytes)
KFX_DECLARE_COUNT_EXCEPTION(EAbVMSInvalidOrigin, AbVMSInvalidOrigin)
KFX_DECLARE_COUNT_EXCEPTION(EAbVMSWriteTooManyBytes, AbVMSWriteTooManyBytes)
#undef KFX_DECLARE_COUNT_EXCEPTION

// Swap-file failures, formatted with the swap file's name (and a byte count).
class EAbVMSErrorOpenSwap : public EAbZipException {
public:
    explicit EAbVMSErrorOpenSwap(const std::string& VMSSwapFileName);
};
class EAbVMSSeekFail : public EAbZipException {
public:
    explicit EAbVMSSeekFail(const std::string& VMSSwapFileName);
};
class EAbVMSReadFail : public EAbZipException {
public:
    EAbVMSReadFail(int32_t Count, const std::string& VMSSwapFileName);
};
class EAbVMSWriteFail : public EAbZipException {
public:
    EAbVMSWriteFail(int32_t Count, const std::string& VMSSwapFileName);
};

// Classifies a caught exception; never throws. Anything that is neither of the
// family nor a platform file error gives (ecOther, 0).
void AbConvertException(const std::exception& E, TAbErrorClass& EClass, int32_t& ECode);
