/*
 * Out-of-line exception constructor and throw helpers; messages come from strerror.
 */
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>

EInOutError::EInOutError(int Code) : Exception(std::strerror(Code)), ErrorCode(Code) {}

void AbstractError() { throw EAbstractError(); }

void RaiseLastOSError() { throw EInOutError(errno); }
