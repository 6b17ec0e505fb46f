// The encoder's surface: what AbDeflate reports (CRC-32, sizes, text guess,
// level flags), where it reads and writes, progress and abort, the cipher
// hook, and how output and input failures come out. The bytes themselves are
// pinned in DeflateGoldenTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>

#include "DeflateTestSupport.h"
#include "compress/AbDeflate.h"
#include "errors/AbExcept.h"
#include "support/TestSupport.h"
#include "util/AbUtils.h"

using namespace kfxtest;

namespace {

const std::vector<uint8_t>& Corpus(const std::string& Name) {
    for (const auto& item : DeflateCorpus())
        if (item.Name == Name) return item.Data;
    throw std::runtime_error("no corpus item " + Name);
}

std::vector<uint8_t> Bytes(const TMemoryStream& S, int32_t From = 0) {
    return std::vector<uint8_t>(S.Memory() + From,
                                S.Memory() + const_cast<TMemoryStream&>(S).GetSize());
}

std::vector<uint8_t> Concat(std::vector<uint8_t> A, const std::vector<uint8_t>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// A memory stream holding Data, positioned at its start.
class TInput : public TMemoryStream {
public:
    explicit TInput(const std::vector<uint8_t>& Data) {
        Write(Data.data(), static_cast<int32_t>(Data.size()));
        SetPosition(0);
    }
};

// Records the size of every write it takes.
class TRecordingStream : public TMemoryStream {
public:
    int32_t Write(const void* Buffer, int32_t Count) override {
        Sizes.push_back(Count);
        return TMemoryStream::Write(Buffer, Count);
    }
    std::vector<int32_t> Sizes;
};

// Takes only half of every write and says so.
class TShortWriteStream : public TMemoryStream {
public:
    int32_t Write(const void* Buffer, int32_t Count) override {
        return TMemoryStream::Write(Buffer, Count / 2);
    }
};

// A read fails after the first one.
class TFailingReadStream : public TChunkedStream {
public:
    using TChunkedStream::TChunkedStream;
    int32_t Read(void* Buffer, int32_t Count) override {
        if (Reads() > 0) throw EReadError("read failed");
        return TChunkedStream::Read(Buffer, Count);
    }
};

}  // namespace

TEST(AbDeflate, ReportsCrcSizesAndWritesAtTheOutputPosition) {
    const auto& text = Corpus("text_150k");
    TInput in(text);
    TMemoryStream out;
    out.Write("head", 4);
    TDeflateResult r = AbDeflate(in, out, {});
    EXPECT_EQ(r.CRC, ZlibCrc(text));
    EXPECT_EQ(r.BytesRead, static_cast<int64_t>(text.size()));
    EXPECT_EQ(r.CompressedSize, out.GetSize() - 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory()), 4), "head");
    EXPECT_EQ(ZlibInflateRaw(Bytes(out, 4)), text);
}

TEST(AbDeflate, ReadsFromTheInputPositionOn) {
    const auto& text = Corpus("text_32768");
    TInput in(text);
    in.SetPosition(1000);
    TMemoryStream out;
    TDeflateResult r = AbDeflate(in, out, {});
    std::vector<uint8_t> rest(text.begin() + 1000, text.end());
    EXPECT_EQ(ZlibInflateRaw(Bytes(out)), rest);
    EXPECT_EQ(r.CRC, ZlibCrc(rest));
}

TEST(AbDeflate, EmptyInputGivesTwoBytesAndTheEmptyCrc) {
    TMemoryStream in, out;
    TDeflateResult r = AbDeflate(in, out, {});
    EXPECT_EQ(r.CompressedSize, 2);
    EXPECT_EQ(r.CRC, 0u);
    EXPECT_EQ(r.BytesRead, 0);
}

TEST(AbDeflate, GuessesTheFileTypeFromTheFirstBlocksLiterals) {
    struct {
        std::vector<uint8_t> Input;
        TAbFileType Expected;
    } cases[] = {
        {Corpus("text_65536"), TAbFileType::Ascii},
        {Corpus("random_100k"), TAbFileType::Binary},
        {Corpus("binary_120k"), TAbFileType::Binary},
        // Only the first block counts: text there, random bytes later.
        {Concat(MakeText(200000, 3), RandomBytes(50000, 4)), TAbFileType::Ascii},
    };
    for (const auto& c : cases) {
        TInput in(c.Input);
        TMemoryStream out;
        EXPECT_EQ(AbDeflate(in, out, {}).FileType, c.Expected);
    }
}

