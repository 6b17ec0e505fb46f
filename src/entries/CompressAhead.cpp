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

int CompressAheadWorkers() {
    const int set = gWorkers.load();
    if (set > 0) return set;
    return ProcessorCount();
}

void SetCompressAheadWorkers(int Workers) { gWorkers.store(std::max(0, Workers)); }

enum class TSlotState {
    Working,  // a worker compresses it
    Ready,    // compressed, in memory
    InPlace,  // to be compressed when its turn comes (too large, or failed ahead)
};

struct TAbCompressAhead::TSlot {
    TSlotState State = TSlotState::Working;
    int64_t Bytes = 0;  // source bytes counted against the limit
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
    if (!FSettings.Password.empty()) {
        FRandom.reserve(FNames.size());
        for (size_t i = 0; i < FNames.size(); ++i)
            FRandom.push_back(TAbZDecoder::DrawHeaderRandom());
    }
    FWorkers.reserve(static_cast<size_t>(Workers));
    for (int i = 0; i < Workers; ++i) FWorkers.push_back(BeginThread([this] { Work(); }));
}

TAbCompressAhead::~TAbCompressAhead() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopping = true;
        for (auto& [index, slot] : FActive) slot->Cancel = true;
    }
    FChanged.notify_all();
    for (std::thread& worker : FWorkers) worker.join();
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

void TAbCompressAhead::Work() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FChanged.wait(lock, [this] {
            return FStopping || (FNext < FNames.size() && FNext < FTaken + FEntriesLimit);
        });
        if (FStopping) return;
        const size_t index = FNext++;
        if (index < FTaken) continue;  // passed over, or taken before any worker came to it
        auto slot = std::make_unique<TSlot>();
        TSlot& taken = *slot;
        FActive.emplace(index, std::move(slot));
        Compress(index, taken, lock);
    }
}

// Called and left with the lock held.
void TAbCompressAhead::Compress(size_t Index, TSlot& Slot, std::unique_lock<std::mutex>& Lock) {
    const std::string path = Path(Index);
    Lock.unlock();
    bool ok = false;
    bool inPlace = false;
    try {
        // Opened as every source is: without a lock, without waiting, a
        // regular file only.
        TFileStream file(path, fmOpenSource);
        const TAbSourceInfo info = SourceInfo(file, path);
        const int64_t size = info.Size;
        Lock.lock();
        // The archive's next file always may go, so that the job never
        // stalls; others wait for room.
        FChanged.wait(Lock, [&] {
            return FStopping || Slot.Dropped || size >= kInPlaceFrom || Index + 1 == FTaken ||
                   FBytesAhead + size <= FBytesLimit;
        });
        inPlace = FStopping || Slot.Dropped || size >= kInPlaceFrom;
        if (!inPlace) {
            Slot.Bytes = size;
            FBytesAhead += size;
            Lock.unlock();
            const auto progress = [&Slot](uint8_t Progress, bool& Abort) {
                Slot.Progress = Progress;
                Abort = Slot.Cancel.load();
            };
            Slot.Outcome =
                AbZipOpenFile(FSettings, file, info, Slot.Data, progress, RandomOf(Index), path);
            ok = true;
        }
    } catch (...) {
        // Done again when its turn comes, which gives the failure (or not)
        // exactly as compressing it then would.
    }
    if (!Lock.owns_lock()) Lock.lock();
    if (Slot.Dropped) {
        Release(Index);
    } else {
        Slot.State = ok ? TSlotState::Ready : TSlotState::InPlace;
        if (!ok) GiveBack(Slot);
    }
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
}

// With the lock held.
void TAbCompressAhead::Drop(size_t Index) {
    const auto found = FActive.find(Index);
    if (found == FActive.end()) return;
    TSlot& slot = *found->second;
    if (slot.State == TSlotState::Working) {
        slot.Cancel = true;
        slot.Dropped = true;  // its worker lets it go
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
    FChanged.notify_all();

    const auto found = FActive.find(index);
    TSlot* slot = found == FActive.end() ? nullptr : found->second.get();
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
        // Not begun, too large, or failed ahead: compressed now, as without a plan.
        Release(index);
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
