// Saving a ZIP archive, judged by the peers: every method, level and password
// setting, comments, moved, deleted and freshened entries, a self-extracting
// stub, entries taken over from other programs; the layout the format fixes;
// and failures anywhere (a source that cannot be read, an abort, a full disk)
// that must leave the archive as it was and the items describing it.
//
// Most scenarios run twice: with append saves (new entries only are written
// where the old central directory began) and with every save rebuilding the
// archive. Both must give archives the peers accept, and fail the same way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "PeerCheck.h"
#include "ZipTestSupport.h"
#include "entries/AbUnZPrc.h"
#include "entries/AbZipPrc.h"
#include "errors/AbExcept.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"
#include "util/AbUtils.h"
#include "zip/Abziptyp.h"
#include "zip/CompressorHook.h"

using kfxpeers::PeerFindings;
using kfxpeers::TExpectedEntry;
using kfxtest::OpenArchive;
using kfxtest::ReadFileBytes;
using kfxtest::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Le16(const Bytes& B, size_t At) { return B[At] | (B[At + 1] << 8); }
uint32_t Le32(const Bytes& B, size_t At) {
    return Le16(B, At) | (static_cast<uint32_t>(Le16(B, At + 2)) << 16);
}

// The entry's data as the extraction driver gives it.
Bytes Extract(TAbZipArchive& A, int32_t Index) {
    TMemoryStream out;
    AbUnzipToStream(A, *A.GetItem(Index), &out);
    return Bytes(out.Memory(), out.Memory() + out.GetSize());
}

std::string Lines(int Count, const std::string& Word) {
    std::string s;
    for (int i = 0; i < Count; ++i) s += Word + " line " + std::to_string(i) + " of the file\n";
    return s;
}

// Source files with their own permissions and time stamps, listed in the
// order they are added.
struct TSources {
    TempDir Dir;
    std::vector<std::string> Names;

    TSources() {
        ::mkdir((Dir / "sub").c_str(), 0755);
        Add("notes.txt", Lines(500, "notes"), 0644, "2021-06-15 13:45:22");
        Add("noise.bin", kfxtest::RandomBytes(30000, 1), 0600, "2019-02-03 04:05:06");
        Add("empty.txt", std::string(), 0640, "2020-01-01 00:00:00");
        Add("run.sh", "#!/bin/sh\necho hello\n", 0755, "2022-12-31 23:59:58");
        Add("sub/inner.txt", Lines(300, "inner"), 0644, "2018-07-07 07:07:08");
        Add("\xC3\xA4pfel.txt", "a name outside ASCII", 0644, "2023-03-03 03:03:04");
    }
    void Add(const std::string& Name, const std::string& Text, mode_t Mode,
             const std::string& Time) {
        Add(Name, Bytes(Text.begin(), Text.end()), Mode, Time);
    }
    void Add(const std::string& Name, const Bytes& Data, mode_t Mode, const std::string& Time) {
        kfxtest::WriteFileBytes(Dir / Name, Data);
        ::chmod((Dir / Name).c_str(), Mode);
        kfxpeers::SetMTime(Dir / Name, Time);
        if (std::find(Names.begin(), Names.end(), Name) == Names.end()) Names.push_back(Name);
    }
    TExpectedEntry Entry(const std::string& Name) const {
        return kfxpeers::FromFile(Name, Dir / Name);
    }
    std::vector<TExpectedEntry> Expected(const std::vector<std::string>& Which) const {
        std::vector<TExpectedEntry> out;
        for (const auto& n : Which) out.push_back(Entry(n));
        return out;
    }
    // A new archive of the named sources.
    std::unique_ptr<TAbZipArchive> Pack(const std::string& Archive,
                                        const std::vector<std::string>& Which, bool Append,
                                        TAbZipSupportedMethod Method = smBestMethod) {
        auto a = OpenArchive(Archive, Append);
        a->SetBaseDirectory(Dir.Path());
        a->SetCompressionMethodToUse(Method);
        for (const auto& n : Which) a->AddFiles(n, 0);
        a->Save();
        return a;
    }
};

// A stream on a device of Capacity bytes (not a memory stream, so a save
// must write into it): bytes past the capacity are refused with ENOSPC after
// what fits was written.
class TDeviceStream : public TStream {
public:
    explicit TDeviceStream(const Bytes& Data) : FData(Data) {}
    int64_t Capacity = INT32_MAX;
    const Bytes& Data() const { return FData; }

