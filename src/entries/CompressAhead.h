// Compression ahead of the archive: while the archive writes one entry,
// worker threads already compress the files it will take next, each into
// memory, and the archive takes them in its order. The archive's bytes are
// exactly those of compressing each file when its turn comes: the same
// settings, the same code, and encryption headers whose random bytes are
// drawn in the archive's order when the plan is made.
//
// What is not compressed ahead is done when its turn comes, on the thread
// that takes it, straight into the archive, exactly as without a plan:
//  - a file of kInPlaceFrom bytes or more (it would not fit the memory in
//    flight; it is deflated on every core then, see DeflateThreadCount);
//  - a file whose compression failed ahead (unreadable, vanished, changed):
//    done again, it fails, or succeeds, with the failure one thread gives;
//  - a file no worker has begun yet.
// A file taken while its worker still runs is waited for, with the worker's
// progress passed on and an abort request honoured.
//
// Memory stays bounded: a plan of a million files holds their names, and
// entries only for the few files ahead of the archive.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "entries/AbZipPrc.h"

// Worker threads of a plan: the machine's cores unless set (1 turns
// compression ahead off).
int CompressAheadWorkers();
void SetCompressAheadWorkers(int Workers);

class TAbCompressAhead {
public:
    // Files from this size on are compressed when their turn comes.
    static constexpr int64_t kInPlaceFrom = 4 << 20;
    // Source bytes one worker may hold compressed ahead, and entries per worker.
    static constexpr int64_t kBytesPerWorker = 8 << 20;
    static constexpr int32_t kEntriesPerWorker = 64;

    // FileNames: the files the archive will take, in its order, named
    // relative to the settings' base directory or absolute. The archive's
    // items name them as ExpandFileName does in the base directory. Workers
    // start at once.
    TAbCompressAhead(TAbZipSettings Settings, std::vector<std::string> FileNames, int Workers);
    // Stops the workers; what they compressed is dropped.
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
    void Work();
    void Compress(size_t Index, TSlot& Slot, std::unique_lock<std::mutex>& Lock);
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
    size_t FNext = 0;                                            // the next file a worker takes up
    size_t FTaken = 0;                                           // the archive's next file
    size_t FTakenAhead = 0;
    int64_t FBytesAhead = 0;
    int64_t FBytesLimit;
    size_t FEntriesLimit;
    bool FStopping = false;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::thread> FWorkers;
};
