// Times in extra fields: a walk over the fields of one extra field, a reader
// per kind, and the writer of the extended timestamp field.
#include "zip/ExtraTimes.h"

#include <algorithm>

#include "platform/Exceptions.h"
#include "zip/AbZipArchive.h"
#include "zip/AbZipReader.h"
#include "zip/AesField.h"

namespace {

// DOS date and time of 2038-01-18 00:00:00: from there on, 32-bit seconds
// with the top bit set are taken as the time after 2038 they stand for.
constexpr uint32_t kDos2038 = ((2038u - 1980u) << 9 | 1u << 5 | 18u) << 16;
constexpr int64_t kMaxUnsigned32 = 0xFFFFFFFF;

// NTFS times: 100 ns ticks, from 1601-01-01; the last tick of 9999-12-31.
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksTo1970 = 116'444'736'000'000'000;
constexpr uint64_t kLastNtfsTick = 2'650'467'743'999'999'999;
constexpr uint16_t kNtfsTimesTag = 1;
constexpr size_t kNtfsTimesSize = 24;
constexpr size_t kNtfsReserved = 4;

constexpr uint8_t kFlagModified = 1, kFlagAccessed = 2;
constexpr size_t kFieldHead = 4;
// The extended timestamp field this engine writes, central form: head,
// flags, one time.
constexpr size_t kCentralTimestampSize = kFieldHead + 1 + 4;

const uint8_t* Bytes(std::string_view S) { return reinterpret_cast<const uint8_t*>(S.data()); }

// The data of the first field Id in Extra for which Read gives a time. Fields
// are walked by their lengths; one that runs past the end ends the walk.
template <typename TRead>
std::optional<TUtcTime> FirstTime(std::string_view Extra, uint16_t Id, TRead Read) {
    size_t pos = 0;
    while (Extra.size() - pos >= kFieldHead) {
        const uint16_t id = GetLE16(Bytes(Extra) + pos);
        const size_t size = GetLE16(Bytes(Extra) + pos + 2);
        pos += kFieldHead;
        if (size > Extra.size() - pos) break;
        if (id == Id) {
            if (const std::optional<TUtcTime> time = Read(Extra.substr(pos, size))) return time;
        }
        pos += size;
    }
    return std::nullopt;
}

// 32-bit seconds as unzip reads them (see the header).
std::optional<TUtcTime> Seconds32(const uint8_t* P, uint32_t DosStamp) {
    const uint32_t value = GetLE32(P);
    if ((value & 0x80000000u) != 0 && DosStamp < kDos2038) return std::nullopt;
    return TUtcTime{value, 0};
}

std::optional<TUtcTime> ExtendedTimestamp(std::string_view Data, uint32_t DosStamp) {
    if (Data.size() < 5 || (Bytes(Data)[0] & kFlagModified) == 0) return std::nullopt;
    return Seconds32(Bytes(Data) + 1, DosStamp);
}

// 0x000D and 0x5855 alike: the access time, then the modification time.
std::optional<TUtcTime> UnixField(std::string_view Data, uint32_t DosStamp) {
    if (Data.size() < 8) return std::nullopt;
    return Seconds32(Bytes(Data) + 4, DosStamp);
}

std::optional<TUtcTime> NtfsField(std::string_view Data) {
    size_t pos = kNtfsReserved;
    while (Data.size() >= pos && Data.size() - pos >= kFieldHead) {
        const uint16_t tag = GetLE16(Bytes(Data) + pos);
        const size_t size = GetLE16(Bytes(Data) + pos + 2);
        pos += kFieldHead;
        if (size > Data.size() - pos) break;
        if (tag == kNtfsTimesTag) {
            if (size < kNtfsTimesSize) return std::nullopt;
            const uint64_t ticks =
                GetLE32(Bytes(Data) + pos) | uint64_t{GetLE32(Bytes(Data) + pos + 4)} << 32;
            if (ticks == 0 || ticks > kLastNtfsTick) return std::nullopt;
            const int64_t since1970 = static_cast<int64_t>(ticks) - kTicksTo1970;
            int64_t seconds = since1970 / kTicksPerSecond;
            int64_t rest = since1970 % kTicksPerSecond;
            if (rest < 0) {
                rest += kTicksPerSecond;
                --seconds;
            }
            return TUtcTime{seconds, static_cast<int32_t>(rest * 100)};
        }
        pos += size;
    }
    return std::nullopt;
}

}  // namespace