    int32_t Read(void* Buffer, int32_t Count) override {
        const int32_t n =
            std::max(0, std::min(Count, static_cast<int32_t>(FData.size()) - FPosition));
        if (n > 0) std::memcpy(Buffer, FData.data() + FPosition, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }
    int32_t Write(const void* Buffer, int32_t Count) override {
        const int64_t room = std::max<int64_t>(0, Capacity - FPosition);
        const auto n = static_cast<int32_t>(std::min<int64_t>(Count, room));
        if (static_cast<size_t>(FPosition) + n > FData.size()) FData.resize(FPosition + n);
        if (n > 0) std::memcpy(FData.data() + FPosition, Buffer, static_cast<size_t>(n));
        FPosition += n;
        if (n < Count) throw EInOutError(ENOSPC);
        return n;
    }
    int64_t Seek(int64_t Offset, uint16_t Origin) override {
        const int64_t base = Origin == soFromBeginning ? 0
                             : Origin == soFromCurrent ? FPosition
                                                       : static_cast<int64_t>(FData.size());
        if (base + Offset < 0) return -1;
        FPosition = static_cast<int32_t>(base + Offset);
        return FPosition;
    }
    void SetSize(int64_t NewSize) override {
        if (NewSize > Capacity) throw EInOutError(ENOSPC);
        FData.resize(static_cast<size_t>(NewSize));
    }

private:
    Bytes FData;
    int32_t FPosition = 0;
};

class ZipSave : public testing::TestWithParam<bool> {
protected:
    bool Append() const { return GetParam(); }
};

std::string PathName(const testing::TestParamInfo<bool>& Info) {
    return Info.param ? "AppendSaves" : "RewriteSaves";
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(BothSavePaths, ZipSave, testing::Bool(), PathName);

// ---------------------------------------------------------------- what we write

TEST_P(ZipSave, EveryMethodLevelAndPasswordPassesThePeers) {
    struct Case {
        TAbZipSupportedMethod Method;
        TAbZipDeflationOption Option;
        std::string Password;
        std::string Comment;
    } cases[] = {
        {smStored, doNormal, "", ""},
        {smDeflated, doSuperFast, "", ""},
        {smDeflated, doFast, "", "archive comment"},
        {smDeflated, doNormal, "", ""},
        {smDeflated, doMaximum, "", ""},
        {smBestMethod, doNormal, "", ""},
        {smBestMethod, doMaximum, "s3cret", "encrypted, with a comment"},
        {smStored, doNormal, "pw", ""},
        {smDeflated, doSuperFast, "pw", ""},
    };
    TSources src;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.Method) << "/"
                                        << static_cast<int>(c.Option) << " '" << c.Password << "'");
        const std::string name = src.Dir / "out.zip";
        ::unlink(name.c_str());
        {
            auto a = OpenArchive(name, Append());
            a->SetBaseDirectory(src.Dir.Path());
            a->SetCompressionMethodToUse(c.Method);
            a->SetDeflationOption(c.Option);
            a->SetPassword(c.Password);
            for (const auto& n : src.Names) a->AddFiles(n, 0);
            a->SetZipFileComment(c.Comment);
            a->Save();
        }
        EXPECT_EQ(PeerFindings(name, src.Expected(src.Names), c.Password), "");
        const auto oracle = kfxziptest::PythonZipInfo(name);
        ASSERT_TRUE(oracle.Opened) << oracle.Error;
        EXPECT_EQ(oracle.Comment, c.Comment);
        ASSERT_EQ(oracle.Entries.size(), src.Names.size());
        for (size_t i = 0; i < src.Names.size(); ++i) {
            const auto& e = oracle.Entries[i];
            SCOPED_TRACE(src.Names[i]);
            const bool noise = src.Names[i] == "noise.bin";
            // The best method stores what deflating does not make smaller:
            // the random and the empty file, and the small ones here.
            const int64_t header = c.Password.empty() ? 0 : 12;
            const bool stored = c.Method == smStored ||
                                (c.Method == smBestMethod &&
                                 (noise || e.CompressedSize - header == e.UncompressedSize));
            EXPECT_EQ(e.Method, stored ? 0 : 8);
            if (c.Method == smBestMethod && stored) {
                EXPECT_EQ(e.CompressedSize - header, e.UncompressedSize);
            }
            if (c.Method == smBestMethod && src.Names[i] == "notes.txt") {
                EXPECT_EQ(e.Method, 8);
            }
            EXPECT_EQ(e.VersionNeeded, stored ? 10 : 20);
            EXPECT_EQ(e.VersionMadeBy, 0x0314);
            EXPECT_EQ(e.Flag & 0x0001, c.Password.empty() ? 0 : 1);
            EXPECT_EQ(e.Flag & 0x0800, src.Names[i][0] == '\xC3' ? 0x0800 : 0)
                << "UTF-8 only when needed";
            EXPECT_EQ(e.Flag & 0x0008, 0) << "no data descriptor";
            EXPECT_EQ(e.Extra, "");
            EXPECT_EQ(e.InternalAttributes, c.Method != smStored && !noise ? 1 : 0);
            EXPECT_EQ(e.ExternalAttributes & 0xFFFF, 0x20u) << "DOS archive bit";
        }
    }
}

// The kinds of change at once: a move, a deletion, a freshened entry, a new
// one and a new comment; the moved entry's data is copied byte for byte.
TEST_P(ZipSave, ModifiedArchivePassesThePeersAndKeepsMovedDataBytes) {
    TSources src;
    const std::string name = src.Dir / "x.zip";
    src.Pack(name, src.Names, Append());
    const Bytes before = ReadFileBytes(name);
    const auto oldInfo = kfxziptest::PythonZipInfo(name);

    auto a = OpenArchive(name, Append());
    a->SetBaseDirectory(src.Dir.Path());
    a->SetCompressionMethodToUse(smBestMethod);
    a->SetStoreOptions({soStripDrive, soRemoveDots});
    a->Move(a->GetItem(0), "docs/renamed notes.txt");
    a->DeleteAt(a->FindFile("run.sh"));
    src.Add("sub/inner.txt", Lines(310, "changed"), 0600, "2024-04-04 04:04:04");
    a->FreshenFiles("sub/inner.txt");
    src.Add("later.txt", "added later", 0644, "2025-05-05 05:05:06");
    a->AddFiles("later.txt", 0);
    a->SetZipFileComment("after the changes");
    EXPECT_TRUE(a->GetModified());
    a->Save();
    a.reset();

    auto expected = src.Expected(
        {"notes.txt", "noise.bin", "empty.txt", "sub/inner.txt", "\xC3\xA4pfel.txt", "later.txt"});
    expected[0].Name = "docs/renamed notes.txt";
    EXPECT_EQ(PeerFindings(name, expected), "");

    const Bytes after = ReadFileBytes(name);
    const auto newInfo = kfxziptest::PythonZipInfo(name);
    EXPECT_EQ(newInfo.Comment, "after the changes");
    const auto& o = oldInfo.Entries[0];
    const auto& n = newInfo.Entries[0];
    EXPECT_EQ(n.CRC, o.CRC);
    ASSERT_EQ(n.CompressedSize, o.CompressedSize);
    const size_t oldData =
        o.Offset + 30 + Le16(before, o.Offset + 26) + Le16(before, o.Offset + 28);
    const size_t newData = n.Offset + 30 + Le16(after, n.Offset + 26) + Le16(after, n.Offset + 28);
    EXPECT_EQ(Le16(after, n.Offset + 26), n.Name.size());
    EXPECT_EQ(
        std::string(after.begin() + n.Offset + 30, after.begin() + n.Offset + 30 + n.Name.size()),
        "docs/renamed notes.txt")
        << "the local header carries the new name too";
    EXPECT_TRUE(std::equal(before.begin() + oldData, before.begin() + oldData + o.CompressedSize,
                           after.begin() + newData));
}

