// The archive subsystems' exception family. Every class stands for one
// failure, carries a fixed code, and takes its message from the archive
// message table under the id equal to that code. AbConvertException turns any
// caught exception into the (class, code) pair that item-failure events carry.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

#include "errors/Abconst.h"
#include "platform/Exceptions.h"

enum TAbErrorClass : uint8_t {
    ecRedavure,
    ecInOutError,
    ecFilerError,
    ecFileCreateError,
    ecFileOpenError,
    ecCabError,
    ecOther
};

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

#define KFX_ABEXCEPTIONS(X)                                                  \
    X(EAbZipVersion, EAbZipException, kErrZipVersionNeeded)                  \
    X(EAbZipInvalidMethod, EAbZipException, kErrUnknownCompressionMethod)    \
    X(EAbZipNoExtraction, EAbZipException, kErrNoExtractionMethod)           \
    X(EAbZipInvalidPassword, EAbZipException, kErrInvalidPassword)           \
    X(EAbZipNoInsertion, EAbZipException, kErrNoInsertionMethod)             \
    X(EAbZipInvalidFactor, EAbZipException, kErrInvalidFactor)               \
    X(EAbDuplicateName, EAbException, kErrDuplicateName)                     \
    X(EAbZipUnsupported, EAbZipException, kErrUnsupportedCompressionMethod)  \
    X(EAbUserAbort, EAbException, kErrUserAbort)                             \
    X(EAbArchiveBusy, EAbException, kErrArchiveBusy)                         \
    X(EAbZipBadSpanStream, EAbZipException, kErrBadSpanStream)               \
    X(EAbZipSpanOverwrite, EAbZipException, kErrNoOverwriteSpanStream)       \
    X(EAbZipStreamFull, EAbZipException, kErrStreamFull)                     \
    X(EAbNoSuchDirectory, EAbException, kErrNoSuchDirectory)                 \
    X(EAbZipInflateBlock, EAbZipException, kErrInflateBlockError)            \
    X(EAbBadStream, EAbException, kErrBadStreamType)                         \
    X(EAbZipTruncate, EAbZipException, kErrTruncateError)                    \
    X(EAbZipBadCRC, EAbZipException, kErrZipBadCRC)                          \
    X(EAbZipInvalidStub, EAbZipException, kErrZipBadStub)                    \
    X(EAbFileNotFound, EAbException, kErrFileNotFound)                       \
    X(EAbZipInvalidLFH, EAbZipException, kErrInvalidLFH)                     \
    X(EAbNoArchive, EAbException, kErrNoArchive)                             \
    X(EAbZipInvalid, EAbZipException, kErrZipInvalid)                        \
    X(EAbReadError, EAbZipException, kErrReadError)                          \
    X(EAbInvalidIndex, EAbZipException, kErrInvalidIndex)                    \
    X(EAbInvalidSpanningThreshold, EAbException, kErrInvalidThreshold)       \
    X(EAbBBSSeekOutsideBuffer, EAbZipException, kErrBBSSeekOutsideBuffer)    \
    X(EAbBBSInvalidOrigin, EAbZipException, kErrBBSInvalidOrigin)            \
    X(EAbNoCabinetDll, EAbCabException, kErrNoCabinetDllError)               \
    X(EAbFCIFileOpenError, EAbCabException, kErrFCIFileOpenError)            \
    X(EAbFCIFileReadError, EAbCabException, kErrFCIFileReadError)            \
    X(EAbFCIFileWriteError, EAbCabException, kErrFCIFileWriteError)          \
    X(EAbFCIFileCloseError, EAbCabException, kErrFCIFileCloseError)          \
    X(EAbFCIFileSeekError, EAbCabException, kErrFCIFileSeekError)            \
    X(EAbFCIFileDeleteError, EAbCabException, kErrFCIFileDeleteError)        \
    X(EAbFCIAddFileError, EAbCabException, kErrFCIAddFileError)              \
    X(EAbFCICreateError, EAbCabException, kErrFCICreateError)                \
    X(EAbFCIFlushCabinetError, EAbCabException, kErrFCIFlushCabinetError)    \
    X(EAbFCIFlushFolderError, EAbCabException, kErrFCIFlushFolderError)      \
    X(EAbFDICopyError, EAbCabException, kErrFDICopyError)                    \
    X(EAbFDICreateError, EAbCabException, kErrFDICreateError)                \
    X(EAbInvalidCabTemplate, EAbCabException, kErrInvalidCabTemplate)        \
    X(EAbInvalidCabFile, EAbCabException, kErrInvalidCabFile)                \
    X(EAbSWSNotEndofStream, EAbZipException, kErrSWSNotEndofStream)          \
    X(EAbSWSSeekFailed, EAbZipException, kErrSWSSeekFailed)                  \
    X(EAbSWSWriteFailed, EAbZipException, kErrSWSWriteFailed)                \
    X(EAbSWSInvalidOrigin, EAbZipException, kErrSWSInvalidOrigin)            \
    X(EAbSWSInvalidNewOrigin, EAbZipException, kErrSWSInvalidNewOrigin)      \
    X(EAbZipUnsafeName, EAbZipException, kErrUnsafeName)                     \
    X(EAbZipSizeMismatch, EAbZipException, kErrSizeMismatch)                 \
    X(EAbZipOverlappingEntry, EAbZipException, kErrOverlappingEntry)         \
    X(EAbZipLinkInPath, EAbZipException, kErrLinkInPath)                     \
    X(EAbZipAuthenticationFailed, EAbZipException, kErrAuthenticationFailed) \
    X(EAbZipBadAesField, EAbZipException, kErrBadAesField)

