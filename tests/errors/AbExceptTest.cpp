/*
 * Checks the library's exception classes and how they are classified. Each table row's raiser
 * throws an instance, which is caught as EAbException. The test then compares its ErrorCode,
 * GetMessage() and what() with the row, checks its family with two dynamic_casts, and passes it
 * through AbConvertException, which must give ecRedavure and the same code. The second test looks
 * up each row's code in the string table, and the third throws platform and foreign exceptions to
 * check the class and code the conversion assigns them. The first two tests share the table built
 * in Classes().
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>

#include "errors/AbExcept.h"
#include "errors/AbSrMgr.h"

namespace {

// E means derived from neither EAbZipException nor EAbCabException, so both casts in the first
// test must fail; Z and C mean exactly one of them succeeds.
enum class Base { E, Z, C };

// One row of the table: Name labels failures through SCOPED_TRACE, and Code and Message are the
// exact ErrorCode and text the thrown object must carry.
struct ClassCase {
    const char* Name;
    std::function<void()> Raise;
    Base Family;
    int32_t Code;
    const char* Message;
};

// Makes a thrower for a class built with no arguments; rows whose class takes arguments write
// their own lambda, and their expected message shows those arguments formatted in, for example
// 70000 between brackets.
template <typename T>
std::function<void()> Raiser() {
    return [] { throw T(); };
}

// The vector is a function-local static, so it is built once, on first use, and both tests iterate
// the same rows. The codes are not contiguous (for example 11, 12, 14, 16 and 17 have no row), so
// only the listed codes are checked.
const std::vector<ClassCase>& Classes() {
    static const std::vector<ClassCase> cases = {
        {"EAbZipVersion", Raiser<EAbZipVersion>(), Base::Z, 1,
         "Cannot extract file - newer version required"},
        {"EAbZipInvalidMethod", Raiser<EAbZipInvalidMethod>(), Base::Z, 2,
         "Cannot extract file - unsupported compression method"},
        {"EAbZipNoExtraction", Raiser<EAbZipNoExtraction>(), Base::Z, 3,
         "Cannot extract file - no extraction support provided"},
        {"EAbZipInvalidPassword", Raiser<EAbZipInvalidPassword>(), Base::Z, 4,
         "Cannot extract file - invalid password"},
        {"EAbZipNoInsertion", Raiser<EAbZipNoInsertion>(), Base::Z, 5,
         "Cannot insert file - no insertion support provided"},
        {"EAbZipInvalidFactor", Raiser<EAbZipInvalidFactor>(), Base::Z, 6, "Invalid Reduce Factor"},
        {"EAbDuplicateName", Raiser<EAbDuplicateName>(), Base::E, 7,
         "Cannot insert file - duplicates stored name"},
        {"EAbZipUnsupported", Raiser<EAbZipUnsupported>(), Base::Z, 8,
         "Cannot insert file - unsupported compression method"},
        {"EAbUserAbort", Raiser<EAbUserAbort>(), Base::E, 9, "Process aborted by user"},
        {"EAbArchiveBusy", Raiser<EAbArchiveBusy>(), Base::E, 10,
         "Archive is busy - cannot process new requests"},
        {"EAbZipBadSpanStream", Raiser<EAbZipBadSpanStream>(), Base::Z, 13,
         "Spanned archives must be opened as file streams"},
        {"EAbZipSpanOverwrite", Raiser<EAbZipSpanOverwrite>(), Base::Z, 15,
         "Cannot update an existing spanned disk set"},
        {"EAbZipStreamFull", Raiser<EAbZipStreamFull>(), Base::Z, 18, "Stream write error"},
        {"EAbNoSuchDirectory", Raiser<EAbNoSuchDirectory>(), Base::E, 19,
         "Directory does not exist"},
        {"EAbZipInflateBlock", Raiser<EAbZipInflateBlock>(), Base::Z, 20, "Cannot inflate block"},
        {"EAbBadStream", Raiser<EAbBadStream>(), Base::E, 21,
         "Cannot truncate this type of stream"},
        {"EAbZipTruncate", Raiser<EAbZipTruncate>(), Base::Z, 22, "Error truncating Zip File"},
        {"EAbZipBadCRC", Raiser<EAbZipBadCRC>(), Base::Z, 23, "Failed CRC Check"},
        {"EAbZipInvalidStub", Raiser<EAbZipInvalidStub>(), Base::Z, 24,
         "Stub must be an executable"},
        {"EAbFileNotFound", Raiser<EAbFileNotFound>(), Base::E, 25, "File not found"},
        {"EAbZipInvalidLFH", Raiser<EAbZipInvalidLFH>(), Base::Z, 26,
         "Invalid Local File Header entry"},
        {"EAbNoArchive", Raiser<EAbNoArchive>(), Base::E, 27,
         "Archive does not exist - FileName is blank"},
        {"EAbZipInvalid", Raiser<EAbZipInvalid>(), Base::Z, 28, "Invalid file - not a PKZip file"},
        {"EAbReadError", Raiser<EAbReadError>(), Base::Z, 29, "Error reading archive"},
        {"EAbInvalidIndex", Raiser<EAbInvalidIndex>(), Base::Z, 30, "Invalid archive item index"},
        {"EAbInvalidSpanningThreshold", Raiser<EAbInvalidSpanningThreshold>(), Base::E, 31,
         "Invalid archive size threshold"},
        {"EAbBBSReadTooManyBytes", [] { throw EAbBBSReadTooManyBytes(70000, 0); }, Base::Z, 40,
         "BBS: request to read too many bytes [70000]"},
        {"EAbBBSSeekOutsideBuffer", Raiser<EAbBBSSeekOutsideBuffer>(), Base::Z, 41,
         "BBS: New position is outside the buffer"},
        {"EAbBBSInvalidOrigin", Raiser<EAbBBSInvalidOrigin>(), Base::Z, 42,
         "BBS: Invalid Origin value"},
        {"EAbBBSWriteTooManyBytes", [] { throw EAbBBSWriteTooManyBytes(-3, 0); }, Base::Z, 43,
         "BBS: request to write too many bytes [-3]"},
        {"EAbNoCabinetDll", Raiser<EAbNoCabinetDll>(), Base::C, 50, "Cannot load cabinet.dll"},
        {"EAbFCIFileOpenError", Raiser<EAbFCIFileOpenError>(), Base::C, 51, "FCI cannot open file"},
        {"EAbFCIFileReadError", Raiser<EAbFCIFileReadError>(), Base::C, 52, "FCI cannot read file"},
        {"EAbFCIFileWriteError", Raiser<EAbFCIFileWriteError>(), Base::C, 53,
         "FCI cannot write file"},
        {"EAbFCIFileCloseError", Raiser<EAbFCIFileCloseError>(), Base::C, 54,
         "FCI close file error"},
        {"EAbFCIFileSeekError", Raiser<EAbFCIFileSeekError>(), Base::C, 55, "FCI file seek error"},
        {"EAbFCIFileDeleteError", Raiser<EAbFCIFileDeleteError>(), Base::C, 56,
         "FCI file delete error"},
        {"EAbFCIAddFileError", Raiser<EAbFCIAddFileError>(), Base::C, 57, "FCI cannot add file"},
        {"EAbFCICreateError", Raiser<EAbFCICreateError>(), Base::C, 58,
         "FCI cannot create context"},
        {"EAbFCIFlushCabinetError", Raiser<EAbFCIFlushCabinetError>(), Base::C, 59,
         "FCI cannot flush cabinet"},
        {"EAbFCIFlushFolderError", Raiser<EAbFCIFlushFolderError>(), Base::C, 60,
         "FCI cannot flush folder"},
        {"EAbFDICopyError", Raiser<EAbFDICopyError>(), Base::C, 61, "FDI cannot enumerate files"},
        {"EAbFDICreateError", Raiser<EAbFDICreateError>(), Base::C, 62,
         "FDI cannot create context"},
        {"EAbInvalidCabTemplate", Raiser<EAbInvalidCabTemplate>(), Base::C, 63,
         "Invalid cab file template"},
        {"EAbInvalidCabFile", Raiser<EAbInvalidCabFile>(), Base::C, 64,
         "Invalid file - not a cabinet file"},
        {"EAbSWSNotEndofStream", Raiser<EAbSWSNotEndofStream>(), Base::Z, 80,
         "TabSlidingWindowStream.Write: Not at end of stream"},
        {"EAbSWSSeekFailed", Raiser<EAbSWSSeekFailed>(), Base::Z, 81,
         "TabSlidingWindowStream.bsWriteChunk: seek failed"},
        {"EAbSWSWriteFailed", Raiser<EAbSWSWriteFailed>(), Base::Z, 82,
         "TabSlidingWindowStream.bsWriteChunk: write failed"},
        {"EAbSWSInvalidOrigin", Raiser<EAbSWSInvalidOrigin>(), Base::Z, 83,
         "TabSlidingWindowStream.Seek: invalid origin"},
        {"EAbSWSInvalidNewOrigin", Raiser<EAbSWSInvalidNewOrigin>(), Base::Z, 84,
         "TabSlidingWindowStream.Seek: invalid new position"},
        {"EAbZipUnsafeName", Raiser<EAbZipUnsafeName>(), Base::Z, 90,
         "Cannot extract file - its name leads outside the destination directory"},
        {"EAbZipSizeMismatch", Raiser<EAbZipSizeMismatch>(), Base::Z, 91,
         "Cannot extract file - more data than its declared size"},
        {"EAbZipOverlappingEntry", Raiser<EAbZipOverlappingEntry>(), Base::Z, 92,
         "Cannot extract file - its data overlaps another entry's (possible zip bomb)"},
        {"EAbZipLinkInPath", Raiser<EAbZipLinkInPath>(), Base::Z, 93,
         "Cannot extract file - its path passes through a symbolic link"},
        {"EAbZipAuthenticationFailed", Raiser<EAbZipAuthenticationFailed>(), Base::Z, 94,
         "Cannot extract file - its authentication code does not match (the data were altered "
         "or damaged)"},
        {"EAbZipBadAesField", Raiser<EAbZipBadAesField>(), Base::Z, 95,
         "Cannot extract file - its AES encryption field is missing or damaged"},
        {"EAbVMSReadTooManyBytes", [] { throw EAbVMSReadTooManyBytes(12, 0); }, Base::Z, 200,
         "VMS: request to read too many bytes [12]"},
        {"EAbVMSInvalidOrigin", [] { throw EAbVMSInvalidOrigin(3, 0); }, Base::Z, 201,
         "VMS: invalid origin 3, should be 0, 1, 2"},
        {"EAbVMSErrorOpenSwap", [] { throw EAbVMSErrorOpenSwap("/tmp/VMS1.TMP"); }, Base::Z, 202,
         "VMS: Cannot open swap file /tmp/VMS1.TMP"},
        {"EAbVMSSeekFail", [] { throw EAbVMSSeekFail("/tmp/VMS1.TMP"); }, Base::Z, 203,
         "VMS: Failed to seek in swap file /tmp/VMS1.TMP"},
        {"EAbVMSReadFail", [] { throw EAbVMSReadFail(4096, "/tmp/VMS1.TMP"); }, Base::Z, 204,
         "VMS: Failed to read 4096 bytes from swap file /tmp/VMS1.TMP"},
        {"EAbVMSWriteFail", [] { throw EAbVMSWriteFail(4096, "/tmp/VMS1.TMP"); }, Base::Z, 205,
         "VMS: Failed to write 4096 bytes to swap file /tmp/VMS1.TMP"},
        {"EAbVMSWriteTooManyBytes", [] { throw EAbVMSWriteTooManyBytes(9, 0); }, Base::Z, 206,
         "VMS: request to write too many bytes [9]"},
    };
    return cases;
}

}  // namespace

// Each row must throw and be caught as EAbException; anything else fails the row.
TEST(ErrorModel, EveryClassHasItsFamilyCodeAndMessage) {
    for (const auto& c : Classes()) {
        SCOPED_TRACE(c.Name);
        // If Raise returns normally, ADD_FAILURE records the row as failed. An exception not
        // derived from EAbException skips this catch and reaches gtest, which reports it as
        // unexpected.
        try {
            c.Raise();
            ADD_FAILURE() << "nothing thrown";
        } catch (const EAbException& e) {
            EXPECT_EQ(e.ErrorCode, c.Code);
            EXPECT_EQ(e.GetMessage(), c.Message);
            // what() must give the same text as GetMessage(), so callers that catch std::exception
            // see the table's message.
            EXPECT_EQ(std::string(e.what()), c.Message);
            // A pointer dynamic_cast yields null when the object is not of that type, which turns
            // family membership into a plain bool.
            const bool zip = dynamic_cast<const EAbZipException*>(&e) != nullptr;
            const bool cab = dynamic_cast<const EAbCabException*>(&e) != nullptr;
            EXPECT_EQ(zip, c.Family == Base::Z);
            EXPECT_EQ(cab, c.Family == Base::C);
            TAbErrorClass cls;
            int32_t code;
            // AbConvertException reports through its two reference parameters; every row, whatever
            // its family, must classify as ecRedavure and keep its own code.
            AbConvertException(e, cls, code);
            EXPECT_EQ(cls, ecRedavure);
            EXPECT_EQ(code, c.Code);
        }
    }
}

// Checks that a class's ErrorCode is also the id of its message in the string resource table.
TEST(ErrorModel, MessageIdsAreTheCodes) {
    // The argument-free classes take their message unchanged from the table.
    for (const auto& c : Classes()) {
        // A code with no entry would give empty text, which the next check catches for every row.
        const std::string text = AbStrRes().GetString(c.Code);
        EXPECT_FALSE(text.empty()) << c.Name;
        // Text containing '%' is a format string that the argument-taking classes fill in, such as
        // code 204 with 4096 and a path, so it cannot equal the formatted row message; those rows
        // are checked only for being non-empty.
        if (text.find('%') == std::string::npos) {
            EXPECT_EQ(text, c.Message) << c.Name;
        }
    }
}

// Exceptions that are not among the library's classes still get a class. EInOutError keeps its
// number as the code (5 stays 5, ENOSPC stays ENOSPC). Stream errors sort into filer, open and
// create classes. Everything else, including std::bad_alloc, becomes ecOther with code 0.
TEST(ErrorModel, ConvertClassifiesPlatformAndForeignFailures) {
    struct Case {
        const char* Name;
        std::function<void()> Raise;
        TAbErrorClass Class;
        int32_t Code;
    };
    // An EAbException built straight from a message has no table code, so it expects ecRedavure
    // with code 0. That is distinct from the general Exception row, which must give ecOther.
    const Case cases[] = {
        {"EAbException path", [] { throw EAbException("Path not found"); }, ecRedavure, 0},
        {"EInOutError 5", [] { throw EInOutError(5); }, ecInOutError, 5},
        {"EInOutError ENOSPC", [] { throw EInOutError(ENOSPC); }, ecInOutError, ENOSPC},
        {"EFilerError", [] { throw EFilerError("x"); }, ecFilerError, 0},
        {"EReadError", [] { throw EReadError(SReadError); }, ecFilerError, 0},
        {"EWriteError", [] { throw EWriteError(SWriteError); }, ecFilerError, 0},
        {"EFOpenError", [] { throw EFOpenError("x"); }, ecFileOpenError, 0},
        {"EFCreateError", [] { throw EFCreateError("x"); }, ecFileCreateError, 0},
        {"general Exception",
         [] { throw Exception("TabSlidingWindowStream.Seek: invalid origin"); }, ecOther, 0},
        {"string resource error", [] { throw ELumStringResourceError("x"); }, ecOther, 0},
        {"out of memory", [] { throw std::bad_alloc(); }, ecOther, 0},
        {"EListError", [] { throw EListError("x"); }, ecOther, 0},
    };
    for (const auto& c : cases) {
        try {
            c.Raise();
        } catch (const std::exception& e) {
            // Both outputs start at values no row expects (ecCabError and -1), so a conversion
            // that fails to assign either one makes the row fail instead of passing by chance.
            TAbErrorClass cls = ecCabError;
            int32_t code = -1;
            // Converting through a std::exception reference shows that the classification depends
            // on the thrown object's dynamic type, not on the static type of the handler.
            AbConvertException(e, cls, code);
            EXPECT_EQ(cls, c.Class) << c.Name;
            EXPECT_EQ(code, c.Code) << c.Name;
        }
    }
}
