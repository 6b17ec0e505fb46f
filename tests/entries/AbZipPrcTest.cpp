// The item compression driver: method choice and its fallback, the encryption
// pass and header, text detection, progress, the header fields it fills, and
// how its failures come out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>

#include "DeflateTestSupport.h"
#include "crypt/AbZipCry.h"
#include "entries/AbZipPrc.h"
#include "errors/AbExcept.h"
#include "platform/SysUtils.h"
#include "streams/AbVMStrm.h"
#include "support/TestSupport.h"

using kfxtest::TempDir;

namespace {

// Rewinds to position 0 before reading, so the caller's position is lost and the whole stream is
// returned. An empty stream skips ReadBuffer and gives an empty vector.
std::vector<uint8_t> Contents(TStream& S) {
    std::vector<uint8_t> out(static_cast<size_t>(S.GetSize()));
    S.SetPosition(0);
    if (!out.empty()) S.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
    return out;
}

// The second argument is always 5, so every test gets the same text for a given Size.
std::vector<uint8_t> Text(size_t Size) { return kfxtest::MakeText(Size, 5); }

// An archive on a memory stream: the sender the driver takes its settings from.
struct TSender {
    TMemoryStream Stream;
    // Declared after Stream, so Stream is built before the archive that points at it and is
    // destroyed after it.
    TAbZipArchive Archive{&Stream, "t.zip"};

    // The method, deflation option and password are set on the archive, and the driver reads them
    // from there.
    explicit TSender(TAbZipSupportedMethod Method, const std::string& Password = {},
                     TAbZipDeflationOption Option = doNormal) {
        Archive.SetCompressionMethodToUse(Method);
        Archive.SetDeflationOption(Option);
        Archive.SetPassword(Password);
    }
};

// Compresses Data (from a memory stream) into Out; returns the item.
std::unique_ptr<TAbZipItem> Compress(TSender& S, const std::vector<uint8_t>& Data, TStream& Out) {
    // The driver reads from `in` at position 0 and writes to Out at Out's current position, so
    // callers can put bytes in Out first and check that they survive.
    auto item = std::make_unique<TAbZipItem>();
    item->SetFileName("x");
    TMemoryStream in;
    // An empty Data writes nothing, which gives a zero-length source.
    if (!Data.empty()) in.WriteBuffer(Data.data(), static_cast<int32_t>(Data.size()));
    in.SetPosition(0);
    AbZipFromStream(S.Archive, *item, Out, in);
    return item;
}

// The entry's data after its encryption header, deciphered; the header must
// pass the two-byte check against the entry's CRC.
std::vector<uint8_t> Decipher(const std::vector<uint8_t>& Entry, const std::string& Password,
                              uint32_t CRC) {
    TMemoryStream s;
    s.WriteBuffer(Entry.data(), static_cast<int32_t>(Entry.size()));
    s.SetPosition(0);
    // The decoder gets the entry's CRC so ReadEncryptionHeader can check the header's last bytes
    // against it. For empty entries the tests pass a CRC of 0, which is the CRC the driver records
    // for them.
    TAbZDecoder decoder(Password, &s, CRC, false);
    decoder.SetRetries(1);
    EXPECT_TRUE(decoder.ReadEncryptionHeader());
    // The first 12 bytes are the encryption header that ReadEncryptionHeader has just consumed.
    // The rest is deciphered in a separate copy, carrying on from the decoder state the header
    // left behind.
    std::vector<uint8_t> data(Entry.begin() + 12, Entry.end());
    decoder.DecodeBuffer(data.data(), static_cast<int32_t>(data.size()));
    return data;
}

// A stream that claims Claimed bytes whatever it holds: a file that shrank or
// grew between the size query and the reading.
class TMisreportingStream : public TStream {
public:
    // Claimed is reported as the size, but Read only ever returns bytes that are really in Data.
    // With 20000 bytes of data and a claim of 26000, a read at position 20000 returns 0.
    TMisreportingStream(const std::vector<uint8_t>& Data, int32_t Claimed)
        : FData(Data), FClaimed(Claimed) {}
    int64_t GetSize() override { return FClaimed; }
    int32_t Read(void* Buffer, int32_t Count) override {
        const int32_t n =
            std::max(0, std::min(Count, static_cast<int32_t>(FData.size()) - FPosition));
        std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }
    // Writes are dropped and report 0 bytes; the driver only reads from this stream.
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t Offset, uint16_t Origin) override {
        FPosition = Origin == soFromBeginning ? Offset
                    : Origin == soFromCurrent ? FPosition + Offset
                                              : FClaimed + Offset;
        return FPosition;
    }

private:
    std::vector<uint8_t> FData;
    int32_t FClaimed;
    int32_t FPosition = 0;
};

}  // namespace

