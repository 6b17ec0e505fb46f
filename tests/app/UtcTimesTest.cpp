// Entry times in UTC, through the program and the peers. Archives carrying
// UTC times in each kind of extra field extract, under TZ=UTC and
// TZ=Asia/Tokyo, to the times unzip, bsdtar and 7z give them (each case
// names the peers that read it as we do: they differ among themselves).
// Archives we write restore the sources' times to the second through every
// peer in both zones, whatever zone packed them, and Python's zipfile, which
// reads the DOS time only, sees the packing zone's local time there. -l shows
// the local time of the UTC instant, and the archive does not depend on how
// many threads compressed it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "KofferixRun.h"
#include "support/TestSupport.h"
#include "support/TimeFields.h"
#include "support/ZipBuilder.h"

using kfxapp::RunKofferix;
using kfxapp::TRun;
using kfxtest::TempDir;

namespace {

struct TZone {
    const char* Name;
    int64_t Offset;  // seconds east of UTC, all year (neither zone has summer time)
};
const TZone kZones[] = {{"UTC", 0}, {"Asia/Tokyo", 9 * 3600}};

constexpr uint32_t kT1 = 1600000000, kT2 = 1500000000, kT3 = 1400000000;
constexpr uint32_t kTopBit = 0x90000000;

// Peers, as bits.
constexpr unsigned kUnzip = 1, kBsdtar = 2, k7z = 4, kAll = 7;
const struct {
    unsigned Bit;
    const char* Name;
    const char* Command;  // extracts a.zip into the directory named after the peer
} kPeers[] = {
    {kUnzip, "unzip", "unzip -qo a.zip -d unzip"},
    {kBsdtar, "bsdtar", "mkdir -p bsdtar && bsdtar -xf a.zip -C bsdtar"},
    {k7z, "7z", "7z x -y -bd -o7z a.zip"},
};

std::string Ut(uint32_t Modified) { return kfxtest::UtField(1, {Modified}); }
std::string OldUnix(uint32_t Modified) { return kfxtest::OldUnixField(kT3, Modified); }
std::string PkUnix(uint32_t Modified) { return kfxtest::PkUnixField(kT3, Modified); }
std::string Ntfs(uint64_t Ticks) { return kfxtest::NtfsField(Ticks); }
using kfxtest::NtfsTicks;
const std::string kShortUt = kfxtest::ExtraBlock(0x5455, "\1\2");

struct TDos {
    int Year, Month, Day, Hour, Minute, Second;
};
constexpr TDos kDos2021{2021, 3, 4, 5, 6, 8};

// The time a DOS time gives in a zone.
int64_t DosInZone(const TDos& D, const TZone& Zone) {
    std::tm tm{};
    tm.tm_year = D.Year - 1900;
    tm.tm_mon = D.Month - 1;
    tm.tm_mday = D.Day;
    tm.tm_hour = D.Hour;
    tm.tm_min = D.Minute;
    tm.tm_sec = D.Second;
    return static_cast<int64_t>(::timegm(&tm)) - Zone.Offset;
}

struct TCase {
    std::string Name;  // the entry's name; "/" at the end for a directory
    std::string Local;
    std::string Central;
    TDos Dos;
    std::optional<int64_t> Utc;  // the time it must get; the DOS time when absent
    unsigned Agree;              // the peers that give the same
};

kfxtest::ZipEntry EntryOf(const TCase& C) {
    kfxtest::ZipEntry e;
    e.Name = C.Name;
    const bool directory = C.Name.back() == '/';
    if (directory) e.ExternalAttributes = 040755u << 16 | 0x10;
    e.Data = directory ? std::string() : "data of " + C.Name + "\n";
    e.Time = static_cast<uint16_t>(C.Dos.Hour << 11 | C.Dos.Minute << 5 | C.Dos.Second / 2);
    e.Date = static_cast<uint16_t>((C.Dos.Year - 1980) << 9 | C.Dos.Month << 5 | C.Dos.Day);
    e.LocalExtra = C.Local;
    e.CentralExtra = C.Central;
    return e;
}

// Modification time of Path, -1 when it is missing.
int64_t MTime(const std::string& Path) {
    struct stat st {};
    if (::lstat(Path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtime);
}

std::string Env(const TZone& Zone) { return std::string("TZ=") + Zone.Name; }

// Extracts a.zip in Dir with us (into "us") and with each peer, in Zone.
void ExtractWithAll(const TempDir& Dir, const TZone& Zone) {
    ASSERT_EQ(kfxapp::Shell("cd '" + Dir.Path() + "' && rm -rf us && mkdir us"), 0);
    kfxapp::TRunOptions options;
    options.Env = {Env(Zone)};
    const TRun x = RunKofferix({"-x", "us/", "*", "a.zip"}, Dir.Path(), options);
    EXPECT_EQ(x.Exit, 0) << x.Err;
    for (const auto& peer : kPeers) {
        const std::string command = "export " + Env(Zone) + " && cd '" + Dir.Path() +
                                    "' && rm -rf " + peer.Name + " && " + peer.Command +
                                    " > /dev/null 2>&1";
        EXPECT_EQ(kfxapp::Shell(command), 0) << command;
    }
}

// What a shell command prints, through a file in Dir.
std::string ShellOutput(const std::string& Command, const TempDir& Dir) {
    if (kfxapp::Shell(Command + " > '" + Dir.Path() + "shell.out'") != 0) return "command failed";
    const auto bytes = kfxtest::ReadFileBytes(Dir / "shell.out");
    return {bytes.begin(), bytes.end()};
}

}  // namespace

TEST(UtcTimes, ExtractionTakesTheTimeOfTheExtraFieldsAsThePeersDo) {
    const std::vector<TCase> cases = {
        {"ut_local", Ut(kT1), "", kDos2021, kT1, kUnzip | kBsdtar},
        {"ut_central", "", Ut(kT1), kDos2021, kT1, k7z},
        {"ut_local_over_central", Ut(kT1), Ut(kT2), kDos2021, kT1, kUnzip | kBsdtar},
        {"old_unix", OldUnix(kT1), OldUnix(kT1), kDos2021, kT1, kAll},
        {"pkware_unix", PkUnix(kT1), PkUnix(kT1), kDos2021, kT1, kUnzip | k7z},
        {"ntfs", Ntfs(NtfsTicks(kT1)), Ntfs(NtfsTicks(kT1)), kDos2021, kT1, k7z},
        {"ut_short", kShortUt, kShortUt, kDos2021, std::nullopt, kAll},
        {"ut_short_then_ntfs", kShortUt + Ntfs(NtfsTicks(kT2)), kShortUt + Ntfs(NtfsTicks(kT2)),
         kDos2021, kT2, k7z},
        {"ut_over_ntfs", Ntfs(NtfsTicks(kT2)) + Ut(kT1), Ntfs(NtfsTicks(kT2)) + Ut(kT1), kDos2021,
         kT1, kUnzip | kBsdtar},
        {"ut_over_old_unix", OldUnix(kT2) + Ut(kT1), OldUnix(kT2) + Ut(kT1), kDos2021, kT1, kAll},
        {"pkware_over_old_unix", PkUnix(kT1) + OldUnix(kT2), PkUnix(kT1) + OldUnix(kT2), kDos2021,
         kT1, k7z},
        {"ntfs_out_of_range", Ntfs(~uint64_t{0}), Ntfs(~uint64_t{0}), kDos2021, std::nullopt,
         kUnzip | kBsdtar},
        {"after_2038", Ut(kTopBit), Ut(kTopBit), {2046, 7, 24, 2, 50, 56}, kTopBit, kAll},
        {"top_bit_dos_2021", Ut(kTopBit), Ut(kTopBit), kDos2021, std::nullopt, kUnzip},
        {"before_1980", Ut(100000000), Ut(100000000), {1980, 1, 1, 0, 0, 0}, 100000000, kAll},
        {"dir/", Ut(kT3), Ut(kT3), kDos2021, kT3, kUnzip | kBsdtar},
        {"dir/inside", Ut(kT2), Ut(kT2), kDos2021, kT2, kAll},
    };
    std::vector<kfxtest::ZipEntry> entries;
    for (const TCase& c : cases) entries.push_back(EntryOf(c));
    TempDir dir;
    kfxtest::WriteFileText(dir / "a.zip", kfxtest::BuildZipArchive(entries));

    for (const TZone& zone : kZones) {
        ExtractWithAll(dir, zone);
        for (const TCase& c : cases) {
            const int64_t expected = c.Utc ? *c.Utc : DosInZone(c.Dos, zone);
            const std::string name =
                c.Name.back() == '/' ? c.Name.substr(0, c.Name.size() - 1) : c.Name;
            EXPECT_EQ(MTime(dir / "us/" + name), expected) << c.Name << " in " << zone.Name;
            for (const auto& peer : kPeers) {
                if ((c.Agree & peer.Bit) == 0) continue;
                EXPECT_EQ(MTime(dir / std::string(peer.Name) + "/" + name), expected)
                    << peer.Name << " on " << c.Name << " in " << zone.Name;
            }
        }
    }
}

TEST(UtcTimes, OurArchivesRestoreExactTimesThroughEveryPeerInAnyZone) {
    TempDir dir;
    ::mkdir((dir / "src").c_str(), 0755);
    // Odd seconds (no DOS time holds them), before 1980, after 2038, and
    // before 1970, which the field cannot hold: it keeps the nearest time it
    // can, 1970-01-01, as the DOS time keeps 1980-01-01.
    const struct {
        const char* Name;
        int64_t Time;
        int64_t Restored;
    } files[] = {
        {"odd.txt", 1600000001, 1600000001},    {"old.txt", 170812801, 170812801},
        {"future.txt", 2208988801, 2208988801}, {"ancient.txt", -300000000, 0},
        {"even.txt", 1500000002, 1500000002},
    };
    for (const auto& f : files) {
        kfxtest::WriteFileText(dir / "src/" + f.Name, std::string("file ") + f.Name + "\n");
        const timespec times[2] = {{static_cast<time_t>(f.Time), 0},
                                   {static_cast<time_t>(f.Time), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "src/" + f.Name).c_str(), times, 0), 0);
    }
    for (const TZone& packZone : kZones) {
        ::unlink((dir / "a.zip").c_str());
        kfxapp::TRunOptions options;
        options.Env = {Env(packZone)};
        const TRun c = RunKofferix({"-c", "src/", "*", "a.zip"}, dir.Path(), options);
        ASSERT_EQ(c.Exit, 0) << c.Err;

        // Python's zipfile reads the DOS time: the packing zone's local time,
        // seconds rounded down to even, clamped to 1980.
        const std::string python =
            "cd '" + dir.Path() + "' && " + Env(packZone) +
            " python3 -c \"import zipfile,os,time\n"
            "for i in zipfile.ZipFile('a.zip').infolist():\n"
            "    t=time.localtime(os.stat('src/'+i.filename).st_mtime)\n"
            "    want=(1980,1,1,0,0,0) if t.tm_year<1980 else tuple(t[:5])+(t.tm_sec//2*2,)\n"
            "    print(i.filename, 'ok' if i.date_time==want else i.date_time)\" | sort";
        const std::string seen = ShellOutput(python, dir);
        EXPECT_EQ(seen, "ancient.txt ok\neven.txt ok\nfuture.txt ok\nodd.txt ok\nold.txt ok\n")
            << "packed in " << packZone.Name;

        for (const TZone& zone : kZones) {
            ExtractWithAll(dir, zone);
            for (const auto& f : files) {
                for (const char* tool : {"us", "unzip", "bsdtar", "7z"}) {
                    EXPECT_EQ(MTime(dir / std::string(tool) + "/" + f.Name), f.Restored)
                        << tool << " on " << f.Name << ", packed in " << packZone.Name
                        << ", extracted in " << zone.Name;
                }
            }
        }
    }
}

