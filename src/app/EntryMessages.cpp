#include "app/EntryMessages.h"

#include <cerrno>
#include <exception>
#include <optional>

#include "entries/AbUnZPrc.h"
#include "errors/AbSrMgr.h"
#include "platform/Console.h"
#include "zip/Abziptyp.h"

namespace {

std::string CodeText(int32_t Code) {
    const std::string text = AbStrRes().GetString(Code);
    return text.empty() ? "Error " + std::to_string(Code) : text;
}

bool MethodDecoded(uint16_t Method) { return Method <= 6 || Method == 8; }

// How to give a password, for a message about an encrypted entry.
std::string PasswordReason(bool Given, bool Asked) {
    if (Given) return "encrypted, and the password given does not open it";
    if (Asked) return "encrypted, and no password was typed at the prompt";
    return std::string("encrypted, and no password was given: set ") + kPasswordVariable +
           ", or run kofferix on a terminal to be asked for it";
}

bool NamesNoFile(const std::string& Name) {
    return Name.find_first_not_of("./\\") == std::string::npos &&
           Name.find("..") == std::string::npos;
}

std::string WithReason(const std::string& Text, const std::string& Reason) {
    return Reason.empty() ? Text : Text + " (" + Reason + ")";
}

// A classic size or offset that holds the Zip64 mark in a header without a
// Zip64 field is read as the value it says (as the peers read it); when the
// entry then fails, the mark is the likely cause.
std::string Zip64MarkNote(const TAbZipItem& Item) {
    constexpr int64_t kMark = kZip64Mark32;
    if (Item.GetZip64() ||
        (Item.GetCompressedSize() != kMark && Item.GetUncompressedSize() != kMark &&
         Item.GetRelativeOffset() != kMark)) {
        return {};
    }
    return "; its header holds the Zip64 mark 0xFFFFFFFF but no Zip64 extra field";
}

// A size mismatch says which way the sizes differ in its own message
// (EntryFailureMessage is called from inside the handler that caught it).
std::string SizeMismatchText(const std::string& Text) {
    if (const std::exception_ptr failure = std::current_exception()) {
        try {
            std::rethrow_exception(failure);
        } catch (const EAbZipSizeMismatch& e) {
            return e.what();
        } catch (...) {
        }
    }
    return Text;
}

// What the failure being handled carries beside its class and code.
struct TCause {
    // The system's error, 0 when the failure carries none.
    int SystemError = 0;
    // The system's reason as text, when the failure carried it that way.
    std::string SystemReason;
    // The failure was a read past the end of the archive, not a write.
    bool ReadPastEnd = false;
};

TCause CurrentCause() {
    TCause cause;
    const std::exception_ptr failure = std::current_exception();
    if (!failure) return cause;
    try {
        std::rethrow_exception(failure);
    } catch (const EReadError&) {
        cause.ReadPastEnd = true;
    } catch (const EInOutError& e) {
        cause.SystemError = e.ErrorCode;
        if (e.what() != SysErrorMessage(e.ErrorCode)) cause.SystemReason = e.what();
    } catch (const EFCreateError& e) {
        // It carries the system's reason as its text.
        cause.SystemError = e.ErrorCode;
        if (*e.what() != '\0') cause.SystemReason = e.what();
    } catch (const std::exception& e) {
        cause.SystemError = AbSystemErrorOf(e);
    } catch (...) {
    }
    return cause;
}

}  // namespace

std::string MethodName(uint16_t Method) {
    switch (Method) {
        case 0:
            return "Stored";
        case 1:
            return "Shrunk";
        case 2:
            return "Reduced1";
        case 3:
            return "Reduced2";
        case 4:
            return "Reduced3";
        case 5:
            return "Reduced4";
        case 6:
            return "Imploded";
        case 7:
            return "Tokenized";
        case 8:
            return "Deflated";
        case 9:
            return "Deflate64";
        case 10:
            return "DCL-Imploded";
        case 12:
            return "bzip2";
        case 14:
            return "LZMA";
        case 18:
            return "IBM-TERSE";
        case 19:
            return "IBM-LZ77";
        case 93:
            return "Zstandard";
        case 94:
            return "MP3";
        case 95:
            return "XZ";
        case 96:
            return "JPEG";
        case 97:
            return "WavPack";
        case 98:
            return "PPMd";
        case 99:
            return "AES";
        default:
            return "Method-" + std::to_string(Method);
    }
}

std::string AesName(uint8_t Strength) {
    switch (Strength) {
        case 1:
            return "AES-128";
        case 2:
            return "AES-192";
        case 3:
            return "AES-256";
        default:
            return "AES-?";
    }
}

