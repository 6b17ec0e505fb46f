// Inflate, symbol level: the loop that turns literal/length and distance
// codes into output. This is where the decoder spends its time.
//
// Two paths decode the same symbols. The fast path keeps the bit buffer and
// both pointers in locals and checks nothing per symbol but the table entry:
// it starts with kFastInStart and runs while kFastInMargin input bytes remain (so
// refills load eight bytes unchecked) and while a whole iteration's output
// fits before the next flush point, the end of the buffer and (but for the
// last match) the output limit; what the last match wrote past the limit is
// dropped after the run. The careful path
// decodes one symbol at a time with every check: refills byte by byte near
// the end of the input (padding past it and detecting its use), stops at the
// output limit, and copies matches byte by byte.
//
// The fast path's order is chosen for the processor: each path through an
// iteration looks up the next literal/length entry before it refills the bit
// buffer, so that the lookup's latency overlaps the refill and the match copy;
// the bit count is updated by subtracting whole table entries; and the first
// 32 bytes of a match are copied whatever its length, so that most matches
// need no branch on the length.
//
// Format notes. A table entry carries the bits to consume for the code and its
// extra bits together, and the code length alone, so a length or distance is
// base + ((bits & mask(total)) >> codeLength) followed by one shift. Literals
// are the common case: the fast path decodes two per refill. A match
// copy may run ahead of the match's end by up to 31 bytes; the buffer has room
// for it and the bytes past the end are overwritten by later output before
// anything reads them.
#include <algorithm>
#include <cstring>

#include "decompress/AbInflate.h"

namespace {

constexpr uint32_t kLitMask = (1u << kLitTableBits) - 1;
constexpr uint32_t kDistMask = (1u << kDistTableBits) - 1;

inline uint32_t EntryTotalBits(uint32_t Entry) { return Entry & 0xFF; }
inline uint32_t EntryCodeBits(uint32_t Entry) { return (Entry >> 8) & 0xF; }
inline uint32_t EntryValue(uint32_t Entry) { return Entry >> 16; }

// The value of a length or distance entry: its base plus its extra bits.
// Such an entry has no flags set, so the bits above its code length up to
// bit 13 are zero, and a mask of 63, which the processor applies to a shift
// count anyway, isolates the code length for nothing.
inline uint32_t EntryAmount(uint64_t Bits, uint32_t Entry) {
    const uint64_t field = Bits & ((uint64_t{1} << EntryTotalBits(Entry)) - 1);
    return EntryValue(Entry) + static_cast<uint32_t>(field >> ((Entry >> 8) & 63));
}

inline void Copy8(uint8_t* Dst, const uint8_t* Src) {
    uint64_t v;
    std::memcpy(&v, Src, 8);
    std::memcpy(Dst, &v, 8);
}

inline void Copy16(uint8_t* Dst, const uint8_t* Src) {
    uint8_t v[16];
    std::memcpy(v, Src, 16);
    std::memcpy(Dst, v, 16);
}

#if KFX_INFLATE_BMI2
// Asked once, at start. The processor model is read here first, as this may
// run before the runtime's own constructor that reads it.
bool ProcessorHasBmi2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("bmi2");
}
const bool kHaveBmi2 = ProcessorHasBmi2();
#endif

// Match bytes copied before the first test of the length.
constexpr uint32_t kCopyAhead = 32;

}  // namespace

TInflateStatus TInflater::uzInflateCodes(const uint32_t* Lit, const uint32_t* Dist) {
    uint8_t* const bufferEnd = FWindow.get() + FOutBufferSize;
    for (;;) {
        if (FOut - FPending >= kFlushSize || FOut >= bufferEnd) ServiceOutput();
        // Once the stream has ended, a read would only move the buffer.
        if (FBits.InEnd - FBits.In < kFastInMargin && !FInEOF) ReadInput();
        if (FBits.InEnd - FBits.In >= kFastInStart) {
            const int64_t limitRoom = OutputRoom();
            int64_t room = std::min<int64_t>(kFlushSize - (FOut - FPending), bufferEnd - FOut);
            // Literals are written unchecked, a match is cut at the limit.
            room = std::min<int64_t>(room, limitRoom - (kFastLiterals - 1));
            if (room > 0) {
                // Past the first 32 KiB of output every distance reaches
                // output; before it, matches are checked.
                const bool checked = FOrigin - FWindow.get() > FOut - FOrigin;
                uint8_t* const start = FOut;
                const uint8_t* const outEnd = FOut + room;
#if KFX_INFLATE_BMI2
                TInflateStatus status =
                    kHaveBmi2 ? (checked ? InflateCodesFastBmi2<true>(Lit, Dist, outEnd)
                                         : InflateCodesFastBmi2<false>(Lit, Dist, outEnd))
                              : (checked ? InflateCodesFast<true>(Lit, Dist, outEnd)
                                         : InflateCodesFast<false>(Lit, Dist, outEnd));
#else
                TInflateStatus status = checked ? InflateCodesFast<true>(Lit, Dist, outEnd)
                                                : InflateCodesFast<false>(Lit, Dist, outEnd);
#endif
                // Only the match that ended the run can have passed the
                // limit (no iteration starts within kFastLiterals of it):
                // what lies past the limit is dropped, as if the match had
                // been cut there.
                if (FOut - start > limitRoom) {
                    FOut = start + limitRoom;
                    status = TInflateStatus::isOutputLimit;
                }
                // Output cut at the limit goes out in the usual chunks.
                if (status == TInflateStatus::isOutputLimit) ServiceOutput();
                if (status != TInflateStatus::isContinue) return status;
                continue;
            }
        }
        const TInflateStatus status = InflateSymbol(Lit, Dist);
        if (status != TInflateStatus::isContinue) return status;
        if (FOut > FPending && OutputRoom() == 0) uzFlushOutBuf();
    }
}

