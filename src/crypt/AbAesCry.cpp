/*
 * Carries out the WinZip AES entry cipher on OpenSSL. The free helpers give key and salt sizes,
 * PBKDF2 and random bytes. TAbAesCipher's constructor derives the encryption key, HMAC key and
 * verifier in one PBKDF2 call into a state held behind FState. Data goes through ApplyKeyStream,
 * which draws 4,096-byte batches of key stream from NextKeyStream by ECB-enciphering consecutive
 * little-endian counters, while Encrypt and Decrypt feed the enciphered bytes to a running HMAC.
 * AuthCode closes that HMAC; Restart opens a fresh one and rewinds the counter, and the
 * constructor calls it, so a new cipher is ready at once.
 */
#include "crypt/AbAesCry.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "errors/AbExcept.h"

namespace {

// OpenSSL frees its state from an exit handler of its own, which runs before
// the worker pool (a static made earlier) joins its threads: the state those
// threads keep would then be lost instead of freed as each thread ends. The
// process's end gives all of it back anyway.
void StartLibrary() {
    // A function-local static, so the initialisation runs once even when threads race here; its
    // result is kept, and after a failure every later call throws again without retrying.
    static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    if (!started) throw std::runtime_error("OpenSSL could not start");
}

}  // namespace

namespace kfx::aes {

bool ValidStrength(uint8_t Strength) {
    return Strength == kStrength128 || Strength == kStrength192 || Strength == kStrength256;
}

// 8 + 8 × Strength: 16, 24 or 32 bytes for strengths 1, 2 and 3.
int32_t KeySize(uint8_t Strength) { return 8 + 8 * Strength; }

// 4 + 4 × Strength: 8, 12 or 16 bytes for strengths 1, 2 and 3.
int32_t SaltSize(uint8_t Strength) { return 4 + 4 * Strength; }

void Pbkdf2Sha1(const std::string& Password, const uint8_t* Salt, size_t SaltSize,
                uint32_t Iterations, uint8_t* Out, size_t OutSize) {
    StartLibrary();
    // OpenSSL takes int sizes, so every length and the round count are narrowed here.
    if (PKCS5_PBKDF2_HMAC(Password.data(), static_cast<int>(Password.size()), Salt,
                          static_cast<int>(SaltSize), static_cast<int>(Iterations), EVP_sha1(),
                          static_cast<int>(OutSize), Out) != 1) {
        throw std::runtime_error("The key derivation failed (OpenSSL)");
    }
}

void RandomBytes(uint8_t* Out, size_t Count) {
    StartLibrary();
    if (RAND_bytes(Out, static_cast<int>(Count)) != 1) {
        throw std::runtime_error("The system's random generator failed (OpenSSL)");
    }
}

}  // namespace kfx::aes

void AbCleanse(std::string& Secret) {
    if (!Secret.empty()) OPENSSL_cleanse(Secret.data(), Secret.size());
}

namespace {

using namespace kfx::aes;

// Counter blocks enciphered per call: enough for the AES instructions to
// run interleaved, few enough that a short entry does not pay for more.
constexpr size_t kBlocksPerBatch = 256;
// The AES block size: each counter block yields 16 bytes of key stream.
constexpr size_t kBlock = 16;

struct TCipherCtxFree {
    void operator()(EVP_CIPHER_CTX* C) const { EVP_CIPHER_CTX_free(C); }
};
struct TMacCtxFree {
    void operator()(EVP_MAC_CTX* C) const { EVP_MAC_CTX_free(C); }
};
struct TMacFree {
    void operator()(EVP_MAC* M) const { EVP_MAC_free(M); }
};

// The constructor validates Strength before calling this, so the default branch only ever sees
// kStrength256.
const EVP_CIPHER* EcbFor(uint8_t Strength) {
    switch (Strength) {
        case kStrength128:
            return EVP_aes_128_ecb();
        case kStrength192:
            return EVP_aes_192_ecb();
        default:
            return EVP_aes_256_ecb();
    }
}

[[noreturn]] void Fail(const char* What) {
    throw std::runtime_error(std::string(What) + " failed (OpenSSL)");
}

}  // namespace

// Kept behind a pointer so the header names no OpenSSL type; destroying it frees the three OpenSSL
// objects through their deleters and wipes keys and key stream.
struct TAbAesCipher::TState {
    std::unique_ptr<EVP_CIPHER_CTX, TCipherCtxFree> Cipher;
    std::unique_ptr<EVP_MAC, TMacFree> Mac;
    std::unique_ptr<EVP_MAC_CTX, TMacCtxFree> MacCtx;
    // Encryption key, authentication key, verifier: what PBKDF2 gives.
    std::array<uint8_t, 66> Keys{};
    // Bytes of each of the two keys; the verifier starts at 2 × KeySize in Keys.
    int32_t KeySize = 0;
    uint64_t Counter = 0;  // the last counter used; the first block takes 1
    // Only the low 8 bytes of each 16-byte block are ever written; the high 8 stay at the zero
    // they start with.
    std::array<uint8_t, kBlocksPerBatch * kBlock> Counters{};
    std::array<uint8_t, kBlocksPerBatch * kBlock> Stream{};
    // StreamPos == StreamLen means the batch is used up; both start at 0, so the first byte
    // enciphered triggers a batch.
    size_t StreamPos = 0;
    size_t StreamLen = 0;

