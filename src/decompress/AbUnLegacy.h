// Decoders of the three ZIP methods that predate deflate: shrinking (method 1,
// LZW with 9- to 13-bit codes and partial clearing), reducing (methods 2 to 5,
// follower sets and back-references, factors 1 to 4) and imploding (method 6,
// a 4 KiB or 8 KiB sliding dictionary coded with Shannon-Fano trees). The
// formats are PKWARE's APPNOTE's.
//
// Like TInflater, each decoder reads one entry's compressed bytes from a
// TStream and hands its output, in order, to a sink: every 32,768 bytes and at
// the end, and when decoding fails, what was decoded before the failure.
// Matches read earlier output back from a private history of 8 KiB (the
// farthest any of these formats reaches), so the destination is only ever
// written, from its current position, and may be a stream that cannot seek.
//
// What they accept and reject:
// - input that ends ends the entry quietly: unshrink and unreduce stop at the
//   first code or byte that would need bits past the end; unimplode finishes
//   the literal or match in which that happens (the missing bits read as
//   zeros) and stops. Unreduce and unimplode also stop once the declared
//   output size is reached. A short or wrong result is the CRC-32 check's to
//   catch;
// - accepted: a match reaching before the start of the output (the missing
//   part reads as zero bytes); a Shannon-Fano code that matches no entry
//   (it decodes as symbol 0); a shrink code not yet defined (the previous
//   string plus its own first character);
// - rejected with EAbZipBadCRC, the failure these data would meet at the CRC
//   check, but without writing past a table: a follower-set count above 32, a
//   follower index at or above its set's count; a Shannon-Fano tree
//   description covering more symbols than the tree has; a shrink code size
//   raised above 13 bits; an unshrink string longer than its 8,193-byte stack;
// - a reduce factor outside 1 to 4: EAbZipInvalidFactor;
// - a stream that gives fewer bytes than Options.InputSize, when the missing
//   bytes are needed: EAbReadError;
// - output that would pass Options.OutputSize: EAbZipSizeMismatch, with
//   exactly OutputSize bytes handed to the sink.
// All decoder state lives in the call: decodes may run side by side.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/Classes.h"
#include "util/AbZipTypes.h"

// Receives each piece of output, in order. It may throw (a failed write, a
// user abort); the exception ends decoding and travels on to the caller.
using TLegacySink = std::function<void(const uint8_t* Data, uint32_t Count)>;

struct TLegacyOptions {
    // Compressed bytes of the entry (after any encryption header). No more is
    // read; -1: until the stream's Read gives 0.
    int64_t InputSize = -1;
    // The entry's declared uncompressed size: where unreduce and unimplode
    // stop, and the most output any of the decoders hands on. -1: no limit.
    int64_t OutputSize = -1;
};

// Method 1. Ends only when the input does.
void AbUnShrink(TStream& Input, const TLegacySink& Sink, const TLegacyOptions& Options);
// Methods 2 to 5: Factor is the method less 1.
void AbUnReduce(TStream& Input, const TLegacySink& Sink, const TLegacyOptions& Options,
                uint8_t Factor);
// Method 6. ds8K gives 7 low distance bits, anything else 6; a TreeCount of 3
// means a literal tree and matches of 3 bytes or more, anything else plain
// 8-bit literals and matches of 2 or more.
void AbUnImplode(TStream& Input, const TLegacySink& Sink, const TLegacyOptions& Options,
                 TAbZipDictionarySize DictionarySize, uint8_t TreeCount);
