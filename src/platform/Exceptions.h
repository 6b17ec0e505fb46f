// The platform's exception classes. The engine classifies failures by these
// types (see AbConvertException), so each kind of platform failure has its own
// class: a general Exception, the input/output error carrying errno, and the
// stream errors of the filer family. Open and create failures of a file stream
// are deliberately not filer errors, so that they classify on their own.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string Msg) : FMessage(std::move(Msg)) {}
    ~Exception() override = default;

    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& GetMessage() const { return FMessage; }
    void SetMessage(const std::string& Value) { FMessage = Value; }

private:
    std::string FMessage;
};

// A failed operating-system call; ErrorCode is the errno value.
class EInOutError : public Exception {
public:
    EInOutError(int Code, const std::string& Msg) : Exception(Msg), ErrorCode(Code) {}
    // The message is the system's text for Code.
    explicit EInOutError(int Code);
    int ErrorCode;
};

class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EFilerError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EReadError : public EFilerError {
public:
    using EFilerError::EFilerError;
};
class EWriteError : public EFilerError {
public:
    using EFilerError::EFilerError;
};
// ErrorCode: the errno of the call that failed, 0 when unknown.
class EFOpenError : public EStreamError {
public:
    explicit EFOpenError(std::string Msg, int Code = 0)
        : EStreamError(std::move(Msg)), ErrorCode(Code) {}
    int ErrorCode;
};
class EFCreateError : public EStreamError {
public:
    explicit EFCreateError(std::string Msg, int Code = 0)
        : EStreamError(std::move(Msg)), ErrorCode(Code) {}
    int ErrorCode;
};
// An index outside a list.
class EListError : public Exception {
public:
    using Exception::Exception;
};
// A call of an operation that a class leaves abstract.
class EAbstractError : public Exception {
public:
    EAbstractError() : Exception("Abstract Error") {}
};

// Texts the platform uses for its own stream failures.
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
inline constexpr const char* SListIndexError = "List index out of bounds (%d)";

// Raises EAbstractError; for base-class operations that subclasses must provide.
[[noreturn]] void AbstractError();
// Raises EInOutError with the current errno.
[[noreturn]] void RaiseLastOSError();
