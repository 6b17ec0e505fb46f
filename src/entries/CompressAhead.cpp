#include "entries/CompressAhead.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "errors/AbExcept.h"
#include "platform/SysUtils.h"

namespace {

// How often a wait for a worker passes its progress on (and hears an abort).
constexpr auto kProgressEvery = std::chrono::milliseconds(40);
// Memory in flight stays bounded however many cores the machine has.
constexpr int64_t kBytesCap = 32 << 20;
// How far past the archive's next planned file a name is looked for: files
// the archive leaves out are passed over, but a name that is not planned must
// not cost a walk through the whole plan.
constexpr size_t kLookAhead = 256;

// A name that ExpandFileName turns into the directory's name, "/" and itself:
// relative, with no empty, "." or ".." part.
bool IsPlain(const std::string& Name) {
    if (Name.empty() || Name[0] == '/') return false;
    size_t start = 0;
    for (;;) {
        const size_t end = std::min(Name.find('/', start), Name.size());
        const size_t length = end - start;
        if (length == 0) return false;
        if (Name[start] == '.' && (length == 1 || (length == 2 && Name[start + 1] == '.')))
            return false;
        if (end == Name.size()) return true;
        start = end + 1;
    }
}

}  // namespace

int CompressAheadWorkers() { return kfx::pool::ThreadBudget(); }

enum class TSlotState {
    Queued,   // its task waits in the pool
    Working,  // a worker compresses it
    Parked,   // set aside until its bytes fit the limit; no task
    Ready,    // compressed, in memory
    InPlace,  // to be compressed when its turn comes (too large, or failed ahead)
};

struct TAbCompressAhead::TSlot {
    TSlotState State = TSlotState::Queued;
    int64_t Bytes = 0;  // source bytes counted against the limit
    int64_t Need = 0;   // a parked file's size
    TMemoryStream Data;
    TAbZipOutcome Outcome;
    std::atomic<uint8_t> Progress{0};
    std::atomic<bool> Cancel{false};
    bool Dropped = false;  // passed over, or given up by an abort, while it ran
};

TAbCompressAhead::TAbCompressAhead(TAbZipSettings Settings, std::vector<std::string> FileNames,
                                   int Workers)
    : FSettings(std::move(Settings)), FNames(std::move(FileNames)) {
    Workers = std::max(1, Workers);
    FWorkers = static_cast<size_t>(Workers);
    // Small entries only, each on one thread: the workers are the parallelism.
    FSettings.DeflateThreads = 1;
    FBytesLimit = std::min(kBytesCap, kBytesPerWorker * Workers);
    FEntriesLimit = static_cast<size_t>(kEntriesPerWorker) * static_cast<size_t>(Workers);
    FFull.resize(FNames.size());
    {
        // Named as the archive names its items: expanded in its base
        // directory (one change of directory for the whole plan).
        TCurrentDirGuard cwd(FSettings.BaseDirectory);
        FPrefix = IncludeTrailingPathDelimiter(GetCurrentDir());
        for (size_t i = 0; i < FNames.size(); ++i) {
            if (IsPlain(FNames[i])) continue;
            FNames[i] = ExpandFileName(FNames[i]);
            FFull[i] = true;
        }
    }
    // The traditional cipher's header bytes; an AES entry's salt is drawn
    // by whichever thread compresses it (it is random by design).
    if (!FSettings.Password.empty() && FSettings.Cipher == TAbZipCipher::Traditional) {
        FRandom.reserve(FNames.size());
        for (size_t i = 0; i < FNames.size(); ++i)
            FRandom.push_back(TAbZDecoder::DrawHeaderRandom());
    }
    std::lock_guard<std::mutex> lock(FLock);
    Pump();
}

// The task group, destroyed first, then drops the queued files and waits for
// the running ones.
TAbCompressAhead::~TAbCompressAhead() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopping = true;
        for (auto& [index, slot] : FActive) slot->Cancel = true;
    }
    FChanged.notify_all();
}

bool TAbCompressAhead::Names(size_t Index, const std::string& DiskName) const {
    const std::string& name = FNames[Index];
    if (FFull[Index]) return DiskName == name;
    return DiskName.size() == FPrefix.size() + name.size() &&
           DiskName.compare(0, FPrefix.size(), FPrefix) == 0 &&
           DiskName.compare(FPrefix.size(), name.size(), name) == 0;
}

std::string TAbCompressAhead::Path(size_t Index) const {
    return FFull[Index] ? FNames[Index] : FPrefix + FNames[Index];
}

const TAbHeaderRandom* TAbCompressAhead::RandomOf(size_t Index) const {
    return FRandom.empty() ? nullptr : &FRandom[Index];
}

// With the lock held: queues what may go now, parked files first (they come
// first in the archive), then the next files of the plan.
void TAbCompressAhead::Pump() {
    if (FStopping) return;
    for (auto it = FParked.begin(); it != FParked.end() && FInFlight < FWorkers;) {
        const size_t index = *it;
        TSlot& slot = *FActive.at(index);
        if (FBytesAhead + slot.Need > FBytesLimit) {
            ++it;
            continue;
        }
        it = FParked.erase(it);
        slot.State = TSlotState::Queued;
        Submit(index);
    }
    while (FInFlight < FWorkers && FNext < FNames.size() && FNext < FTaken + FEntriesLimit) {
        const size_t index = FNext++;
        if (index < FTaken) continue;  // passed over, or taken before it was queued
        FActive.emplace(index, std::make_unique<TSlot>());
        Submit(index);
    }
}

// With the lock held.
void TAbCompressAhead::Submit(size_t Index) {
    ++FInFlight;
    FTasks.Post([this, Index] { Compress(Index); });
}

