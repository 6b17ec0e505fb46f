// Decoding ahead of the extraction: while the calling thread writes one entry
// out, the process's worker pool (util/WorkerPool.h) already reads, inflates
// and checks the entries it will take next, each into memory, and the calling
// thread takes them in the archive's order. Everything that depends on that
// order stays on the calling thread and happens exactly as without a plan:
// the checks of the local header against the bytes earlier entries used, the
// directories, links and replacements on disk, the overwrite question, the
// messages and the stop request. A worker only reads the archive (at
// positions, never through the archive's stream) and decodes into its own
// memory: nothing it does can be seen until its entry's turn comes.
//
// What is not decoded ahead is decoded when its turn comes, on the calling
// thread, exactly as without a plan:
//  - an encrypted entry (its password may have to be asked for, in order),
//    an entry that needs a feature this extractor lacks, and one whose
//    sizes or offset its Zip64 field could not give;
//  - an entry of kInPlaceFrom bytes or more (it would not fit the memory in
//    flight);
//  - an entry whose decoding failed ahead (damaged, truncated, a wrong
//    CRC-32), or that read bytes its turn shows to be another entry's:
//    decoded again, it fails, or succeeds, with the failure one thread gives;
//  - an entry not yet queued when its turn comes (no worker, or the room
//    ahead was full).
//
// An entry is one task of the pool and never waits for the calling thread.
// The calling thread holds one of the budget's seats and, while its next
// entry is not decoded yet, runs the tasks queued next itself, as a worker
// would (its own entry's among them when no worker has begun it): the job's
// threads are as many as its budget, and none sleeps while there is work.
// Memory stays bounded: a plan of a million entries holds a few numbers for
// each, and data only for the few entries ahead of the calling thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "entries/AbUnZPrc.h"
#include "util/WorkerPool.h"

class TPositionalReader;

class TAbExtractAhead {
public:
    // Files written ahead and not yet taken, at most: each holds one
    // descriptor, or two where the file system has no unnamed files.
    static constexpr size_t kFilesAhead = 64;
    // Entries from this size on are decoded when their turn comes.
    static constexpr int64_t kInPlaceFrom = 4 << 20;
    // Decoded bytes one worker may hold ahead, and entries per worker.
    static constexpr int64_t kBytesPerWorker = 8 << 20;
    static constexpr int32_t kEntriesPerWorker = 64;

    // Items: the entries the caller will take, in its order. Up to Workers
    // entries are queued to the pool at once, from now on. The items are
    // read on the caller's thread only (here and as it takes entries), never
    // by the workers.
    // WriteFiles: as WriteFilesAhead from the start.
    TAbExtractAhead(TAbZipArchive& Archive, const std::vector<const TAbZipItem*>& Items,
                    int Workers, bool WriteFiles = false);
    // Drops the entries still queued and waits for those decoding.
    ~TAbExtractAhead();
    TAbExtractAhead(const TAbExtractAhead&) = delete;
    TAbExtractAhead& operator=(const TAbExtractAhead&) = delete;

    // Item's data, decoded soundly ahead, when it is planned among the next
    // few after the last one taken; nullptr when the caller is to decode it
    // itself. Planned entries passed over are dropped.
    std::unique_ptr<TAbDecodedEntry> Take(const TAbZipItem& Item);

    // The entries are being extracted, not tested: from now on a worker
    // also writes an entry's file ahead, into a scratch file beside its
    // target, where it can (see TExtractTarget::Adopt).
    void WriteFilesAhead();

    // Entries taken decoded so far.
    size_t TakenAhead() const;
    // Files written ahead and not yet taken or dropped.
    size_t FilesAhead() const;

private:
    struct TEntry;
    struct TSlot;
    // On the caller's thread: reads the entries up to End for the workers.
    void PlanTo(size_t End);
    void Pump();
    void Decode(size_t Index);
    void Drop(size_t Index);
    void Release(size_t Index);

    TAbZipArchive* FArchive = nullptr;
    std::vector<TEntry> FEntries;
    size_t FPlanned = 0;  // entries read for the workers (caller's, under the lock)
    TAheadDirs FDirs;     // where workers wrote files ahead
    std::unique_ptr<TPositionalReader> FReader;
    int64_t FArchiveSize = 0;
    using TActive = std::unordered_map<size_t, std::unique_ptr<TSlot>>;
    TActive FActive;                              // begun, not yet taken
    std::vector<TActive::node_type> FSpareSlots;  // given back, for the next
    size_t FNext = 0;                             // the next entry queued
    size_t FTaken = 0;                            // the caller's next entry
    size_t FWorkers;
    size_t FInFlight = 0;
    size_t FTakenAhead = 0;
    int64_t FBytesAhead = 0;
    int64_t FBytesLimit;
    size_t FEntriesLimit;
    bool FStopping = false;
    static constexpr size_t kNobody = ~size_t{0};
    size_t FWaitingFor = kNobody;  // the entry the caller waits for
    size_t FFilesAhead = 0;
    bool FFull = false;  // the room ahead was used up
    bool FWriteFiles = false;
    bool FWriteFilesAsked = false;  // the caller's copy, read without the lock
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    // The calling thread's seat in the pool, while workers decode ahead.
    std::optional<kfx::pool::TWorkerPool::TSeat> FSeat;
    // Last: its end drops the queued entries and waits for the running ones
    // before what they use goes (and before the seat is given back).
    kfx::pool::TTaskGroup FTasks{kfx::pool::Pool()};
};
