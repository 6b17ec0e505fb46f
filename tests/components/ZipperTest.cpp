// The zipper and the zip kit changing archives: freshen (by time stamp only),
// replace (always) and move (both headers renamed, data bytes kept), with
// AutoSave on and off; the kit extracting what it wrote. Results are judged
// by the peer tools.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "PeerCheck.h"
#include "components/AbZipKit.h"
#include "components/AbZipper.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"

using kfxpeers::PeerFindings;
using kfxpeers::TExpectedEntry;
using kfxtest::ReadFileBytes;
using kfxtest::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

void Write(const TempDir& Dir, const std::string& Name, const std::string& Text,
           const std::string& Time) {
    kfxtest::WriteFileText(Dir / Name, Text);
    ::chmod((Dir / Name).c_str(), 0644);
    kfxpeers::SetMTime(Dir / Name, Time);
}

// Where an entry's data begins and how long it is, from the archive's bytes.
struct TDataSpan {
    std::string LocalName;
    Bytes Data;
};
TDataSpan LocalEntry(const Bytes& Archive, const TAbZipItem& Item) {
    const size_t at = static_cast<size_t>(Item.GetRelativeOffset());
    const size_t nameLength = Archive[at + 26] | (Archive[at + 27] << 8);
    const size_t extraLength = Archive[at + 28] | (Archive[at + 29] << 8);
    const auto data = Archive.begin() + at + 30 + nameLength + extraLength;
    return {std::string(Archive.begin() + at + 30, Archive.begin() + at + 30 + nameLength),
            Bytes(data, data + Item.GetCompressedSize())};
}

class ZipperChanges : public testing::TestWithParam<bool> {
protected:
    ZipperChanges() {
        Write(Dir, "a.txt", std::string(3000, 'a') + "alpha\n", "2021-01-01 10:00:00");
        Write(Dir, "b.txt", std::string(2000, 'b') + "beta\n", "2021-02-02 11:00:00");
        Write(Dir, "c.txt", "gamma\n", "2021-03-03 12:00:00");
        Zipper.SetFileName(Archive());
        Zipper.SetBaseDirectory(Dir.Path());
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) Zipper.AddFiles(name, 0);
        Zipper.Save();
        Zipper.SetAutoSave(AutoSave());
        Zipper.OnSave = [this](TObject*) { ++Saves; };
    }
    bool AutoSave() const { return GetParam(); }
    std::string Archive() const { return Dir / "x.zip"; }
    // Saves now unless AutoSave did; the archive file must not change before.
    void SaveIfManual(const Bytes& Before) {
        if (AutoSave()) return;
        EXPECT_EQ(ReadFileBytes(Archive()), Before) << "nothing is written before Save";
        EXPECT_TRUE(Zipper.GetZipArchive()->GetModified());
        Zipper.Save();
    }
    TExpectedEntry Entry(const std::string& Name) const {
        return kfxpeers::FromFile(Name, Dir / Name);
    }

    TempDir Dir;
    TAbZipper Zipper{nullptr};
    int Saves = 0;
};