// An insert hook of the caller's own gets an empty stream at position 0, so
// one that takes the entry's compressed size from its stream's size records
// the right one, new archive or old, appended or rebuilt.
TEST_P(ZipSave, CustomInsertHookGetsAnEmptyStreamOfItsOwn) {
    TSources src;
    const std::string name = src.Dir / "x.zip";
    src.Pack(name, {"notes.txt"}, Append());

    auto a = OpenArchive(name, Append());
    a->SetBaseDirectory(src.Dir.Path());
    a->SetCompressionMethodToUse(smBestMethod);
    int calls = 0;
    a->InsertHelper = [&](TObject* Sender, TAbArchiveItem* Item, TStream& Out) {
        ++calls;
        EXPECT_EQ(Out.GetPosition(), 0);
        EXPECT_EQ(Out.GetSize(), 0);
        auto& item = dynamic_cast<TAbZipItem&>(*Item);
        AbZip(dynamic_cast<TAbZipArchive&>(*Sender), item, Out);
        item.SetCompressedSize(Out.GetSize());
    };
    for (const char* n : {"noise.bin", "sub/inner.txt", "empty.txt"}) a->AddFiles(n, 0);
    a->Save();
    a.reset();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(
        PeerFindings(name, src.Expected({"notes.txt", "noise.bin", "sub/inner.txt", "empty.txt"})),
        "");
}

// An archive made by zip carries extra fields (time stamps, owner) whose local
// and central forms differ. Entries a save copies keep their local fields
// whole; a freshened entry drops the old ones, whose time stamp would show
// the peers the old time.
TEST_P(ZipSave, ArchiveMadeByZipPassesThePeersAfterItsEntriesAreCopiedAndFreshened) {
    TSources src;
    const std::string name = src.Dir / "made.zip";
    ASSERT_TRUE(kfxpeers::Run("cd '" + src.Dir.Path() +
                              "' && zip -q made.zip notes.txt noise.bin run.sh sub/inner.txt"));
    ASSERT_EQ(
        PeerFindings(name, src.Expected({"notes.txt", "noise.bin", "run.sh", "sub/inner.txt"})),
        "");
    {
        auto a = OpenArchive(name, Append());
        a->SetBaseDirectory(src.Dir.Path());
        a->Move(a->GetItem(1), "moved.bin");
        a->DeleteAt(2);
        src.Add("sub/inner.txt", Lines(20, "fresh"), 0600, "2024-04-04 04:04:04");
        a->FreshenFiles("sub/inner.txt");
        a->Save();
        a->AddFiles("empty.txt", 0);
        a->Save();
    }
    auto expected = src.Expected({"notes.txt", "noise.bin", "sub/inner.txt", "empty.txt"});
    expected[1].Name = "moved.bin";
    EXPECT_EQ(PeerFindings(name, expected), "");
}

// A self-extracting archive made by zip: an executable stub in front, the
// offsets fixed by zip -A. Adding to it and deleting from it keep the stub
// byte for byte, and the entries start right behind it.
TEST_P(ZipSave, SelfExtractingStubIsKeptByteForByte) {
    TSources src;
    const std::string name = src.Dir / "sfx.zip";
    ASSERT_TRUE(kfxpeers::Run("cd '" + src.Dir.Path() +
                              "' && zip -q plain.zip notes.txt noise.bin run.sh"));
    Bytes stub(12288);
    for (size_t i = 0; i < stub.size(); ++i) stub[i] = static_cast<uint8_t>(i * 7 + 3);
    stub[0] = 'M';
    stub[1] = 'Z';
    Bytes sfx = stub;
    const Bytes plain = ReadFileBytes(src.Dir / "plain.zip");
    sfx.insert(sfx.end(), plain.begin(), plain.end());
    kfxtest::WriteFileBytes(name, sfx);
    ASSERT_TRUE(kfxpeers::Run("zip -q -A '" + name + "'"));

    auto check = [&](const std::vector<std::string>& Names) {
        const Bytes bytes = ReadFileBytes(name);
        ASSERT_GE(bytes.size(), stub.size());
        EXPECT_TRUE(std::equal(stub.begin(), stub.end(), bytes.begin())) << "the stub is kept";
        const auto info = kfxziptest::PythonZipInfo(name);
        ASSERT_TRUE(info.Opened) << info.Error;
        ASSERT_FALSE(info.Entries.empty());
        EXPECT_EQ(info.Entries[0].Offset, 12288);
        EXPECT_EQ(PeerFindings(name, src.Expected(Names)), "");
        auto reloaded = OpenArchive(name, Append());
        EXPECT_TRUE(reloaded->GetHasStub());
        EXPECT_EQ(reloaded->GetStubLength(), 12288);
    };
    {
        auto a = OpenArchive(name, Append());
        ASSERT_TRUE(a->GetHasStub());
        ASSERT_EQ(a->GetStubLength(), 12288);
        a->SetBaseDirectory(src.Dir.Path());
        a->AddFiles("empty.txt", 0);
        a->Save();
    }
    check({"notes.txt", "noise.bin", "run.sh", "empty.txt"});
    {
        auto a = OpenArchive(name, Append());
        a->SetBaseDirectory(src.Dir.Path());
        a->DeleteAt(0);
        a->AddFiles("sub/inner.txt", 0);
        a->Save();
    }
    check({"noise.bin", "run.sh", "empty.txt", "sub/inner.txt"});
}