TEST(AbDeflate, LevelsAndTheirFlags) {
    struct {
        TAbZipDeflationOption Option;
        int Level;
        uint16_t Flags;
    } cases[] = {{doSuperFast, 1, 4},
                 {doFast, 3, 0},
                 {doNormal, 5, 0},
                 {doMaximum, 9, 2},
                 {doInvalid, 5, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(DeflationLevel(c.Option), c.Level);
        TInput in(Corpus("one_byte"));
        TMemoryStream out;
        TDeflateOptions options;
        options.Level = c.Level;
        EXPECT_EQ(AbDeflate(in, out, options).LevelFlags, c.Flags) << c.Level;
    }
}

TEST(AbDeflate, OffersProgressAfterReadsEndingOnKilobytesOrTheTotal) {
    // Reads of 32,768, 32,768, 32,768, then the last 1,696 bytes, then an
    // empty read that ends the input (still at the total).
    const auto& data = Corpus("text_150k");
    std::vector<uint8_t> input(data.begin(), data.begin() + 100000);
    TInput in(input);
    TMemoryStream out;
    std::vector<uint8_t> seen;
    TDeflateOptions options;
    options.Total = 100000;
    options.OnProgress = [&seen](uint8_t P, bool& Abort) {
        EXPECT_FALSE(Abort);
        seen.push_back(P);
    };
    AbDeflate(in, out, options);
    std::vector<uint8_t> expected;
    for (int32_t n : {32768, 65536, 98304, 100000, 100000})
        expected.push_back(AbPercentage(n, 100000));
    EXPECT_EQ(seen, expected);
}

TEST(AbDeflate, AbortFromProgressFailsWithUserAbort) {
    TInput in(Corpus("text_150k"));
    TMemoryStream out;
    int calls = 0;
    TDeflateOptions options;
    options.Total = 150000;
    options.OnProgress = [&calls](uint8_t, bool& Abort) { Abort = ++calls == 2; };
    EXPECT_THROW(AbDeflate(in, out, options), EAbUserAbort);
    EXPECT_EQ(calls, 2);
}

TEST(AbDeflate, CipherSeesEveryOutputByteInOrder) {
    // A position-dependent cipher: any byte enciphered twice, skipped or out
    // of order shows. Mixed input has stored blocks (written directly) and
    // coded blocks that refer back into them.
    for (const char* name : {"mixed_200k", "random_100k", "text_150k"}) {
        const auto& input = Corpus(name);
        TInput plainIn(input);
        TMemoryStream plain;
        AbDeflate(plainIn, plain, {});

        TInput cipherIn(input);
        TMemoryStream enciphered;
        uint32_t position = 0;
        TDeflateOptions options;
        options.Cipher = [&position](uint8_t* Buffer, int32_t Count) {
            for (int32_t i = 0; i < Count; ++i, ++position)
                Buffer[i] = static_cast<uint8_t>(Buffer[i] ^ (position * 131 + 17));
        };
        AbDeflate(cipherIn, enciphered, options);

        std::vector<uint8_t> expected = Bytes(plain);
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = static_cast<uint8_t>(expected[i] ^ (static_cast<uint32_t>(i) * 131 + 17));
        EXPECT_EQ(Bytes(enciphered), expected) << name;
    }
}

TEST(AbDeflate, WritesBufferedPiecesOfAtMost8193Bytes) {
    TInput in(Corpus("binary_120k"));
    TRecordingStream out;
    AbDeflate(in, out, {});
    ASSERT_GT(out.Sizes.size(), 2u);
    EXPECT_LE(*std::max_element(out.Sizes.begin(), out.Sizes.end()), 8193);
}

TEST(AbDeflate, EveryOutputFailureBecomesStreamFull) {
    // Failing at every stage: the first piece, inside a coded block, during a
    // stored block's direct write, and at the very end.
    for (const char* name : {"text_150k", "random_100k"}) {
        TInput whole(Corpus(name));
        TMemoryStream full;
        const int64_t size = AbDeflate(whole, full, {}).CompressedSize;
        for (int64_t limit :
             {int64_t{0}, int64_t{1}, int64_t{8192}, int64_t{8193}, size / 2, size - 1}) {
            TInput in(Corpus(name));
            TFailingStream out(limit);
            EXPECT_THROW(AbDeflate(in, out, {}), EAbZipStreamFull) << name << " " << limit;
        }
    }
    TInput in(Corpus("text_32768"));
    TShortWriteStream shortOut;
    EXPECT_THROW(AbDeflate(in, shortOut, {}), EAbZipStreamFull);
}

TEST(AbDeflate, InputFailuresTravelUnchanged) {
    TFailingReadStream in(Corpus("text_150k"), 1000);
    TMemoryStream out;
    EXPECT_THROW(AbDeflate(in, out, {}), EReadError);
}

TEST(AbDeflate, DeflateStreamDeflatesTheRestAtLevel5) {
    const auto& text = Corpus("text_65537");
    TInput in(text);
    TMemoryStream viaStream;
    in.SetPosition(0);
    DeflateStream(in, viaStream);
    TInput in5(text);
    TMemoryStream level5;
    TDeflateOptions options;
    options.Level = 5;
    AbDeflate(in5, level5, options);
    EXPECT_EQ(Bytes(viaStream), Bytes(level5));
}