// An empty source is stored under both smBestMethod and smStored. The password adds only the
// 12-byte header. smDeflated still writes 2 bytes and needs version 20.
TEST(ZipDriver, EmptyInputIsStoredUnlessDeflatingIsAskedFor) {
    struct Case {
        TAbZipSupportedMethod Method;
        std::string Password;
        TAbZipCompressionMethod Expected;
        int32_t CompressedSize;
        uint16_t VersionNeeded;
    } cases[] = {
        {smBestMethod, "", cmStored, 0, 10}, {smBestMethod, "pw", cmStored, 12, 10},
        {smStored, "", cmStored, 0, 10},     {smStored, "pw", cmStored, 12, 10},
        {smDeflated, "", cmDeflated, 2, 20}, {smDeflated, "pw", cmDeflated, 14, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.Method) << " '" << c.Password << "'");
        TSender s(c.Method, c.Password);
        TMemoryStream out;
        const auto item = Compress(s, {}, out);
        EXPECT_EQ(item->GetCompressionMethod(), c.Expected);
        EXPECT_EQ(item->GetCompressedSize(), c.CompressedSize);
        // The output must be exactly the compressed size. For smBestMethod this shows that any
        // deflate attempt that lost to storing was removed from the stream.
        EXPECT_EQ(out.GetSize(), c.CompressedSize) << "nothing of a discarded attempt remains";
        EXPECT_EQ(item->GetUncompressedSize(), 0);
        EXPECT_EQ(item->GetCRC32(), 0u);
        EXPECT_EQ(item->GetVersionNeededToExtract(), c.VersionNeeded);
        EXPECT_EQ(item->GetGeneralPurposeBitFlag(), c.Password.empty() ? 0 : 1);
        if (c.Expected == cmDeflated) {
            const auto bytes = Contents(out);
            // Only the last two bytes are compared, because an encrypted entry puts the 12-byte
            // header in front of them.
            const std::vector<uint8_t> data(bytes.end() - 2, bytes.end());
            // Deciphered with CRC 0, the CRC of empty data that the item reports.
            EXPECT_EQ(c.Password.empty() ? data : Decipher(bytes, c.Password, 0),
                      (std::vector<uint8_t>{0x03, 0x00}));
        }
    }
}

// The save compresses straight behind the entry's local header, into the
// archive file or a memory stream that pages out: a discarded attempt must
// leave neither its bytes behind the stored data nor touch what came before.
TEST(ZipDriver, IncompressibleDataIsStoredAndOnlyTheStoredBytesFollowTheHeader) {
    // 150000 random bytes cannot be shrunk, so smBestMethod must fall back to stored whether or
    // not the output pages to disk.
    const auto data = kfxtest::RandomBytes(150000, 3);
    const std::string prefix = "local header stand-in";
    for (const std::string password : {"", "secret"}) {
        for (const bool paging : {false, true}) {
            SCOPED_TRACE(testing::Message() << "'" << password << "' paging " << paging);
            TSender s(smBestMethod, password);
            TAbVirtualMemoryStream paged;
            paged.SetSwapDirectory(GetTempDir());
            TMemoryStream plain;
            TStream& out = paging ? static_cast<TStream&>(paged) : plain;
            // The prefix is written first so the test can check that the driver writes after it
            // and leaves it unchanged.
            out.WriteBuffer(prefix.data(), static_cast<int32_t>(prefix.size()));
            const auto item = Compress(s, data, out);
            EXPECT_EQ(item->GetCompressionMethod(), cmStored);
            EXPECT_EQ(item->GetVersionNeededToExtract(), 10);
            EXPECT_EQ(item->GetCRC32(), kfxtest::ZlibCrc(data));
            const int32_t header = password.empty() ? 0 : 12;
            // Stored data plus the 12-byte header when encrypted: 150012 bytes with "secret",
            // 150000 without.
            EXPECT_EQ(item->GetCompressedSize(), 150000 + header);
            const auto bytes = Contents(out);
            ASSERT_EQ(bytes.size(), prefix.size() + 150000 + header);
            EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + prefix.size()), prefix);
            const std::vector<uint8_t> entry(bytes.begin() + prefix.size(), bytes.end());
            // Only the bytes after the prefix form the entry; they must decipher, or simply equal,
            // the random input.
            EXPECT_EQ(password.empty() ? entry : Decipher(entry, password, item->GetCRC32()), data);
        }
    }
}