// Entries written by a program that streams its output have bit 3 set and
// their sizes in a descriptor behind the data. A save that copies such an
// entry writes the 12-byte descriptor behind its data anew: for deflated
// entries, and for stored ones too, whose readers look for it as much.
TEST_P(ZipSave, TakenOverEntryWithADescriptorGetsItWrittenAnew) {
    for (const char* method : {"ZIP_DEFLATED", "ZIP_STORED"}) {
        SCOPED_TRACE(method);
        TSources src;
        const std::string name = src.Dir / "streamed.zip";
        ASSERT_TRUE(
            kfxpeers::Run("cd '" + src.Dir.Path() + "' && " + kfxpeers::Python() +
                          " -c \"import zipfile,sys\nwith zipfile.ZipFile(sys.stdout.buffer, "
                          "'w', zipfile." +
                          method +
                          ") as z:\n"
                          "    z.write('notes.txt')\n    z.write('noise.bin')\n    "
                          "z.write('run.sh')\" | cat > streamed.zip"));
        {
            auto a = OpenArchive(name, Append());
            ASSERT_EQ(a->GetItemCount(), 3);
            ASSERT_EQ(a->GetItem(0)->GetGeneralPurposeBitFlag() & 0x0008, 0x0008);
            a->SetBaseDirectory(src.Dir.Path());
            a->AddFiles("empty.txt", 0);
            a->Save();
        }
        EXPECT_EQ(
            PeerFindings(name, src.Expected({"notes.txt", "noise.bin", "run.sh", "empty.txt"})),
            "");
        {
            auto a = OpenArchive(name, Append());
            a->DeleteAt(2);
            a->Save();
        }
        EXPECT_EQ(PeerFindings(name, src.Expected({"notes.txt", "noise.bin", "empty.txt"})), "");
        const Bytes bytes = ReadFileBytes(name);
        const auto info = kfxziptest::PythonZipInfo(name);
        for (size_t i = 0; i < 2; ++i) {
            const auto& e = info.Entries[i];
            const size_t end = e.Offset + 30 + Le16(bytes, e.Offset + 26) +
                               Le16(bytes, e.Offset + 28) + e.CompressedSize;
            EXPECT_EQ(Le32(bytes, end), e.CRC);
            EXPECT_EQ(Le32(bytes, end + 4), e.CompressedSize);
            EXPECT_EQ(Le32(bytes, end + 8), e.UncompressedSize);
            EXPECT_EQ(Le32(bytes, end + 12), 0x04034B50u) << "the next local header follows";
        }
    }
}

TEST_P(ZipSave, OneFileIntoANewArchiveHasTheFormatsExactLayout) {
    TSources src;
    const std::string name = src.Dir / "one.zip";
    src.Pack(name, {"notes.txt"}, Append());
    const Bytes b = ReadFileBytes(name);
    const uint32_t csize = Le32(b, 18);
    const uint32_t nameLength = Le16(b, 26);
    EXPECT_EQ(Le32(b, 0), 0x04034B50u);
    EXPECT_EQ(nameLength, 9u);
    EXPECT_EQ(Le16(b, 28), 0u) << "no extra field";
    const size_t end = b.size() - 22;
    EXPECT_EQ(Le32(b, end), 0x06054B50u);
    EXPECT_EQ(Le16(b, end + 8), 1u);
    EXPECT_EQ(Le16(b, end + 10), 1u);
    EXPECT_EQ(Le32(b, end + 16), 30 + nameLength + csize) << "central offset";
    EXPECT_EQ(Le32(b, end + 12), 46 + nameLength) << "central size";
    EXPECT_EQ(b.size(), 30 + nameLength + csize + 46 + nameLength + 22);
    EXPECT_EQ(Le32(b, 30 + nameLength + csize), 0x02014B50u);
}

TEST_P(ZipSave, DeletingTheOnlyEntryLeavesTheEndRecordWhichLoadsAsAnEmptyArchive) {
    TSources src;
    const std::string name = src.Dir / "one.zip";
    {
        auto a = src.Pack(name, {"notes.txt"}, Append());
        a->SetZipFileComment("still here");
        a->DeleteAt(0);
        a->Save();
        EXPECT_EQ(a->GetItemCount(), 0);
    }
    const Bytes b = ReadFileBytes(name);
    ASSERT_EQ(b.size(), 22u + 10);
    EXPECT_EQ(Le32(b, 0), 0x06054B50u);
    EXPECT_EQ(Le16(b, 8), 0u);
    EXPECT_EQ(std::string(b.end() - 10, b.end()), "still here");
    auto a = OpenArchive(name, Append());
    EXPECT_EQ(a->GetItemCount(), 0);
    EXPECT_EQ(a->GetZipFileComment(), "still here");
    const auto info = kfxziptest::PythonZipInfo(name);
    EXPECT_TRUE(info.Opened) << info.Error;
    EXPECT_TRUE(info.Entries.empty());

    // And it takes new entries again.
    a->SetBaseDirectory(src.Dir.Path());
    a->AddFiles("run.sh", 0);
    a->Save();
    a.reset();
    EXPECT_EQ(PeerFindings(name, src.Expected({"run.sh"})), "");
}

TEST_P(ZipSave, CopiedEntryWithoutDataIsItsLocalHeaderAlone) {
    TSources src;
    const std::string name = src.Dir / "x.zip";
    {
        auto a = src.Pack(name, {"empty.txt", "notes.txt", "run.sh"}, Append());
        a->DeleteAt(1);
        a->Save();
    }
    const auto info = kfxziptest::PythonZipInfo(name);
    ASSERT_EQ(info.Entries.size(), 2u);
    EXPECT_EQ(info.Entries[0].CompressedSize, 0);
    EXPECT_EQ(info.Entries[1].Offset, 30 + 9) << "the next header follows the empty entry's header";
    EXPECT_EQ(PeerFindings(name, src.Expected({"empty.txt", "run.sh"})), "");
}

