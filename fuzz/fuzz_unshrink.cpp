// Fuzz target for unshrink (ZIP method 1); see FuzzLegacy.h.
#include "FuzzLegacy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const auto decode = [](TStream& In, const TLegacySink& Sink, const TLegacyOptions& Options,
                           uint8_t) { AbUnShrink(In, Sink, Options); };
    return kfxfuzz::FuzzOne(decode, false, Data, Size);
}
