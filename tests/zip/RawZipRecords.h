// ZIP records written field by field, for archives whose headers lie in ways
// the entry builder (support/ZipBuilder.h) does not offer: central sizes and
// offsets that differ from the local ones, the Zip64 mark with or without a
// Zip64 field, several central headers on one local header. The test composes
// the local records and central headers itself; Assemble adds the end record.
// zlib deflates, an encoder independent of the one under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/RawDeflate.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"

namespace kfxraw {

inline constexpr uint32_t kMark = 0xFFFFFFFF;
inline constexpr uint64_t kLargest = 0x7FFFFFFFFFFFFFFF;

inline void Put64(std::string& Out, uint64_t V) {
    kfxtest::Put32(Out, static_cast<uint32_t>(V));
    kfxtest::Put32(Out, static_cast<uint32_t>(V >> 32));
}

using kfxtest::RawDeflate;

// A Zip64 extended-information field holding Values, 8 bytes each.
inline std::string Zip64Field(const std::vector<uint64_t>& Values) {
    std::string f;
    kfxtest::Put16(f, 1);
    kfxtest::Put16(f, static_cast<uint32_t>(8 * Values.size()));
    for (const uint64_t v : Values) Put64(f, v);
    return f;
}

// The fields one header of an entry says, as written (marks included).
// Version needed 4.5, no flags, dated 2025-01-01 12:00, mode 0644.
struct THeader {
    std::string Name = {};
    uint16_t Method = 0;
    uint32_t CRC = 0;
    uint32_t Compressed = 0;
    uint32_t Uncompressed = 0;
    uint32_t Offset = 0;  // central header only
    std::string Extra = {};
};

// Fields 2 to 11 of both headers, from "version needed" to the extra length.
inline void PutShared(std::string& Out, const THeader& H) {
    kfxtest::Put16(Out, 45);
    kfxtest::Put16(Out, 0);
    kfxtest::Put16(Out, H.Method);
    kfxtest::Put16(Out, 0x6000);
    kfxtest::Put16(Out, 0x5A21);
    kfxtest::Put32(Out, H.CRC);
    kfxtest::Put32(Out, H.Compressed);
    kfxtest::Put32(Out, H.Uncompressed);
    kfxtest::Put16(Out, static_cast<uint32_t>(H.Name.size()));
    kfxtest::Put16(Out, static_cast<uint32_t>(H.Extra.size()));
}

inline std::string LocalHeader(const THeader& H) {
    std::string out;
    kfxtest::Put32(out, 0x04034B50);
    PutShared(out, H);
    return out + H.Name + H.Extra;
}

inline std::string CentralHeader(const THeader& H) {
    std::string out;
    kfxtest::Put32(out, 0x02014B50);
    kfxtest::Put16(out, 0x032D);  // Unix, 4.5
    PutShared(out, H);
    kfxtest::Put16(out, 0);  // comment length
    kfxtest::Put16(out, 0);  // disk number start
    kfxtest::Put16(out, 0);  // internal attributes
    kfxtest::Put32(out, 0100644u << 16);
    kfxtest::Put32(out, H.Offset);
    return out + H.Name + H.Extra;
}

// Local records (headers with their data), then the central headers and the
// end record.
inline std::string Assemble(const std::string& Locals, const std::vector<std::string>& Centrals) {
    std::string central;
    for (const auto& c : Centrals) central += c;
    std::string out = Locals + central;
    kfxtest::Put32(out, 0x06054B50);
    kfxtest::Put16(out, 0);
    kfxtest::Put16(out, 0);
    kfxtest::Put16(out, static_cast<uint32_t>(Centrals.size()));
    kfxtest::Put16(out, static_cast<uint32_t>(Centrals.size()));
    kfxtest::Put32(out, static_cast<uint32_t>(central.size()));
    kfxtest::Put32(out, static_cast<uint32_t>(Locals.size()));
    kfxtest::Put16(out, 0);
    return out;
}

// Lines of text, other lines for another seed: data that deflate shrinks.
inline std::string LineText(size_t Size, int Seed = 0) {
    std::string s;
    for (size_t i = 0; s.size() < Size; ++i)
        s += "line " + std::to_string((i + Seed) * 7919 % 1000) + "\n";
    return s.substr(0, Size);
}

// One local record of 1 MiB of zeros, deflated, under Count central headers
// f0, f1, ..., each claiming a Zip64 compressed size of 2^63 - 1: the end of
// such data, added to an offset, wraps.
inline std::string HeadersOnOneLocalHeader(int Count) {
    const std::string data(1 << 20, '\0');
    const std::string deflated = RawDeflate(data);
    const THeader local{.Name = "a",
                        .Method = 8,
                        .CRC = kfxtest::ZipCrc32(data),
                        .Compressed = static_cast<uint32_t>(deflated.size()),
                        .Uncompressed = static_cast<uint32_t>(data.size())};
    std::vector<std::string> centrals;
    for (int i = 0; i < Count; ++i) {
        THeader c = local;
        c.Name = kfxtest::Numbered("f", i);
        c.Compressed = kMark;
        c.Extra = Zip64Field({kLargest});
        centrals.push_back(CentralHeader(c));
    }
    return Assemble(LocalHeader(local) + deflated, centrals);
}

// An entry whose headers tell the truth: its local record (header and data)
// and its central header's fields, for a test to bend. Method 0 or 8.
struct TEntry {
    THeader Central;
    std::string Local;
};
inline TEntry Entry(const std::string& Name, const std::string& Data, uint16_t Method,
                    size_t Offset) {
    const std::string stored = Method == 8 ? RawDeflate(Data) : Data;
    THeader h{.Name = Name,
              .Method = Method,
              .CRC = kfxtest::ZipCrc32(Data),
              .Compressed = static_cast<uint32_t>(stored.size()),
              .Uncompressed = static_cast<uint32_t>(Data.size()),
              .Offset = static_cast<uint32_t>(Offset)};
    return {h, LocalHeader(h) + stored};
}

// A deflated Zip64 entry whose sizes are in its central Zip64 field alone:
// the local header holds the sizes with version 2.0 (it needs no Zip64
// field), or, with LocalMarks, the marks and no field.
inline std::string CentralOnlyZip64(const std::string& Name, const std::string& Data,
                                    bool LocalMarks) {
    const std::string stored = RawDeflate(Data);
    THeader local{.Name = Name,
                  .Method = 8,
                  .CRC = kfxtest::ZipCrc32(Data),
                  .Compressed = static_cast<uint32_t>(stored.size()),
                  .Uncompressed = static_cast<uint32_t>(Data.size())};
    THeader central = local;
    central.Compressed = central.Uncompressed = kMark;
    central.Extra = Zip64Field({Data.size(), stored.size()});
    if (LocalMarks) local.Compressed = local.Uncompressed = kMark;
    std::string record = LocalHeader(local) + stored;
    if (!LocalMarks) record[4] = 20;
    return Assemble(record, {CentralHeader(central)});
}

}  // namespace kfxraw
