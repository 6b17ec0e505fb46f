/*
 * Builds the exception family's messages from the archive string table by code, with count and
 * swap-file variants formatted with their arguments. AbConvertException maps a caught exception to
 * an error class and code for failure events. AbForEachCause walks a chain of
 * std::nested_exception from the outside in. AbSystemErrorOf uses that walk to find the first
 * platform file error carrying a system error number.
 */
#include "errors/AbExcept.h"

#include "errors/AbSrMgr.h"
#include "platform/SysUtils.h"

namespace {

std::string Text(int32_t Code) { return AbStrRes().GetString(Code); }

}  // namespace

// This delegates so that ErrorCode is set along with the table's message.
EAbException::EAbException(int32_t Code) : EAbException(Text(Code), Code) {}

// The second parameter is only accepted and discarded; the message is formatted with Value alone.
#define KFX_DEFINE_COUNT_EXCEPTION(Name, Code)                          \
    Name::Name(int32_t Value, uint16_t Ignored)                         \
        : EAbZipException(Format(Text(Code), {int64_t{Value}}), Code) { \
        (void)Ignored;                                                  \
    }

KFX_DEFINE_COUNT_EXCEPTION(EAbBBSReadTooManyBytes, kErrBBSReadTooManyBytes)
KFX_DEFINE_COUNT_EXCEPTION(EAbBBSWriteTooManyBytes, kErrBBSWriteTooManyBytes)
KFX_DEFINE_COUNT_EXCEPTION(EAbVMSReadTooManyBytes, kErrVMSReadTooManyBytes)
KFX_DEFINE_COUNT_EXCEPTION(EAbVMSInvalidOrigin, kErrVMSInvalidOrigin)
KFX_DEFINE_COUNT_EXCEPTION(EAbVMSWriteTooManyBytes, kErrVMSWriteTooManyBytes)
#undef KFX_DEFINE_COUNT_EXCEPTION

EAbVMSErrorOpenSwap::EAbVMSErrorOpenSwap(const std::string& VMSSwapFileName)
    : EAbZipException(Format(Text(kErrVMSErrorOpenSwap), {VMSSwapFileName}), kErrVMSErrorOpenSwap) {
}

EAbVMSSeekFail::EAbVMSSeekFail(const std::string& VMSSwapFileName)
    : EAbZipException(Format(Text(kErrVMSSeekFail), {VMSSwapFileName}), kErrVMSSeekFail) {}

EAbVMSReadFail::EAbVMSReadFail(int32_t Count, const std::string& VMSSwapFileName)
    : EAbZipException(Format(Text(kErrVMSReadFail), {int64_t{Count}, VMSSwapFileName}),
                      kErrVMSReadFail) {}

EAbVMSWriteFail::EAbVMSWriteFail(int32_t Count, const std::string& VMSSwapFileName)
    : EAbZipException(Format(Text(kErrVMSWriteFail), {int64_t{Count}, VMSSwapFileName}),
                      kErrVMSWriteFail) {}

// The checks run in order and the first match wins, so any class of the family, file errors
// included, reports ecRedavure with its own code.
void AbConvertException(const std::exception& E, TAbErrorClass& EClass, int32_t& ECode) {
    EClass = ecOther;
    ECode = 0;
    if (const auto* ab = dynamic_cast<const EAbException*>(&E)) {
        EClass = ecRedavure;
        ECode = ab->ErrorCode;
    } else if (const auto* io = dynamic_cast<const EInOutError*>(&E)) {
        EClass = ecInOutError;
        ECode = io->ErrorCode;
    } else if (dynamic_cast<const EFilerError*>(&E) != nullptr) {
        EClass = ecFilerError;
    } else if (dynamic_cast<const EFOpenError*>(&E) != nullptr) {
        EClass = ecFileOpenError;
    } else if (dynamic_cast<const EFCreateError*>(&E) != nullptr) {
        EClass = ecFileCreateError;
    }
}

// The walk ends when Visit accepts a cause, when there is no nested pointer, or when the nested
// failure is not a std::exception, which is caught and reported as false.
bool AbForEachCause(const std::exception& E,
                    const std::function<bool(const std::exception&)>& Visit) {
    if (Visit(E)) return true;
    const auto* nested = dynamic_cast<const std::nested_exception*>(&E);
    if (nested == nullptr || nested->nested_ptr() == nullptr) return false;
    try {
        std::rethrow_exception(nested->nested_ptr());
    } catch (const std::exception& inner) {
        return AbForEachCause(inner, Visit);
    } catch (...) {
    }
    return false;
}

// The first cause carrying a nonzero number stops the walk. An outer EInOutError with code 0
// passes the search on to the failure nested inside it.
int AbSystemErrorOf(const std::exception& E) {
    int error = 0;
    AbForEachCause(E, [&](const std::exception& Cause) {
        if (const auto* io = dynamic_cast<const EInOutError*>(&Cause)) error = io->ErrorCode;
        if (const auto* open = dynamic_cast<const EFOpenError*>(&Cause)) error = open->ErrorCode;
        if (const auto* create = dynamic_cast<const EFCreateError*>(&Cause)) {
            error = create->ErrorCode;
        }
        return error != 0;
    });
    return error;
}
