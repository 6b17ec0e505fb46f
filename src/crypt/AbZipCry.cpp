/*
 * Implements the traditional PKWARE cipher for one entry. InitKeys sets the three keys from the
 * password, and every plain byte, whether enciphered or deciphered, then advances them through
 * AbUpdateKeys. The header and the data must therefore pass through one object in stream order.
 * ReadEncryptionHeader and WriteEncryptionHeader both leave the keys positioned just after the
 * 12-byte header. The header's ten random bytes come from one Mersenne Twister per process, which
 * all decoders share under a mutex.
 */
#include "crypt/AbZipCry.h"

#include <mutex>
#include <random>

#include "errors/AbExcept.h"
#include "util/AbUtils.h"

namespace {

constexpr uint32_t kInitKey0 = 0x12345678;
constexpr uint32_t kInitKey1 = 0x23456789;
constexpr uint32_t kInitKey2 = 0x34567890;
constexpr uint32_t kKeyMultiplier = 134775813;

// One table-driven CRC-32 byte step, written out for the buffer loops so the keys can stay in
// locals.
inline uint32_t CrcStep(uint32_t Crc, uint8_t B) {
    return AbCrc32Table[(Crc ^ B) & 0xFF] ^ (Crc >> 8);
}

// The header's random bytes: one generator per process, seeded once.
class TRandomBytes {
public:
    static TRandomBytes& Instance() {
        static TRandomBytes r;
        return r;
    }
    uint8_t Next() {
        std::lock_guard<std::mutex> lock(FGuard);
        // Takes the top 8 bits of each 32-bit output.
        return static_cast<uint8_t>(FEngine() >> 24);
    }
    void Seed(uint32_t Value) {
        std::lock_guard<std::mutex> lock(FGuard);
        FEngine.seed(Value);
    }

private:
    // Seeded once from std::random_device at first use; SeedRandomBytes can replace that seed.
    TRandomBytes() : FEngine(std::random_device{}()) {}
    std::mutex FGuard;
    std::mt19937 FEngine;
};

}  // namespace

void AbUpdateKeys(uint8_t C, uint32_t& Key0, uint32_t& Key1, uint32_t& Key2) {
    Key0 = AbUpdateCRC32(C, Key0);
    // Key1 mixes in Key0's low byte, and Key2 takes Key1's top byte, so every key depends on all
    // the bytes before.
    Key1 = (Key1 + (Key0 & 0xFF)) * kKeyMultiplier + 1;
    Key2 = AbUpdateCRC32(static_cast<uint8_t>(Key1 >> 24), Key2);
}

TAbZDecoder::TAbZDecoder(const std::string& Password, TStream* Stream, uint32_t CheckCRC,
                         bool CheckOneByte)
    : FCheckCRC(CheckCRC), FCheckOneByte(CheckOneByte), FPassword(Password), FStream(Stream) {}

void TAbZDecoder::SeedRandomBytes(uint32_t Seed) { TRandomBytes::Instance().Seed(Seed); }

void TAbZDecoder::InitKeys() {
    FKey0 = kInitKey0;
    FKey1 = kInitKey1;
    FKey2 = kInitKey2;
    // Every password character runs through the key schedule; an empty password leaves the three
    // fixed start values.
    for (const char c : FPassword) AbUpdateKeys(static_cast<uint8_t>(c), FKey0, FKey1, FKey2);
}

uint8_t TAbZDecoder::Decode(uint8_t C) {
    const uint8_t plain = C ^ DecryptByte();
    // Decode feeds the recovered plain byte to the keys, and Encode feeds the byte before
    // enciphering, so both directions advance the keys with the same value.
    AbUpdateKeys(plain, FKey0, FKey1, FKey2);
    return plain;
}

uint8_t TAbZDecoder::Encode(uint8_t C) {
    const uint8_t k = DecryptByte();
    AbUpdateKeys(C, FKey0, FKey1, FKey2);
    return C ^ k;
}

