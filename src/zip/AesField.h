// The 0x9901 extra field of WinZip's AES encryption: an entry whose method is
// 99 keeps its real method, the key strength and the format's variant there,
// in both headers.
//
// Format notes. Data size 7: vendor version (1 for AE-1, whose CRC-32 is
// kept and checked; 2 for AE-2, whose CRC-32 is 0 and the authentication
// code alone checks the data), the vendor id "AE", the strength byte (1, 2,
// 3 for 128, 192, 256-bit keys) and the real method, 16 bits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TAbZipItem;

inline constexpr uint16_t kZipAesExtraId = 0x9901;
inline constexpr uint16_t kZipMethodAes = 99;
inline constexpr uint16_t kZipAesVersion1 = 1;
inline constexpr uint16_t kZipAesVersion2 = 2;
// Version needed to extract an AES entry, as WinZip and 7-Zip mark it.
inline constexpr uint16_t kZipAesVersionNeeded = 51;
inline constexpr size_t kZipAesFieldSize = 11;  // head included

struct TAbAesField {
    uint16_t Version = kZipAesVersion2;
    uint8_t Strength = 3;
    uint16_t Method = 0;  // the real compression method
};

// The first 0x9901 field of Extra whose data are 7 bytes with the vendor id
// "AE"; nullopt when there is none (its values are not judged here).
std::optional<TAbAesField> FindAesField(std::string_view Extra);
// The item's field, from its central header: only an entry of method 99 has one.
std::optional<TAbAesField> ItemAesField(const TAbZipItem& Item);
// The field as written, head included (11 bytes).
std::string AesFieldBytes(const TAbAesField& Field);
// Whether Extra ends with a field AesFieldBytes wrote; the rest is then
// what comes before it.
bool EndsWithAesField(std::string_view Extra);
// Gives a fresh item that will be AES-encrypted room for its field behind
// what its extra field holds, before its provisional local header is
// written; the compressor fills in the real method.
void ReserveAesField(TAbZipItem& Item);
