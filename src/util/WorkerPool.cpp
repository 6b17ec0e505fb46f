#include "util/WorkerPool.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/Process.h"

namespace kfx::pool {
namespace {

// The pool whose seat the thread holds, if any: its worker's while it runs a
// task, or a TSeat's.
thread_local const TWorkerPool* tSeatedIn = nullptr;

}  // namespace

TWorkerPool::TWorkerPool(int Budget) : FBudget(std::max(1, Budget)) {}

TWorkerPool::~TWorkerPool() {
    std::deque<TTask> dropped;
    {
        std::lock_guard lock(FMutex);
        FStop = true;
        dropped.swap(FQueue);
    }
    FWake.notify_all();
    // Their futures report a broken promise, which also ends the waits of
    // tasks still running for them.
    dropped.clear();
    for (std::thread& t : FThreads) t.join();
}

void TWorkerPool::SetBudget(int Budget) {
    {
        std::lock_guard lock(FMutex);
        FBudget = std::max(1, Budget);
    }
    FWake.notify_all();
}

int TWorkerPool::Budget() const {
    std::lock_guard lock(FMutex);
    return FBudget;
}

int TWorkerPool::Busy() const {
    std::lock_guard lock(FMutex);
    return FBusy;
}

int TWorkerPool::HighWater() const {
    std::lock_guard lock(FMutex);
    return FHighWater;
}

void TWorkerPool::ResetHighWater() {
    std::lock_guard lock(FMutex);
    FHighWater = FBusy;
}

void TWorkerPool::TakeSeat() {
    ++FBusy;
    FHighWater = std::max(FHighWater, FBusy);
}

void TWorkerPool::FreeSeat() {
    --FBusy;
    FWake.notify_all();
}

std::future<void> TWorkerPool::Submit(std::function<void()> Work, TTaskGroup* Group) {
    std::packaged_task<void()> task(std::move(Work));
    std::future<void> done = task.get_future();
    Enqueue({std::move(task), {}, Group});
    return done;
}

void TWorkerPool::Post(std::function<void()> Work, TTaskGroup* Group) {
    Enqueue({{}, std::move(Work), Group});
}

void TWorkerPool::Enqueue(TTask Task) {
    bool seatsWanted = false;
    {
        std::lock_guard lock(FMutex);
        FQueue.push_back(std::move(Task));
        StartWorkers();
        seatsWanted = FSeatsWanted > 0;
    }
    // One task wakes one worker; a thread waiting for a seat must hear it too.
    if (seatsWanted) {
        FWake.notify_all();
    } else {
        FWake.notify_one();
    }
}

void TWorkerPool::StartWorkers() {
    if (FStop) return;
    // A worker more while the queue is longer than the workers are many
    // (most are busy then), up to one a seat the caller's threads leave: a
    // thread that could not take a seat would only be woken for nothing.
    const auto workerSeats = static_cast<size_t>(std::max(0, FBudget - FOuterSeats));
    const auto wanted = FQueue.size() + static_cast<size_t>(FBusy - FOuterSeats);
    while (FThreads.size() < std::min(workerSeats, wanted)) {
        FThreads.push_back(BeginThread([this] { Serve(); }));
    }
}

void TWorkerPool::Run(TTask Task, std::unique_lock<std::mutex>& Lock) {
    if (Task.Group != nullptr) ++Task.Group->FRunning;
    Lock.unlock();
    if (Task.Posted) {
        try {
            Task.Posted();
        } catch (...) {
            // Nowhere to go: the owner reads the outcome from its data.
        }
    } else {
        Task.Work();  // the future keeps what it throws
    }
    Lock.lock();
    if (Task.Group != nullptr) --Task.Group->FRunning;
    FDone.notify_all();
}

void TWorkerPool::Serve() {
    std::unique_lock lock(FMutex);
    for (;;) {
        // A thread waiting for a seat goes first: a worker that has just
        // ended a task would otherwise take the next at once, for as long as
        // the queue lasts.
        FWake.wait(lock,
                   [this] { return FStop || (!FQueue.empty() && FBusy + FSeatsWanted < FBudget); });
        if (FStop) return;
        // The seat first: a task taken is a task running.
        TakeSeat();
        tSeatedIn = this;
        // The seat goes on to the next task queued unless a thread waits for
        // one: given back, it would wake another worker for every task while
        // this one went to sleep.
        do {
            TTask task = std::move(FQueue.front());
            FQueue.pop_front();
            Run(std::move(task), lock);
        } while (!FStop && !FQueue.empty() && FSeatsWanted == 0 && FBusy <= FBudget);
        tSeatedIn = nullptr;
        FreeSeat();
    }
}

void TWorkerPool::Wait(std::future<void>& Done) {
    if (tSeatedIn == this) {
        std::unique_lock lock(FMutex);
        while (Done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (!FQueue.empty()) {
                TTask task = std::move(FQueue.front());
                FQueue.pop_front();
                Run(std::move(task), lock);
            } else {
                // Nothing queued: the task runs on another thread. A task's
                // end is told under the lock, after its future is set.
                FDone.wait(lock);
            }
        }
    }
    Done.get();
}

bool TWorkerPool::RunQueued(TTaskGroup& Group) {
    std::unique_lock lock(FMutex);
    const auto found = std::find_if(FQueue.begin(), FQueue.end(),
                                    [&Group](const TTask& Task) { return Task.Group == &Group; });
    if (found == FQueue.end()) return false;
    TTask task = std::move(*found);
    FQueue.erase(found);
    Run(std::move(task), lock);
    return true;
}

void TWorkerPool::Cancel(TTaskGroup& Group) {
    std::deque<TTask> dropped;
    std::unique_lock lock(FMutex);
    for (auto it = FQueue.begin(); it != FQueue.end();) {
        if (it->Group == &Group) {
            dropped.push_back(std::move(*it));
            it = FQueue.erase(it);
        } else {
            ++it;
        }
    }
    // Dropped before the wait: a running task of the group may wait for them.
    lock.unlock();
    dropped.clear();
    lock.lock();
    FDone.wait(lock, [&Group] { return Group.FRunning == 0; });
}

TWorkerPool::TSeat::TSeat(TWorkerPool& Pool) : FPool(Pool), FTaken(tSeatedIn != &Pool) {
    if (!FTaken) return;
    std::unique_lock lock(FPool.FMutex);
    ++FPool.FSeatsWanted;
    FPool.FWake.wait(lock, [this] { return FPool.FBusy < FPool.FBudget; });
    --FPool.FSeatsWanted;
    FPool.TakeSeat();
    ++FPool.FOuterSeats;
    tSeatedIn = &FPool;
}

TWorkerPool::TSeat::~TSeat() {
    if (!FTaken) return;
    std::lock_guard lock(FPool.FMutex);
    --FPool.FOuterSeats;
    FPool.FreeSeat();
    // The seat may be the one the tasks still queued were waiting for.
    FPool.StartWorkers();
    tSeatedIn = nullptr;
}

TWorkerPool& Pool() {
    static TWorkerPool pool(ProcessorCount());
    return pool;
}

int ThreadBudget() { return Pool().Budget(); }

void SetThreadBudget(int Threads) { Pool().SetBudget(Threads > 0 ? Threads : ProcessorCount()); }

}  // namespace kfx::pool
