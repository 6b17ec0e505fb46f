#include "entries/ExtractAhead.h"

#include <algorithm>
#include <optional>

#include "platform/Classes.h"
#include "platform/ScratchFile.h"
#include "zip/AbZipArchive.h"

namespace {

// Memory in flight stays bounded however many cores the machine has.
constexpr int64_t kBytesCap = 32 << 20;
// How far past the caller's next planned entry an item is looked for: entries
// the caller leaves out (refused, or without data) are passed over, but an
// item that is not planned must not cost a walk through the whole plan.
constexpr size_t kLookAhead = 256;
// Tasks queued or running for each worker: a worker that ends one finds the
// next waiting rather than sleeping until the caller queues it, which for
// small entries would cost a wake-up of a thread per entry.
constexpr size_t kQueuedPerWorker = 4;
// Entries planned at a time.
constexpr size_t kPlanStep = 64;

}  // namespace

struct TAbExtractAhead::TEntry {
    const TAbZipItem* Item;  // identity only: never read once the plan is made
    bool Decodable;
    TAbEntryLayout Layout;
    std::optional<TAheadTarget> Target;  // where its file may be written ahead
};

enum class TAheadState {
    Queued,   // its task waits in the pool
    Working,  // a worker decodes it
    Done,     // decoded, soundly or not
};

struct TAbExtractAhead::TSlot {
    TAheadState State = TAheadState::Queued;
    int64_t Bytes = 0;  // counted against the limit
    bool Sound = false;
    bool Dropped = false;  // passed over while it was queued or ran
    // Made by the thread that decodes the entry, outside the lock.
    std::unique_ptr<TAbDecodedEntry> Decoded;
};

TAbExtractAhead::TAbExtractAhead(TAbZipArchive& Archive,
                                 const std::vector<const TAbZipItem*>& Items, int Workers,
                                 bool WriteFiles)
    : FWriteFiles(WriteFiles), FWriteFilesAsked(WriteFiles) {
    FWorkers = static_cast<size_t>(std::max(0, Workers));
    FBytesLimit = std::min(kBytesCap, kBytesPerWorker * std::max(1, Workers));
    FEntriesLimit = static_cast<size_t>(kEntriesPerWorker) * std::max<size_t>(1, FWorkers);
    // Read at positions through a descriptor of its own: the archive's
    // stream keeps its position for the calling thread.
    if (auto* handle = dynamic_cast<THandleStream*>(Archive.GetArchiveStream())) {
        FReader = std::make_unique<TPositionalReader>(handle->GetHandle());
        if (FReader->IsOpen()) FArchiveSize = FReader->Size();
    }
    if (FReader == nullptr || !FReader->IsOpen() || FArchiveSize < 0) return;
    FArchive = &Archive;
    // The calling thread decodes entries too while it waits for its next
    // (see Take), so it takes one of the budget's seats: the job's threads
    // are as many as its budget, each on a core of its own, rather than one
    // more than the cores that pushes the others off theirs. Not the only
    // seat, which would leave the workers none.
    if (FWorkers > 0 && kfx::pool::ThreadBudget() > 1) FSeat.emplace(kfx::pool::Pool());
    FEntries.reserve(Items.size());
    // Room for every slot that can be in use at once, so that none is
    // allocated later, under the lock.
    const size_t slots = FEntriesLimit + FWorkers * kQueuedPerWorker + 1;
    FActive.reserve(slots);
    FSpareSlots.reserve(slots);
    for (const TAbZipItem* item : Items) FEntries.push_back(TEntry{item, false, {}, std::nullopt});
    // The first few entries only: the workers begin on them while the
    // caller plans the rest, a stretch at a time, as it takes entries.
    PlanTo(std::min(FEntries.size(), kPlanStep));
}

void TAbExtractAhead::PlanTo(size_t End) {
    // Only the caller plans and moves FPlanned on, so it reads it without the
    // lock; the entries from there on are no worker's until it has moved.
    // Only workers write files ahead: with one thread the caller writes.
    const bool writeAhead = FWorkers > 0;
    for (size_t index = FPlanned; index < End; ++index) {
        TEntry& entry = FEntries[index];
        entry.Decodable = AbAheadLayout(*entry.Item, kInPlaceFrom, entry.Layout);
        if (entry.Decodable && writeAhead) {
            entry.Target = TExtractTarget::AheadTargetOf(*FArchive, *entry.Item);
        }
    }
    std::lock_guard<std::mutex> lock(FLock);
    FPlanned = std::max(FPlanned, End);
    Pump();
}