TEST(ZipDriver, EncryptedEntryCarriesAHeaderCheckedByItsCrc) {
    const auto data = Text(40000);
    TSender plainSender(smDeflated);
    TMemoryStream plainOut;
    // The same text deflated without a password gives the reference bytes for the encrypted run.
    const auto plain = Compress(plainSender, data, plainOut);

    TSender s(smDeflated, "p\xC3\xA4ss");
    TMemoryStream out;
    const auto item = Compress(s, data, out);
    EXPECT_EQ(item->GetGeneralPurposeBitFlag(), 1);
    EXPECT_TRUE(item->GetIsEncrypted());
    EXPECT_EQ(item->GetCRC32(), kfxtest::ZlibCrc(data));
    // Encryption must cost exactly the 12 header bytes, so the deflated stream itself is the same
    // length.
    EXPECT_EQ(item->GetCompressedSize(), plain->GetCompressedSize() + 12);
    EXPECT_EQ(out.GetSize(), item->GetCompressedSize());
    // After a successful entry the item keeps no coder.
    EXPECT_EQ(item->GetCoder(), nullptr) << "the cipher lives only while the entry is made";
    const auto deflated = Decipher(Contents(out), "p\xC3\xA4ss", item->GetCRC32());
    // The deciphered body must match the unencrypted deflate output byte for byte.
    EXPECT_EQ(deflated, Contents(plainOut)) << "the cipher changes no deflate byte";
    EXPECT_EQ(kfxtest::ZlibInflateRaw(deflated), data);
}

TEST(ZipDriver, StoredProgressIsReportedPerChunkOnlyWhenItChanges) {
    TSender s(smStored);
    std::vector<int> reports;
    s.Archive.OnProgress = [&](uint8_t Progress, bool& Abort) {
        reports.push_back(Progress);
        EXPECT_FALSE(Abort);
    };
    TMemoryStream out;
    Compress(s, kfxtest::RandomBytes(100000, 1), out);
    // The list matches reads of 8192 bytes with the percentage rounded down. For example, 49152 of
    // 100000 is 49.15, giving 49. The last partial chunk gives 100, and 13 reports arrive in all.
    EXPECT_EQ(reports, (std::vector<int>{8, 16, 24, 32, 40, 49, 57, 65, 73, 81, 90, 98, 100}));

    // Deflating reports after each read too; never a repeated or a first 0.
    reports.clear();
    TSender d(smDeflated);
    // The handler is copied, so it still appends to the same reports vector. The deflate output is
    // simply appended to `out`.
    d.Archive.OnProgress = s.Archive.OnProgress;
    Compress(d, Text(300000), out);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 100);
    for (size_t i = 0; i < reports.size(); ++i) {
        // Each report must be strictly greater than the one before, and the first must be above 0.
        // This rules out both repeats and an initial 0.
        EXPECT_GT(reports[i], i == 0 ? 0 : reports[i - 1]);
    }
}

