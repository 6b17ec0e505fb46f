// A large entry's output checksummed and written beside its decoding: at any
// thread budget the same bytes reach the stream and the same failure ends the
// entry as when each piece is written at once, also when a write fails and
// the data are damaged further on, and a stop from the progress stays a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "compress/AbDeflate.h"
#include "entries/AbUnZPrc.h"
#include "entries/OutputStage.h"
#include "errors/AbExcept.h"
#include "platform/Exceptions.h"
#include "streams/AbBitBkt.h"
#include "support/TestSupport.h"
#include "util/AbUtils.h"
#include "util/WorkerPool.h"

namespace {

constexpr size_t kSize = 5 << 20;

// Text that deflates to about a third, so that the decoder has work to do.
std::vector<uint8_t> Sample(size_t Size = kSize) {
    std::vector<uint8_t> data(Size);
    uint32_t x = 12345;
    for (size_t i = 0; i < data.size(); ++i) {
        x = x * 1103515245 + 12345;
        data[i] = static_cast<uint8_t>('a' + (x >> 16) % 13);
    }
    return data;
}

std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& Data) {
    TMemoryStream in, out;
    in.WriteBuffer(Data.data(), static_cast<int32_t>(Data.size()));
    in.SetPosition(0);
    DeflateStream(in, out);
    return {out.Memory(), out.Memory() + out.GetSize()};
}

// Records the largest write it takes.
struct TRecordingStream : TMemoryStream {
    int32_t Write(const void* Buffer, int32_t Count) override {
        Largest = std::max(Largest, Count);
        return TMemoryStream::Write(Buffer, Count);
    }
    int32_t Largest = 0;
};

struct TEntry {
    const char* Name;
    uint8_t Method;
    std::vector<uint8_t> Stored;
    int64_t Declared;
    bool Fails;
    // The output stream: a memory stream unless a disk that fills, or a bit
    // bucket as the test command gives.
    int64_t DiskLimit = -1;
    bool Bucket = false;
};

struct TOutcome {
    std::string Failure;  // the exception's type and message, or ""
    uint32_t Crc = 0;
    int64_t BytesUsed = 0;
    std::vector<uint8_t> Output;
    int32_t LargestWrite = 0;
};

// Stops the entry once the progress reaches StopAt.
class TStopping : public TAbUnzipHelper {
public:
    using TAbUnzipHelper::TAbUnzipHelper;
    void DoProgress(uint8_t Progress, bool& Abort) override {
        if (Progress >= StopAt) Abort = true;
    }
    int StopAt = 101;
};

// The budget for the scope of a test, the old one back after.
class TBudget {
public:
    explicit TBudget(int Threads) : FOld(kfx::pool::ThreadBudget()) {
        kfx::pool::SetThreadBudget(Threads);
    }
    ~TBudget() { kfx::pool::SetThreadBudget(FOld); }

private:
    int FOld;
};

struct TMode {
    const char* Name;
    bool Overlapped;
    int Threads;
};

const TMode kModes[] = {{"in turn", false, 2},
                        {"overlapped, 1 thread", true, 1},
                        {"overlapped, 2 threads", true, 2},
                        {"overlapped, 8 threads", true, 8}};

TOutcome Decode(const TEntry& Entry, const TMode& Mode, int StopAt = 101) {
    const TBudget budget(Mode.Threads);
    TMemoryStream in;
    in.WriteBuffer(Entry.Stored.data(), static_cast<int32_t>(Entry.Stored.size()));
    in.SetPosition(0);
    std::unique_ptr<TStream> out;
    if (Entry.Bucket) {
        out = std::make_unique<TAbBitBucketStream>(0);
    } else if (Entry.DiskLimit >= 0) {
        out = std::make_unique<kfxtest::TFailingStream>(Entry.DiskLimit);
    } else {
        out = std::make_unique<TRecordingStream>();
    }
    TStopping helper(in, *out, nullptr);
    helper.StopAt = StopAt;
    helper.UncompressedSize = Entry.Declared;
    helper.CompressionMethod = Entry.Method;
    helper.OverlapFrom = Mode.Overlapped ? 4 << 20 : std::numeric_limits<int64_t>::max();
    if (!Entry.Bucket) helper.MaxWrite = static_cast<int32_t>(TOutputStage::kBufferSize);
    TOutcome outcome;
    try {
        outcome.Crc = helper.Execute();
        outcome.BytesUsed = helper.GetBytesUsed();
    } catch (const std::exception& e) {
        outcome.Failure = std::string(typeid(e).name()) + ": " + e.what();
    }
    if (auto* memory = dynamic_cast<TMemoryStream*>(out.get())) {
        outcome.Output.assign(memory->Memory(), memory->Memory() + memory->GetSize());
    }
    if (auto* recording = dynamic_cast<TRecordingStream*>(out.get())) {
        outcome.LargestWrite = recording->Largest;
    }
    return outcome;
}

}  // namespace

