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

#include "errors/AbExcept.h"
#include "platform/Exceptions.h"
#include "zip/Abziptyp.h"

namespace {

// A stream over the input whose reads return at most Chunk bytes.
class TChunkedStream : public TStream {
public:
    TChunkedStream(const uint8_t* Data, size_t Size, int32_t Chunk)
        : FData(Data), FSize(static_cast<int32_t>(Size)), FChunk(Chunk) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        const int32_t n = std::min({Count, FChunk, FSize - FPos});
        if (n <= 0) return 0;
        std::memcpy(Buffer, FData + FPos, static_cast<size_t>(n));
        FPos += n;
        return n;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int32_t Seek(int32_t Offset, uint16_t Origin) override {
        const int64_t base = Origin == soFromBeginning ? 0 : Origin == soFromCurrent ? FPos : FSize;
        const int64_t target = base + Offset;
        if (target < 0 || target > INT32_MAX) return -1;
        FPos = static_cast<int32_t>(target);
        return FPos;
    }

private:
    const uint8_t* FData;
    int32_t FSize;
    int32_t FChunk;
    int32_t FPos = 0;
};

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
        if (std::strcmp(e.what(), SAbSpanningNotImplemented) != 0) std::abort();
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
    TMemoryStream whole;
    whole.WriteBuffer(Data, static_cast<int32_t>(Size));
    const std::vector<std::string> expected = Load(whole);
    const auto chunk = static_cast<int32_t>(Size % 31 + 1);
    TChunkedStream chunked(Data, Size, chunk);
    if (Load(chunked) != expected) std::abort();
    return 0;
}