TEST(ZipDriver, AbortFromProgressFailsTheEntryAndDropsTheCipher) {
    for (const auto method : {smStored, smDeflated, smBestMethod}) {
        SCOPED_TRACE(static_cast<int>(method));
        TSender s(method, "pw");
        int calls = 0;
        // Abort is set only on the second call. For every method the entry must then fail with
        // EAbUserAbort.
        s.Archive.OnProgress = [&](uint8_t, bool& Abort) { Abort = ++calls == 2; };
        auto item = std::make_unique<TAbZipItem>();
        TMemoryStream in, out;
        const auto data = Text(200000);
        in.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
        in.SetPosition(0);
        EXPECT_THROW(AbZipFromStream(s.Archive, *item, out, in), EAbUserAbort);
        // Exactly two calls show that no progress is reported after the abort is seen.
        EXPECT_EQ(calls, 2);
        // The cipher must be gone even when the entry fails.
        EXPECT_EQ(item->GetCoder(), nullptr);
    }
}

TEST(ZipDriver, TextIsMarkedOnlyWhenDeflatingJudgedIt) {
    struct Case {
        TAbZipSupportedMethod Method;
        std::vector<uint8_t> Data;
        uint16_t Internal;
    } cases[] = {
        {smDeflated, Text(5000), 1},
        {smBestMethod, Text(5000), 1},
        {smStored, Text(5000), 0},
        {smDeflated, kfxtest::RandomBytes(5000, 9), 0},
    };
    for (const auto& c : cases) {
        TSender s(c.Method);
        TMemoryStream out;
        EXPECT_EQ(Compress(s, c.Data, out)->GetInternalFileAttributes(), c.Internal)
            << static_cast<int>(c.Method);
    }
}

TEST(ZipDriver, EachDeflationOptionRunsItsLevelAndInvalidRunsNormal) {
    const auto data = Text(120000);
    std::map<TAbZipDeflationOption, std::vector<uint8_t>> outputs;
    for (const auto option : {doNormal, doMaximum, doFast, doSuperFast, doInvalid}) {
        // The empty password leaves the entry unencrypted, so each output is raw deflate that zlib
        // can inflate directly.
        TSender s(smDeflated, {}, option);
        TMemoryStream out;
        const auto item = Compress(s, data, out);
        outputs[option] = Contents(out);
        EXPECT_EQ(kfxtest::ZlibInflateRaw(outputs[option]), data) << static_cast<int>(option);
        // Mask 0x06 selects general-purpose bits 1 and 2, which must stay clear whatever option is
        // used.
        EXPECT_EQ(item->GetGeneralPurposeBitFlag() & 0x06, 0) << "no option bits are recorded";
    }
    // doInvalid must give byte-identical output to doNormal. The other options must each differ
    // from their neighbour level.
    EXPECT_EQ(outputs[doInvalid], outputs[doNormal]);
    EXPECT_NE(outputs[doMaximum], outputs[doNormal]);
    EXPECT_NE(outputs[doFast], outputs[doNormal]);
    EXPECT_NE(outputs[doSuperFast], outputs[doFast]);
}

TEST(ZipDriver, StreamSourceGetsNoAttributesAndTheCurrentTime) {
    TSender s(smDeflated);
    TMemoryStream out;
    // Packed so that date and time compare as one number, with the date in the high half. The
    // stamp must fall between the packed times taken before and after the call.
    const uint32_t before = DateTimeToFileDate(Now());
    auto item = std::make_unique<TAbZipItem>();
    // A non-zero value is set beforehand so the test can see that the driver clears it for a
    // stream source.
    item->SetExternalFileAttributes(0x81A40020);
    TMemoryStream in;
    in.WriteBuffer("abc", 3);
    in.SetPosition(0);
    AbZipFromStream(s.Archive, *item, out, in);
    const uint32_t after = DateTimeToFileDate(Now());
    const uint32_t stamp =
        (uint32_t{item->GetLastModFileDate()} << 16) | item->GetLastModFileTime();
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(item->GetExternalFileAttributes(), 0u);
    // A stream source still records the same made-by version as a file source.
    EXPECT_EQ(item->GetVersionMadeBy(), 0x0314);
    EXPECT_EQ(item->GetUncompressedSize(), 3);
}