// The task group, destroyed last, drops the queued entries and waits for
// the running ones.
TAbExtractAhead::~TAbExtractAhead() {
    std::lock_guard<std::mutex> lock(FLock);
    FStopping = true;
}

// With the lock held: queues what may go now.
void TAbExtractAhead::Pump() {
    if (FStopping) return;
    // Files written ahead wait for their turn open: no more entries ahead
    // than may have one.
    const size_t entriesLimit = FWriteFiles ? std::min(FEntriesLimit, kFilesAhead) : FEntriesLimit;
    if (FFull) {
        // Once full, the workers go on only when a quarter of the room is
        // free again, so that a caller slower than they are wakes them once
        // for many entries rather than for each.
        const size_t ahead = FNext > FTaken ? FNext - FTaken : 0;
        if (ahead > entriesLimit - entriesLimit / 4 ||
            FBytesAhead > FBytesLimit - FBytesLimit / 4) {
            return;
        }
        FFull = false;
    }
    while (FInFlight < FWorkers * kQueuedPerWorker && FNext < FPlanned) {
        if (FNext >= FTaken + entriesLimit) {
            FFull = true;
            return;
        }
        const size_t index = FNext;
        if (index < FTaken || !FEntries[index].Decodable) {
            ++FNext;
            continue;
        }
        const TAbEntryLayout& layout = FEntries[index].Layout;
        const int64_t bytes = layout.CompressedSize + layout.UncompressedSize;
        // The caller's next entry always may go (the caller waits for it).
        if (index != FTaken && FBytesAhead + bytes > FBytesLimit) {
            FFull = true;
            return;
        }
        ++FNext;
        FBytesAhead += bytes;
        // A slot given back before is taken again: nothing is allocated while
        // the lock, which every entry's threads take, is held.
        if (FSpareSlots.empty()) {
            FActive.emplace(index, std::make_unique<TSlot>()).first->second->Bytes = bytes;
        } else {
            auto node = std::move(FSpareSlots.back());
            FSpareSlots.pop_back();
            node.key() = index;
            node.mapped()->Bytes = bytes;
            FActive.insert(std::move(node));
        }
        ++FInFlight;
        FTasks.Post([this, index] { Decode(index); });
    }
}

// A task of the pool: decodes the entry of Index into its slot, never
// waiting for the caller.
void TAbExtractAhead::Decode(size_t Index) {
    std::unique_lock<std::mutex> lock(FLock);
    TSlot& slot = *FActive.at(Index);
    bool sound = false;
    if (!FStopping && !slot.Dropped) {
        slot.State = TAheadState::Working;
        // The file's room is taken before decoding, so that an entry takes
        // the lock twice, not three times; an entry that fails gives it back.
        const std::optional<TAheadTarget>& target = FEntries[Index].Target;
        const bool write = target && FWriteFiles && FFilesAhead < kFilesAhead;
        if (write) ++FFilesAhead;
        lock.unlock();
        slot.Decoded = std::make_unique<TAbDecodedEntry>();
        TAbDecodedEntry& decoded = *slot.Decoded;
        std::unique_ptr<TAheadFile> file = write ? BeginWriteAhead(*target, FDirs) : nullptr;
        // An unnamed file takes the data as they are decoded: its turn always
        // takes it, so they need no memory of their own, nor a copy. A named
        // one may be left where the turn does not go, which then needs them.
        TStream* direct =
            file != nullptr && file->Scratch->IsUnnamed() ? &file->Scratch->Stream() : nullptr;
        sound = AbDecodeAhead(*FReader, FArchiveSize, FEntries[Index].Layout, decoded, direct);
        if (sound && file != nullptr &&
            EndWriteAhead(*file, *target, decoded.Header.GetExtraField(),
                          direct != nullptr ? nullptr : &decoded.Data)) {
            decoded.File = std::move(file);
        }
        // Data that went into a file that is gone are decoded again at the turn.
        if (direct != nullptr && decoded.File == nullptr) sound = false;
        decoded.DataInFile = direct != nullptr;
        lock.lock();
        if (write && decoded.File == nullptr) --FFilesAhead;
        slot.Sound = sound;
    }
    slot.State = TAheadState::Done;
    --FInFlight;
    if (slot.Dropped || FStopping) Release(Index);
    Pump();
    // Only the caller ever waits, and only for the entry it takes: every
    // other completion waking it would cost a switch per entry.
    if (FWaitingFor == Index) FChanged.notify_all();
}