std::string ModeName(const testing::TestParamInfo<bool>& Info) {
    return Info.param ? "AutoSave" : "ExplicitSave";
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(SaveModes, ZipperChanges, testing::Bool(), ModeName);

TEST_P(ZipperChanges, FreshenTakesAFileOnlyWhenItsTimeStampDiffers) {
    const Bytes before = ReadFileBytes(Archive());
    TExpectedEntry oldA = Entry("a.txt");

    // Nothing changed: nothing is marked, nothing written.
    Zipper.FreshenFiles("*");
    EXPECT_FALSE(Zipper.GetZipArchive()->GetModified());
    EXPECT_EQ(Saves, 0);

    // New contents under the old time stamp: freshen does not see it.
    Write(Dir, "a.txt", "changed, same time\n", "2021-01-01 10:00:00");
    // An older time stamp counts as a change as much as a newer one.
    Write(Dir, "b.txt", "beta, rewritten\n", "2020-12-31 09:00:00");
    Zipper.FreshenFiles("*");
    SaveIfManual(before);
    EXPECT_EQ(Saves, 1);
    EXPECT_EQ(PeerFindings(Archive(), {oldA, Entry("b.txt"), Entry("c.txt")}), "");
}

// Info-ZIP rounds an odd second up to the next even one where we round down:
// an unchanged file in an archive zip made is not freshened for it.
TEST_P(ZipperChanges, FreshenSeesNoChangeInFilesZipStoredWithOddSeconds) {
    Write(Dir, "odd.txt", "odd seconds\n", "2021-04-04 04:04:05");
    ASSERT_TRUE(kfxpeers::Run("cd '" + Dir.Path() + "' && zip -q byzip.zip odd.txt c.txt"));
    const Bytes before = ReadFileBytes(Dir / "byzip.zip");
    TAbZipper zipper(nullptr);
    zipper.SetAutoSave(AutoSave());
    zipper.SetFileName(Dir / "byzip.zip");
    zipper.SetBaseDirectory(Dir.Path());
    zipper.FreshenFiles("*");
    EXPECT_FALSE(zipper.GetZipArchive()->GetModified());
    zipper.Save();
    EXPECT_EQ(ReadFileBytes(Dir / "byzip.zip"), before);
}

TEST_P(ZipperChanges, ReplaceTakesTheFileWhateverItsTimeStamp) {
    const Bytes before = ReadFileBytes(Archive());
    Write(Dir, "a.txt", "replaced, same time\n", "2021-01-01 10:00:00");
    Zipper.Replace(Zipper.GetItem(0));
    SaveIfManual(before);
    EXPECT_EQ(Saves, 1);
    EXPECT_EQ(PeerFindings(Archive(), {Entry("a.txt"), Entry("b.txt"), Entry("c.txt")}), "");
}

TEST_P(ZipperChanges, MoveRenamesBothHeadersAndKeepsTheDataBytes) {
    const Bytes before = ReadFileBytes(Archive());
    const TDataSpan old = LocalEntry(before, *Zipper.GetItem(1));
    Zipper.Move(Zipper.GetItem(1), "renamed/b2.txt");
    SaveIfManual(before);
    EXPECT_EQ(Saves, 1);
    EXPECT_EQ(Zipper.FindFile("b.txt"), -1);
    ASSERT_EQ(Zipper.FindFile("renamed/b2.txt"), 1);

    const Bytes after = ReadFileBytes(Archive());
    const TDataSpan moved = LocalEntry(after, *Zipper.GetItem(1));
    EXPECT_EQ(moved.LocalName, "renamed/b2.txt");
    EXPECT_EQ(moved.Data, old.Data);
    TExpectedEntry b = Entry("b.txt");
    b.Name = "renamed/b2.txt";
    EXPECT_EQ(PeerFindings(Archive(), {Entry("a.txt"), b, Entry("c.txt")}), "");

    // Another entry's name, in any case, is refused and changes nothing.
    int failures = 0;
    Zipper.OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType Type, TAbErrorClass,
                                      int32_t Code) {
        EXPECT_EQ(Type, ptMove);
        EXPECT_EQ(Code, 7);
        ++failures;
    };
    Zipper.Move(Zipper.GetItem(0), "C.TXT");
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(Zipper.GetItem(0)->GetFileName(), "a.txt");
    EXPECT_FALSE(Zipper.GetZipArchive()->GetModified());
}