TEST(ZipDriver, FileSourceGivesModeDosBitsAndItsTimeStamp) {
    TempDir dir;
    struct Case {
        std::string Name;
        mode_t Mode;
        uint32_t DosBits;
    } cases[] = {
        {"plain.txt", 0644, faArchive},
        {"locked.txt", 0444, faArchive | faReadOnly},
        {".hidden", 0600, faArchive | faHidden},
        {"tool.sh", 0755, faArchive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The file holds "contents of " (12 characters) plus its name, which is why the expected
        // uncompressed size is the name length + 12.
        kfxtest::WriteFileText(dir / c.Name, "contents of " + c.Name);
        ASSERT_EQ(::chmod((dir / c.Name).c_str(), c.Mode), 0);
        std::tm tm{};
        tm.tm_year = 2020 - 1900;
        // tm_mon counts from 0, so this is February; the expected date field therefore holds month
        // 2, day 29.
        tm.tm_mon = 1;
        tm.tm_mday = 29;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 58;
        // -1 lets mktime decide on daylight saving for this local time, so the stamp read back
        // matches the fields set here.
        tm.tm_isdst = -1;
        const time_t t = std::mktime(&tm);
        const timespec times[2] = {{t, 0}, {t, 0}};
        // Access and modification time are both set to the same moment.
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / c.Name).c_str(), times, 0), 0);

        TSender s(smBestMethod);
        s.Archive.SetBaseDirectory(dir.Path());
        TAbZipItem item;
        item.SetFileName(c.Name);
        item.SetDiskName(c.Name);
        TMemoryStream out;
        AbZip(s.Archive, item, out);
        // The Unix mode with S_IFREG goes in the high 16 bits and the DOS bits in the low 16. A
        // 0444 mode adds faReadOnly and a leading dot adds faHidden.
        EXPECT_EQ(item.GetExternalFileAttributes(), ((S_IFREG | c.Mode) << 16) | c.DosBits);
        EXPECT_EQ(item.GetVersionMadeBy(), 0x0314);
        EXPECT_EQ(item.GetLastModFileDate(), ((2020 - 1980) << 9) | (2 << 5) | 29);
        // The time field has two-second resolution, so 58 seconds is stored as 29.
        EXPECT_EQ(item.GetLastModFileTime(), (23 << 11) | (59 << 5) | 29);
        EXPECT_EQ(item.GetUncompressedSize(), static_cast<int32_t>(c.Name.size() + 12));
    }
}

TEST(ZipDriver, MissingOrUnreadableSourceFailsWithThePlatformsErrors) {
    TempDir dir;
    ::mkdir((dir / "adir").c_str(), 0755);
    TSender s(smBestMethod);
    s.Archive.SetBaseDirectory(dir.Path());
    const std::string cwd = GetCurrentDir();
    TAbZipItem item;
    item.SetDiskName("missing.txt");
    TMemoryStream out;
    // A name that does not exist under the base directory must fail with EFOpenError.
    EXPECT_THROW(AbZip(s.Archive, item, out), EFOpenError);
    item.SetDiskName("adir");
    // For a directory the test only requires that some exception is thrown.
    EXPECT_ANY_THROW(AbZip(s.Archive, item, out)) << "a directory is no source file";
    // Even after both failures the process's current directory must be what it was before.
    EXPECT_EQ(GetCurrentDir(), cwd) << "the current directory is restored";
}