TEST_P(ZipSave, ProgressOfAHundredEntriesRisesTo90ThenReports100Twice) {
    TempDir dir;
    for (int i = 0; i < 100; ++i) kfxtest::WriteFileText(dir / kfxtest::Numbered("f", i), "x");
    auto a = OpenArchive(dir / "x.zip", Append());
    a->SetBaseDirectory(dir.Path());
    a->AddFiles("f*", 0);
    ASSERT_EQ(a->GetItemCount(), 100);
    std::vector<int> reports;
    a->OnArchiveProgress = [&](TObject*, uint8_t Progress, bool&) { reports.push_back(Progress); };
    a->Save();
    std::vector<int> expected;
    for (int k = 1; k <= 100; ++k) expected.push_back(9 * k * 100 / 1000);
    expected.push_back(100);
    expected.push_back(100);
    EXPECT_EQ(reports, expected);
}

// The entry a save handled last may be one it removed: later item progress
// (testing reports it through the archive, naming the item active before)
// must not name the freed item. After the save none is active; an extraction
// makes its item the active one.
TEST_P(ZipSave, ItemProgressAfterASaveThatRemovedTheActiveItemNamesNoFreedItem) {
    TSources src;
    auto a = src.Pack(src.Dir / "x.zip", {"notes.txt", "noise.bin"}, Append());
    a->DeleteAt(1);
    a->Save();
    a->TestHelper = [](TObject* Sender, TAbArchiveItem* Item) {
        AbTestZipItem(dynamic_cast<TAbZipArchive&>(*Sender), dynamic_cast<TAbZipItem&>(*Item));
    };
    std::vector<std::string> seen;
    a->OnArchiveItemProgress = [&](TObject*, TAbArchiveItem* Item, uint8_t, bool&) {
        seen.push_back(Item == nullptr ? "(none)" : Item->GetFileName());
    };
    a->TagItems("*");
    a->TestTaggedItems();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "(none)");
    EXPECT_EQ(seen.back(), "(none)");

    a->ExtractToStreamHelper = [](TObject* Sender, TAbArchiveItem* Item, TStream& Out) {
        AbUnzipToStream(dynamic_cast<TAbZipArchive&>(*Sender), dynamic_cast<TAbZipItem&>(*Item),
                        &Out);
    };
    TMemoryStream out;
    a->ExtractToStream("notes.txt", out);
    EXPECT_EQ(out.GetSize(), a->GetItem(0)->GetUncompressedSize());
    seen.clear();
    a->TestTaggedItems();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "notes.txt");
    EXPECT_EQ(seen.back(), "notes.txt");
}