TEST(UtcTimes, ListingShowsTheLocalTimeOfTheUtcTime) {
    TempDir dir;
    kfxtest::ZipEntry withUtc;
    withUtc.Name = "utc.txt";
    withUtc.Data = "x";
    withUtc.CentralExtra = Ut(kT1);  // 2020-09-13 12:26:40 UTC
    kfxtest::ZipEntry dosOnly = withUtc;
    dosOnly.Name = "dos.txt";
    dosOnly.CentralExtra.clear();
    kfxtest::WriteFileText(dir / "a.zip", kfxtest::BuildZipArchive({withUtc, dosOnly}));
    const struct {
        TZone Zone;
        const char* UtcLine;
    } zones[] = {{kZones[0], "2020-09-13 12:26:40"}, {kZones[1], "2020-09-13 21:26:40"}};
    for (const auto& z : zones) {
        kfxapp::TRunOptions options;
        options.Env = {Env(z.Zone)};
        const TRun l = RunKofferix({"-l", "a.zip"}, dir.Path(), options);
        EXPECT_EQ(l.Exit, 0);
        EXPECT_EQ(l.Err, "");
        EXPECT_EQ(l.Out,
                  "    Length      Packed  Method     Date       Time      CRC-32    Enc  Name\n"
                  "----------  ----------  ---------  -------------------  --------  ---  ----\n"
                  "         1           1  Stored     " +
                      std::string(z.UtcLine) +
                      "  8cdc1683  no   utc.txt\n"
                      "         1           1  Stored     2021-03-04 05:06:08  8cdc1683  no   "
                      "dos.txt\n"
                      "----------  ----------                                                 "
                      "----\n"
                      "         2           2  2 entries\n")
            << z.Zone.Name;
    }
}

TEST(UtcTimes, ArchiveBytesDoNotDependOnTheThreadCount) {
    TempDir dir;
    ::mkdir((dir / "src").c_str(), 0755);
    for (int i = 0; i < 40; ++i) {
        const std::string name = dir / "src/" + kfxtest::Numbered("f", i);
        kfxtest::WriteFileText(name, std::string(1000 + 97 * i, static_cast<char>('a' + i % 26)));
        const timespec times[2] = {{1600000000 + i, 0}, {1600000000 + i, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    }
    std::vector<std::vector<uint8_t>> archives;
    for (const char* threads : {"1", "4"}) {
        kfxapp::TRunOptions options;
        options.Env = {std::string("KOFFERIX_THREADS=") + threads};
        const std::string name = std::string("t") + threads + ".zip";
        const TRun c = RunKofferix({"-c", "src/", "*", name}, dir.Path(), options);
        ASSERT_EQ(c.Exit, 0) << c.Err;
        archives.push_back(kfxtest::ReadFileBytes(dir / name));
    }
    EXPECT_EQ(archives[0], archives[1]);
    const std::string bytes(archives[0].begin(), archives[0].end());
    EXPECT_NE(bytes.find(std::string("UT\x09\x00\x03", 5)), std::string::npos);
}