// Output that fails after any number of bytes: deflating reports a full
// stream, storing (and the encryption header) pass the stream's own failure on.
TEST(ZipDriver, OutputFailingAtAnyByteFailsTheEntry) {
    const auto text = Text(30000);
    const auto random = kfxtest::RandomBytes(30000, 4);
    struct Case {
        TAbZipSupportedMethod Method;
        const std::vector<uint8_t>& Data;
    } cases[] = {
        {smDeflated, text},
        {smStored, text},
        {smBestMethod, random},  // the deflate attempt is the longer output
    };
    for (const auto& c : cases) {
        // An unlimited run with the same password first measures how many bytes a complete entry
        // needs. Every failure point below that is then tried.
        TSender probe(c.Method, "pw");
        TMemoryStream full;
        Compress(probe, c.Data, full);
        const int64_t needed = full.GetSize();
        // Stepping by 97 from 0 lets the output fail inside the encryption header as well as at
        // many points in the data.
        for (int64_t limit = 0; limit < needed; limit += 97) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(c.Method) << " limit " << limit);
            TSender s(c.Method, "pw");
            kfxtest::TFailingStream out(limit);
            auto item = std::make_unique<TAbZipItem>();
            TMemoryStream in;
            in.WriteBuffer(c.Data.data(), static_cast<int32_t>(c.Data.size()));
            in.SetPosition(0);
            // Wherever it runs out, the failure is the output's, and still
            // carries the system's reason.
            try {
                AbZipFromStream(s.Archive, *item, out, in);
                ADD_FAILURE() << "no failure";
            } catch (const EAbZipStreamFull& e) {
                // Any exception other than EAbZipStreamFull escapes this handler and fails the
                // test. The caught one must carry ENOSPC as its system error.
                EXPECT_EQ(AbSystemErrorOf(e), ENOSPC);
            }
            EXPECT_EQ(item->GetCoder(), nullptr);
        }
    }
}

// A source that changes while it is read: the entry describes the bytes it
// holds, and an encrypted entry's header check still matches its CRC.
TEST(ZipDriver, SourceThatShrankOrGrewGivesAConsistentEntry) {
    const auto data = Text(20000);
    // 12000 claims less than the 20000 bytes held and 26000 claims more. 20000 is the honest case.
    for (const int32_t claimed : {12000, 20000, 26000}) {
        for (const auto method : {smStored, smDeflated}) {
            for (const std::string password : {"", "pw"}) {
                SCOPED_TRACE(testing::Message() << claimed << " " << static_cast<int>(method)
                                                << " '" << password << "'");
                TSender s(method, password);
                TMisreportingStream in(data, claimed);
                TMemoryStream out;
                TAbZipItem item;
                // No exception is expected: the entry must describe whatever bytes were actually
                // read, whether the claim was too small or too large.
                AbZipFromStream(s.Archive, item, out, in);
                EXPECT_EQ(out.GetSize(), item.GetCompressedSize());
                auto bytes = Contents(out);
                if (!password.empty()) bytes = Decipher(bytes, password, item.GetCRC32());
                // Deciphering comes before inflating, the reverse of how the entry was made.
                if (method == smDeflated) bytes = kfxtest::ZlibInflateRaw(bytes);
                EXPECT_EQ(static_cast<int32_t>(bytes.size()), item.GetUncompressedSize());
                EXPECT_EQ(kfxtest::ZlibCrc(bytes), item.GetCRC32());
                // The recovered bytes must be a prefix of the real data, of exactly the length the
                // item records.
                EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + bytes.size()), bytes);
            }
        }
    }
}

// Changed in place between the encryption pass and the data pass: the entry
// would open with no password, so it fails instead.
TEST(ZipDriver, SourceChangedBetweenTheTwoPassesFailsTheEncryptedEntry) {
    class TChangingStream : public TMemoryStream {
    public:
        // Every seek to the start flips the lowest bit of the first byte, so each pass that
        // rewinds the source reads different content.
        int64_t Seek(int64_t Offset, uint16_t Origin) override {
            if (Origin == soFromBeginning && Offset == 0 && GetSize() > 0) {
                Memory()[0] ^= 1;
            }
            return TMemoryStream::Seek(Offset, Origin);
        }
    };
    TSender s(smDeflated, "pw");
    TChangingStream in;
    // The text is exactly 22 characters long, so the whole string is written.
    in.WriteBuffer("some text that changes", 22);
    in.SetPosition(0);
    TMemoryStream out;
    TAbZipItem item;
    item.SetFileName("log.txt");
    try {
        AbZipFromStream(s.Archive, item, out, in);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        // The message names the item's file name, not a disk path.
        EXPECT_EQ(e.GetMessage(), "File changed while it was being compressed: log.txt");
    }
}
