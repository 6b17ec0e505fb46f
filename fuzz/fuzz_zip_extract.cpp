// Fuzz target for extraction: an archive loaded from the input bytes, then
// every entry tested (local header against central entry, stored bytes
// deciphered with the traditional cipher when the entry says so, decoded by
// its method, CRC and size checked) with a password set, so the decryption
// path runs whenever the input marks an entry encrypted. Beyond "no crash,
// no hang, nothing outside a buffer" it checks that a test fails only with
// the family's failures or a read error, that each entry's outcome does not
// depend on how many bytes each stream read returns, and that an entry that
// tests sound extracts into memory to exactly its declared size and CRC-32.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "FuzzArchive.h"
#include "entries/AbUnZPrc.h"
#include "errors/AbExcept.h"
#include "platform/Exceptions.h"
#include "util/AbUtils.h"
#include "zip/Abziptyp.h"

namespace {

// The password the seeds' encrypted entries were made with (make_extract_seeds.py).
constexpr const char* kPassword = "fuzz";

// What became of each entry, in the archive's order: "ok", or the failure's
// type and message. Empty when the archive did not load (fuzz_zip_load
// judges loading).
std::vector<std::string> TestAll(TStream& Stream) {
    TAbZipArchive archive(&Stream, "fuzz.zip");
    try {
        archive.Load();
    } catch (const Exception&) {
        return {};
    }
    archive.SetPassword(kPassword);
    std::vector<std::string> outcomes;
    for (int32_t i = 0; i < archive.GetItemCount(); ++i) {
        TAbZipItem& item = *archive.GetItem(i);
        try {
            AbTestZipItem(archive, item);
        } catch (const EAbException& e) {
            outcomes.push_back(std::string(typeid(e).name()) + ": " + e.what());
            continue;
        } catch (const EReadError& e) {
            outcomes.push_back(std::string("read error: ") + e.what());
            continue;
        } catch (const std::exception&) {
            std::abort();  // nothing else belongs to testing an entry
        }
        outcomes.push_back("ok");
        // A sound entry gives its data again, whole; the bytes it claimed
        // while being tested are its own, so extracting it again is no
        // overlap, and a failure here escapes as the fault it is.
        TMemoryStream out;
        AbUnzipToStream(archive, item, &out);
        uint32_t crc = 0xFFFFFFFF;
        AbUpdateCRC(crc, out.Memory(), static_cast<uint32_t>(out.GetSize()));
        // AE-2 keeps no CRC (its authentication code checked the data).
        const std::optional<TAbAesField> aes = ItemAesField(item);
        const bool crcKept = !aes || aes->Version != kZipAesVersion2;
        if (out.GetSize() != item.GetUncompressedSize() || (crcKept && ~crc != item.GetCRC32())) {
            std::abort();
        }
    }
    return outcomes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > (1u << 20)) return 0;
    kfxfuzz::CheckAcrossReadSizes(Data, Size, TestAll);
    return 0;
}