// The kit writes an encrypted archive with a comment and reads it back:
// contents and permissions as they were.
TEST(ZipKit, ExtractsWhatItWroteWithAPassword) {
    TempDir dir;
    ::mkdir((dir / "in").c_str(), 0755);
    ::mkdir((dir / "out").c_str(), 0755);
    kfxtest::WriteFileBytes(dir / "in/data.bin", kfxtest::RandomBytes(50000, 8));
    kfxtest::WriteFileText(dir / "in/tool.sh", "#!/bin/sh\nexit 0\n");
    ::chmod((dir / "in/tool.sh").c_str(), 0750);
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "text line " + std::to_string(i) + "\n";
    kfxtest::WriteFileText(dir / "in/text.txt", text);
    // Even seconds: what a DOS time stamp holds exactly.
    for (const char* name : {"data.bin", "text.txt", "tool.sh"}) {
        kfxpeers::SetMTime(dir / ("in/" + std::string(name)), "2022-08-09 10:11:12");
    }
    {
        TAbZipKit kit(nullptr);
        kit.SetFileName(dir / "k.zip");
        kit.SetBaseDirectory(dir / "in");
        kit.SetPassword("kit-pw");
        kit.SetDeflationOption(doMaximum);
        for (const char* name : {"data.bin", "text.txt", "tool.sh"}) kit.AddFiles(name, 0);
        kit.SetZipfileComment("made by the kit");
        kit.Save();
    }
    EXPECT_EQ(PeerFindings(dir / "k.zip",
                           {kfxpeers::FromFile("data.bin", dir / "in/data.bin"),
                            kfxpeers::FromFile("text.txt", dir / "in/text.txt"),
                            kfxpeers::FromFile("tool.sh", dir / "in/tool.sh")},
                           "kit-pw"),
              "");

    TAbZipKit kit(nullptr);
    kit.SetPassword("kit-pw");
    kit.SetFileName(dir / "k.zip");
    EXPECT_EQ(kit.GetZipfileComment(), "made by the kit");
    kit.SetBaseDirectory(dir / "out");
    int failures = 0;
    kit.OnProcessItemFailure = [&](TObject*, TAbArchiveItem*, TAbProcessType, TAbErrorClass,
                                   int32_t) { ++failures; };
    kit.ExtractFiles("*");
    EXPECT_EQ(failures, 0);
    for (const char* name : {"data.bin", "text.txt", "tool.sh"}) {
        EXPECT_EQ(ReadFileBytes(dir / ("out/" + std::string(name))),
                  ReadFileBytes(dir / ("in/" + std::string(name))))
            << name;
    }
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/tool.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

// An archive whose last entry was deleted is the end record alone (22 bytes),
// which the peers read as an empty archive; never a file of length zero.
TEST_P(ZipperChanges, DeletingEveryEntryLeavesTheEmptyEndRecord) {
    const Bytes before = ReadFileBytes(Archive());
    Zipper.DeleteFiles("*.*");
    SaveIfManual(before);
    const Bytes empty = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ReadFileBytes(Archive()), empty);
    EXPECT_TRUE(kfxpeers::Run("7z t " + Archive() + " > /dev/null 2>&1"));
    EXPECT_TRUE(kfxpeers::Run("bsdtar -tf " + Archive() + " > /dev/null 2>&1"));
    EXPECT_TRUE(kfxpeers::Run(kfxpeers::Python() +
                              " -c \"import zipfile,sys; "
                              "assert zipfile.ZipFile(sys.argv[1]).namelist() == []\" " +
                              Archive()));
}

// With AutoSave on, an add whose file cannot be read fails, and leaves the
// archive as it was, in the file and in memory: the following adds are
// saved, and the archive holds exactly the files that were added.
TEST(Zipper, AnAutoSavedAddThatFailsLeavesTheArchiveAsItWas) {
    TempDir dir;
    Write(dir, "a.txt", "alpha\n", "2021-01-01 10:00:00");
    Write(dir, "c.txt", "gamma\n", "2021-03-03 12:00:00");
    TAbZipper zipper(nullptr);
    zipper.SetAutoSave(true);
    zipper.SetFileName(dir / "x.zip");
    zipper.SetBaseDirectory(dir.Path());
    zipper.AddFiles("a.txt", 0);
    const Bytes before = ReadFileBytes(dir / "x.zip");
    EXPECT_ANY_THROW(zipper.AddFiles("missing.txt", 0));
    EXPECT_EQ(ReadFileBytes(dir / "x.zip"), before);
    EXPECT_EQ(zipper.GetCount(), 1);
    EXPECT_FALSE(zipper.GetZipArchive()->GetModified());
    zipper.AddFiles("c.txt", 0);
    zipper.SetFileName("");
    EXPECT_EQ(PeerFindings(dir / "x.zip", {kfxpeers::FromFile("a.txt", dir / "a.txt"),
                                           kfxpeers::FromFile("c.txt", dir / "c.txt")}),
              "");
}