#if KFX_INFLATE_BMI2
template <bool kChecked>
TInflateStatus TInflater::InflateCodesFastBmi2(const uint32_t* Lit, const uint32_t* Dist,
                                               const uint8_t* OutEnd) {
    return InflateCodesFast<kChecked>(Lit, Dist, OutEnd);
}
#endif

template <bool kChecked>
inline TInflateStatus TInflater::InflateCodesFast(const uint32_t* Lit, const uint32_t* Dist,
                                                  const uint8_t* OutEnd) {
    uint64_t bits = FBits.Buf;
    // Only the low six bits of count are meaningful: a table entry is
    // subtracted whole (its low byte is the bits it consumes, at most 28, and
    // nothing borrows into the low bits from above), which saves isolating
    // that byte on the path from one lookup to the next.
    uint32_t count = FBits.Count;
    const uint8_t* in = FBits.In;
    const uint8_t* const inLast = FBits.InEnd - kFastInMargin;
    uint8_t* out = FOut;
    TInflateStatus status = TInflateStatus::isContinue;

    const auto refill = [&] {
        bits |= TInflateBitReader::Load64(in) << (count & 63);
        in += 7 - ((count >> 3) & 7);
        count |= 56;
    };
    // Consumes an entry's bits; the shift count needs no masking, as the
    // entry's low byte is below 64.
    const auto consume = [&](uint32_t Entry) {
        bits >>= Entry & 63;
        count -= Entry;
    };

    if (in + (kFastInStart - kFastInMargin) > inLast || out >= OutEnd) return status;
    // Below origin the window is not yet zeroed (checked runs only).
    const uint8_t* origin = FOrigin;
    // At the top of each iteration the buffer holds at least 56 bits and the
    // next literal/length entry is already looked up. Each path looks up the
    // next entry before it refills, so that the lookup does not wait for the
    // refill (a lookup needs only kLitTableBits of the bits left).
    refill();
    uint32_t entry = Lit[bits & kLitMask];
    do {
        uint64_t saved = bits;
        consume(entry);
        if (entry & kHuftLiteral) {
            // Two primary-table literals per refill: going on to a third
            // before the refill measured slower.
            *out++ = static_cast<uint8_t>(EntryValue(entry));
            entry = Lit[bits & kLitMask];
            if (entry & kHuftLiteral) {
                consume(entry);
                *out++ = static_cast<uint8_t>(EntryValue(entry));
                entry = Lit[bits & kLitMask];
                refill();
                continue;
            }
            // At least 45 bits are left: enough for a length code with its
            // extra bits and the distance lookup, or a literal from a
            // sub-table and the next lookup.
            saved = bits;
            consume(entry);
        }
        if (entry & kHuftExceptional) [[unlikely]] {
            if (entry & kHuftSubTable) {
                // The link consumed the primary index; the sub-table entry
                // takes the rest of the code.
                entry = Lit[EntryValue(entry) + (bits & ((1u << EntryCodeBits(entry)) - 1))];
                saved = bits;
                consume(entry);
                if (entry & kHuftLiteral) {
                    *out++ = static_cast<uint8_t>(EntryValue(entry));
                    entry = Lit[bits & kLitMask];
                    refill();
                    continue;
                }
            }
            if (entry & kHuftExceptional) {
                // End of block, or an invalid code (which consumed nothing).
                status =
                    (entry & kHuftEndOfBlock) ? TInflateStatus::isOk : TInflateStatus::isBadData;
                break;
            }
        }
        uint32_t length = EntryAmount(saved, entry);
        // At least 14 bits remain for the distance lookup; the code and its
        // extra bits come from a full buffer.
        entry = Dist[bits & kDistMask];
        refill();
        if (entry & kHuftExceptional) [[unlikely]] {
            if ((entry & kHuftSubTable) == 0) {
                status = TInflateStatus::isBadData;
                break;
            }
            consume(entry);
            entry = Dist[EntryValue(entry) + (bits & ((1u << EntryCodeBits(entry)) - 1))];
            if (entry & kHuftExceptional) {
                status = TInflateStatus::isBadData;
                break;
            }
        }
        saved = bits;
        consume(entry);
        const uint32_t distance = EntryAmount(saved, entry);
        // At least 56 - 28 bits remain: the next lookup and the refill go
        // ahead while the match is copied.
        entry = Lit[bits & kLitMask];
        refill();
        // At least kWindowSize bytes of buffer lie below out, and a distance
        // is at most 32,768: src stays in the buffer.
        const uint8_t* src = out - distance;
        if (kChecked && src < origin) [[unlikely]] {
            ZeroHistory();
            origin = FOrigin;
        }

        // The first kCopyAhead bytes are copied whatever the length, which
        // covers most matches without a branch on it.
        uint8_t* dst = out;
        out += length;
        if (distance >= 16) {
            do {
                Copy16(dst, src);
                Copy16(dst + 16, src + 16);
                dst += kCopyAhead;
                src += kCopyAhead;
            } while (dst < out);
        } else if (distance >= 8) {
            do {
                Copy8(dst, src);
                Copy8(dst + 8, src + 8);
                Copy8(dst + 16, src + 16);
                Copy8(dst + 24, src + 24);
                dst += kCopyAhead;
                src += kCopyAhead;
            } while (dst < out);
        } else if (distance == 1) {
            const uint64_t v = 0x0101010101010101ull * *src;
            do {
                for (uint32_t i = 0; i < kCopyAhead; i += 8) std::memcpy(dst + i, &v, 8);
                dst += kCopyAhead;
            } while (dst < out);
        } else [[unlikely]] {
            // Each eight-byte copy gets distance bytes right, reading the
            // ones the previous copy just wrote.
            do {
                Copy8(dst, src);
                dst += distance;
                src += distance;
            } while (dst < out);
        }
    } while (in <= inLast && out < OutEnd);

    FBits.Buf = bits;
    FBits.Count = count & 63;
    FBits.In = in;
    FOut = out;
    return status;
}