TEST(OverlappedOutput, GivesWhatWritingAtOnceGivesAtAnyBudget) {
    const std::vector<uint8_t> data = Sample();
    const std::vector<uint8_t> deflated = RawDeflate(data);
    std::vector<uint8_t> truncated(deflated.begin(), deflated.begin() + deflated.size() * 3 / 5);
    std::vector<uint8_t> early(deflated.begin(), deflated.begin() + deflated.size() / 5);
    std::vector<uint8_t> flipped = data;
    flipped[kSize / 2] ^= 0x20;
    const auto size = static_cast<int64_t>(kSize);
    const std::vector<TEntry> entries = {
        {"sound", 8, deflated, size, false},
        {"stored, a byte changed (the CRC tells)", 0, flipped, size, false},
        {"data cut short", 8, truncated, size, true},
        {"more data than declared", 8, deflated, size - 1000, true},
        {"less data than declared", 8, deflated, size + 1000, true},
        {"a disk that fills", 8, deflated, size, true, 3 << 20},
        {"a disk that fills before damaged data", 8, truncated, size, true, 1 << 20},
        {"damaged data before the disk fills", 8, early, size, true, 9 << 19},
        {"a bit bucket's ring", 8, deflated, size, false, -1, true},
    };
    for (const TEntry& entry : entries) {
        SCOPED_TRACE(entry.Name);
        const TOutcome reference = Decode(entry, kModes[0]);
        for (const TMode& mode : kModes) {
            SCOPED_TRACE(mode.Name);
            const TOutcome outcome = Decode(entry, mode);
            EXPECT_EQ(outcome.Failure, reference.Failure);
            EXPECT_EQ(outcome.Crc, reference.Crc);
            EXPECT_EQ(outcome.BytesUsed, reference.BytesUsed);
            EXPECT_TRUE(outcome.Output == reference.Output)
                << outcome.Output.size() << " bytes against " << reference.Output.size();
            // The overlapped output goes in large writes, where the stream takes them.
            if (mode.Overlapped && entry.DiskLimit < 0 && !entry.Bucket) {
                EXPECT_GT(outcome.LargestWrite, 32768);
            }
        }
        EXPECT_EQ(reference.Failure.empty(), !entry.Fails) << reference.Failure;
    }
    // The sound entry comes back whole, and the changed byte is seen.
    EXPECT_TRUE(Decode(entries[0], kModes[2]).Output == data);
    uint32_t crc = 0xFFFFFFFF;
    AbUpdateCRC(crc, data.data(), static_cast<uint32_t>(data.size()));
    EXPECT_EQ(Decode(entries[0], kModes[2]).Crc, ~crc);
    EXPECT_NE(Decode(entries[1], kModes[2]).Crc, ~crc);
}

TEST(OverlappedOutput, AStopFromTheProgressStopsTheEntry) {
    const std::vector<uint8_t> data = Sample();
    const TEntry entry{"sound", 8, RawDeflate(data), static_cast<int64_t>(kSize), false};
    for (const TMode& mode : kModes) {
        SCOPED_TRACE(mode.Name);
        const TOutcome outcome = Decode(entry, mode, 30);
        EXPECT_NE(outcome.Failure.find("EAbUserAbort"), std::string::npos) << outcome.Failure;
        // Not decoded to the end: what was written is a part of the data.
        EXPECT_LT(outcome.Output.size(), kSize / 2);
        EXPECT_TRUE(std::equal(outcome.Output.begin(), outcome.Output.end(), data.begin()));
    }
}

