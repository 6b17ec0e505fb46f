#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "crypt/AbZipCry.h"
#include "errors/AbExcept.h"
#include "support/ChunkedStream.h"
#include "support/TestSupport.h"
#include "util/AbUtils.h"

using kfxtest::TempDir;

namespace {

constexpr uint32_t kCrc = 0xA1B2C3D4;

// A stream holding a header written for kCrc with the given password.
std::unique_ptr<TMemoryStream> HeaderFor(const std::string& Password) {
    auto s = std::make_unique<TMemoryStream>();
    TAbZDecoder enc(Password, s.get(), kCrc, true);
    enc.WriteEncryptionHeader();
    s->SetPosition(0);
    return s;
}

uint32_t Le32(const std::vector<uint8_t>& B, size_t At) {
    return uint32_t{B[At]} | uint32_t{B[At + 1]} << 8 | uint32_t{B[At + 2]} << 16 |
           uint32_t{B[At + 3]} << 24;
}

}  // namespace

TEST(Cipher, EmptyPasswordStartsFromTheInitialKeys) {
    TMemoryStream s;
    TAbZDecoder d("", &s, 0, true);
    d.InitKeys();
    // Key2 = 0x34567890: t = 0x7892, (t * (t ^ 1)) >> 8, low byte.
    const uint32_t t = 0x7890 | 2;
    EXPECT_EQ(d.DecryptByte(), static_cast<uint8_t>((t * (t ^ 1)) >> 8));
}

