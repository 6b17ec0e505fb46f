// WinZip AES over libcrypto: PBKDF2-HMAC-SHA1 against RFC 6070's vectors, and
// the counter mode, verifier and authentication code against values worked
// out apart from this code (the keys by Python's hashlib, the key stream by
// the openssl command's AES-ECB over hand-built little-endian counters
// starting at 1, the code by Python's hmac).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypt/AbAesCry.h"
#include "errors/AbExcept.h"
#include "platform/Classes.h"

namespace {

// Spells each byte as two lowercase hex digits, high nibble first, so a byte 0x5a gives "5a" and a
// Count of zero gives an empty string.
std::string Hex(const uint8_t* Data, size_t Count) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < Count; ++i) {
        text += digits[Data[i] >> 4];
        text += digits[Data[i] & 15];
    }
    return text;
}

// Builds the salt bytes 0, 1, 2, … up to Count - 1, so every run derives the same keys. The tests
// use 16 bytes for 256-bit keys and 8 for 128-bit keys, well short of the wrap at 256.
std::vector<uint8_t> Salt(size_t Count) {
    std::vector<uint8_t> salt(Count);
    for (size_t i = 0; i < Count; ++i) salt[i] = static_cast<uint8_t>(i);
    return salt;
}

}  // namespace

// The last case puts a NUL inside both password and salt. Its strings are built with explicit
// lengths so that the bytes after the NUL are kept. Output sizes of 25 and 16 bytes check results
// longer and shorter than one 20-byte digest.
TEST(AesKeyDerivation, MatchesRfc6070) {
    const struct {
        std::string Password, Salt;
        uint32_t Iterations;
        size_t Size;
        const char* Expected;
    } cases[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
         "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(c.Size);
        // The salt goes in as a pointer and a size, so an embedded NUL does not cut it short.
        kfx::aes::Pbkdf2Sha1(c.Password, reinterpret_cast<const uint8_t*>(c.Salt.data()),
                             c.Salt.size(), c.Iterations, out.data(), out.size());
        EXPECT_EQ(Hex(out.data(), out.size()), c.Expected) << c.Password;
    }
}

TEST(AesCipher, KeyStreamCountsLittleEndianFromOne) {
    const std::vector<uint8_t> salt = Salt(16);
    TAbAesCipher cipher("password", kfx::aes::kStrength256, salt.data());
    const auto verifier = cipher.GetVerifier();
    EXPECT_EQ(Hex(verifier.data(), verifier.size()), "256b");
    // Zeros encipher to the key stream itself; fed in odd pieces, so that
    // blocks and batches are split across calls.
    std::vector<uint8_t> data(257 * 16 - 11, 0);
    // Piece sizes run 1, 4, 13, 40, 121, 364, 1093, and then 3280, which is clipped to the 2465
    // bytes left. The running totals 1, 5, 18, 58, 179, 543 and 1636 never fall on a multiple of
    // 16, so every call starts inside a block.
    for (size_t done = 0, piece = 1; done < data.size(); piece = piece * 3 + 1) {
        const size_t n = std::min(piece, data.size() - done);
        cipher.Encrypt(data.data() + done, n);
        done += n;
    }
    EXPECT_EQ(Hex(data.data(), 16), "8bd4ca5bd83197a34d479480bba53846");             // counter 1
    EXPECT_EQ(Hex(data.data() + 16, 16), "2d67f1c9ccd9f3e1149aa3ed2cb3c892");        // 2
    // Block 256 checks the carry: in little-endian order its counter's low bytes read 00 01.
    EXPECT_EQ(Hex(data.data() + 255 * 16, 16), "2d97faa6f1188785a3b3de8c8b8d2f7f");  // 256: 00 01
    EXPECT_EQ(Hex(data.data() + 256 * 16, 5), "845c4c9038");                         // 257
    // The code is taken only after all 4101 bytes have passed through the cipher.
    const TAbAuthCode code = cipher.AuthCode();
    EXPECT_EQ(Hex(code.data(), code.size()), "43f331e0f4857070481e");
}

TEST(AesCipher, Aes128KeysFromItsShorterSalt) {
    const std::vector<uint8_t> salt = Salt(8);
    TAbAesCipher cipher("password", kfx::aes::kStrength128, salt.data());
    const auto verifier = cipher.GetVerifier();
    EXPECT_EQ(Hex(verifier.data(), verifier.size()), "b51c");
    std::vector<uint8_t> block(16, 0);
    cipher.Encrypt(block.data(), block.size());
    EXPECT_EQ(Hex(block.data(), 16), "e72e88a3ac55182989e53dfefd926f3c");
}

