// Saving against the free space of the device. This program answers the
// free-space query itself (its statvfs stands in for the C library's), so a
// nearly full device can be played without one.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <cstring>

#include "platform/SysUtils.h"
#include "support/TestSupport.h"
#include "zip/Abziptyp.h"
#include "zip/CompressorHook.h"

namespace {

// Free bytes the device reports.
unsigned long gFreeBytes = 1ul << 30;

}  // namespace

extern "C" int statvfs(const char* __restrict, struct statvfs* __restrict Buf) noexcept {
    std::memset(Buf, 0, sizeof *Buf);
    Buf->f_frsize = 1;
    Buf->f_bsize = 1;
    Buf->f_bavail = gFreeBytes;
    Buf->f_bfree = gFreeBytes;
    return 0;
}

using kfxtest::TempDir;

namespace {

std::unique_ptr<TAbZipArchive> OpenArchive(const std::string& Name, bool Append) {
    auto a = kfxtest::OpenArchive(Name, Append);
    a->SetCompressionMethodToUse(smStored);
    return a;
}

}  // namespace

TEST(ZipFreeSpace, AnAppendNeedsRoomForWhatItAddsARewriteForTheWholeArchive) {
    TempDir dir;
    kfxtest::WriteFileBytes(dir / "old.bin", kfxtest::RandomBytes(100000, 1));
    kfxtest::WriteFileBytes(dir / "new.bin", kfxtest::RandomBytes(1000, 2));
    {
        auto a = std::make_unique<TAbZipArchive>(dir / "x.zip", fmCreate);
        kfxtest::UseCompressor(*a);
        a->SetBaseDirectory(dir.Path());
        a->SetCompressionMethodToUse(smStored);
        a->AddFiles("old.bin", 0);
        a->Save();
    }
    const auto before = kfxtest::ReadFileBytes(dir / "x.zip");
    ASSERT_GT(before.size(), 100000u);

    struct TCase {
        const char* Scenario;
        bool Append;
        unsigned long Free;
        bool Fits;
    };
    // The new entry adds about 1,100 bytes: its header, data and directory entry.
    for (const TCase& c : {TCase{"append, room for the growth only", true, 5000, true},
                           TCase{"append, not even that", true, 500, false},
                           TCase{"rewrite, room for the growth only", false, 5000, false},
                           TCase{"rewrite, room for the whole archive", false, 110000, true}}) {
        SCOPED_TRACE(c.Scenario);
        kfxtest::WriteFileBytes(dir / "x.zip", before);
        auto a = OpenArchive(dir / "x.zip", c.Append);
        a->SetBaseDirectory(dir.Path());
        a->AddFiles("new.bin", 0);
        gFreeBytes = c.Free;
        if (c.Fits) {
            EXPECT_NO_THROW(a->Save());
            EXPECT_EQ(a->GetItemCount(), 2);
        } else {
            try {
                a->Save();
                ADD_FAILURE() << "the save went through";
            } catch (const Exception& e) {
                EXPECT_EQ(e.GetMessage(), "Archive is too large");
            }
            EXPECT_EQ(kfxtest::ReadFileBytes(dir / "x.zip"), before);
        }
        gFreeBytes = 1ul << 30;
    }
}
