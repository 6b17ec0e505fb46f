// The traditional PKWARE cipher of the ZIP format: three 32-bit keys driven by
// the password and by every plain byte, and the 12-byte encryption header in
// front of an encrypted entry's data. One object serves one entry, in either
// direction; the keys run on across the header and all data bytes.
//
// Format notes: the header is ten random bytes and the two high bytes of the
// entry's CRC-32, all enciphered. A reader checks the last one (or two); a
// wrong password passes that check once in 256 times and is then caught by the
// entry's CRC.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Classes.h"

// Bytes of the encryption header in front of an encrypted entry's data; they
// count in the entry's compressed size.
inline constexpr int32_t kEncryptionHeaderSize = 12;

// The ten random bytes that open an encryption header.
using TAbHeaderRandom = std::array<uint8_t, 10>;

// Asks for another password; Sender is the decoder.
using TAbNeedPasswordEvent = std::function<void(TObject* Sender, std::string& NewPassword)>;

// One step of the key schedule with the plain byte C.
void AbUpdateKeys(uint8_t C, uint32_t& Key0, uint32_t& Key1, uint32_t& Key2);

class TAbZDecoder : public TObject {
public:
    // Stream is where the header is read from or written to, at its position.
    TAbZDecoder(const std::string& Password, TStream* Stream, uint32_t CheckCRC, bool CheckOneByte);

    void InitKeys();
    uint8_t DecryptByte() const {
        const uint32_t t = (FKey2 & 0xFFFF) | 2;
        return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
    }
    uint8_t Decode(uint8_t C);
    uint8_t Encode(uint8_t C);
    void DecodeBuffer(void* Buffer, int32_t Count);
    void EncodeBuffer(void* Buffer, int32_t Count);

    // Reads and checks the header, asking OnNeedPassword after each failed
    // check, up to Retries attempts; true, or EAbZipInvalidPassword.
    bool ReadEncryptionHeader();
    // Makes a header for CheckCRC and writes it; the keys are then ready for
    // the entry's data. The random bytes are drawn now, or given: entries
    // compressed ahead on other threads draw theirs in the order they will
    // take in the archive, so the archive does not depend on the scheduling.
    void WriteEncryptionHeader();
    void WriteEncryptionHeader(const TAbHeaderRandom& Random);

    const std::array<uint8_t, kEncryptionHeaderSize>& GetHeader() const { return FHeader; }
    // The random bytes of the last header written.
    const TAbHeaderRandom& GetHeaderRandom() const { return FRandom; }
    const std::string& GetPassword() const { return FPassword; }
    void SetPassword(const std::string& Value) { FPassword = Value; }
    uint8_t GetRetries() const { return FRetries; }
    void SetRetries(uint8_t Value) { FRetries = Value; }

    TAbNeedPasswordEvent OnNeedPassword;

    // Reseeds the process-wide generator of the header's random bytes, so that
    // tests can fix the header; normal runs seed it once from the system.
    static void SeedRandomBytes(uint32_t Seed);
    // The next random bytes of a header from that generator.
    static TAbHeaderRandom DrawHeaderRandom();

protected:
    virtual void DoOnNeedPassword(std::string& NewPassword);

private:
    uint32_t FKey0 = 0, FKey1 = 0, FKey2 = 0;
    std::array<uint8_t, kEncryptionHeaderSize> FHeader{};
    TAbHeaderRandom FRandom{};
    uint32_t FCheckCRC;
    bool FCheckOneByte;
    std::string FPassword;
    uint8_t FRetries = 3;
    TStream* FStream;
};