std::string UnnamedEntryLabel(int32_t Index) { return "entry " + std::to_string(Index + 1); }

std::string ItemFailureMessage(TAbErrorClass ErrorClass, int32_t ErrorCode) {
    switch (ErrorClass) {
        case ecRedavure:
            return CodeText(ErrorCode);
        case ecInOutError:
            return SysErrorMessage(ErrorCode);
        case ecFilerError:
            return "Stream read or write error";
        case ecFileCreateError:
            return "Cannot create file";
        case ecFileOpenError:
            return "Cannot open file";
        default:
            return "Unexpected error";
    }
}

std::string EntryFailureMessage(const TAbArchiveItem* Item, TAbErrorClass ErrorClass,
                                int32_t ErrorCode, const TFailureContext& Context) {
    const auto* zip = dynamic_cast<const TAbZipItem*>(Item);
    const std::string text = ItemFailureMessage(ErrorClass, ErrorCode);
    const TCause cause = CurrentCause();
    const std::string systemReason = !cause.SystemReason.empty() ? cause.SystemReason
                                     : cause.SystemError != 0 ? SysErrorMessage(cause.SystemError)
                                                              : std::string();
    if (zip == nullptr) {
        return ErrorClass == ecRedavure || ErrorClass == ecInOutError
                   ? text
                   : WithReason(text, systemReason);
    }
    const std::string offset = std::to_string(zip->GetRelativeOffset());
    if (ErrorClass == ecRedavure) {
        // Under AES the method that counts is the real one inside.
        const std::optional<TAbAesField> aes = ItemAesField(*zip);
        const auto method = aes ? aes->Method : static_cast<uint16_t>(zip->GetCompressionMethod());
        switch (ErrorCode) {
            case kErrZipVersionNeeded:
            case kErrUnknownCompressionMethod: {
                // What the entry needs is named, never the version it claims.
                const std::string feature = UnsupportedFeature(*zip);
                if (!feature.empty()) return WithReason(text, "it needs " + feature);
                if (!MethodDecoded(method)) {
                    return WithReason(
                        CodeText(kErrUnknownCompressionMethod),
                        aes ? MethodName(method) + " inside AES encryption" : MethodName(method));
                }
                return text;
            }
            case kErrInvalidPassword:
                return WithReason(text,
                                  PasswordReason(Context.PasswordGiven, Context.PasswordAsked));
            case kErrZipBadCRC:
                // A wrong password passes the header's check byte once in 256
                // times; the data then fail their CRC. Either way the same
                // message.
                // Not so under AES: its code proved the password first.
                if (zip->GetIsEncrypted() && !aes) {
                    return WithReason(CodeText(kErrInvalidPassword),
                                      PasswordReason(Context.PasswordGiven, Context.PasswordAsked));
                }
                break;
            case kErrZipInvalid:
                // Sizes or an offset that its Zip64 field could not give.
                if (!zip->GetZip64Problem().empty()) {
                    return WithReason(
                        "Cannot extract file - its central directory header is damaged",
                        zip->GetZip64Problem());
                }
                return WithReason(text, "local header at offset " + offset);
            case kErrInvalidLFH:
                return WithReason(text, "local header at offset " + offset);
            case kErrReadError:
                return WithReason(text, "the entry at offset " + offset +
                                            " runs past the end of the archive" +
                                            Zip64MarkNote(*zip));
            case kErrSizeMismatch:
                return SizeMismatchText(text);
            case kErrUnsafeName:
                if (zip->GetFileName().empty()) return "Cannot extract file - its name is empty";
                // "." or "./": a name with nothing below the destination.
                if (NamesNoFile(zip->GetFileName())) {
                    return "Cannot extract file - its name names no file below the destination "
                           "directory";
                }
                return text;
            default:
                break;
        }
        return text;
    }
    if (ErrorClass == ecFilerError && cause.ReadPastEnd) {
        return WithReason("Stream read error", "the entry at offset " + offset +
                                                   " runs past the end of the archive" +
                                                   Zip64MarkNote(*zip));
    }
    // Below an existing file: the file is in the way of the directory.
    if (ErrorClass == ecInOutError && ErrorCode == ENOTDIR) {
        return WithReason(text, "a file is in the way of a directory on its path");
    }
    // A failure that says more than the system's text for its code (which
    // link target is wrong, and how) is shown as it says it.
    if (ErrorClass == ecInOutError) return cause.SystemReason.empty() ? text : cause.SystemReason;
    return WithReason(text, systemReason);
}
