/*
 * Reads and writes the 11-byte AES extra field that an entry of method 99 carries. FindAesField
 * walks an extra field block by block, using each block's stated length, and passes each 7-byte
 * block to ReadAt. ReadAt checks the id, the size and the vendor id, then unpacks the version, the
 * strength and the method. ItemAesField runs this search only on central headers whose method
 * field is 99. AesFieldBytes writes the same layout, little-endian, and EndsWithAesField runs
 * ReadAt on the last 11 bytes. ReserveAesField appends a field of default values, so the extra
 * field has its final length before the local header is written.
 */
#include "zip/AesField.h"

#include "zip/AbZipItem.h"
#include "zip/AbZipReader.h"

namespace {

constexpr size_t kHead = 4;
// 11 - 4 = 7: the field's data, after the id and size words.
constexpr size_t kDataSize = kZipAesFieldSize - kHead;

const uint8_t* Bytes(std::string_view S) { return reinterpret_cast<const uint8_t*>(S.data()); }

// The field at P (kZipAesFieldSize bytes), when it is one.
std::optional<TAbAesField> ReadAt(const uint8_t* P) {
    // P must have 11 readable bytes: the id at 0, the data size at 2, the version at 4, "AE" at 6
    // and 7, the strength at 8 and the method at 9 and 10.
    if (GetLE16(P) != kZipAesExtraId || GetLE16(P + 2) != kDataSize || P[6] != 'A' || P[7] != 'E') {
        return std::nullopt;
    }
    return TAbAesField{GetLE16(P + 4), P[8], GetLE16(P + 9)};
}

}  // namespace

std::optional<TAbAesField> FindAesField(std::string_view Extra) {
    // Walked by the fields' lengths; one that runs past the end ends it.
    for (size_t pos = 0; Extra.size() - pos >= kHead;) {
        const size_t size = GetLE16(Bytes(Extra) + pos + 2);
        if (size > Extra.size() - pos - kHead) break;
        // A 7-byte block that ReadAt rejects does not end the walk: the next block is still read.
        if (size == kDataSize) {
            if (const auto field = ReadAt(Bytes(Extra) + pos)) return field;
        }
        pos += kHead + size;
    }
    return std::nullopt;
}

std::optional<TAbAesField> ItemAesField(const TAbZipItem& Item) {
    if (Item.GetCentralHeader().GetCompressionMethodField() != kZipMethodAes) return std::nullopt;
    return FindAesField(Item.GetCentralHeader().GetExtraField());
}

std::string AesFieldBytes(const TAbAesField& Field) {
    // The data size fits its low byte, so its high byte is 0. TAbAesField{} becomes 01 99 07 00 02
    // 00 'A' 'E' 03 00 00.
    const char bytes[kZipAesFieldSize] = {static_cast<char>(kZipAesExtraId & 0xFF),
                                          static_cast<char>(kZipAesExtraId >> 8),
                                          static_cast<char>(kDataSize),
                                          0,
                                          static_cast<char>(Field.Version & 0xFF),
                                          static_cast<char>(Field.Version >> 8),
                                          'A',
                                          'E',
                                          static_cast<char>(Field.Strength),
                                          static_cast<char>(Field.Method & 0xFF),
                                          static_cast<char>(Field.Method >> 8)};
    return std::string(bytes, kZipAesFieldSize);
}

bool EndsWithAesField(std::string_view Extra) {
    // Only the shape of the last 11 bytes is checked, not whether they start at a block boundary
    // of the walk.
    return Extra.size() >= kZipAesFieldSize &&
           ReadAt(Bytes(Extra) + Extra.size() - kZipAesFieldSize).has_value();
}

void ReserveAesField(TAbZipItem& Item) {
    // The defaults are version 2, strength 3 and method 0. The caller's extra field stays in front
    // of the appended field.
    Item.SetExtraField(Item.GetCentralHeader().GetExtraField() + AesFieldBytes(TAbAesField{}));
}
