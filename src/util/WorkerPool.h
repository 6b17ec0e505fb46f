// The process's one pool of worker threads and its one thread budget. Every
// kind of parallel work a job does (the chunk parses of a large entry, the
// files compressed ahead of the archive) runs here, so that the budget
// (KOFFERIX_THREADS, the machine's cores by default) bounds them all together
// rather than each kind on its own.
//
// The budget counts seats: a worker holds one while it runs a task (and keeps
// it for the next task queued, unless a thread waits for a seat), and a
// thread of the caller's that works alongside the workers (the thread that
// splices a parallel deflate, the thread that extracts entries decoded ahead)
// takes one for as long as it does. A thread that
// holds a seat and waits for a task it submitted runs queued tasks meanwhile,
// on its own seat: a task may submit tasks and wait for them without
// deadlock and without a thread beyond the budget. A worker takes its seat
// before it takes a task, so a task taken is a task running.
//
// Tasks belong to a group, whose owner drops what is still queued and waits
// for what runs before the data the tasks refer to goes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace kfx::pool {

class TTaskGroup;

class TWorkerPool {
public:
    // Budget: seats (at least 1). Workers are started as tasks need them, one
    // a seat at most.
    explicit TWorkerPool(int Budget);
    // Runs what is queued, then stops the workers.
    ~TWorkerPool();
    TWorkerPool(const TWorkerPool&) = delete;
    TWorkerPool& operator=(const TWorkerPool&) = delete;

    // Takes effect for seats taken from now on.
    void SetBudget(int Budget);
    int Budget() const;

    // Queues Work; the future carries its exception. Group, when given, must
    // outlive the task (its destructor sees to it).
    std::future<void> Submit(std::function<void()> Work, TTaskGroup* Group = nullptr);
    // Queues Work for an owner that learns its outcome from the data it
    // works on, not from a future: what it throws goes, as it would with a
    // future no one holds, and the task costs no shared state (an allocation
    // and a wake-up system call each, which tasks of a few microseconds feel).
    void Post(std::function<void()> Work, TTaskGroup* Group = nullptr);
    // Waits for Done and rethrows what its task threw. A thread that holds a
    // seat runs queued tasks while it waits.
    void Wait(std::future<void>& Done);
    // Runs Group's first queued task on the calling thread, which holds a
    // seat; false when none of its tasks is queued.
    bool RunQueued(TTaskGroup& Group);

    // Seats held now, and the most held at once since the last reset: the
    // threads that ran tasks or worked alongside them.
    int Busy() const;
    int HighWater() const;
    void ResetHighWater();

    // The calling thread's seat for as long as it lives: waits for a free one
    // unless the thread already holds one (a task's thread, or an outer seat).
    class TSeat {
    public:
        explicit TSeat(TWorkerPool& Pool);
        ~TSeat();
        TSeat(const TSeat&) = delete;
        TSeat& operator=(const TSeat&) = delete;

    private:
        TWorkerPool& FPool;
        bool FTaken;
    };

private:
    friend class TTaskGroup;
    struct TTask {
        std::packaged_task<void()> Work;  // Submit's
        std::function<void()> Posted;     // Post's
        TTaskGroup* Group;
    };

    void Enqueue(TTask Task);
    // With the lock held: starts the workers the queue wants and the seats allow.
    void StartWorkers();

    void Serve();
    // With the lock held: a seat taken, or given back.
    void TakeSeat();
    void FreeSeat();
    // Runs Task on the calling thread, which holds a seat; takes and leaves the lock.
    void Run(TTask Task, std::unique_lock<std::mutex>& Lock);
    void Cancel(TTaskGroup& Group);

    mutable std::mutex FMutex;
    std::condition_variable FWake;  // a task queued, a seat freed, or stop
    std::condition_variable FDone;  // a task ended
    std::deque<TTask> FQueue;
    int FBudget;
    int FBusy = 0;
    int FSeatsWanted = 0;  // threads waiting in TSeat
    int FOuterSeats = 0;   // seats TSeat holds, not a worker's
    int FHighWater = 0;
    bool FStop = false;
    std::vector<std::thread> FThreads;
};

// Tasks that go together: the group's destructor drops its tasks still
// queued (their futures then report a broken promise) and waits for those
// running.
class TTaskGroup {
public:
    explicit TTaskGroup(TWorkerPool& Pool) : FPool(Pool) {}
    ~TTaskGroup() { FPool.Cancel(*this); }
    TTaskGroup(const TTaskGroup&) = delete;
    TTaskGroup& operator=(const TTaskGroup&) = delete;

    std::future<void> Submit(std::function<void()> Work) {
        return FPool.Submit(std::move(Work), this);
    }
    void Post(std::function<void()> Work) { FPool.Post(std::move(Work), this); }
    // Runs the group's first queued task here; see TWorkerPool::RunQueued.
    bool RunQueued() { return FPool.RunQueued(*this); }

private:
    friend class TWorkerPool;
    TWorkerPool& FPool;
    size_t FRunning = 0;  // guarded by the pool's lock
};

// The process's pool. Its budget is the machine's cores unless set; a value
// below 1 sets that default back.
TWorkerPool& Pool();
int ThreadBudget();
void SetThreadBudget(int Threads);

}  // namespace kfx::pool