KFX_ABEXCEPTIONS(KFX_DECLARE_ABEXCEPTION)
#undef KFX_DECLARE_ABEXCEPTION

// Classes whose message is formatted with a count or origin (%d). The second
// argument is a word every caller passes as 0; it is ignored.
#define KFX_DECLARE_COUNT_EXCEPTION(Name, Code) \
    class Name : public EAbZipException {       \
    public:                                     \
        Name(int32_t Value, uint16_t Ignored);  \
    };

KFX_DECLARE_COUNT_EXCEPTION(EAbBBSReadTooManyBytes, kErrBBSReadTooManyBytes)
KFX_DECLARE_COUNT_EXCEPTION(EAbBBSWriteTooManyBytes, kErrBBSWriteTooManyBytes)
KFX_DECLARE_COUNT_EXCEPTION(EAbVMSReadTooManyBytes, kErrVMSReadTooManyBytes)
KFX_DECLARE_COUNT_EXCEPTION(EAbVMSInvalidOrigin, kErrVMSInvalidOrigin)
KFX_DECLARE_COUNT_EXCEPTION(EAbVMSWriteTooManyBytes, kErrVMSWriteTooManyBytes)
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

// Calls Visit with E, then with each failure nested in it (std::nested_exception),
// outermost first, until Visit returns true; whether one did.
bool AbForEachCause(const std::exception& E,
                    const std::function<bool(const std::exception&)>& Visit);
// The system's error number E carries, itself or in a failure nested in it
// (EInOutError, EFOpenError, EFCreateError); 0 when none does.
int AbSystemErrorOf(const std::exception& E);

// Runs Write, an operation on the stream an entry's data go to (the archive
// being saved). Its failure is the output's: raised as EAbZipStreamFull with
// the failure nested, so that a caller tells it from a failure of the entry's
// source and still finds the system's reason. An abort passes as it is.
template <typename F>
decltype(auto) AbWriteEntryOutput(F&& Write) {
    try {
        return Write();
    } catch (const EAbUserAbort&) {
        throw;
    } catch (const EAbZipStreamFull&) {
        throw;
    } catch (...) {
        std::throw_with_nested(EAbZipStreamFull());
    }
}