TEST(AesCipher, DecryptsWhatItEncryptedAndTheCodeCatchesAnyChange) {
    for (const uint8_t strength :
         {kfx::aes::kStrength128, kfx::aes::kStrength192, kfx::aes::kStrength256}) {
        // ForWriting chooses its own salt, so the readers below are built from GetSalt to derive
        // the same keys.
        auto writer = TAbAesCipher::ForWriting("pw", strength);
        std::vector<uint8_t> plain(10000);
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
        std::vector<uint8_t> data = plain;
        writer->Encrypt(data.data(), data.size());
        const TAbAuthCode code = writer->AuthCode();

        TAbAesCipher reader("pw", strength, writer->GetSalt().data());
        std::vector<uint8_t> copy = data;
        reader.Decrypt(copy.data(), copy.size());
        EXPECT_EQ(copy, plain);
        EXPECT_TRUE(reader.CheckAuthCode(code.data()));

        TAbAesCipher tampered("pw", strength, writer->GetSalt().data());
        copy = data;
        // Flipping one bit changes only one deciphered byte in counter mode, yet the
        // authentication code must still differ.
        copy[5000] ^= 1;
        tampered.Decrypt(copy.data(), copy.size());
        EXPECT_FALSE(tampered.CheckAuthCode(code.data()));
    }
}

TEST(AesCipher, RestartGivesTheSameBytesAgain) {
    auto cipher = TAbAesCipher::ForWriting("pw", kfx::aes::kStrength256);
    std::vector<uint8_t> first(1000, 0x41), second(1000, 0x41);
    cipher->Encrypt(first.data(), 600);
    // Restart starts the key stream over, so 600 bytes enciphered before it match the first 600
    // bytes enciphered after it.
    cipher->Restart();
    cipher->Encrypt(second.data(), second.size());
    EXPECT_TRUE(std::equal(first.begin(), first.begin() + 600, second.begin()));
}

TEST(AesCipher, HeaderChecksThePasswordAndAsksAgain) {
    auto writer = TAbAesCipher::ForWriting("right", kfx::aes::kStrength256);
    TMemoryStream header;
    writer->WriteHeader(header);
    // 18 bytes hold the 16-byte salt a 256-bit key uses plus the 2-byte verifier seen above.
    EXPECT_EQ(header.GetSize(), 18);

    const struct {
        const char* Name;
        std::string Password;
        std::vector<std::string> Answers;  // what the handler gives, in turn
        uint8_t Retries;
        bool Opens;
        size_t Asked;
    } cases[] = {
        {"right at once", "right", {}, 3, true, 0},
        {"wrong, no handler", "wrong", {}, 3, false, 0},
        {"wrong, then right", "wrong", {"right"}, 3, true, 1},
        {"wrong every time", "wrong", {"x", "y", "z"}, 3, false, 3},
    };
    for (const auto& c : cases) {
        // Each case rewinds the stream, because ReadHeader consumes the header.
        header.SetPosition(0);
        size_t asked = 0;
        TAbNeedPasswordEvent ask;
        if (!c.Answers.empty()) {
            ask = [&](TObject*, std::string& Password) {
                // Once the answers run out, the handler repeats the last one. It is only installed
                // when there is at least one answer, so the subtraction cannot wrap.
                Password = c.Answers.at(std::min(asked, c.Answers.size() - 1));
                ++asked;
            };
        }
        bool opened = false;
        try {
            // A wrong password with no handler fails without asking. With a handler it asks up to
            // Retries times, so "wrong every time" asks 3 times and then throws
            // EAbZipInvalidPassword.
            TAbAesCipher::ReadHeader(header, kfx::aes::kStrength256, c.Password, c.Retries, ask);
            opened = true;
        } catch (const EAbZipInvalidPassword&) {
        }
        EXPECT_EQ(opened, c.Opens) << c.Name;
        EXPECT_EQ(asked, c.Asked) << c.Name;
    }
}

TEST(AesCipher, HeaderCutShortIsAReadError) {
    TMemoryStream header;
    // Ten bytes fall short of the 18 a 256-bit header needs, so the read fails as a read error,
    // not as a wrong password.
    header.WriteBuffer("0123456789", 10);
    header.SetPosition(0);
    EXPECT_THROW(TAbAesCipher::ReadHeader(header, kfx::aes::kStrength256, "pw", 3, {}),
                 EAbReadError);
}
