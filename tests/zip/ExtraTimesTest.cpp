// UTC times in extra fields: which field gives an entry's time, as unzip and
// bsdtar read them (the app tests hold the peers to it on real extractions),
// the extended timestamp field we write, and the headers a save writes with
// and without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "CompressorHook.h"
#include "ZipTestSupport.h"
#include "support/TestSupport.h"
#include "support/TimeFields.h"
#include "zip/Abziptyp.h"

using kfxtest::ExtraBlock;
using kfxtest::Le32;
using kfxtest::NtfsField;
using kfxtest::NtfsTicks;
using kfxtest::OldUnixField;
using kfxtest::PkUnixField;
using kfxtest::UtField;
using kfxziptest::Hex;

namespace {

constexpr uint32_t kT1 = 1600000000;  // 2020-09-13 12:26:40 UTC
constexpr uint32_t kT2 = 1500000000;
constexpr uint32_t kT3 = 1400000000;
constexpr uint32_t kTopBit = 0x90000000;  // 2046-07-24 UTC, or 1946 read as signed

// Packs a DOS date and time into one 32-bit stamp: year minus 1980 from bit 25, month from bit 21,
// day from bit 16, hour from bit 11, minute from bit 5, and halved seconds in the low bits. The 8
// seconds of kDos2021 are therefore stored as 4.
constexpr uint32_t Dos(int Year, int Month, int Day, int Hour, int Minute, int Second) {
    return static_cast<uint32_t>((Year - 1980) << 25 | Month << 21 | Day << 16 | Hour << 11 |
                                 Minute << 5 | Second / 2);
}
constexpr uint32_t kDos2021 = Dos(2021, 3, 4, 5, 6, 8);

// One row holds an entry's local and central extra fields, its DOS stamp, and the time
// ExtraFieldModTime should return.
struct TCase {
    const char* Name;
    std::string Local;
    std::string Central;
    uint32_t DosStamp;
    std::optional<TUtcTime> Expected;  // nullopt: the DOS time stands
};

TEST(ExtraTimes, TakesTheFirstFieldThatGivesATimeInThePeersOrder) {
    // A 0x5455 field that runs past the bytes present, even though a modification time follows its
    // header; the walk must stop and give no time.
    const std::string truncated = std::string("\x55\x54\x09\x00\x01", 5) + Le32(kT1);
    // The expected order is 0x5455 (local before central), then 0x000D, then 0x5855, then NTFS. A
    // field that is short or gives no modification time is passed over for the next. NTFS ticks
    // count 100 ns, so a fraction of 1234567 becomes 123456700 ns.
    const std::vector<TCase> cases = {
        {"no field", "", "", kDos2021, std::nullopt},
        {"0x5455 local only", UtField(1, {kT1}), "", kDos2021, TUtcTime{kT1, 0}},
        {"0x5455 central only", "", UtField(1, {kT1}), kDos2021, TUtcTime{kT1, 0}},
        {"0x5455 local before central", UtField(1, {kT1}), UtField(1, {kT2}), kDos2021,
         TUtcTime{kT1, 0}},
        {"0x5455 local with access time", UtField(3, {kT1, kT3}), UtField(3, {kT1}), kDos2021,
         TUtcTime{kT1, 0}},
        {"0x5455 without a modification time", UtField(2, {kT3}), UtField(0, {}), kDos2021,
         std::nullopt},
        {"0x5455 short", ExtraBlock(0x5455, "\x01\x02\x03"), "", kDos2021, std::nullopt},
        {"0x5455 short, then NTFS", ExtraBlock(0x5455, "\x01\x02") + NtfsField(NtfsTicks(kT2)), "",
         kDos2021, TUtcTime{kT2, 0}},
        {"field past the end ends the walk", truncated, "", kDos2021, std::nullopt},
        {"0x5455 before 0x5855 wherever they stand", OldUnixField(kT3, kT2) + UtField(1, {kT1}), "",
         kDos2021, TUtcTime{kT1, 0}},
        {"0x5455 central before 0x5855 local", OldUnixField(kT3, kT2), UtField(1, {kT1}), kDos2021,
         TUtcTime{kT1, 0}},
        {"0x000D", PkUnixField(kT3, kT1), PkUnixField(kT3, kT1), kDos2021, TUtcTime{kT1, 0}},
        {"0x5855 central form", "", OldUnixField(kT3, kT1), kDos2021, TUtcTime{kT1, 0}},
        {"0x000D before 0x5855", OldUnixField(kT3, kT2) + PkUnixField(kT3, kT1), "", kDos2021,
         TUtcTime{kT1, 0}},
        {"0x5855 short", ExtraBlock(0x5855, Le32(kT1)), "", kDos2021, std::nullopt},
        {"0x5855 before NTFS", NtfsField(NtfsTicks(kT2)) + OldUnixField(kT3, kT1), "", kDos2021,
         TUtcTime{kT1, 0}},
        {"NTFS with its fraction", "", NtfsField(NtfsTicks(kT1, 1234567)), kDos2021,
         TUtcTime{kT1, 123456700}},
        {"NTFS before 1970", NtfsField(NtfsTicks(-100, 5)), "", kDos2021, TUtcTime{-100, 500}},
        {"NTFS zero", NtfsField(0), "", kDos2021, std::nullopt},
        {"NTFS past 9999", NtfsField(NtfsTicks(253402300800)), "", kDos2021, std::nullopt},
        {"NTFS all ones", NtfsField(~uint64_t{0}), "", kDos2021, std::nullopt},
        {"NTFS times short", NtfsField(NtfsTicks(kT1), 16), "", kDos2021, std::nullopt},
        {"top bit, DOS time in 2040", UtField(1, {kTopBit}), "", Dos(2040, 1, 1, 0, 0, 0),
         TUtcTime{kTopBit, 0}},
        {"top bit, DOS time 2038-01-18", UtField(1, {kTopBit}), "", Dos(2038, 1, 18, 0, 0, 0),
         TUtcTime{kTopBit, 0}},
        {"top bit, DOS time the day before", UtField(1, {kTopBit}), "",
         Dos(2038, 1, 17, 23, 59, 58), std::nullopt},
        {"top bit, DOS time 1980", UtField(1, {kTopBit}), "", Dos(1980, 1, 1, 0, 0, 0),
         std::nullopt},
        {"top bit ignored, then 0x5855", UtField(1, {kTopBit}) + OldUnixField(kT3, kT1), "",
         kDos2021, TUtcTime{kT1, 0}},
        {"before 1980", UtField(1, {100000000}), "", Dos(1980, 1, 1, 0, 0, 0),
         TUtcTime{100000000, 0}},
    };
    // A UT value with its top bit set is taken as an unsigned time only when the DOS stamp is on
    // or after 2038-01-18. With an earlier stamp it is dropped, and the next field, if any, gives
    // the time.
    for (const TCase& c : cases) {
        EXPECT_EQ(ExtraFieldModTime(c.Local, c.Central, c.DosStamp), c.Expected) << c.Name;
    }
}

TEST(ExtraTimes, WritesTheExtendedTimestampAsInfoZipDoes) {
    // The flag byte is 3 in both forms, but the central form carries only the modification time,
    // while the local form repeats it as the access time.
    EXPECT_EQ(Hex(ExtendedTimestampField(kT1, false)), Hex(UtField(3, {kT1})));
    EXPECT_EQ(Hex(ExtendedTimestampField(kT1, true)), Hex(UtField(3, {kT1, kT1})));
    // Clamped to what the field holds, as DOS times are to theirs.
    EXPECT_EQ(Hex(ExtendedTimestampField(-86400, false)), Hex(UtField(3, {0})));
    // 2^33 seconds does not fit the 32-bit field and is written as 0xFFFFFFFF, just as a time
    // before 1970 is written as 0.
    EXPECT_EQ(Hex(ExtendedTimestampField(int64_t{1} << 33, false)), Hex(UtField(3, {0xFFFFFFFF})));
    // Our central field becomes the local one; anything else stops at its
    // first zero byte, as local headers always had it.
    EXPECT_EQ(Hex(LocalExtraField(UtField(3, {kT1}))), Hex(UtField(3, {kT1, kT1})));
    EXPECT_EQ(LocalExtraField(std::string("ab\0cd", 5)), "ab");
    // Two fields together are not our single field, so the text is cut at the first zero byte,
    // which falls right after the tag and the low byte of the length.
    EXPECT_EQ(LocalExtraField(UtField(3, {kT1}) + UtField(3, {kT2})), "UT\x05");
    // What we write reads back, local and central alike.
    const std::string central = ExtendedTimestampField(kT1 + 1, false);
    // The field must win over the unrelated kDos2021 stamp, in the local form as in the central
    // one.
    EXPECT_EQ(ExtraFieldModTime(LocalExtraField(central), "", kDos2021), (TUtcTime{kT1 + 1, 0}));
    EXPECT_EQ(ExtraFieldModTime("", central, kDos2021), (TUtcTime{kT1 + 1, 0}));
}

// Sets the access and modification times of Path to whole seconds. An ASSERT failure returns from
// this helper only, so the calling test goes on.
void SetFileTimes(const std::string& Path, int64_t Seconds) {
    const timespec times[2] = {{static_cast<time_t>(Seconds), 0},
                               {static_cast<time_t>(Seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path.c_str(), times, 0), 0);
}

// The extra fields of the single entry of a ZIP file: local, central.
std::pair<std::string, std::string> EntryExtras(const std::string& Zip) {
    // Reads a little-endian 16-bit value at At; the shift binds before the |, so the second byte
    // lands in bits 8 to 15.
    const auto u16 = [&](size_t At) {
        return static_cast<size_t>(static_cast<uint8_t>(Zip[At]) | static_cast<uint8_t>(Zip[At + 1])
                                                                       << 8);
    };
    // The local header's name length is at offset 26 and its extra length at 28. The extra starts
    // right after the 30-byte fixed part and the name.
    const std::string local = Zip.substr(30 + u16(26), u16(28));
    const size_t central = Zip.find("PK\x01\x02");
    // In the central header the name and extra lengths are at offsets 28 and 30, and the extra
    // follows the 46-byte fixed part and the name. find takes the first central signature, which
    // suits a single-entry file.
    return {local, Zip.substr(central + 46 + u16(central + 28), u16(central + 30))};
}

TEST(ExtraTimes, SaveWritesTheFieldOnlyWhenAsked) {
    kfxtest::TempDir dir;
    kfxtest::WriteFileText(dir / "f.txt", std::string(5000, 'x'));
    const int64_t when = 1600000001;  // an odd second: the DOS time cannot hold it
    SetFileTimes(dir / "f.txt", when);
    for (const bool store : {false, true}) {
        const std::string zip = dir / (store ? "with.zip" : "without.zip");
        {
            // The archive is destroyed at the closing brace, before its file is read back.
            auto archive = kfxtest::OpenArchive(zip, false);
            archive->SetStoreUtcTimes(store);
            archive->SetBaseDirectory(dir.Path());
            archive->AddFiles("f.txt", 0);
            archive->Save();
        }
        const auto bytes = kfxtest::ReadFileBytes(zip);
        const auto [local, central] = EntryExtras(std::string(bytes.begin(), bytes.end()));
        if (store) {
            // With the option on, the local field carries the time twice, as modification and
            // access, and the central field carries it once.
            EXPECT_EQ(Hex(local), Hex(UtField(3, {uint32_t(when), uint32_t(when)})));
            EXPECT_EQ(Hex(central), Hex(UtField(3, {uint32_t(when)})));
        } else {
            EXPECT_EQ(local, "");
            EXPECT_EQ(central, "");
        }
        auto loaded = kfxtest::OpenArchive(zip, false);
        ASSERT_EQ(loaded->GetItemCount(), 1);
        // Only the field can give back the exact odd second; without the field there is no UTC
        // time at all.
        const std::optional<TUtcTime> read = ItemUtcModTime(*loaded->GetItem(0));
        EXPECT_EQ(read, store ? std::optional<TUtcTime>(TUtcTime{when, 0}) : std::nullopt);
    }
}

}  // namespace