    ~TState() {
        OPENSSL_cleanse(Keys.data(), Keys.size());
        OPENSSL_cleanse(Stream.data(), Stream.size());
    }
};

TAbAesCipher::TAbAesCipher(const std::string& Password, uint8_t Strength, const uint8_t* Salt)
    : FStrength(Strength),
      FSalt(Salt, Salt + SaltSize(Strength)),
      FState(std::make_unique<TState>()) {
    if (!ValidStrength(Strength)) throw std::invalid_argument("AES strength");
    TState& s = *FState;
    s.KeySize = KeySize(Strength);
    // Out size is 2 × KeySize + 2: 34 bytes at 128 bits and 66 at 256, which fills Keys exactly;
    // the first KeySize bytes key AES.
    Pbkdf2Sha1(Password, FSalt.data(), FSalt.size(), kIterations, s.Keys.data(),
               static_cast<size_t>(2 * s.KeySize + kVerifierSize));
    s.Cipher.reset(EVP_CIPHER_CTX_new());
    if (!s.Cipher || EVP_EncryptInit_ex(s.Cipher.get(), EcbFor(Strength), nullptr, s.Keys.data(),
                                        nullptr) != 1) {
        Fail("AES set-up");
    }
    // Padding is off because the context only ever enciphers whole counter blocks through
    // EncryptUpdate and is never finalized.
    EVP_CIPHER_CTX_set_padding(s.Cipher.get(), 0);
    // The HMAC algorithm is fetched once; Restart makes a new context from it for each run over
    // the data.
    s.Mac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!s.Mac) Fail("HMAC set-up");
    // Leaves the counter at 0 and a keyed HMAC ready, so Encrypt or Decrypt can follow at once.
    Restart();
}

TAbAesCipher::~TAbAesCipher() = default;

std::unique_ptr<TAbAesCipher> TAbAesCipher::ForWriting(const std::string& Password,
                                                       uint8_t Strength) {
    // 16 bytes holds the largest salt; SaltSize picks how many are drawn, and the constructor
    // copies that many.
    std::array<uint8_t, 16> salt{};
    RandomBytes(salt.data(), static_cast<size_t>(SaltSize(Strength)));
    return std::make_unique<TAbAesCipher>(Password, Strength, salt.data());
}

std::unique_ptr<TAbAesCipher> TAbAesCipher::ReadHeader(TStream& Stream, uint8_t Strength,
                                                       std::string Password, uint8_t Retries,
                                                       const TAbNeedPasswordEvent& OnNeedPassword) {
    std::array<uint8_t, 16 + kVerifierSize> header{};
    // For 256 bits this is 16 salt bytes and 2 verifier bytes, 18 in all; for 128 bits it is 10.
    const int32_t size = SaltSize(Strength) + kVerifierSize;
    if (ReadFully(Stream, header.data(), size) != size) throw EAbReadError();
    const uint8_t* stored = header.data() + SaltSize(Strength);
    // Each attempt derives the keys anew (1,000 PBKDF2 rounds). With Retries 0 no password is
    // tried and EAbZipInvalidPassword follows.
    for (uint8_t attempt = 0; attempt < Retries; ++attempt) {
        auto cipher = std::make_unique<TAbAesCipher>(Password, Strength, header.data());
        const auto verifier = cipher->GetVerifier();
        // Only these two verifier bytes decide whether a password is accepted here.
        if (verifier[0] == stored[0] && verifier[1] == stored[1]) {
            // The password was taken by value, so this copy, and any replacement the handler wrote
            // into it, is wiped before returning or raising the invalid-password error.
            AbCleanse(Password);
            return cipher;
        }
        if (!OnNeedPassword) break;
        // The handler gets no sender and writes the next password into Password for the next
        // attempt.
        OnNeedPassword(nullptr, Password);
    }
    AbCleanse(Password);
    throw EAbZipInvalidPassword();
}

void TAbAesCipher::WriteHeader(TStream& Stream) const {
    Stream.WriteBuffer(FSalt.data(), static_cast<int32_t>(FSalt.size()));
    const auto verifier = GetVerifier();
    Stream.WriteBuffer(verifier.data(), kVerifierSize);
}