std::optional<TUtcTime> ExtraFieldModTime(std::string_view LocalExtra,
                                          std::string_view CentralExtra, uint32_t DosStamp) {
    std::optional<TUtcTime> time;
    // One kind: the local field, then the central one.
    const auto found = [&](uint16_t Id, const auto& Read) {
        time = FirstTime(LocalExtra, Id, Read);
        if (!time) time = FirstTime(CentralExtra, Id, Read);
        return time.has_value();
    };
    const auto unix = [DosStamp](std::string_view Data) { return UnixField(Data, DosStamp); };
    const auto extended = [DosStamp](std::string_view Data) {
        return ExtendedTimestamp(Data, DosStamp);
    };
    if (found(kZipExtendedTimestampId, extended) || found(kZipPkwareUnixId, unix) ||
        found(kZipInfoZipUnixId, unix) || found(kZipNtfsId, NtfsField)) {
        return time;
    }
    return std::nullopt;
}

std::optional<TUtcTime> ItemUtcModTime(const TAbZipItem& Item, std::string_view LocalExtra) {
    const uint32_t stamp = uint32_t{Item.GetLastModFileDate()} << 16 | Item.GetLastModFileTime();
    return ExtraFieldModTime(LocalExtra, Item.GetCentralHeader().GetExtraField(), stamp);
}

std::optional<TUtcTime> EntryUtcModTime(TAbZipArchive& Archive, const TAbZipItem& Item) {
    TAbZipLocalFileHeader local;
    try {
        TStream* stream = Archive.GetArchiveStream();
        const int64_t offset = Item.GetRelativeOffset();
        if (stream != nullptr && Item.GetZip64Problem().empty() && offset >= 0 &&
            stream->Seek(offset, soFromBeginning) == offset) {
            local.LoadFromStream(*stream);
        }
    } catch (const Exception&) {
        return ItemUtcModTime(Item);
    }
    return ItemUtcModTime(Item, local.GetExtraField());
}

std::string ExtendedTimestampField(int64_t Modified, bool Local, bool WithAccess) {
    const auto seconds = static_cast<uint32_t>(std::clamp<int64_t>(Modified, 0, kMaxUnsigned32));
    const bool access = Local && WithAccess;
    TRecordWriter w(kCentralTimestampSize + 4);
    w.U16(kZipExtendedTimestampId);
    w.U16(access ? 9 : 5);
    w.Bytes(std::string(
        1, static_cast<char>(WithAccess ? kFlagModified | kFlagAccessed : kFlagModified)));
    w.U32(seconds);
    if (access) w.U32(seconds);
    return w.Str();
}

std::string LocalExtraField(const std::string& CentralExtra) {
    // An AES field this engine wrote closes the field (its zero bytes must
    // not cut it); what comes before it takes its local form.
    if (EndsWithAesField(CentralExtra)) {
        const size_t rest = CentralExtra.size() - kZipAesFieldSize;
        return LocalExtraField(CentralExtra.substr(0, rest)) + CentralExtra.substr(rest);
    }
    if (CentralExtra.size() == kCentralTimestampSize &&
        GetLE16(Bytes(CentralExtra)) == kZipExtendedTimestampId &&
        GetLE16(Bytes(CentralExtra) + 2) == kCentralTimestampSize - kFieldHead) {
        const bool access = (Bytes(CentralExtra)[kFieldHead] & kFlagAccessed) != 0;
        return ExtendedTimestampField(GetLE32(Bytes(CentralExtra) + kFieldHead + 1), true, access);
    }
    return CentralExtra.substr(0, CentralExtra.find('\0'));
}

void ReserveExtendedTimestamp(TAbZipItem& Item, bool WithAccess) {
    const uint32_t stamp = uint32_t{Item.GetLastModFileDate()} << 16 | Item.GetLastModFileTime();
    Item.SetExtraField(
        ExtendedTimestampField(LocalToUnix(FileDateToDateTime(stamp)), false, WithAccess));
}
