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
//  - a file taken while its worker still runs gets waited for, with the
//    worker's progress passed on and an abort request honoured.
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
    static constexpr int64_t kBytesPerWorker = 4 << 20;
    static constexpr int32_t kEntriesPerWorker = 16;

    // DiskNames: the files the archive will take, in its order, as its items
    // name them. Workers start at once.
    TAbCompressAhead(TAbZipSettings Settings, std::vector<std::string> DiskNames, int Workers);
    // Stops the workers; what they compressed is dropped.
    ~TAbCompressAhead();
    TAbCompressAhead(const TAbCompressAhead&) = delete;
    TAbCompressAhead& operator=(const TAbCompressAhead&) = delete;

    // Writes the entry of the file DiskName into Out and fills in Item's
    // header fields, when the file is planned, at or after the last one taken,
    // and Settings are still those of the plan; false, with nothing done,
    // otherwise. Planned files passed over are dropped.
    bool Take(const TAbZipSettings& Settings, const std::string& DiskName, TAbZipItem& Item,
              TStream& Out, const TAbProgressEvent& OnProgress);

private:
    struct TSlot;
    void Work();
    void Compress(size_t Index, std::unique_lock<std::mutex>& Lock);
    void Drop(size_t Index);

    TAbZipSettings FSettings;
    std::vector<std::unique_ptr<TSlot>> FSlots;
    std::vector<std::string> FNames;
    std::unordered_map<std::string, size_t> FIndex;  // a name's first place
    size_t FNext = 0;                                // the next file a worker takes up
    size_t FTaken = 0;                               // the archive's next file
    int64_t FBytesAhead = 0;
    int64_t FBytesLimit;
    size_t FEntriesLimit;
    bool FStopping = false;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::thread> FWorkers;
};
