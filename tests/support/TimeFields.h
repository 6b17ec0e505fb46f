// Extra fields that carry times, assembled from the format description (not
// from the code under test), for the tests of UTC entry times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/ZipBuilder.h"

namespace kfxtest {

// One block of an extra field: id, data length, data.
inline std::string ExtraBlock(uint16_t Id, const std::string& Data) {
    std::string f;
    Put16(f, Id);
    Put16(f, static_cast<uint32_t>(Data.size()));
    return f + Data;
}
inline std::string Le32(uint32_t V) {
    std::string s;
    Put32(s, V);
    return s;
}
// 0x5455, the extended timestamp: Flags, then the times given.
inline std::string UtField(uint8_t Flags, const std::vector<uint32_t>& Times) {
    std::string data(1, static_cast<char>(Flags));
    for (const uint32_t t : Times) data += Le32(t);
    return ExtraBlock(0x5455, data);
}
// 0x000D (PKWARE Unix, with owner ids) and 0x5855 (old Info-ZIP Unix, central form).
inline std::string PkUnixField(uint32_t Access, uint32_t Modified) {
    return ExtraBlock(0x000D, Le32(Access) + Le32(Modified) + std::string(4, '\x01'));
}
inline std::string OldUnixField(uint32_t Access, uint32_t Modified) {
    return ExtraBlock(0x5855, Le32(Access) + Le32(Modified));
}
// NTFS ticks (100 ns since 1601) of a Unix time plus Extra ticks.
inline uint64_t NtfsTicks(int64_t Seconds, int64_t Extra = 0) {
    return static_cast<uint64_t>((Seconds + 11644473600) * 10000000 + Extra);
}
// 0x000A with its times attribute (tag 1) of TagSize bytes: the modification
// time, then zero access and creation times, cut to TagSize.
inline std::string NtfsField(uint64_t Modified, uint16_t TagSize = 24) {
    std::string data = Le32(0);
    Put16(data, 1);
    Put16(data, TagSize);
    std::string times =
        Le32(static_cast<uint32_t>(Modified)) + Le32(static_cast<uint32_t>(Modified >> 32));
    times += std::string(16, '\0');
    return ExtraBlock(0x000A, data + times.substr(0, TagSize));
}

}  // namespace kfxtest