TEST(Cipher, BufferAndByteFormsAgreeAndRoundTrip) {
    const auto plain = kfxtest::RandomBytes(5000, 3);
    TMemoryStream s;
    TAbZDecoder byByte("pw", &s, 0, true), bulk("pw", &s, 0, true), dec("pw", &s, 0, true);
    byByte.InitKeys();
    bulk.InitKeys();
    dec.InitKeys();
    std::vector<uint8_t> a(plain), b(plain);
    for (auto& c : a) c = byByte.Encode(c);
    bulk.EncodeBuffer(b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, plain);
    dec.DecodeBuffer(b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(b, plain);
    dec.DecodeBuffer(b.data(), 0);
    dec.DecodeBuffer(b.data(), -5);  // nothing happens
}

TEST(Cipher, WrittenHeaderPassesTheCheckInBothModes) {
    for (const bool oneByte : {true, false}) {
        auto s = HeaderFor("secret");
        TAbZDecoder d("secret", s.get(), kCrc, oneByte);
        int asked = 0;
        d.OnNeedPassword = [&](TObject*, std::string&) { ++asked; };
        EXPECT_TRUE(d.ReadEncryptionHeader());
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(s->GetPosition(), 12) << "the stream stands on the first data byte";
        EXPECT_EQ(d.GetHeader()[11], kCrc >> 24);
        EXPECT_EQ(d.GetHeader()[10], (kCrc >> 16) & 0xFF);
    }
}

// An archive stream may hand out fewer bytes per read than asked while more
// follow: the header is read whole all the same, on the first attempt and on
// a retry after a wrong password.
TEST(Cipher, HeaderIsReadWholeFromAStreamOfShortReads) {
    auto written = HeaderFor("secret");
    const std::vector<uint8_t> bytes(written->Memory(), written->Memory() + 12);
    for (const int32_t chunk : {1, 5, 11}) {
        SCOPED_TRACE(chunk);
        kfxtest::TChunkedStream s(bytes, chunk);
        TAbZDecoder right("secret", &s, kCrc, false);
        EXPECT_TRUE(right.ReadEncryptionHeader());
        EXPECT_EQ(s.GetPosition(), 12);

        s.SetPosition(0);
        TAbZDecoder retried("wrong", &s, kCrc, false);
        retried.OnNeedPassword = [](TObject*, std::string& P) { P = "secret"; };
        EXPECT_TRUE(retried.ReadEncryptionHeader());
        EXPECT_EQ(s.GetPosition(), 12);
    }
}

TEST(Cipher, HeaderIsFixedByTheRandomSeed) {
    TAbZDecoder::SeedRandomBytes(42);
    auto a = HeaderFor("pw");
    TAbZDecoder::SeedRandomBytes(42);
    auto b = HeaderFor("pw");
    EXPECT_EQ(std::memcmp(a->Memory(), b->Memory(), 12), 0);
    auto c = HeaderFor("pw");
    EXPECT_NE(std::memcmp(a->Memory(), c->Memory(), 12), 0);
}

TEST(Cipher, PasswordRetriesFollowTheHandler) {
    struct Case {
        const char* Name;
        uint8_t Retries;
        bool Handler;
        std::vector<std::string> Answers;  // what the handler gives, call by call
        bool Succeeds;
        int ExpectedCalls;
    };
    const Case cases[] = {
        {"wrong, no handler", 3, false, {}, false, 0},
        {"wrong, handler keeps wrong", 3, true, {"x", "y", "z"}, false, 3},
        {"right at the first call", 3, true, {"secret"}, true, 1},
        {"no retries at all", 0, true, {}, false, 0},
    };
    for (const auto& c : cases) {
        // One check byte lets a wrong password through once in 256 headers:
        // a fixed seed keeps the header one that refuses these wrong ones.
        TAbZDecoder::SeedRandomBytes(7);
        auto s = HeaderFor("secret");
        TAbZDecoder d("wrong", s.get(), kCrc, true);
        d.SetRetries(c.Retries);
        int calls = 0;
        if (c.Handler) {
            d.OnNeedPassword = [&](TObject* Sender, std::string& P) {
                EXPECT_EQ(Sender, &d);
                P = static_cast<size_t>(calls) < c.Answers.size() ? c.Answers[calls] : "nope";
                ++calls;
            };
        }
        if (c.Succeeds) {
            EXPECT_TRUE(d.ReadEncryptionHeader()) << c.Name;
        } else {
            try {
                d.ReadEncryptionHeader();
                ADD_FAILURE() << c.Name;
            } catch (const EAbZipInvalidPassword& e) {
                EXPECT_EQ(e.GetMessage(), "Cannot extract file - invalid password") << c.Name;
            }
        }
        EXPECT_EQ(calls, c.ExpectedCalls) << c.Name;
    }
}

TEST(Cipher, DeciphersAnEntryEncryptedByInfoZip) {
    TempDir dir;
    const auto plain = kfxtest::RandomBytes(3000, 9);
    kfxtest::WriteFileBytes(dir / "f.bin", plain);
    const std::string cmd = "cd '" + dir.Path() + "' && zip -q -0 -P 'Pa55 w0rd' a.zip f.bin";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "Info-ZIP zip is not installed";
    const auto zip = kfxtest::ReadFileBytes(dir / "a.zip");
    // The local header: method at 8, CRC at 14, compressed size at 18, lengths at 26/28.
    ASSERT_EQ(Le32(zip, 0), 0x04034B50u);
    const uint32_t crc = Le32(zip, 14);
    const uint32_t csize = Le32(zip, 18);
    const size_t data = 30 + (zip[26] | zip[27] << 8) + (zip[28] | zip[29] << 8);
    ASSERT_EQ(csize, plain.size() + 12);
    ASSERT_EQ(crc, Crc32Of(plain.data(), plain.size()));

    TMemoryStream s;
    s.WriteBuffer(zip.data() + data, static_cast<int32_t>(csize));
    s.SetPosition(0);
    // Info-ZIP marks encrypted entries with a data descriptor (flag bit 3); its
    // check byte is then the high byte of the entry's DOS time, not of the CRC.
    const uint16_t flags = static_cast<uint16_t>(zip[6] | zip[7] << 8);
    const uint16_t time = static_cast<uint16_t>(zip[10] | zip[11] << 8);
    const uint32_t check = (flags & 8) != 0 ? uint32_t{time} << 16 : crc;
    TAbZDecoder d("Pa55 w0rd", &s, check, true);
    ASSERT_TRUE(d.ReadEncryptionHeader());
    std::vector<uint8_t> body(plain.size());
    s.ReadBuffer(body.data(), static_cast<int32_t>(body.size()));
    d.DecodeBuffer(body.data(), static_cast<int32_t>(body.size()));
    EXPECT_EQ(body, plain);
}
