// Compression ahead of the archive: while the archive writes one entry, the
// process's worker pool (util/WorkerPool.h) already compresses the files it
// will take next, each into memory, and the archive takes them in its order.
// The archive's bytes are exactly those of compressing each file when its
// turn comes: the same settings, the same code, and encryption headers whose
// random bytes are drawn in the archive's order when the plan is made.
//
// What is not compressed ahead is done when its turn comes, on the thread
// that takes it, straight into the archive, exactly as without a plan:
//  - a file of kInPlaceFrom bytes or more (it would not fit the memory in
//    flight; it is deflated on the whole thread budget then, see
//    DeflateThreadCount);
//  - a file whose compression failed ahead (unreadable, vanished, changed):
//    done again, it fails, or succeeds, with the failure one thread gives;
//  - a file no worker has begun yet, or one set aside for want of memory.
// A file taken while its worker still runs is waited for, with the worker's
// progress passed on and an abort request honoured.
//
// A file is one task of the pool: tasks never wait for the archive (a file
// that would pass the memory in flight is set aside and queued again when
// room is made), so the pool's seats always come free again, for these files
// or for the chunk parses of a large one.
//
// Memory stays bounded: a plan of a million files holds their names, and
// entries only for the few files ahead of the archive.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "entries/AbZipPrc.h"
#include "util/WorkerPool.h"

// Files a plan compresses at once: the thread budget (1 turns compression
// ahead off).
int CompressAheadWorkers();

class TAbCompressAhead {
public:
    // Files from this size on are compressed when their turn comes.
    static constexpr int64_t kInPlaceFrom = 4 << 20;
    // Source bytes one worker may hold compressed ahead, and entries per worker.
    static constexpr int64_t kBytesPerWorker = 8 << 20;
    static constexpr int32_t kEntriesPerWorker = 64;

    // FileNames: the files the archive will take, in its order, named
    // relative to the settings' base directory or absolute. The archive's
    // items name them as ExpandFileName does in the base directory. Up to
    // Workers files are queued to the pool at once, from now on.
    TAbCompressAhead(TAbZipSettings Settings, std::vector<std::string> FileNames, int Workers);
    // Drops the files still queued and waits for those compressing; what was
    // compressed is dropped.
    ~TAbCompressAhead();
    TAbCompressAhead(const TAbCompressAhead&) = delete;
    TAbCompressAhead& operator=(const TAbCompressAhead&) = delete;

    // Writes the entry of the file DiskName into Out and fills in Item's
    // header fields, when the file is planned among the next few after the
    // last one taken, and Settings are still those of the plan; false, with
    // nothing done, otherwise. Planned files passed over are dropped.
    bool Take(const TAbZipSettings& Settings, const std::string& DiskName, TAbZipItem& Item,
              TStream& Out, const TAbProgressEvent& OnProgress);

    // Entries compressed and waiting for their turn; entries taken from memory so far.
    size_t ReadyAhead() const;
    size_t TakenAhead() const;

private:
    struct TSlot;
    void Pump();
    void Submit(size_t Index);
    void Compress(size_t Index);
    void Drop(size_t Index);
    void GiveBack(TSlot& Slot);
    void Release(size_t Index);
    bool Names(size_t Index, const std::string& DiskName) const;
    std::string Path(size_t Index) const;
    const TAbHeaderRandom* RandomOf(size_t Index) const;

    TAbZipSettings FSettings;
    std::string FPrefix;              // the base directory as its items name it, with "/"
    std::vector<std::string> FNames;  // relative to FPrefix, or absolute when FFull says so
    std::vector<bool> FFull;
    std::vector<TAbHeaderRandom> FRandom;                        // one per file, with a password
    std::unordered_map<size_t, std::unique_ptr<TSlot>> FActive;  // begun, not yet taken
    std::set<size_t> FParked;                                    // set aside until their bytes fit
    size_t FNext = 0;                                            // the next file queued
    size_t FWorkers;  // files queued or compressing at once
    size_t FInFlight = 0;
    size_t FTaken = 0;  // the archive's next file
    size_t FTakenAhead = 0;
    int64_t FBytesAhead = 0;
    int64_t FBytesLimit;
    size_t FEntriesLimit;
    bool FStopping = false;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    // Last: its end drops the queued files and waits for the running ones
    // before what they use goes.
    kfx::pool::TTaskGroup FTasks{kfx::pool::Pool()};
};