// A task of the pool: compresses the file of Index into its slot, or sets
// it aside, without ever waiting for the archive.
void TAbCompressAhead::Compress(size_t Index) {
    std::unique_lock<std::mutex> lock(FLock);
    TSlot& slot = *FActive.at(Index);
    bool ok = false;
    bool parked = false;
    if (!FStopping && !slot.Dropped) {
        slot.State = TSlotState::Working;
        const std::string path = Path(Index);
        lock.unlock();
        try {
            // Opened as every source is: without a lock, without waiting, a
            // regular file only.
            TAbOpenSource source;
            OpenEntrySource(FSettings, path, source);
            const int64_t size = source.Info.Size;
            lock.lock();
            // The archive's next file always may go (the archive waits for
            // it); others wait for room, set aside.
            const bool inPlace = FStopping || slot.Dropped || size >= kInPlaceFrom;
            parked = !inPlace && Index + 1 != FTaken && FBytesAhead + size > FBytesLimit;
            if (!inPlace && !parked) {
                slot.Bytes = size;
                FBytesAhead += size;
                lock.unlock();
                const auto progress = [&slot](uint8_t Progress, bool& Abort) {
                    slot.Progress = Progress;
                    Abort = slot.Cancel.load();
                };
                slot.Outcome =
                    AbZipSource(FSettings, source, slot.Data, progress, RandomOf(Index), path);
                ok = true;
            } else if (parked) {
                slot.Need = size;
            }
        } catch (...) {
            // Done again when its turn comes, which gives the failure (or not)
            // exactly as compressing it then would.
        }
        if (!lock.owns_lock()) lock.lock();
    }
    --FInFlight;
    if (slot.Dropped || FStopping) {
        Release(Index);
    } else if (parked) {
        slot.State = TSlotState::Parked;
        FParked.insert(Index);
    } else {
        slot.State = ok ? TSlotState::Ready : TSlotState::InPlace;
        if (!ok) GiveBack(slot);
    }
    Pump();
    FChanged.notify_all();
}

// With the lock held: the slot's room and memory go back.
void TAbCompressAhead::GiveBack(TSlot& Slot) {
    FBytesAhead -= Slot.Bytes;
    Slot.Bytes = 0;
    Slot.Data.Clear();
}

// With the lock held: the slot of Index goes, and its room with it.
void TAbCompressAhead::Release(size_t Index) {
    const auto found = FActive.find(Index);
    if (found == FActive.end()) return;
    GiveBack(*found->second);
    FActive.erase(found);
    FParked.erase(Index);
}

// With the lock held.
void TAbCompressAhead::Drop(size_t Index) {
    const auto found = FActive.find(Index);
    if (found == FActive.end()) return;
    TSlot& slot = *found->second;
    if (slot.State == TSlotState::Working || slot.State == TSlotState::Queued) {
        slot.Cancel = true;
        slot.Dropped = true;  // its task lets it go
        return;
    }
    Release(Index);
}

bool TAbCompressAhead::Take(const TAbZipSettings& Settings, const std::string& DiskName,
                            TAbZipItem& Item, TStream& Out, const TAbProgressEvent& OnProgress) {
    TAbZipSettings planned = FSettings;
    planned.DeflateThreads = Settings.DeflateThreads;
    if (!(Settings == planned)) return false;
    std::unique_lock<std::mutex> lock(FLock);
    const size_t end = std::min(FNames.size(), FTaken + FEntriesLimit + kLookAhead);
    size_t index = FTaken;
    while (index < end && !Names(index, DiskName)) ++index;
    if (index == end) return false;
    for (size_t i = FTaken; i < index; ++i) Drop(i);
    FTaken = index + 1;

    const auto found = FActive.find(index);
    TSlot* slot = found == FActive.end() ? nullptr : found->second.get();
    if (slot != nullptr && slot->State == TSlotState::Queued) {
        // Not begun: its task lets the slot go, and the file is compressed now.
        Drop(index);
        slot = nullptr;
    }
    Pump();
    FChanged.notify_all();
    TProgressFilter filter;
    while (slot != nullptr && slot->State == TSlotState::Working) {
        FChanged.wait_for(lock, kProgressEvery);
        lock.unlock();
        bool abort = false;
        filter.Pass(OnProgress, slot->Progress.load(), abort);
        lock.lock();
        if (abort) {
            Drop(index);
            throw EAbUserAbort();
        }
    }
    if (slot == nullptr || slot->State != TSlotState::Ready) {
        // Not begun, set aside, too large, or failed ahead: compressed now, as
        // without a plan.
        if (slot != nullptr) Release(index);
        Pump();
        lock.unlock();
        const TAbZipOutcome outcome =
            AbZipFile(Settings, DiskName, Out, OnProgress, RandomOf(index), Item.GetFileName());
        ApplyZipOutcome(outcome, Item);
        return true;
    }
    ++FTakenAhead;
    lock.unlock();
    const auto release = [&] {
        std::lock_guard<std::mutex> guard(FLock);
        Release(index);
        Pump();
        FChanged.notify_all();
    };
    try {
        AbWriteEntryOutput([&] {
            Out.WriteBuffer(slot->Data.Memory(), static_cast<int32_t>(slot->Data.GetSize()));
        });
        ApplyZipOutcome(slot->Outcome, Item);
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

size_t TAbCompressAhead::ReadyAhead() const {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<size_t>(std::count_if(FActive.begin(), FActive.end(), [](const auto& A) {
        return A.second->State == TSlotState::Ready;
    }));
}

size_t TAbCompressAhead::TakenAhead() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FTakenAhead;
}
