// The output side of one large entry's decoding, overlapped with it: the
// decoder's pieces are gathered into large buffers, and the CRC-32 and the
// writes of a full buffer happen on a second thread of the process's pool
// while the decoder goes on. At most kBuffers buffers are in flight, so a
// decoder faster than the disk waits for it.
//
// What a caller sees is what writing each piece at once gives: the same
// bytes reach the stream in the same order, and the first write that fails
// is the failure, also when the decoder failed later in the data (a single
// thread would have met the write's failure first). A decoder's failure
// comes after the output made before it is written out (Finish), so that
// both orders are told apart as one thread tells them.
//
// Without a second seat in the thread budget (or while the pool's workers are
// all busy) the calling thread writes the buffers itself when they fill: the
// stage never waits for a task that has not begun.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/Classes.h"

class TOutputStage {
public:
    static constexpr size_t kBufferSize = 1 << 20;
    static constexpr size_t kBuffers = 4;

    // Out: written in pieces of at most MaxWrite bytes. Threaded: a pool
    // task takes the writes; otherwise the calling thread does, a buffer at
    // a time. BufferSize: the bytes gathered for one hand-off.
    TOutputStage(TStream& Out, int32_t MaxWrite, bool Threaded, size_t BufferSize = kBufferSize);
    // Drops what is not yet written and waits for a write under way.
    ~TOutputStage();
    TOutputStage(const TOutputStage&) = delete;
    TOutputStage& operator=(const TOutputStage&) = delete;

    // Takes a piece of output. Rethrows the failure of a write, once one failed.
    void Put(const uint8_t* Data, size_t Count);
    // Writes all that was put and rethrows the first write's failure, if any.
    void Finish();
    // After Finish: the CRC-32 register over all that was written (not inverted).
    uint32_t Crc() const { return FCrc; }

private:
    using TBuffer = std::vector<uint8_t>;

    // Hands the current buffer on; waits for room first.
    void HandOff();
    // Writes the queued buffers in order while no one else does, until the
    // queue is empty (Drain) or the stage closes (the task).
    void Serve();
    // With the lock held: writes the oldest queued buffer, the lock released
    // meanwhile. False when there was nothing this thread may write now.
    bool WriteOne(std::unique_lock<std::mutex>& Lock);
    void RethrowFailure();

    TStream& FOut;
    int32_t FMaxWrite;
    size_t FBufferSize;
    TBuffer FCurrent;
    uint32_t FCrc = 0xFFFFFFFF;  // the writer's, handed over by the lock

    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TBuffer> FQueue;
    std::vector<TBuffer> FFree;
    size_t FAllocated = 0;
    bool FWriting = false;  // a thread writes a buffer now
    bool FClosed = false;
    std::exception_ptr FFailure;
    struct TTask;
    std::unique_ptr<TTask> FTask;  // last: its end waits for the writer
};