std::array<uint8_t, kVerifierSize> TAbAesCipher::GetVerifier() const {
    // The verifier bytes follow both keys: offset 32 at 128 bits and 64 at 256.
    const uint8_t* v = FState->Keys.data() + 2 * FState->KeySize;
    return {v[0], v[1]};
}

void TAbAesCipher::Restart() {
    TState& s = *FState;
    // With Counter at 0, the first block enciphered takes counter 1; dropping the rest of the
    // batch makes the next byte start a new one.
    s.Counter = 0;
    s.StreamPos = s.StreamLen = 0;
    s.MacCtx.reset(EVP_MAC_CTX_new(s.Mac.get()));
    // A writable array, because OSSL_PARAM_construct_utf8_string takes char*; size 0 lets OpenSSL
    // take the length from the terminator.
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    // The HMAC key is the second KeySize bytes of Keys, right after the AES key.
    if (!s.MacCtx || EVP_MAC_init(s.MacCtx.get(), s.Keys.data() + s.KeySize,
                                  static_cast<size_t>(s.KeySize), params) != 1) {
        Fail("HMAC set-up");
    }
}

// A batch of key stream: AES of the next counters, each a little-endian
// 128-bit number (the high 64 bits stay zero: no entry reaches 2^64 blocks).
void TAbAesCipher::NextKeyStream() {
    TState& s = *FState;
    for (size_t i = 0; i < kBlocksPerBatch; ++i) {
        // Pre-increment: after Restart the first block gets counter 1, and each batch takes the
        // next 256 counters.
        uint64_t counter = ++s.Counter;
        uint8_t* block = s.Counters.data() + i * kBlock;
        // Little-endian: counter 258 gives the bytes 02 01 00 00 00 00 00 00.
        for (size_t b = 0; b < 8; ++b) {
            block[b] = static_cast<uint8_t>(counter);
            counter >>= 8;
        }
    }
    int written = 0;
    // One call covers all 256 blocks; ECB enciphers each block on its own, which gives the
    // counter-mode key stream.
    if (EVP_EncryptUpdate(s.Cipher.get(), s.Stream.data(), &written, s.Counters.data(),
                          static_cast<int>(s.Counters.size())) != 1 ||
        static_cast<size_t>(written) != s.Stream.size()) {
        Fail("AES");
    }
    s.StreamPos = 0;
    s.StreamLen = s.Stream.size();
}

void TAbAesCipher::ApplyKeyStream(uint8_t* Buffer, size_t Count) {
    TState& s = *FState;
    for (size_t done = 0; done < Count;) {
        if (s.StreamPos == s.StreamLen) NextKeyStream();
        // Leftover key stream carries across calls: enciphering 10 bytes and then 4,096 uses bytes
        // 0 to 9 of a batch, then its remaining 4,086 bytes and the first 10 of the next batch.
        const size_t n = std::min(Count - done, s.StreamLen - s.StreamPos);
        const uint8_t* key = s.Stream.data() + s.StreamPos;
        uint8_t* data = Buffer + done;
        for (size_t i = 0; i < n; ++i) data[i] ^= key[i];
        s.StreamPos += n;
        done += n;
    }
}

void TAbAesCipher::Encrypt(uint8_t* Buffer, size_t Count) {
    ApplyKeyStream(Buffer, Count);
    // The HMAC runs over the enciphered bytes, so it is updated after the XOR; an empty buffer
    // skips the call.
    if (Count > 0 && EVP_MAC_update(FState->MacCtx.get(), Buffer, Count) != 1) Fail("HMAC");
}

void TAbAesCipher::Decrypt(uint8_t* Buffer, size_t Count) {
    // The code is over the stored bytes; counter mode is its own inverse.
    if (Count > 0 && EVP_MAC_update(FState->MacCtx.get(), Buffer, Count) != 1) Fail("HMAC");
    // Must come after the HMAC update, which needs the bytes while they are still enciphered.
    ApplyKeyStream(Buffer, Count);
}

TAbAuthCode TAbAesCipher::AuthCode() {
    std::array<uint8_t, EVP_MAX_MD_SIZE> full{};
    size_t length = 0;
    // HMAC-SHA1 gives 20 bytes and the format keeps the first 10. This closes the HMAC context;
    // Restart replaces it for a new run.
    if (EVP_MAC_final(FState->MacCtx.get(), full.data(), &length, full.size()) != 1 ||
        length < kAuthCodeSize) {
        Fail("HMAC");
    }
    TAbAuthCode code{};
    std::copy_n(full.begin(), kAuthCodeSize, code.begin());
    return code;
}

bool TAbAesCipher::CheckAuthCode(const uint8_t* Stored) {
    // Closes the running HMAC through AuthCode before comparing.
    const TAbAuthCode code = AuthCode();
    return CRYPTO_memcmp(code.data(), Stored, kAuthCodeSize) == 0;
}
