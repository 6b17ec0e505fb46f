// Times in extra fields: the instant in UTC an entry may carry beside its DOS
// time (local time of an unknown zone, two-second steps), read the way unzip
// and bsdtar read it, and the extended timestamp field written when a caller
// asks for it. With the UTC time an entry extracts to the same instant in
// every zone; without it only in the zone that made it.
//
// Format notes. Four fields carry a modification time:
//  - 0x5455 extended timestamp (Info-ZIP): a flags byte (bit 0 modification,
//    bit 1 access, bit 2 creation time), then the times it names, 32-bit
//    seconds since 1970 each. In the central header only the modification
//    time follows, while the flags still describe the local field.
//  - 0x000D PKWARE Unix and 0x5855 old Info-ZIP Unix: access time, then
//    modification time, 32-bit seconds each, then owner ids (optional in the
//    central form).
//  - 0x000A NTFS: 4 reserved bytes, then tagged attributes; tag 1 (24 bytes)
//    holds the modification, access and creation times as 64-bit counts of
//    100 ns since 1601-01-01 UTC.
// The 32-bit seconds are unsigned. A value with its top bit set is believed
// only when the DOS time says 2038-01-18 or later, as unzip has it (bsdtar
// agrees there): a writer with signed times leaves a time before 1970 in the
// field that way, with the DOS time clamped to 1980, and bsdtar's reading of
// it as a date after 2038 contradicts the DOS time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/DosTime.h"

class TAbZipArchive;
class TAbZipItem;

inline constexpr uint16_t kZipExtendedTimestampId = 0x5455;
inline constexpr uint16_t kZipPkwareUnixId = 0x000D;
inline constexpr uint16_t kZipInfoZipUnixId = 0x5855;
inline constexpr uint16_t kZipNtfsId = 0x000A;

// The modification time the extra fields give, nullopt when none does. The
// kinds are tried in the order 0x5455, 0x000D, 0x5855, 0x000A, each in the
// local header's extra field first (what unzip and bsdtar extract by), then
// the central one; within one extra field, the first field of the kind that
// gives a time. A field too short for its time, or whose time is out of
// range (see above; NTFS: zero, or past 9999), gives none: the search goes
// on. DosStamp is the entry's DOS date (high half) and time.
std::optional<TUtcTime> ExtraFieldModTime(std::string_view LocalExtra,
                                          std::string_view CentralExtra, uint32_t DosStamp);

// The item's UTC modification time from its central header, and from
// LocalExtra, the extra field of its local header, when given: what listings
// and the archive model show (the central header alone, as unzip -l and 7-Zip
// list).
std::optional<TUtcTime> ItemUtcModTime(const TAbZipItem& Item, std::string_view LocalExtra = {});
// The same with the entry's local header read from the archive, as the
// entry extracts: a local header that cannot be read adds nothing (its
// extraction fails on its own). The archive's stream is left elsewhere.
std::optional<TUtcTime> EntryUtcModTime(TAbZipArchive& Archive, const TAbZipItem& Item);

// The extended timestamp field as written: in the local header with the
// modification and access times (the access time is the modification time,
// so that an archive does not change with reads of its sources), in the
// central header with the modification time alone; the flags are the local
// field's in both, as Info-ZIP writes them. Modified is clamped to what 32
// unsigned bits hold (1970 to 2106), as the DOS time is clamped to its range.
// Without WithAccess the field carries the modification time alone, in both
// headers, its flags saying so (a reproducible archive holds no access time).
std::string ExtendedTimestampField(int64_t Modified, bool Local, bool WithAccess = true);

// The extra field a fresh entry's local header carries, from its central
// one: the local form of an extended timestamp field that this engine wrote
// (the central field alone; the same bytes when it has no access time), else
// the central bytes up to their first zero byte, as the item has always
// written them; an AES field this engine wrote at the end is kept whole
// behind that.
std::string LocalExtraField(const std::string& CentralExtra);

// Gives a fresh item the extended timestamp field, timed by its DOS time
// until its compressor sets the source's own time, before its provisional
// local header is written: the header's length then holds once the data
// follow it. WithAccess as for ExtendedTimestampField.
void ReserveExtendedTimestamp(TAbZipItem& Item, bool WithAccess = true);
