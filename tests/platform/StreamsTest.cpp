/*
 * Checks the stream classes: seeking and growing in memory streams, the buffer calls that read or
 * write all or throw, CopyFrom, and file streams with their create, open and share modes. It also
 * checks which exceptions count as filer errors and how a component owner frees the components it
 * owns and ends loading with Loaded.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/Classes.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "support/TestSupport.h"

using kfxtest::TempDir;

TEST(MemoryStream, ReadsWritesAndSeeksWithAllThreeOrigins) {
    TMemoryStream m;
    EXPECT_EQ(m.Write("abcdef", 6), 6);
    // From 6 bytes, -2 from the end gives 4, and -3 from there gives 1. The read of 8 then gets
    // the 5 bytes that are left.
    EXPECT_EQ(m.Seek(-2, soFromEnd), 4);
    EXPECT_EQ(m.Seek(-3, soFromCurrent), 1);
    char buf[8] = {};
    EXPECT_EQ(m.Read(buf, 8), 5);  // short read at the end
    EXPECT_STREQ(buf, "bcdef");
    EXPECT_EQ(m.Read(buf, 8), 0);
    // Failed seeks return -1 and leave the position where the reads put it, 1 + 5 = 6.
    EXPECT_EQ(m.Seek(0, 7), -1) << "an unknown origin is refused";
    EXPECT_EQ(m.Seek(-1, soFromBeginning), -1) << "a negative position is refused";
    EXPECT_EQ(m.GetPosition(), 6);
}

TEST(MemoryStream, WritingPastTheEndFillsTheGapWithZeros) {
    TMemoryStream m;
    m.Seek(4, soFromBeginning);
    m.WriteBuffer("x", 1);
    ASSERT_EQ(m.GetSize(), 5);
    // Writing at offset 4 in an empty stream makes it 5 bytes long, with the first four zero.
    EXPECT_EQ(std::memcmp(m.Memory(), "\0\0\0\0x", 5), 0);
    m.SetSize(2);
    EXPECT_EQ(m.GetPosition(), 2) << "cutting the stream pulls the position back";
}

TEST(Stream, ReadBufferAndWriteBufferAreAllOrFail) {
    TMemoryStream m;
    m.WriteBuffer("abc", 3);
    m.SetPosition(0);
    char buf[4];
    // Asking for 4 of 3 bytes throws EReadError instead of returning a short count; a zero-byte
    // read never fails.
    EXPECT_THROW(m.ReadBuffer(buf, 4), EReadError);
    m.SetPosition(0);
    EXPECT_NO_THROW(m.ReadBuffer(buf, 3));
    EXPECT_NO_THROW(m.ReadBuffer(buf, 0));

    kfxtest::TFailingStream full(2);
    EXPECT_THROW(full.WriteBuffer("abc", 3), EInOutError);
}

TEST(Stream, ReadErrorIsAFilerErrorButOpenAndCreateErrorsAreNot) {
    // The classification of item failures depends on this hierarchy.
    EXPECT_NE(dynamic_cast<EFilerError*>(std::make_unique<EReadError>("x").get()), nullptr);
    EXPECT_NE(dynamic_cast<EFilerError*>(std::make_unique<EWriteError>("x").get()), nullptr);
    EXPECT_EQ(dynamic_cast<EFilerError*>(std::make_unique<EFOpenError>("x").get()), nullptr);
    EXPECT_EQ(dynamic_cast<EFilerError*>(std::make_unique<EFCreateError>("x").get()), nullptr);
}

TEST(Stream, CopyFromCopiesCountBytesOrTheWholeSource) {
    TMemoryStream src, dst;
    const auto data = kfxtest::RandomBytes(200000, 1);
    src.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    // Count 0 copies the whole source from its start, even though its position is at the end after
    // the write. A nonzero count copies from the current position, here bytes 10 to 14.
    EXPECT_EQ(dst.CopyFrom(src, 0), 200000);
    EXPECT_EQ(std::memcmp(dst.Memory(), data.data(), data.size()), 0);
    src.SetPosition(10);
    TMemoryStream part;
    EXPECT_EQ(part.CopyFrom(src, 5), 5);
    EXPECT_EQ(std::memcmp(part.Memory(), data.data() + 10, 5), 0);
}

TEST(FileStream, CreateEmptiesAnExistingFileAndOpenReadsIt) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "f", "old contents");
    {
        // fmCreate cuts the existing 12 bytes down to 0.
        TFileStream f(dir / "f", fmCreate);
        EXPECT_EQ(f.GetSize(), 0);
        f.WriteBuffer("new", 3);
    }
    TFileStream r(dir / "f", fmOpenRead | fmShareDenyNone);
    char buf[3];
    r.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "new");
    EXPECT_THROW(r.WriteBuffer("x", 1), EInOutError) << "a read-only handle refuses writes";
}

TEST(FileStream, OpenAndCreateFailuresNameTheFile) {
    TempDir dir;
    try {
        TFileStream f(dir / "missing", fmOpenRead);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_NE(e.GetMessage().find(dir / "missing"), std::string::npos);
    }
    // A missing parent directory makes the create fail.
    EXPECT_THROW(TFileStream(dir / "no/such/dir", fmCreate), EFCreateError);
    EXPECT_THROW(TFileStream(dir.Path(), fmOpenRead), EFOpenError) << "a directory is no file";
}

TEST(FileStream, DenyWriteSharingKeepsASecondWriterOut) {
    TempDir dir;
    const std::string name = dir / "archive.zip";
    TFileStream first(name, fmCreate);
    // The fmCreate handle, still open, keeps out a second writer that asks to deny writes or to
    // have exclusive use.
    EXPECT_THROW(TFileStream(name, fmOpenReadWrite | fmShareDenyWrite), EFOpenError);
    EXPECT_THROW(TFileStream(name, fmOpenReadWrite | fmShareExclusive), EFOpenError);
    EXPECT_NO_THROW(TFileStream(name, fmOpenRead | fmShareDenyNone)) << "readers are let in";
}

TEST(FileStream, SetSizeCutsTheFileAndSeekReportsFailuresAsMinusOne) {
    TempDir dir;
    TFileStream f(dir / "f", fmCreate);
    f.WriteBuffer("0123456789", 10);
    f.SetSize(4);
    EXPECT_EQ(f.GetSize(), 4);
    // Cutting from 10 bytes to 4 pulls the position back from 10 to 4. The file on disk is 4 bytes
    // long while the handle is still open.
    EXPECT_EQ(f.GetPosition(), 4);
    EXPECT_EQ(f.Seek(-1, soFromBeginning), -1);
    EXPECT_EQ(f.Seek(0, 9), -1);
    EXPECT_EQ(kfxtest::ReadFileBytes(dir / "f").size(), 4u);
}

namespace {
// Counts its own destruction through the shared int, and counts its Loaded calls, so the test can
// see what the owner and EndLoading did.
class TCountingComponent : public TComponent {
public:
    TCountingComponent(TComponent* AOwner, int* Destroyed)
        : TComponent(AOwner), FDestroyed(Destroyed) {}
    ~TCountingComponent() override { ++*FDestroyed; }
    int LoadedCalls = 0;

protected:
    void Loaded() override { ++LoadedCalls; }

private:
    int* FDestroyed;
};
}  // namespace

TEST(Component, OwnerFreesWhatItOwnsAndLoadingEndsWithLoaded) {
    int destroyed = 0;
    {
        TComponent owner(nullptr);
        auto* child = owner.CreateOwned<TCountingComponent>(&destroyed);
        owner.CreateOwned<TCountingComponent>(&destroyed);
        EXPECT_EQ(child->GetOwner(), &owner);
        EXPECT_EQ(owner.GetComponent(0), child);
        // The two owned components have indexes 0 and 1, so 2 is out of range.
        EXPECT_THROW(owner.GetComponent(2), EListError);
        child->BeginLoading();
        EXPECT_TRUE(child->IsLoading());
        child->EndLoading();
        EXPECT_FALSE(child->IsLoading());
        EXPECT_EQ(child->LoadedCalls, 1);
    }
    // Leaving the scope destroyed the owner, and both children with it.
    EXPECT_EQ(destroyed, 2);
}