// A rebuilt archive replaces the old file: it keeps the file's permissions
// and (where this process may give files away: as root, a job packing into a
// user's archive) its owner, and an archive reached through a symbolic link
// is rebuilt where the link points, the link left in place.
TEST_P(ZipSave, RebuiltArchiveKeepsItsPermissionsOwnerAndLink) {
    TSources src;
    ::mkdir((src.Dir / "store").c_str(), 0755);
    const std::string target = src.Dir / "store/real.zip";
    src.Pack(target, {"notes.txt", "run.sh"}, Append());
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    constexpr uid_t kUser = 4321;
    constexpr gid_t kGroup = 4322;
    if (root) {
        ASSERT_EQ(::chown(target.c_str(), kUser, kGroup), 0);
    }
    ASSERT_EQ(::symlink(target.c_str(), (src.Dir / "link.zip").c_str()), 0);
    {
        auto a = OpenArchive(src.Dir / "link.zip", Append());
        a->SetBaseDirectory(src.Dir.Path());
        a->DeleteAt(0);
        a->AddFiles("empty.txt", 0);
        a->Save();
    }
    struct stat st {};
    ASSERT_EQ(::lstat((src.Dir / "link.zip").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is still a link";
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (root) {
        EXPECT_EQ(st.st_uid, kUser);
        EXPECT_EQ(st.st_gid, kGroup);
    }
    EXPECT_EQ(PeerFindings(target, src.Expected({"run.sh", "empty.txt"})), "");
    EXPECT_EQ(kfxtest::ListFiles(src.Dir / "store"), (std::vector<std::string>{"real.zip"}));
}

// Entries made on DOS with a name outside ASCII, in CP437 or given by a
// Unicode Path field: replaced from disk (and so made on Unix now), each
// drops the old fields but keeps its name, stored as UTF-8 with bit 11.
TEST(ZipSaveNames, ReplacedEntryFromADosHostKeepsItsName) {
    TSources src;
    const std::string stored = "caf\x82.txt";  // CP437
    const std::string utf8 = "caf\xC3\xA9.txt";
    std::string extra;
    kfxziptest::Put16(extra, kZipUnicodePathExtraId);
    kfxziptest::Put16(extra, static_cast<uint32_t>(5 + utf8.size()));
    extra += '\x01';
    kfxziptest::Put32(extra, Crc32Of(stored.data(), stored.size()));
    extra += utf8;
    const std::string other = "\x84hnlich.txt";  // CP437 for "ähnlich.txt"
    const std::string otherUtf8 = "\xC3\xA4hnlich.txt";
    const std::string zip = kfxziptest::BuildZip(
        {{.Name = stored, .Data = "old data", .VersionMadeBy = 0x0014, .Extra = extra},
         {.Name = other, .Data = "old too", .VersionMadeBy = 0x0014}});
    kfxtest::WriteFileBytes(src.Dir / "u.zip", Bytes(zip.begin(), zip.end()));
    src.Add(utf8, "new data, longer than the old", 0644, "2023-05-06 07:08:10");
    src.Add(otherUtf8, "new as well", 0600, "2023-05-06 07:08:12");

    auto a = OpenArchive(src.Dir / "u.zip", false);
    ASSERT_EQ(a->GetItem(0)->GetFileName(), utf8);
    ASSERT_EQ(a->GetItem(1)->GetFileName(), otherUtf8);
    a->SetBaseDirectory(src.Dir.Path());
    a->Replace(a->GetItem(0));
    a->Replace(a->GetItem(1));
    a->Save();
    for (int i = 0; i < 2; ++i) {
        const std::string name = i == 0 ? utf8 : otherUtf8;
        EXPECT_EQ(a->GetItem(i)->GetStoredName(), name);
        EXPECT_EQ(a->GetItem(i)->GetGeneralPurposeBitFlag() & kZipFlagUtf8, kZipFlagUtf8);
        EXPECT_EQ(a->GetItem(i)->GetExtraField(), "");
        EXPECT_EQ(a->FindFile(name), i) << "still found under its name";
    }
    a.reset();
    EXPECT_EQ(PeerFindings(src.Dir / "u.zip", src.Expected({utf8, otherUtf8})), "");
}

// A file name that is not UTF-8 (Latin-1 "caf\xE9.txt") is stored as its bytes
// without bit 11, which every peer reads (with the bit, zipfile refuses the
// whole archive and bsdtar skips the entry); a UTF-8 name keeps the bit.
TEST_P(ZipSave, NameThatIsNotUtf8IsStoredWithoutTheUtf8Flag) {
    TSources src;
    const std::string latin1 = "caf\xE9.txt";
    const std::string utf8 = "\xC3\xA4pfel.txt";
    src.Add(latin1, "a Latin-1 name", 0644, "2024-01-02 03:04:06");
    const std::string name = src.Dir / "names.zip";
    struct TCase {
        std::string Name;
        uint16_t Flag;
    };
    const TCase cases[] = {{utf8, kZipFlagUtf8}, {latin1, 0}, {"notes.txt", 0}};
    {
        auto a = src.Pack(name, {utf8, latin1, "notes.txt"}, GetParam());
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            const int32_t i = a->FindFile(c.Name);
            ASSERT_GE(i, 0);
            EXPECT_EQ(a->GetItem(i)->GetStoredName(), c.Name);
            EXPECT_EQ(a->GetItem(i)->GetGeneralPurposeBitFlag() & kZipFlagUtf8, c.Flag);
        }
    }
    EXPECT_EQ(PeerFindings(name, src.Expected({utf8, latin1, "notes.txt"})), "");
    // Read back, each name is the one stored.
    auto again = OpenArchive(name, GetParam());
    for (const TCase& c : cases) EXPECT_GE(again->FindFile(c.Name), 0) << c.Name;
}

// ---------------------------------------------------------------- failures

// The source of the second of three new entries is gone, or is a directory
// now: the save fails, the archive file is as it was, the items still
// describe it, and once the file is back the same save goes through.
TEST_P(ZipSave, UnreadableSourceFailsTheSaveAndLeavesTheArchiveAsItWas) {
    for (const bool directory : {false, true}) {
        SCOPED_TRACE(directory ? "a directory in its place" : "vanished");
        TSources src;
        const std::string name = src.Dir / "x.zip";
        src.Pack(name, {"notes.txt", "noise.bin"}, Append());
        const Bytes before = ReadFileBytes(name);

        auto a = OpenArchive(name, Append());
        a->SetBaseDirectory(src.Dir.Path());
        a->AddFiles("empty.txt", 0);
        a->AddFiles("run.sh", 0);
        a->AddFiles("\xC3\xA4pfel.txt", 0);
        ASSERT_EQ(::unlink((src.Dir / "run.sh").c_str()), 0);
        if (directory) ::mkdir((src.Dir / "run.sh").c_str(), 0755);
        const auto files = kfxtest::ListFiles(src.Dir.Path());
        EXPECT_THROW(a->Save(), std::exception);
        EXPECT_EQ(ReadFileBytes(name), before);
        EXPECT_EQ(kfxtest::ListFiles(src.Dir.Path()), files) << "no scratch file is left";
        EXPECT_TRUE(a->GetModified());
        ASSERT_EQ(a->GetItemCount(), 5);
        EXPECT_EQ(Extract(*a, 1), ReadFileBytes(src.Dir / "noise.bin"));

        if (directory) ::rmdir((src.Dir / "run.sh").c_str());
        src.Add("run.sh", "#!/bin/sh\necho back\n", 0700, "2022-02-02 02:02:02");
        a->Save();
        EXPECT_EQ(Extract(*a, 1), ReadFileBytes(src.Dir / "noise.bin"));
        a.reset();
        EXPECT_EQ(PeerFindings(name, src.Expected({"notes.txt", "noise.bin", "empty.txt", "run.sh",
                                                   "\xC3\xA4pfel.txt"})),
                  "");
    }
}

TEST_P(ZipSave, AbortDuringTheSecondOfThreeNewEntriesLeavesTheArchiveAsItWas) {
    TSources src;
    const std::string name = src.Dir / "x.zip";
    src.Pack(name, {"run.sh", "empty.txt"}, Append());
    const Bytes before = ReadFileBytes(name);

    auto a = OpenArchive(name, Append());
    a->SetBaseDirectory(src.Dir.Path());
    a->SetCompressionMethodToUse(smDeflated);
    a->AddFiles("notes.txt", 0);
    a->AddFiles("sub/inner.txt", 0);
    a->AddFiles("noise.bin", 0);
    std::vector<std::string> seen;
    a->OnArchiveItemProgress = [&](TObject*, TAbArchiveItem* Item, uint8_t, bool& Abort) {
        if (seen.empty() || seen.back() != Item->GetFileName()) seen.push_back(Item->GetFileName());
        Abort = Item->GetFileName() == "sub/inner.txt";
    };
    EXPECT_THROW(a->Save(), EAbUserAbort);
    EXPECT_EQ(seen, (std::vector<std::string>{"notes.txt", "sub/inner.txt"}));
    EXPECT_EQ(ReadFileBytes(name), before);
    EXPECT_TRUE(a->GetModified());
    ASSERT_EQ(a->GetItemCount(), 5);
    a->OnArchiveItemProgress = nullptr;
    EXPECT_EQ(Extract(*a, 0), ReadFileBytes(src.Dir / "run.sh"));

    a->Save();
    a.reset();
    EXPECT_EQ(PeerFindings(name, src.Expected({"run.sh", "empty.txt", "notes.txt", "sub/inner.txt",
                                               "noise.bin"})),
              "");
}

// ---------------------------------------------------------------- Zip64

// The forced Zip64 form on a small archive: every entry written carries the
// Zip64 field (sizes and offset marked in the central header, both sizes in
// the local one), version 4.5, and the end has a Zip64 end record and
// locator; every peer reads it all back, and so do we.
TEST_P(ZipSave, ForcedZip64ArchivePassesThePeersAndLoadsBack) {
    TSources src;
    for (const auto method : {smStored, smBestMethod}) {
        SCOPED_TRACE(static_cast<int>(method));
        const std::string name = src.Dir / "z64.zip";
        ::unlink(name.c_str());
        {
            auto a = OpenArchive(name, Append());
            a->SetBaseDirectory(src.Dir.Path());
            a->SetCompressionMethodToUse(method);
            a->SetForceZip64(true);
            // Two saves: the second appends (or rebuilds) behind Zip64 records.
            for (const auto& n : {"notes.txt", "noise.bin", "empty.txt"}) a->AddFiles(n, 0);
            a->Save();
            for (const auto& n : {"run.sh", "sub/inner.txt"}) a->AddFiles(n, 0);
            a->SetZipFileComment("forced");
            a->Save();
        }
        const std::vector<std::string> names = {"notes.txt", "noise.bin", "empty.txt", "run.sh",
                                                "sub/inner.txt"};
        EXPECT_EQ(PeerFindings(name, src.Expected(names)), "");
        const auto oracle = kfxziptest::PythonZipInfo(name);
        ASSERT_TRUE(oracle.Opened) << oracle.Error;
        EXPECT_EQ(oracle.Comment, "forced");
        ASSERT_EQ(oracle.Entries.size(), names.size());
        for (const auto& e : oracle.Entries) {
            SCOPED_TRACE(e.Name);
            EXPECT_EQ(e.VersionNeeded, 45);
            // Header id 1, 24 bytes: uncompressed size, compressed size, offset.
            ASSERT_GE(e.Extra.size(), 28u);
            EXPECT_EQ(e.Extra.substr(0, 4), std::string("\x01\x00\x18\x00", 4));
        }
        const Bytes file = ReadFileBytes(name);
        const size_t end = file.size() - 22 - 6;
        EXPECT_EQ(Le32(file, end), 0x06054B50u);
        EXPECT_EQ(Le16(file, end + 10), 0xFFFFu) << "count marked";
        EXPECT_EQ(Le32(file, end + 16), 0xFFFFFFFFu) << "offset marked";
        EXPECT_EQ(Le32(file, end - 20), 0x07064B50u) << "locator";
        EXPECT_EQ(Le32(file, end - 76), 0x06064B50u) << "Zip64 end record";

        auto b = OpenArchive(name, Append());
        ASSERT_EQ(b->GetItemCount(), 5);
        for (int32_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(names[static_cast<size_t>(i)]);
            EXPECT_TRUE(b->GetItem(i)->GetZip64());
            EXPECT_EQ(Extract(*b, i), src.Entry(names[static_cast<size_t>(i)]).Data);
        }
    }
}

// Without the switch a save of a small archive leaves out every Zip64 record,
// also after loading an archive that had them: the classic form where it fits.
TEST_P(ZipSave, ForcedZip64EntriesAreTakenOverAndNewOnesStayClassic) {
    TSources src;
    const std::string name = src.Dir / "z64.zip";
    {
        auto a = OpenArchive(name, Append());
        a->SetBaseDirectory(src.Dir.Path());
        a->SetForceZip64(true);
        for (const auto& n : {"notes.txt", "run.sh"}) a->AddFiles(n, 0);
        a->Save();
    }
    auto a = OpenArchive(name, Append());
    a->SetBaseDirectory(src.Dir.Path());
    a->AddFiles("empty.txt", 0);
    a->Save();
    EXPECT_EQ(PeerFindings(name, src.Expected({"notes.txt", "run.sh", "empty.txt"})), "");
    const auto oracle = kfxziptest::PythonZipInfo(name);
    ASSERT_TRUE(oracle.Opened) << oracle.Error;
    ASSERT_EQ(oracle.Entries.size(), 3u);
    EXPECT_EQ(oracle.Entries[0].VersionNeeded, 45);
    EXPECT_EQ(oracle.Entries[2].VersionNeeded, 10);
    EXPECT_EQ(oracle.Entries[2].Extra, "");
    const Bytes file = ReadFileBytes(name);
    EXPECT_NE(Le32(file, file.size() - 22 - 20), 0x07064B50u) << "no locator";
}

// More than 65,535 entries: the end record's count is marked and the Zip64
// end record holds it; 65,535 itself still fits the classic record.
TEST_P(ZipSave, MoreThan65535EntriesGetAZip64EndRecord) {
    TSources src;
    const std::string name = src.Dir / "full.zip";
    ASSERT_TRUE(
        kfxpeers::Run(kfxpeers::Python() + " -c \"import zipfile\nwith zipfile.ZipFile('" + name +
                      "', 'w') as z:\n    for i in range(65534): z.writestr('e%d' % i, '')\""));
    Bytes file;
    {
        auto a = OpenArchive(name, Append());
        ASSERT_EQ(a->GetItemCount(), 65534);
        a->SetBaseDirectory(src.Dir.Path());
        a->AddFiles("run.sh", 0);
        a->Save();
        file = ReadFileBytes(name);
        EXPECT_EQ(Le16(file, file.size() - 22 + 10), 65535u);
        EXPECT_NE(Le32(file, file.size() - 22 - 20), 0x07064B50u) << "no locator";
        a->AddFiles("notes.txt", 0);
        a->Save();
    }
    file = ReadFileBytes(name);
    EXPECT_EQ(Le16(file, file.size() - 22 + 10), 0xFFFFu);
    EXPECT_EQ(Le32(file, file.size() - 22 - 20), 0x07064B50u);

    int status = 0;
    const std::string count = kfxpeers::Capture(
        kfxpeers::Python() + " -c \"import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1])\n" +
            "print(len(z.infolist()), z.testzip())\" '" + name + "'",
        status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count, "65536 None\n");
    EXPECT_TRUE(kfxpeers::Run("unzip -tqq '" + name + "' >/dev/null"));
    auto b = OpenArchive(name, Append());
    ASSERT_EQ(b->GetItemCount(), 65536);
    EXPECT_EQ(b->GetMissingEntries(), 0);
    EXPECT_EQ(Extract(*b, 65535), src.Entry("notes.txt").Data);
}

// An archive held in a caller's memory stream is saved into that stream.
TEST(ZipSaveStreams, ArchiveInAMemoryStreamPassesThePeers) {
    TSources src;
    TMemoryStream memory;
    {
        TAbZipArchive a(&memory, "mem.zip");
        a.SetBaseDirectory(src.Dir.Path());
        a.SetCompressionMethodToUse(smBestMethod);
        a.SetPassword("pw");
        kfxtest::UseCompressor(a);
        a.Load();
        for (const char* n : {"notes.txt", "noise.bin", "run.sh"}) a.AddFiles(n, 0);
        a.Save();
        a.DeleteAt(1);
        a.Save();
    }
    kfxtest::WriteFileBytes(src.Dir / "mem.zip",
                            Bytes(memory.Memory(), memory.Memory() + memory.GetSize()));
    EXPECT_EQ(PeerFindings(src.Dir / "mem.zip", src.Expected({"notes.txt", "run.sh"}), "pw"), "");
}

// A full disk while the rebuilt archive is written, at every stage of the
// write: the old file stays, and the items still describe it, so the same
// save, with room, gives the archive a save without trouble gives.
TEST(ZipSaveFullDisk, FailingWriteAnywhereInARebuildLeavesTheArchiveAsItWas) {
    TSources src;
    const std::string name = src.Dir / "x.zip";
    src.Pack(name, {"notes.txt", "noise.bin", "empty.txt", "sub/inner.txt"}, false);
    const Bytes before = ReadFileBytes(name);
    auto change = [&](TAbZipArchive& A) {
        A.SetBaseDirectory(src.Dir.Path());
        A.DeleteAt(2);
        A.Move(A.GetItem(1), "renamed.bin");
        A.AddFiles("run.sh", 0);
        A.SetZipFileComment("changed");
    };
    {
        auto a = OpenArchive(name, false);
        change(*a);
        a->Save();
    }
    const Bytes after = ReadFileBytes(name);

    const auto files = kfxtest::ListFiles(src.Dir.Path());
    std::vector<int64_t> limits;
    for (int64_t l = 0; l < static_cast<int64_t>(after.size()); l += l < 400 ? 1 : 211)
        limits.push_back(l);
    for (int64_t l = static_cast<int64_t>(after.size()) - 200;
         l < static_cast<int64_t>(after.size()); ++l) {
        limits.push_back(l);
    }
    for (const int64_t limit : limits) {
        kfxtest::WriteFileBytes(name, before);
        auto a = OpenArchive(name, false);
        change(*a);
        {
            kfxtest::TFileSizeLimit cap(static_cast<uint64_t>(limit));
            EXPECT_THROW(a->Save(), std::exception) << limit;
        }
        ASSERT_EQ(ReadFileBytes(name), before) << "write limit " << limit;
        ASSERT_EQ(Extract(*a, 0), ReadFileBytes(src.Dir / "notes.txt")) << limit;
        a->Save();
        ASSERT_EQ(ReadFileBytes(name), after) << "write limit " << limit;
    }
    EXPECT_EQ(kfxtest::ListFiles(src.Dir.Path()), files) << "no scratch file is left";
}

// An archive on a caller's stream can only be written over in place: a
// device that fills up during that write must get its old bytes back.
TEST(ZipSaveFullDisk, DeviceFillingUpWhileTheArchiveIsWrittenKeepsTheOldBytes) {
    TSources src;
    src.Pack(src.Dir / "x.zip", {"notes.txt", "run.sh"}, false);
    const Bytes before = ReadFileBytes(src.Dir / "x.zip");
    auto change = [&](TAbZipArchive& A) {
        A.SetBaseDirectory(src.Dir.Path());
        A.SetCompressionMethodToUse(smBestMethod);
        A.SetDeflationOption(doNormal);
        kfxtest::UseCompressor(A);
        A.Load();
        A.Move(A.GetItem(1), "bin/run.sh");
        A.AddFiles("noise.bin", 0);
    };
    TDeviceStream probe(before);
    {
        TAbZipArchive a(&probe, "x.zip");
        change(a);
        a.Save();
    }
    const Bytes after = probe.Data();
    ASSERT_GT(after.size(), before.size());

    for (int64_t capacity = static_cast<int64_t>(before.size());
         capacity < static_cast<int64_t>(after.size()); capacity += 101) {
        TDeviceStream device(before);
        TAbZipArchive a(&device, "x.zip");
        change(a);
        device.Capacity = capacity;
        EXPECT_THROW(a.Save(), EInOutError) << capacity;
        ASSERT_EQ(device.Data(), before) << "capacity " << capacity;
        EXPECT_EQ(Extract(a, 0), ReadFileBytes(src.Dir / "notes.txt"));
        device.Capacity = INT32_MAX;
        a.Save();
        ASSERT_EQ(device.Data(), after) << "capacity " << capacity;
    }
}
