#include "entries/CompressAhead.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "errors/AbExcept.h"
#include "platform/Process.h"
#include "platform/SysUtils.h"

namespace {

std::atomic<int> gWorkers{0};  // 0: the machine's cores

// How often a wait for a worker passes its progress on (and hears an abort).
constexpr auto kProgressEvery = std::chrono::milliseconds(40);
// Memory in flight stays bounded however many cores the machine has.
constexpr int64_t kBytesCap = 32 << 20;

}  // namespace

int CompressAheadWorkers() {
    const int set = gWorkers.load();
    if (set > 0) return set;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void SetCompressAheadWorkers(int Workers) { gWorkers.store(std::max(0, Workers)); }

enum class TSlotState {
    Waiting,  // no one has begun it
    Working,  // a worker compresses it
    Ready,    // compressed, in memory
    InPlace,  // to be compressed when its turn comes (too large, failed ahead, or not begun)
    Done,     // taken or passed over
};

struct TAbCompressAhead::TSlot {
    TSlotState State = TSlotState::Waiting;
    int64_t Bytes = 0;  // source bytes counted against the limit
    TMemoryStream Data;
    TAbZipOutcome Outcome;
    std::atomic<uint8_t> Progress{0};
    std::atomic<bool> Cancel{false};
    bool Dropped = false;  // passed over, or given up by an abort, while it ran
    bool HasRandom = false;
    TAbHeaderRandom Random{};
};

TAbCompressAhead::TAbCompressAhead(TAbZipSettings Settings, std::vector<std::string> DiskNames,
                                   int Workers)
    : FSettings(std::move(Settings)), FNames(std::move(DiskNames)) {
    Workers = std::max(1, Workers);
    // Small entries only, each on one thread: the workers are the parallelism.
    FSettings.DeflateThreads = 1;
    FBytesLimit = std::min(kBytesCap, kBytesPerWorker * Workers);
    FEntriesLimit = static_cast<size_t>(kEntriesPerWorker) * static_cast<size_t>(Workers);
    FSlots.reserve(FNames.size());
    for (size_t i = 0; i < FNames.size(); ++i) {
        auto slot = std::make_unique<TSlot>();
        if (!FSettings.Password.empty()) {
            slot->HasRandom = true;
            slot->Random = TAbZDecoder::DrawHeaderRandom();
        }
        FSlots.push_back(std::move(slot));
        FIndex.emplace(FNames[i], i);
    }
    FWorkers.reserve(static_cast<size_t>(Workers));
    for (int i = 0; i < Workers; ++i) FWorkers.push_back(BeginThread([this] { Work(); }));
}

TAbCompressAhead::~TAbCompressAhead() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopping = true;
        for (auto& slot : FSlots) slot->Cancel = true;
    }
    FChanged.notify_all();
    for (std::thread& worker : FWorkers) worker.join();
}

void TAbCompressAhead::Work() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] {
            return FStopping || (FNext < FSlots.size() && FNext < FTaken + FEntriesLimit);
        });
        if (FStopping) return;
        const size_t index = FNext++;
        if (FSlots[index]->State == TSlotState::Waiting) Compress(index, lock);
    }
}

