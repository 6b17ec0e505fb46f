/*
 * Builds ZIP archives byte by byte for tests, using its own table-driven CRC-32 and the
 * traditional PKWARE cipher rather than the code under test. BuildZipArchive appends each entry's
 * local header, optional encryption header, data and optional descriptor to one string, and its
 * central record to another. It then joins them and adds the end record. Optional fields in
 * ZipEntry and ZipEnd replace computed values, so a test can make headers disagree with the data.
 */
#include "support/ZipBuilder.h"

#include <array>

namespace kfxtest {

namespace {

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;

const std::array<uint32_t, 256>& CrcTable() {
    // The table is built once, on the first call, as a function-local static.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Advances a reflected CRC by one byte through the table.
uint32_t CrcStep(uint32_t Crc, uint8_t Byte) {
    return CrcTable()[(Crc ^ Byte) & 0xFF] ^ (Crc >> 8);
}

// The traditional PKWARE cipher, enciphering only.
class Cipher {
public:
    explicit Cipher(const std::string& Password) {
        // The keys begin at fixed values and are stirred with each password byte in turn.
        for (char c : Password) Update(static_cast<uint8_t>(c));
    }
    std::string Encipher(const std::string& Plain) {
        std::string out = Plain;
        for (char& c : out) {
            // The keystream byte comes from FKey2 before the update. Encipher updates the keys
            // with the plain byte and Decipher with the recovered plain byte, so both sides follow
            // the same key sequence.
            const uint32_t t = (FKey2 & 0xFFFF) | 2;
            const auto k = static_cast<uint8_t>((t * (t ^ 1)) >> 8);
            const auto p = static_cast<uint8_t>(c);
            Update(p);
            c = static_cast<char>(p ^ k);
        }
        return out;
    }

    std::string Decipher(const std::string& Secret) {
        std::string out = Secret;
        for (char& c : out) {
            const uint32_t t = (FKey2 & 0xFFFF) | 2;
            const auto p = static_cast<uint8_t>(static_cast<uint8_t>(c) ^ ((t * (t ^ 1)) >> 8));
            Update(p);
            c = static_cast<char>(p);
        }
        return out;
    }

private:
    void Update(uint8_t C) {
        FKey0 = CrcStep(FKey0, C);
        FKey1 = (FKey1 + (FKey0 & 0xFF)) * 134775813u + 1;
        FKey2 = CrcStep(FKey2, static_cast<uint8_t>(FKey1 >> 24));
    }
    uint32_t FKey0 = 0x12345678, FKey1 = 0x23456789, FKey2 = 0x34567890;
};

// The fields from "version needed" to the extra field's length, shared by
// both headers.
void PutShared(std::string& Out, const ZipEntry& E, bool Local, uint16_t Flag, uint32_t Crc,
               uint32_t CSize, uint32_t USize, const std::string& Name, const std::string& Extra) {
    Put16(Out, E.VersionNeeded);
    Put16(Out, Flag);
    Put16(Out, E.Method);
    // The local header may carry its own time and date, so they can differ from the central
    // record's.
    Put16(Out, Local ? E.LocalTime.value_or(E.Time) : E.Time);
    Put16(Out, Local ? E.LocalDate.value_or(E.Date) : E.Date);
    Put32(Out, Crc);
    Put32(Out, CSize);
    Put32(Out, USize);
    Put16(Out, static_cast<uint32_t>(Name.size()));
    Put16(Out, static_cast<uint32_t>(Extra.size()));
}

}  // namespace

void Put16(std::string& Out, uint32_t V) {
    Out += static_cast<char>(V & 0xFF);
    Out += static_cast<char>((V >> 8) & 0xFF);
}

void Put32(std::string& Out, uint32_t V) {
    Put16(Out, V & 0xFFFF);
    Put16(Out, V >> 16);
}

uint32_t ZipCrc32(const std::string& Data) {
    // The CRC starts with all bits set and is inverted at the end. Empty data therefore gives 0.
    uint32_t crc = 0xFFFFFFFF;
    for (char c : Data) crc = CrcStep(crc, static_cast<uint8_t>(c));
    return ~crc;
}

std::string ZipEncipher(const std::string& Password, const std::string& Data) {
    return Cipher(Password).Encipher(Data);
}

std::string ZipDecipher(const std::string& Password, const std::string& Data) {
    return Cipher(Password).Decipher(Data);
}

std::string BuildZipArchive(const std::vector<ZipEntry>& Entries, const ZipEnd& End) {
    std::string local = End.Prefix, central;
    for (const ZipEntry& e : Entries) {
        const uint32_t crc = e.CRC.value_or(ZipCrc32(e.Data));
        const uint32_t usize = e.UncompressedSize.value_or(static_cast<uint32_t>(e.Data.size()));
        // Payload replaces the bytes stored for an entry, while the CRC and uncompressed size
        // still come from Data unless they are overridden.
        std::string stored = e.Payload.value_or(e.Data);
        uint16_t flag = e.Flag;
        if (e.Password) {
            flag |= kFlagEncrypted;
            // Fixed "random" bytes: the header is part of what a test compares.
            std::string header = e.HeaderFill;
            // With a descriptor, the two check bytes are the low and high bytes of the entry's
            // time; otherwise they are the top two bytes of the CRC.
            const uint32_t check = e.Descriptor ? uint32_t{e.Time} << 16 : crc;
            header += static_cast<char>((check >> 16) & 0xFF);
            header += static_cast<char>(check >> 24);
            // The encryption header is enciphered together with the data, so csize includes
            // HeaderFill plus the 2 check bytes.
            stored = Cipher(*e.Password).Encipher(header + stored);
        }
        if (e.Descriptor) flag |= kFlagDescriptor;
        const auto csize = static_cast<uint32_t>(stored.size());
        // The offset is taken before this entry's local header is appended; it includes End.Prefix
        // and is stored in the central record.
        const uint32_t offset = static_cast<uint32_t>(local.size());

        const std::string& localName = e.LocalName.value_or(e.Name);
        Put32(local, 0x04034B50);
        // With a descriptor, the local header has zero CRC and sizes, and the real values follow
        // the data after the descriptor signature.
        if (e.Descriptor) {
            PutShared(local, e, true, flag, 0, 0, 0, localName, e.LocalExtra);
        } else {
            PutShared(local, e, true, flag, crc, csize, usize, localName, e.LocalExtra);
        }
        local += localName + e.LocalExtra + stored;
        if (e.Descriptor) {
            Put32(local, 0x08074B50);
            Put32(local, crc);
            Put32(local, csize);
            Put32(local, usize);
        }

        Put32(central, 0x02014B50);
        Put16(central, e.VersionMadeBy);
        PutShared(central, e, false, flag, crc, csize, usize, e.Name, e.CentralExtra);
        Put16(central, static_cast<uint32_t>(e.Comment.size()));
        Put16(central, 0);  // disk number start
        Put16(central, 0);  // internal attributes
        Put32(central, e.ExternalAttributes);
        Put32(central, offset);
        central += e.Name + e.CentralExtra + e.Comment;
    }
    // Bytes between the central directory and the end record are not counted in the default
    // central size.
    std::string out = local + central + End.BetweenCentralAndEnd;
    const auto count = static_cast<uint16_t>(Entries.size());
    Put32(out, 0x06054B50);
    Put16(out, 0);
    Put16(out, 0);
    // Both entry counts, for this disk and in total, use the same value. The default count is
    // truncated to 16 bits.
    Put16(out, End.EntriesTotal.value_or(count));
    Put16(out, End.EntriesTotal.value_or(count));
    Put32(out, End.CentralSize.value_or(static_cast<uint32_t>(central.size())));
    // The default central offset is the full length of the local part, prefix included.
    Put32(out, End.CentralOffset.value_or(static_cast<uint32_t>(local.size())));
    // The stored comment length can be overridden separately from the comment bytes appended after
    // it.
    Put16(out, End.CommentLength.value_or(static_cast<uint16_t>(End.Comment.size())));
    out += End.Comment;
    return out;
}

}  // namespace kfxtest
