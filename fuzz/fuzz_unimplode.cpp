// Fuzz target for unimplode (ZIP method 6); bit 4 of the control byte picks
// the 8 KiB dictionary, bit 5 three trees. See FuzzLegacy.h.
#include "FuzzLegacy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const auto decode = [](TStream& In, const TLegacySink& Sink, const TLegacyOptions& Options,
                           uint8_t Control) {
        AbUnImplode(In, Sink, Options, (Control & 0x10) != 0 ? ds8K : ds4K,
                    (Control & 0x20) != 0 ? 3 : 2);
    };
    return kfxfuzz::FuzzOne(decode, true, Data, Size);
}