// Called and left with the lock held.
void TAbCompressAhead::Compress(size_t Index, std::unique_lock<std::mutex>& Lock) {
    TSlot& slot = *FSlots[Index];
    slot.State = TSlotState::Working;
    const std::string& name = FNames[Index];
    Lock.unlock();
    bool ok = false;
    try {
        TFileStream file(SourcePath(FSettings, name), fmOpenRead | fmShareDenyNone);
        const int64_t size = file.GetSize();
        Lock.lock();
        // The archive's next file always may go, so that a large one cannot
        // stall the job; others wait for room.
        FChanged.wait(Lock, [&] {
            return FStopping || size >= kInPlaceFrom || Index == FTaken ||
                   FBytesAhead + size <= FBytesLimit;
        });
        if (FStopping || size >= kInPlaceFrom) {
            slot.State = TSlotState::InPlace;
            FChanged.notify_all();
            return;
        }
        slot.Bytes = size;
        FBytesAhead += size;
        Lock.unlock();
        const auto progress = [&slot](uint8_t Progress, bool& Abort) {
            slot.Progress = Progress;
            Abort = slot.Cancel.load();
        };
        slot.Outcome = AbZipOpenFile(FSettings, file, name, slot.Data, progress,
                                     slot.HasRandom ? &slot.Random : nullptr, name);
        ok = true;
    } catch (...) {
        // Done again when its turn comes, which gives the failure (or not)
        // exactly as compressing it then would.
    }
    if (!Lock.owns_lock()) Lock.lock();
    if (slot.Dropped) {
        FBytesAhead -= slot.Bytes;
        slot.Bytes = 0;
        slot.Data.Clear();
        slot.State = TSlotState::Done;
    } else if (ok) {
        slot.State = TSlotState::Ready;
    } else {
        slot.State = TSlotState::InPlace;
        FBytesAhead -= slot.Bytes;
        slot.Bytes = 0;
        slot.Data.Clear();
    }
    FChanged.notify_all();
}

// With the lock held.
void TAbCompressAhead::Drop(size_t Index) {
    TSlot& slot = *FSlots[Index];
    slot.Cancel = true;
    if (slot.State == TSlotState::Working) {
        slot.Dropped = true;  // its worker gives the room back
        return;
    }
    FBytesAhead -= slot.Bytes;
    slot.Bytes = 0;
    slot.Data.Clear();
    slot.State = TSlotState::Done;
}

bool TAbCompressAhead::Take(const TAbZipSettings& Settings, const std::string& DiskName,
                            TAbZipItem& Item, TStream& Out, const TAbProgressEvent& OnProgress) {
    TAbZipSettings planned = FSettings;
    planned.DeflateThreads = Settings.DeflateThreads;
    if (!(Settings == planned)) return false;
    std::unique_lock<std::mutex> lock(FLock);
    const auto found = FIndex.find(DiskName);
    if (found == FIndex.end() || found->second < FTaken) return false;
    const size_t index = found->second;
    for (size_t i = FTaken; i < index; ++i) Drop(i);
    FTaken = index + 1;
    FChanged.notify_all();
    TSlot& slot = *FSlots[index];
    // Not begun yet: this thread does it rather than wait.
    if (slot.State == TSlotState::Waiting) slot.State = TSlotState::InPlace;
    TProgressFilter filter;
    while (slot.State == TSlotState::Working) {
        FChanged.wait_for(lock, kProgressEvery);
        lock.unlock();
        bool abort = false;
        filter.Pass(OnProgress, slot.Progress.load(), abort);
        lock.lock();
        if (abort) {
            Drop(index);
            throw EAbUserAbort();
        }
    }
    const TSlotState state = slot.State;
    slot.State = TSlotState::Done;
    lock.unlock();
    if (state != TSlotState::Ready) {
        const TAbZipOutcome outcome =
            AbZipFile(Settings, DiskName, Out, OnProgress, slot.HasRandom ? &slot.Random : nullptr,
                      Item.GetFileName());
        ApplyZipOutcome(outcome, Item);
        return true;
    }
    const auto release = [&] {
        std::lock_guard<std::mutex> guard(FLock);
        FBytesAhead -= slot.Bytes;
        slot.Bytes = 0;
        slot.Data.Clear();
        FChanged.notify_all();
    };
    try {
        Out.WriteBuffer(slot.Data.Memory(), static_cast<int32_t>(slot.Data.GetSize()));
        ApplyZipOutcome(slot.Outcome, Item);
        bool abort = false;
        filter.Pass(OnProgress, 100, abort);
        if (abort) throw EAbUserAbort();
    } catch (...) {
        release();
        throw;
    }
    release();
    return true;
}
