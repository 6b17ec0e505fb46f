/*
 * Put copies the decoder's bytes into FCurrent, and each full buffer goes through HandOff into
 * FQueue. WriteOne takes the oldest queued buffer, writes it and folds it into FCrc outside the
 * lock, then returns the emptied buffer to FFree for reuse. Either the pool task (Serve) or the
 * calling thread (HandOff when no buffer is left, and Finish) runs WriteOne. FWriting lets one
 * thread write at a time, which keeps the queue's order on the stream. The first write failure is
 * kept in FFailure and rethrown to the caller.
 */
#include "entries/OutputStage.h"

#include <algorithm>

#include "util/AbUtils.h"
#include "util/WorkerPool.h"

struct TOutputStage::TTask {
    kfx::pool::TTaskGroup Group{kfx::pool::Pool()};
};

TOutputStage::TOutputStage(TStream& Out, int32_t MaxWrite, bool Threaded, size_t BufferSize)
    : FOut(Out),
      FMaxWrite(std::max<int32_t>(MaxWrite, 1)),
      FBufferSize(std::max<size_t>(BufferSize, 1)) {
    FCurrent.reserve(FBufferSize);
    // FCurrent is the first buffer counted. With kBuffers 4 and no writer running, three hand-offs
    // raise the count to 4. The fourth finds FFree empty, so the caller writes one buffer itself
    // and reuses it.
    FAllocated = 1;
    if (Threaded) {
        FTask = std::make_unique<TTask>();
        // A task dropped unrun leaves its writes to the calling thread.
        FTask->Group.Post([this] { Serve(); });
    }
}

// Clearing the queue drops unwritten data, and FClosed ends Serve's loop. FTask is reset last so
// that a write under way finishes before the members go.
TOutputStage::~TOutputStage() {
    {
        const std::lock_guard<std::mutex> lock(FLock);
        FClosed = true;
        FQueue.clear();
    }
    FChanged.notify_all();
    FTask.reset();
}

void TOutputStage::Put(const uint8_t* Data, size_t Count) {
    while (Count > 0) {
        // With BufferSize 4, 3 bytes held and Count 5: n is 1 and the buffer is handed off, then n
        // is 4 and it is handed off again.
        const size_t n = std::min(Count, FBufferSize - FCurrent.size());
        FCurrent.insert(FCurrent.end(), Data, Data + n);
        Data += n;
        Count -= n;
        if (FCurrent.size() == FBufferSize) HandOff();
    }
}

void TOutputStage::HandOff() {
    std::unique_lock<std::mutex> lock(FLock);
    FQueue.push_back(std::move(FCurrent));
    FChanged.notify_all();
    while (FFree.empty() && FAllocated == kBuffers) {
        RethrowFailure();
        // Every buffer is full: the writer is behind, or was never started.
        if (!WriteOne(lock)) FChanged.wait(lock);
    }
    RethrowFailure();
    if (!FFree.empty()) {
        FCurrent = std::move(FFree.back());
        FFree.pop_back();
    } else {
        FCurrent = TBuffer();
        FCurrent.reserve(FBufferSize);
        ++FAllocated;
    }
}

void TOutputStage::Finish() {
    std::unique_lock<std::mutex> lock(FLock);
    if (!FCurrent.empty()) FQueue.push_back(std::move(FCurrent));
    FChanged.notify_all();
    // This stops at the first failure, and waits while another thread is still writing a buffer.
    while (FFailure == nullptr && (!FQueue.empty() || FWriting)) {
        if (!WriteOne(lock)) FChanged.wait(lock);
    }
    FClosed = true;
    FChanged.notify_all();
    RethrowFailure();
}

void TOutputStage::Serve() {
    std::unique_lock<std::mutex> lock(FLock);
    while (!FClosed) {
        if (!WriteOne(lock)) FChanged.wait(lock);
    }
}

bool TOutputStage::WriteOne(std::unique_lock<std::mutex>& Lock) {
    if (FWriting || FQueue.empty() || FFailure != nullptr) return false;
    FWriting = true;
    TBuffer buffer = std::move(FQueue.front());
    FQueue.pop_front();
    Lock.unlock();
    std::exception_ptr failure;
    try {
        // Only the thread that set FWriting touches the stream and the CRC.
        for (size_t done = 0; done < buffer.size();) {
            // FMaxWrite is at least 1 and caps n, so the cast to int32_t always fits.
            const auto n = static_cast<int32_t>(std::min<size_t>(buffer.size() - done, FMaxWrite));
            FOut.WriteBuffer(buffer.data() + done, n);
            AbUpdateCRC(FCrc, buffer.data() + done, static_cast<uint32_t>(n));
            done += static_cast<size_t>(n);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // clear() keeps the buffer's capacity, so a buffer taken back from FFree needs no new
    // allocation.
    buffer.clear();
    Lock.lock();
    FWriting = false;
    // Only the earliest failure is kept, so the error that surfaces matches the first failed
    // write.
    if (failure != nullptr && FFailure == nullptr) FFailure = failure;
    FFree.push_back(std::move(buffer));
    FChanged.notify_all();
    return true;
}

void TOutputStage::RethrowFailure() {
    if (FFailure != nullptr) std::rethrow_exception(FFailure);
}