// The buffer forms keep the keys in registers; each byte depends on the last,
// so the loop is inherently serial.
void TAbZDecoder::DecodeBuffer(void* Buffer, int32_t Count) {
    auto* p = static_cast<uint8_t*>(Buffer);
    uint32_t k0 = FKey0, k1 = FKey1, k2 = FKey2;
    for (int32_t i = 0; i < Count; ++i) {
        // The same computation as DecryptByte, done on the local copy of Key2.
        const uint32_t t = (k2 & 0xFFFF) | 2;
        const uint8_t plain = p[i] ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
        p[i] = plain;
        k0 = CrcStep(k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * kKeyMultiplier + 1;
        k2 = CrcStep(k2, static_cast<uint8_t>(k1 >> 24));
    }
    FKey0 = k0, FKey1 = k1, FKey2 = k2;
}

void TAbZDecoder::EncodeBuffer(void* Buffer, int32_t Count) {
    auto* p = static_cast<uint8_t*>(Buffer);
    uint32_t k0 = FKey0, k1 = FKey1, k2 = FKey2;
    for (int32_t i = 0; i < Count; ++i) {
        const uint32_t t = (k2 & 0xFFFF) | 2;
        const uint8_t plain = p[i];
        p[i] = plain ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
        k0 = CrcStep(k0, plain);
        k1 = (k1 + (k0 & 0xFF)) * kKeyMultiplier + 1;
        k2 = CrcStep(k2, static_cast<uint8_t>(k1 >> 24));
    }
    FKey0 = k0, FKey1 = k1, FKey2 = k2;
}

bool TAbZDecoder::ReadEncryptionHeader() {
    const int64_t start = FStream->GetPosition();
    bool ok = false;
    for (uint8_t attempt = 0; !ok && attempt < FRetries; ++attempt) {
        InitKeys();
        // Each attempt rewinds to the header's start and rebuilds the keys from the current
        // password, which the handler may have replaced.
        FStream->Seek(start, soFromBeginning);
        // Zeroed first so that a short read near the stream's end leaves zeros, not the bytes of
        // the attempt before.
        FHeader.fill(0);
        // Short of the stream's end, all twelve bytes, however few each read gives.
        ReadFully(*FStream, FHeader.data(), static_cast<int32_t>(FHeader.size()));
        DecodeBuffer(FHeader.data(), static_cast<int32_t>(FHeader.size()));
        // Byte 11 must match the CRC's top byte; byte 10 is checked against the next byte unless
        // FCheckOneByte is set.
        ok = FHeader[11] == static_cast<uint8_t>(FCheckCRC >> 24) &&
             (FCheckOneByte || FHeader[10] == static_cast<uint8_t>(FCheckCRC >> 16));
        // Without a handler this throws at once; the handler is asked even after the last failed
        // attempt, before the loop ends.
        if (!ok) DoOnNeedPassword(FPassword);
    }
    if (!ok) throw EAbZipInvalidPassword();
    return true;
}

TAbHeaderRandom TAbZDecoder::DrawHeaderRandom() {
    TAbHeaderRandom random;
    for (uint8_t& r : random) r = TRandomBytes::Instance().Next();
    return random;
}

void TAbZDecoder::WriteEncryptionHeader() { WriteEncryptionHeader(DrawHeaderRandom()); }

void TAbZDecoder::WriteEncryptionHeader(const TAbHeaderRandom& Random) {
    FRandom = Random;
    InitKeys();
    // The random bytes are enciphered once here from fresh keys, and that result becomes the
    // header's first ten plain bytes.
    for (size_t i = 0; i < Random.size(); ++i) {
        const uint8_t r = Random[i];
        const uint8_t k = DecryptByte();
        AbUpdateKeys(r, FKey0, FKey1, FKey2);
        FHeader[i] = k ^ r;
    }
    // Fresh keys again, since the first pass advanced them. The ten bytes and then the two CRC
    // bytes are enciphered in one run, so the keys end where a reader's keys end after decoding
    // the header.
    InitKeys();
    EncodeBuffer(FHeader.data(), 10);
    FHeader[10] = Encode(static_cast<uint8_t>(FCheckCRC >> 16));
    FHeader[11] = Encode(static_cast<uint8_t>(FCheckCRC >> 24));
    FStream->WriteBuffer(FHeader.data(), static_cast<int32_t>(FHeader.size()));
}

void TAbZDecoder::DoOnNeedPassword(std::string& NewPassword) {
    if (!OnNeedPassword) throw EAbZipInvalidPassword();
    OnNeedPassword(this, NewPassword);
}
