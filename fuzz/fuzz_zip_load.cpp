// Fuzz target for opening a ZIP archive: the end-record search, the Zip64
// trailer and prefix handling, and the central-directory parser, from a
// stream in memory. Beyond "no crash, no hang, nothing outside a buffer" it
// checks that a load fails only with the loader's own failures, that the
// outcome does not depend on how many bytes each stream read returns, and
// that every entry of a loaded archive is found again by its name.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzArchive.h"
#include "errors/AbExcept.h"
#include "platform/Exceptions.h"
#include "zip/Abziptyp.h"

namespace {

// What a load came to: the names of the entries, or the kind of failure.
std::vector<std::string> Load(TStream& Stream) {
    TAbZipArchive archive(&Stream, "fuzz.zip");
    try {
        archive.Load();
    } catch (const EAbZipInvalid&) {
        if (archive.GetStatus() == asInvalid) return {"! invalid"};
        return {"! bad header"};
    } catch (const EReadError&) {
        return {"! read error"};
    } catch (const EAbException&) {
        std::abort();  // no other failure of the family belongs to loading
    } catch (const Exception& e) {
        if (std::strcmp(e.what(), SSpanningNotImplemented) != 0) std::abort();
        return {"! spanned"};
    }
    std::vector<std::string> names;
    for (int32_t i = 0; i < archive.GetItemCount(); ++i) {
        const TAbZipItem* item = archive.GetItem(i);
        if (item == nullptr) std::abort();
        names.push_back(item->GetFileName());
        // The most recently added entry of a name wins a lookup; it carries
        // that name, ignoring ASCII case.
        const int32_t found = archive.FindFile(item->GetFileName());
        if (found < i || !SameText(archive.GetItem(found)->GetFileName(), item->GetFileName())) {
            std::abort();
        }
        if (item->GetCentralHeader().GetNameLength() != item->GetStoredName().size()) std::abort();
    }
    if (archive.GetHasStub() && archive.GetStubLength() < 0) std::abort();
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > (1u << 20)) return 0;
    kfxfuzz::CheckAcrossReadSizes(Data, Size, Load);
    return 0;
}
