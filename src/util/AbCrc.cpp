// The CRC-32 of the ZIP format (reflected polynomial 0xEDB88320; the caller
// starts the running value at 0xFFFFFFFF and complements it at the end).
//
// Every byte of every entry passes through here, so the bulk update has two
// kernels that give exactly the values of the byte-wise step:
// - slicing-by-16: sixteen 256-entry tables, row k holding the CRC of a byte
//   followed by k zero bytes, so one step consumes 16 input bytes with 16
//   independent look-ups. Works everywhere.
// - carry-less multiply (x86 PCLMULQDQ): four 128-bit lanes are folded forward
//   64 bytes at a time, then folded into one lane and reduced to 32 bits with
//   a Barrett step. Chosen at run time when the CPU has it.
// All tables and folding constants are computed at compile time from the
// polynomial; the constants are checked against their published values.
#include <array>
#include <bit>
#include <cstring>

#include "util/AbCrcKernels.h"
#include "util/AbUtils.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KFX_CRC_CLMUL 1
#include <immintrin.h>
#else
#define KFX_CRC_CLMUL 0
#endif

namespace {

constexpr uint32_t kPolyReflected = 0xEDB88320u;

constexpr uint32_t CrcOfByte(uint32_t B) {
    uint32_t c = B;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? (c >> 1) ^ kPolyReflected : c >> 1;
    return c;
}

}  // namespace

// Spelled out as a constant initializer so that the table is plain read-only
// data that other units (the cipher) can index without any start-up order.
#define KFX_CRC4(n) CrcOfByte(n), CrcOfByte(n + 1), CrcOfByte(n + 2), CrcOfByte(n + 3)
#define KFX_CRC16(n) KFX_CRC4(n), KFX_CRC4(n + 4), KFX_CRC4(n + 8), KFX_CRC4(n + 12)
#define KFX_CRC64(n) KFX_CRC16(n), KFX_CRC16(n + 16), KFX_CRC16(n + 32), KFX_CRC16(n + 48)
alignas(64) constexpr uint32_t AbCrc32Table[256] = {KFX_CRC64(0u), KFX_CRC64(64u), KFX_CRC64(128u),
                                                    KFX_CRC64(192u)};
#undef KFX_CRC64
#undef KFX_CRC16
#undef KFX_CRC4

static_assert(AbCrc32Table[1] == 0x77073096u && AbCrc32Table[255] == 0x2D02EF8Du);

namespace {

// Bytes consumed by one slicing step; 16 keeps two cache lines of input per
// step and 16 KiB of tables, which still sit in L1 next to the data.
constexpr size_t kSliceWidth = 16;

struct TSliceTables {
    uint32_t T[kSliceWidth][256];
};

constexpr TSliceTables MakeSliceTables() {
    TSliceTables s{};
    for (uint32_t i = 0; i < 256; ++i) s.T[0][i] = CrcOfByte(i);
    for (size_t k = 1; k < kSliceWidth; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t prev = s.T[k - 1][i];
            s.T[k][i] = (prev >> 8) ^ s.T[0][prev & 0xFFu];
        }
    }
    return s;
}

alignas(64) constexpr TSliceTables kSlices = MakeSliceTables();

