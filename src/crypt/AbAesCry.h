// WinZip's AES encryption of a ZIP entry (AE-1 and AE-2): AES in counter mode
// keyed through PBKDF2-HMAC-SHA1 from the password and a random salt, with an
// HMAC-SHA1 authentication code over the encrypted bytes. The primitives are
// OpenSSL's libcrypto (through EVP, so that the processor's AES instructions
// are used); this file is the only one that knows it, and no type of it
// leaves the crypt layer.
//
// Format notes. An entry's stored bytes are the salt (8, 12 or 16 bytes for
// 128, 192 or 256-bit keys), a 2-byte password verifier, the encrypted data,
// and the first 10 bytes of the HMAC-SHA1 of the encrypted data. PBKDF2 with
// 1,000 rounds gives key, authentication key (both of the key's size) and
// verifier, in that order. The counter block is a 128-bit little-endian
// number starting at 1 (not the big-endian counter of NIST's CTR mode), so
// the key stream is made here from AES blocks over those counters.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypt/AbZipCry.h"
#include "platform/Classes.h"

namespace kfx::aes {

// The strength byte of the 0x9901 field: 1, 2 or 3 for 128, 192, 256 bits.
inline constexpr uint8_t kStrength128 = 1;
inline constexpr uint8_t kStrength192 = 2;
inline constexpr uint8_t kStrength256 = 3;
inline constexpr int32_t kVerifierSize = 2;
inline constexpr int32_t kAuthCodeSize = 10;
// Fixed by the format: derivation costs this once per entry.
inline constexpr uint32_t kIterations = 1000;

bool ValidStrength(uint8_t Strength);
// Bytes of key and of salt for a valid strength.
int32_t KeySize(uint8_t Strength);
int32_t SaltSize(uint8_t Strength);
// Salt and verifier in front of the data, and the code behind them.
inline int32_t Overhead(uint8_t Strength) {
    return SaltSize(Strength) + kVerifierSize + kAuthCodeSize;
}

// PBKDF2 with HMAC-SHA1; Out receives OutSize bytes.
void Pbkdf2Sha1(const std::string& Password, const uint8_t* Salt, size_t SaltSize,
                uint32_t Iterations, uint8_t* Out, size_t OutSize);
// Bytes from the system's cryptographic generator; raises on failure rather
// than hand out a predictable salt.
void RandomBytes(uint8_t* Out, size_t Count);

}  // namespace kfx::aes

// Overwrites a secret (a password typed or read) in place, in a way the
// compiler does not drop, before its string lets the memory go.
void AbCleanse(std::string& Secret);

using TAbAuthCode = std::array<uint8_t, kfx::aes::kAuthCodeSize>;

// One entry's AES state in either direction: the keys derived once, the
// counter and the authentication code running over the entry's data. The
// derived keys live only inside it and are wiped when it goes.
class TAbAesCipher {
public:
    // Derives the keys from Password and Salt (SaltSize(Strength) bytes).
    TAbAesCipher(const std::string& Password, uint8_t Strength, const uint8_t* Salt);
    ~TAbAesCipher();
    TAbAesCipher(const TAbAesCipher&) = delete;
    TAbAesCipher& operator=(const TAbAesCipher&) = delete;

    // A cipher for a new entry, with a fresh random salt.
    static std::unique_ptr<TAbAesCipher> ForWriting(const std::string& Password, uint8_t Strength);
    // Reads salt and verifier from Stream at its position and checks the
    // verifier, asking OnNeedPassword after each failure, Retries attempts in
    // all (as the traditional cipher does); EAbZipInvalidPassword when none
    // opens the entry, EAbReadError when the bytes are not there.
    static std::unique_ptr<TAbAesCipher> ReadHeader(TStream& Stream, uint8_t Strength,
                                                    std::string Password, uint8_t Retries,
                                                    const TAbNeedPasswordEvent& OnNeedPassword);
    // Writes salt and verifier to Stream.
    void WriteHeader(TStream& Stream) const;

    uint8_t GetStrength() const { return FStrength; }
    const std::vector<uint8_t>& GetSalt() const { return FSalt; }
    std::array<uint8_t, kfx::aes::kVerifierSize> GetVerifier() const;

    // Enciphers in place and authenticates the result.
    void Encrypt(uint8_t* Buffer, size_t Count);
    // Authenticates the bytes as they are, then deciphers them in place.
    void Decrypt(uint8_t* Buffer, size_t Count);
    // The code over every byte since the start (or the last Restart).
    TAbAuthCode AuthCode();
    // Whether Stored is that code, compared in constant time.
    bool CheckAuthCode(const uint8_t* Stored);
    // Back to the first counter and an empty code, the keys kept: the entry
    // is written again from its first data byte.
    void Restart();

private:
    struct TState;
    void NextKeyStream();
    void ApplyKeyStream(uint8_t* Buffer, size_t Count);

    uint8_t FStrength;
    std::vector<uint8_t> FSalt;
    std::unique_ptr<TState> FState;
};