// With the lock held: the slot of Index goes, and its room with it.
void TAbExtractAhead::Release(size_t Index) {
    const auto found = FActive.find(Index);
    if (found == FActive.end()) return;
    FBytesAhead -= found->second->Bytes;
    if (found->second->Decoded != nullptr && found->second->Decoded->File != nullptr) {
        --FFilesAhead;
    }
    auto node = FActive.extract(found);
    *node.mapped() = TSlot();
    FSpareSlots.push_back(std::move(node));
}

// With the lock held.
void TAbExtractAhead::Drop(size_t Index) {
    const auto found = FActive.find(Index);
    if (found == FActive.end()) return;
    if (found->second->State != TAheadState::Done) {
        found->second->Dropped = true;  // its task lets it go
        return;
    }
    Release(Index);
}

std::unique_ptr<TAbDecodedEntry> TAbExtractAhead::Take(const TAbZipItem& Item) {
    // Planned as far as an item is looked for, and a stretch more, so that
    // the workers never wait for the plan.
    const size_t end = std::min(FEntries.size(), FTaken + FEntriesLimit + kLookAhead);
    if (FPlanned < end) PlanTo(std::min(FEntries.size(), end + kPlanStep));
    // The entries' items, layouts and FTaken are written by this thread only:
    // they are read without the lock, which the workers take for every entry.
    size_t index = FTaken;
    while (index < end && FEntries[index].Item != &Item) ++index;
    if (index == end) return nullptr;
    const TEntry& entry = FEntries[index];
    TAbEntryLayout now;
    // The item must still be what the plan read: a caller's hook may have
    // changed the archive since.
    if (!entry.Decodable || !AbAheadLayout(Item, kInPlaceFrom, now) ||
        now.Offset != entry.Layout.Offset || now.CompressedSize != entry.Layout.CompressedSize ||
        now.UncompressedSize != entry.Layout.UncompressedSize || now.CRC32 != entry.Layout.CRC32 ||
        now.CompressionMethod != entry.Layout.CompressionMethod) {
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(FLock);
    for (size_t i = FTaken; i < index; ++i) Drop(i);
    FTaken = index + 1;

    const auto found = FActive.find(index);
    TSlot* slot = found == FActive.end() ? nullptr : found->second.get();
    Pump();
    if (slot == nullptr) {
        // Not queued (no worker, or none free): decoded on this thread, the
        // same way, so that it too is read in one piece.
        lock.unlock();
        auto decoded = std::make_unique<TAbDecodedEntry>();
        if (!AbDecodeAhead(*FReader, FArchiveSize, entry.Layout, *decoded)) return nullptr;
        return decoded;
    }
    // Until the entry is decoded, this thread decodes the entries queued
    // next itself (this one among them when no worker has begun it) rather
    // than sleep and be woken: it sleeps only while a worker decodes this
    // entry and nothing else waits.
    FWaitingFor = index;
    while (slot->State != TAheadState::Done) {
        lock.unlock();
        const bool ran = FTasks.RunQueued();
        lock.lock();
        if (!ran) FChanged.wait(lock, [slot] { return slot->State == TAheadState::Done; });
    }
    FWaitingFor = kNobody;
    if (slot->Decoded != nullptr && slot->Decoded->File != nullptr) {
        --FFilesAhead;  // the caller's now, or gone
    }
    std::unique_ptr<TAbDecodedEntry> decoded = slot->Sound ? std::move(slot->Decoded) : nullptr;
    Release(index);
    if (decoded != nullptr) ++FTakenAhead;
    Pump();
    return decoded;
}

void TAbExtractAhead::WriteFilesAhead() {
    // Asked before every entry: the lock, which the workers take for each of
    // theirs, only the first time.
    if (FWriteFilesAsked) return;
    FWriteFilesAsked = true;
    std::lock_guard<std::mutex> lock(FLock);
    FWriteFiles = true;
}

size_t TAbExtractAhead::TakenAhead() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FTakenAhead;
}

size_t TAbExtractAhead::FilesAhead() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FFilesAhead;
}