namespace {

// The stage on its own, with small buffers: cheap enough for the thread
// sanitizer, and many hand-offs, so that the writer falls behind and the
// calling thread writes too.
constexpr size_t kStageBuffer = 4096;

struct TStageMode {
    const char* Name;
    bool Threaded;
    int Threads;
};

const TStageMode kStageModes[] = {
    {"calling thread", false, 1}, {"task, 2 threads", true, 2}, {"task, 8 threads", true, 8}};

// Hands its writes on in small pieces, letting other threads run between.
struct TYieldingStream : kfxtest::TFailingStream {
    using TFailingStream::TFailingStream;
    int32_t Write(const void* Buffer, int32_t Count) override {
        std::this_thread::yield();
        Largest = std::max(Largest, Count);
        return TFailingStream::Write(Buffer, Count);
    }
    int32_t Largest = 0;
};

std::vector<uint8_t> Given(TMemoryStream& Stream) {
    return {Stream.Memory(), Stream.Memory() + Stream.GetSize()};
}

// Gives Data to Stage in pieces of uneven sizes.
void PutAll(TOutputStage& Stage, const std::vector<uint8_t>& Data) {
    static const size_t kPieces[] = {1, 7, 4096, 33000, 500, 4095, 12289};
    size_t done = 0;
    for (size_t i = 0; done < Data.size(); ++i) {
        const size_t n = std::min(kPieces[i % std::size(kPieces)], Data.size() - done);
        Stage.Put(Data.data() + done, n);
        done += n;
    }
}

// Runs Body on a fresh stage over a disk that fills after Limit bytes, with
// writes of at most MaxWrite, in each mode.
template <typename TBody>
void InEachMode(int64_t Limit, int32_t MaxWrite, TBody Body) {
    for (const TStageMode& mode : kStageModes) {
        SCOPED_TRACE(mode.Name);
        const TBudget budget(mode.Threads);
        TYieldingStream out(Limit);
        auto stage = std::make_unique<TOutputStage>(out, MaxWrite, mode.Threaded, kStageBuffer);
        Body(stage, out);
    }
}

}  // namespace

TEST(OutputStage, WritesAllItIsGivenInOrderWithItsCrc) {
    const std::vector<uint8_t> data = Sample(300000);
    uint32_t crc = 0xFFFFFFFF;
    AbUpdateCRC(crc, data.data(), static_cast<uint32_t>(data.size()));
    InEachMode(std::numeric_limits<int64_t>::max(), 1000, [&](auto& Stage, TYieldingStream& Out) {
        PutAll(*Stage, data);
        Stage->Finish();
        EXPECT_TRUE(Given(Out) == data);
        EXPECT_EQ(Stage->Crc(), crc);
        EXPECT_LE(Out.Largest, 1000);
    });
}

TEST(OutputStage, TheFirstWriteThatFailsIsTheFailure) {
    const std::vector<uint8_t> data = Sample(100000);
    for (const int64_t limit : {0, 1, 4095, 4096, 50001, 99999}) {
        SCOPED_TRACE(limit);
        InEachMode(limit, 3000, [&](auto& Stage, TYieldingStream& Out) {
            // Met while the data are given or at the end, but met.
            EXPECT_THROW(
                {
                    PutAll(*Stage, data);
                    Stage->Finish();
                },
                EInOutError);
            EXPECT_TRUE(Given(Out) == std::vector<uint8_t>(data.begin(), data.begin() + limit));
            // And once more to whoever asks again.
            EXPECT_THROW(Stage->Finish(), EInOutError);
        });
    }
}

TEST(OutputStage, AnAbandonedStageStopsAfterAPartOfWhatItWasGiven) {
    const std::vector<uint8_t> data = Sample(100000);
    InEachMode(std::numeric_limits<int64_t>::max(), 3000, [&](auto& Stage, TYieldingStream& Out) {
        PutAll(*Stage, data);
        Stage.reset();
        const std::vector<uint8_t> given = Given(Out);
        EXPECT_LT(given.size(), data.size());
        EXPECT_TRUE(std::equal(given.begin(), given.end(), data.begin()));
    });
}