TInflateStatus TInflater::InflateSymbol(const uint32_t* Lit, const uint32_t* Dist) {
    uzNeedBits(kMaxSymbolBits);
    uint32_t entry = Lit[FBits.Peek(kLitTableBits)];
    if ((entry & (kHuftExceptional | kHuftSubTable)) == (kHuftExceptional | kHuftSubTable)) {
        DumpBits(EntryTotalBits(entry));
        entry = Lit[EntryValue(entry) + FBits.Peek(EntryCodeBits(entry))];
    }
    if (entry & kHuftLiteral) {
        if (OutputRoom() <= 0) return TInflateStatus::isOutputLimit;
        DumpBits(EntryTotalBits(entry));
        if (FBits.Overran()) return TInflateStatus::isTruncated;
        *FOut++ = static_cast<uint8_t>(EntryValue(entry));
        return TInflateStatus::isContinue;
    }
    if (entry & kHuftExceptional) {
        if ((entry & kHuftEndOfBlock) == 0) return TInflateStatus::isBadData;
        DumpBits(EntryTotalBits(entry));
        return FBits.Overran() ? TInflateStatus::isTruncated : TInflateStatus::isOk;
    }
    uint32_t length = EntryAmount(FBits.Buf, entry);
    DumpBits(EntryTotalBits(entry));
    entry = Dist[FBits.Peek(kDistTableBits)];
    if ((entry & (kHuftExceptional | kHuftSubTable)) == (kHuftExceptional | kHuftSubTable)) {
        DumpBits(EntryTotalBits(entry));
        entry = Dist[EntryValue(entry) + FBits.Peek(EntryCodeBits(entry))];
    }
    if (entry & kHuftExceptional) return TInflateStatus::isBadData;
    const uint32_t distance = EntryAmount(FBits.Buf, entry);
    DumpBits(EntryTotalBits(entry));
    if (FBits.Overran()) return TInflateStatus::isTruncated;

    const int64_t room = OutputRoom();
    const bool overflow = length > room;
    if (overflow) length = static_cast<uint32_t>(room);
    if (distance > FOut - FOrigin) ZeroHistory();
    const uint8_t* src = FOut - distance;
    for (uint32_t i = 0; i < length; ++i) *FOut++ = *src++;
    return overflow ? TInflateStatus::isOutputLimit : TInflateStatus::isContinue;
}