inline uint32_t Load32LE(const uint8_t* P) {
    uint32_t v;
    std::memcpy(&v, P, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

#if KFX_CRC_CLMUL

// Below this length the fixed cost of the final reduction is not repaid;
// slicing is as fast there.
constexpr size_t kClmulMinLen = 64;
// Independent 128-bit lanes folded per step. One fold waits for a multiply
// (several cycles of latency) while the CPU can start one or two per cycle,
// so more lanes keep it busy; 8 lanes plus constants fit the 16 SSE registers.
constexpr size_t kClmulLanes = 8;
constexpr size_t kClmulStride = kClmulLanes * 16;

// x^N mod P(x) in the normal (unreflected) bit order, P = 0x104C11DB7.
constexpr uint32_t XPowModP(unsigned N) {
    uint64_t r = 1;
    for (unsigned i = 0; i < N; ++i) {
        r <<= 1;
        if ((r & 0x100000000u) != 0) r ^= 0x104C11DB7u;
    }
    return static_cast<uint32_t>(r);
}

constexpr uint64_t Reflect(uint64_t V, int Bits) {
    uint64_t r = 0;
    for (int i = 0; i < Bits; ++i) r = (r << 1) | ((V >> i) & 1u);
    return r;
}

// A folding constant in the reflected domain: x^N mod P, bit-reflected and
// shifted left by one to line up with PCLMULQDQ's 64-bit product.
constexpr uint64_t FoldConst(unsigned N) { return Reflect(XPowModP(N), 32) << 1; }

// floor(x^64 / P(x)), the Barrett multiplier, reflected over its 33 bits.
constexpr uint64_t BarrettMu() {
    uint64_t rem = uint64_t{0x04C11DB7u} << 32;  // x^64 less x^32 * P(x)
    uint64_t q = uint64_t{1} << 32;
    for (int i = 63; i >= 32; --i) {
        if (((rem >> i) & 1u) != 0) {
            q |= uint64_t{1} << (i - 32);
            rem ^= uint64_t{0x104C11DB7u} << (i - 32);
        }
    }
    return Reflect(q, 33);
}

constexpr uint64_t kK1 = FoldConst(kClmulStride * 8 + 32);  // fold across the whole stride
constexpr uint64_t kK2 = FoldConst(kClmulStride * 8 - 32);
constexpr uint64_t kK3 = FoldConst(128 + 32), kK4 = FoldConst(128 - 32);  // 128-bit fold
constexpr uint64_t kK5 = FoldConst(64);                                   // 64-bit fold
constexpr uint64_t kPolyR = Reflect(0x104C11DB7u, 33);
constexpr uint64_t kMu = BarrettMu();
// The derivation reproduces the published constants (Gopal et al., "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ", 4-lane stride).
static_assert(FoldConst(4 * 128 + 32) == 0x154442BD4u && FoldConst(4 * 128 - 32) == 0x1C6E41596u &&
              kK3 == 0x1751997D0u && kK4 == 0x0CCAA009Eu && kK5 == 0x163CD6124u &&
              kPolyR == 0x1DB710641u && kMu == 0x1F7011641u);

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i Acc, __m128i K, __m128i Next) {
    const __m128i lo = _mm_clmulepi64_si128(Acc, K, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(Acc, K, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, lo), Next);
}

// Len is at least 16 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t ClmulFold(uint32_t Crc, const uint8_t* P,
                                                            size_t Len) {
    auto load = [](const uint8_t* At) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At));
    };
    const __m128i crc = _mm_cvtsi32_si128(static_cast<int>(Crc));
    const __m128i k34 = _mm_set_epi64x(static_cast<long long>(kK4), static_cast<long long>(kK3));
    __m128i acc;
    if (Len >= kClmulStride) {
        __m128i lane[kClmulLanes];
        for (size_t i = 0; i < kClmulLanes; ++i) lane[i] = load(P + 16 * i);
        lane[0] = _mm_xor_si128(lane[0], crc);
        P += kClmulStride;
        Len -= kClmulStride;
        const __m128i k12 =
            _mm_set_epi64x(static_cast<long long>(kK2), static_cast<long long>(kK1));
        for (; Len >= kClmulStride; P += kClmulStride, Len -= kClmulStride) {
#pragma GCC unroll 8
            for (size_t i = 0; i < kClmulLanes; ++i) lane[i] = Fold(lane[i], k12, load(P + 16 * i));
        }
        acc = lane[0];
        for (size_t i = 1; i < kClmulLanes; ++i) acc = Fold(acc, k34, lane[i]);
    } else {
        acc = _mm_xor_si128(load(P), crc);
        P += 16;
        Len -= 16;
    }
    for (; Len >= 16; P += 16, Len -= 16) acc = Fold(acc, k34, load(P));

    // 128 -> 64 bits.
    const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
    acc = _mm_xor_si128(_mm_srli_si128(acc, 8), _mm_clmulepi64_si128(acc, k34, 0x10));
    const __m128i k5 = _mm_set_epi64x(0, static_cast<long long>(kK5));
    acc = _mm_xor_si128(_mm_srli_si128(acc, 4),
                        _mm_clmulepi64_si128(_mm_and_si128(acc, mask32), k5, 0x00));

    // Barrett reduction 64 -> 32 bits.
    const __m128i pmu = _mm_set_epi64x(static_cast<long long>(kMu), static_cast<long long>(kPolyR));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(acc, mask32), pmu, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), pmu, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(acc, t), 1));
}

