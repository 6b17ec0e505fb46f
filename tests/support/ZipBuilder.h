// A ZIP archive assembled field by field, for tests that need entries no
// writer would make: hostile names, wrong CRCs, unknown methods, a newer
// version needed, sizes that lie, local headers that differ from the central
// ones, and traditional encryption with a fixed header. Written from the
// format description alone (its own CRC-32 and cipher), so that it stays an
// independent witness of the code under test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kfxtest {

// One entry. Defaults give a stored, unencrypted entry made on Unix with mode
// 0644, dated 2021-03-04 05:06:08.
struct ZipEntry {
    std::string Name = {};
    // The plain content; its CRC-32 and length are the entry's unless
    // overridden below.
    std::string Data = {};
    uint16_t Method = 0;
    // The bytes stored for the entry before encryption (compressed data);
    // Data itself when absent, which suits method 0.
    std::optional<std::string> Payload = {};
    uint16_t Flag = 0;
    uint16_t VersionNeeded = 20;
    uint16_t VersionMadeBy = 0x0314;  // Unix, 2.0
    uint32_t ExternalAttributes = 0100644u << 16;
    uint16_t Time = 5 << 11 | 6 << 5 | 8 / 2;
    uint16_t Date = (2021 - 1980) << 9 | 3 << 5 | 4;
    std::optional<uint32_t> CRC = {};
    std::optional<uint32_t> UncompressedSize = {};
    // When set: traditional encryption with this password, flag bit 0, and a
    // 12-byte header whose check bytes follow the rule of the writers (the
    // CRC's top bytes, or the DOS time's with a data descriptor).
    std::optional<std::string> Password = {};
    // The header's ten bytes before the check bytes (random in real writers).
    std::string HeaderFill = "0123456789";
    // Flag bit 3: the local header carries zeros for CRC and sizes, and a
    // signed descriptor follows the data.
    bool Descriptor = false;
    // The local header's name, time and date, when they should differ from
    // the central ones.
    std::optional<std::string> LocalName = {};
    std::optional<uint16_t> LocalTime = {};
    std::optional<uint16_t> LocalDate = {};
    std::string LocalExtra = {};
    std::string CentralExtra = {};
    std::string Comment = {};
};

// The end record and its surroundings; unset values are what the entries imply.
struct ZipEnd {
    std::string Comment = {};
    std::optional<uint16_t> EntriesTotal = {};
    std::optional<uint32_t> CentralSize = {};
    std::optional<uint32_t> CentralOffset = {};
    std::optional<uint16_t> CommentLength = {};
    std::string Prefix = {};                // bytes before the first entry, offsets counting them
    std::string BetweenCentralAndEnd = {};  // stray bytes before the end record
};

// The whole archive: local headers with data, central directory, end record.
std::string BuildZipArchive(const std::vector<ZipEntry>& Entries, const ZipEnd& End = {});

// Little-endian appenders over a byte string.
void Put16(std::string& Out, uint32_t V);
void Put32(std::string& Out, uint32_t V);

// CRC-32 (the ZIP polynomial) of Data.
uint32_t ZipCrc32(const std::string& Data);

// The traditional cipher over Data with Password's keys, one way and back.
std::string ZipEncipher(const std::string& Password, const std::string& Data);
std::string ZipDecipher(const std::string& Password, const std::string& Data);

}  // namespace kfxtest
