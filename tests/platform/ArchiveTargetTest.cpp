// The target of a packing job and the commit that replaces it: what a path
// names (links followed), and a finished file renamed over a target keeps
// the target's permissions and the link that led to it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ArchiveTarget.h"
#include "support/TestSupport.h"

using kfxtest::TempDir;

TEST(ArchiveTarget, KindOfWhatAPathNames) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "empty", "");
    kfxtest::WriteFileText(dir / "file", "content");
    ::mkdir((dir / "dir").c_str(), 0755);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("file", (dir / "to-file").c_str()), 0);
    ASSERT_EQ(::symlink("dir", (dir / "to-dir").c_str()), 0);
    ASSERT_EQ(::symlink("nothing", (dir / "dangling").c_str()), 0);
    const std::pair<const char*, TTargetKind> cases[] = {
        {"absent", TTargetKind::Absent},
        {"empty", TTargetKind::EmptyFile},
        {"file", TTargetKind::File},
        {"to-file", TTargetKind::File},
        {"dir", TTargetKind::NotAFile},
        {"to-dir", TTargetKind::NotAFile},
        {"fifo", TTargetKind::NotAFile},
        {"dangling", TTargetKind::DanglingLink},
        {"file/below", TTargetKind::Unreachable},
    };
    for (const auto& [name, kind] : cases) {
        int error = 0;
        EXPECT_EQ(ArchiveTargetKind(dir / name, error), kind) << name;
        EXPECT_EQ(error != 0 && error != ENOENT, kind == TTargetKind::Unreachable) << name;
    }
}

TEST(ArchiveTarget, TheCommitKeepsPermissionsAndTheLinkAtTheTarget) {
    TempDir dir;
    kfxtest::WriteFileText(dir / "old.zip", "old");
    ::chmod((dir / "old.zip").c_str(), 0640);
    ASSERT_EQ(::symlink("old.zip", (dir / "link.zip").c_str()), 0);
    {
        TArchiveScratch scratch(dir / "link.zip", "new");
        EXPECT_EQ(scratch.GetFileName().rfind(dir / ".old.zip.kofferix-", 0), 0u)
            << scratch.GetFileName();
        scratch.Commit();
    }
    EXPECT_EQ(kfxtest::ReadFileBytes(dir / "old.zip"), (std::vector<uint8_t>{'n', 'e', 'w'}));
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "link.zip").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat((dir / "old.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Not committed: gone, and the target as it was.
    { TArchiveScratch scratch(dir / "old.zip", "abandoned"); }
    EXPECT_EQ(kfxtest::ListFiles(dir.Path()), (std::vector<std::string>{"link.zip", "old.zip"}));
    EXPECT_EQ(kfxtest::ReadFileBytes(dir / "old.zip"), (std::vector<uint8_t>{'n', 'e', 'w'}));
}