#endif  // KFX_CRC_CLMUL

uint32_t Update(uint32_t Crc, const uint8_t* Data, size_t Len) {
    return kfx::crc::ClmulAvailable() ? kfx::crc::UpdateClmul(Crc, Data, Len)
                                      : kfx::crc::UpdatePortable(Crc, Data, Len);
}

}  // namespace

namespace kfx::crc {

uint32_t UpdatePortable(uint32_t Crc, const uint8_t* Data, size_t Len) {
    const auto& T = kSlices.T;
    for (; Len >= kSliceWidth; Data += kSliceWidth, Len -= kSliceWidth) {
        const uint32_t a = Load32LE(Data) ^ Crc;
        const uint32_t b = Load32LE(Data + 4);
        const uint32_t c = Load32LE(Data + 8);
        const uint32_t d = Load32LE(Data + 12);
        // Byte j of the step still has 15 - j bytes to travel: row 15 - j.
        // The look-ups that do not depend on Crc are combined apart, so the
        // chain from one step to the next is only the four of the first word.
        const uint32_t bcd =
            (T[11][b & 0xFF] ^ T[10][(b >> 8) & 0xFF] ^ T[9][(b >> 16) & 0xFF] ^ T[8][b >> 24]) ^
            (T[7][c & 0xFF] ^ T[6][(c >> 8) & 0xFF] ^ T[5][(c >> 16) & 0xFF] ^ T[4][c >> 24]) ^
            (T[3][d & 0xFF] ^ T[2][(d >> 8) & 0xFF] ^ T[1][(d >> 16) & 0xFF] ^ T[0][d >> 24]);
        Crc = bcd ^ (T[15][a & 0xFF] ^ T[14][(a >> 8) & 0xFF]) ^
              (T[13][(a >> 16) & 0xFF] ^ T[12][a >> 24]);
    }
    for (; Len > 0; ++Data, --Len) Crc = T[0][(Crc ^ *Data) & 0xFF] ^ (Crc >> 8);
    return Crc;
}

bool ClmulAvailable() {
#if KFX_CRC_CLMUL
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return available;
#else
    return false;
#endif
}

uint32_t UpdateClmul(uint32_t Crc, const uint8_t* Data, size_t Len) {
#if KFX_CRC_CLMUL
    if (Len >= kClmulMinLen) {
        const size_t bulk = Len & ~size_t{15};
        Crc = ClmulFold(Crc, Data, bulk);
        Data += bulk;
        Len -= bulk;
    }
#endif
    return UpdatePortable(Crc, Data, Len);
}

}  // namespace kfx::crc

void AbUpdateCRC(uint32_t& Crc, const void* Buffer, uint32_t Len) {
    Crc = Update(Crc, static_cast<const uint8_t*>(Buffer), Len);
}

uint32_t AbUpdateCRC32(uint8_t B, uint32_t Crc) {
    return AbCrc32Table[(Crc ^ B) & 0xFFu] ^ (Crc >> 8);
}

uint32_t Crc32Of(const void* Buffer, size_t Len) {
    return ~Update(0xFFFFFFFFu, static_cast<const uint8_t*>(Buffer), Len);
}
