// Fuzz target for unreduce (ZIP methods 2 to 5); bits 4 and 5 of the control
// byte pick the factor. See FuzzLegacy.h.
#include "FuzzLegacy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    const auto decode = [](TStream& In, const TLegacySink& Sink, const TLegacyOptions& Options,
                           uint8_t Control) {
        AbUnReduce(In, Sink, Options, static_cast<uint8_t>(1 + ((Control >> 4) & 3)));
    };
    return kfxfuzz::FuzzOne(decode, true, Data, Size);
}
