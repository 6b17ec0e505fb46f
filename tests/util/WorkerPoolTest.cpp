// The worker pool: its budget bounds the threads that run tasks however the
// tasks nest, a task's exception reaches whoever waits for it, and a pool or
// group that goes away drops its queued tasks and waits for its running ones.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "util/WorkerPool.h"

using kfx::pool::TTaskGroup;
using kfx::pool::TWorkerPool;

namespace {

using namespace std::chrono_literals;

// Counts the threads inside a leaf task at once.
class TConcurrency {
public:
    void Enter() {
        const int now = ++FNow;
        int seen = FMost.load();
        while (now > seen && !FMost.compare_exchange_weak(seen, now)) {
        }
    }
    void Leave() { --FNow; }
    int Most() const { return FMost.load(); }

private:
    std::atomic<int> FNow{0};
    std::atomic<int> FMost{0};
};

// Outer tasks that each submit inner tasks to the same pool and wait for
// them: with every seat taken by an outer task, the inner ones can only run
// on the waiting threads themselves.
TEST(WorkerPool, BudgetHoldsUnderNestedSubmission) {
    struct TCase {
        int Budget;
        bool CallerSeated;  // the test's thread works alongside the workers
    };
    for (const TCase c : {TCase{1, false}, TCase{2, false}, TCase{3, true}, TCase{4, true}}) {
        SCOPED_TRACE("budget " + std::to_string(c.Budget));
        TWorkerPool pool(c.Budget);
        TConcurrency leaves;
        std::atomic<int> sum{0};
        std::unique_ptr<TWorkerPool::TSeat> seat;
        if (c.CallerSeated) seat = std::make_unique<TWorkerPool::TSeat>(pool);
        std::vector<std::future<void>> outer;
        for (int i = 0; i < 8; ++i) {
            outer.push_back(pool.Submit([&pool, &leaves, &sum, i] {
                std::vector<std::future<void>> inner;
                for (int k = 0; k < 6; ++k)
                    inner.push_back(pool.Submit([&leaves, &sum, i, k] {
                        leaves.Enter();
                        std::this_thread::sleep_for(1ms);
                        sum += i * 10 + k;
                        leaves.Leave();
                    }));
                for (auto& f : inner) pool.Wait(f);
            }));
        }
        for (auto& f : outer) pool.Wait(f);
        seat.reset();
        int expected = 0;
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 6; ++k) expected += i * 10 + k;
        EXPECT_EQ(sum.load(), expected);
        EXPECT_LE(pool.HighWater(), c.Budget);
        EXPECT_LE(leaves.Most(), c.Budget);
        // The seats were all used, not merely never exceeded.
        EXPECT_EQ(pool.HighWater(), c.Budget);
    }
}

TEST(WorkerPool, ExceptionsReachTheWaiter) {
    TWorkerPool pool(2);
    TWorkerPool::TSeat seat(pool);
    auto plain = pool.Submit([] { throw std::runtime_error("plain"); });
    // Thrown two levels down, passed up through the outer task's wait.
    auto nested = pool.Submit([&pool] {
        auto inner = pool.Submit([] { throw std::length_error("inner"); });
        pool.Wait(inner);
    });
    auto fine = pool.Submit([] {});
    try {
        pool.Wait(plain);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "plain");
    }
    try {
        pool.Wait(nested);
        ADD_FAILURE() << "no exception";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "inner");
    }
    EXPECT_NO_THROW(pool.Wait(fine));
}

// A running task that waits until a queued one is dropped: it ends only if
// the pool (or the group) drops the queued tasks before it waits for the
// running ones. One seat, so nothing queued can start meanwhile.
struct TDropWatch {
    std::promise<void> Started;
    std::promise<std::shared_future<void>> Queued;
    std::atomic<int> Ran{0};
    bool SawDrop = false;

    std::function<void()> Blocker() {
        return [this] {
            Started.set_value();
            const std::shared_future<void> queued = Queued.get_future().get();
            SawDrop = queued.wait_for(10s) == std::future_status::ready;
        };
    }
    std::function<void()> Counter() {
        return [this] { ++Ran; };
    }
};

TEST(WorkerPool, ShutdownDropsQueuedTasksAndFinishesRunningOnes) {
    TDropWatch watch;
    auto pool = std::make_unique<TWorkerPool>(1);
    std::future<void> blocker = pool->Submit(watch.Blocker());
    watch.Started.get_future().wait();
    std::shared_future<void> b = pool->Submit(watch.Counter()).share();
    std::future<void> c = pool->Submit(watch.Counter());
    watch.Queued.set_value(b);
    pool.reset();
    EXPECT_TRUE(watch.SawDrop);
    EXPECT_NO_THROW(blocker.get());
    EXPECT_EQ(watch.Ran.load(), 0);
    EXPECT_THROW(b.get(), std::future_error);
    EXPECT_THROW(c.get(), std::future_error);
}

TEST(WorkerPool, GroupDropsItsQueuedTasksOnlyAndWaitsForItsRunningOnes) {
    TWorkerPool pool(1);
    TDropWatch watch;
    std::future<void> other;
    std::future<void> blocker, c;
    std::shared_future<void> b;
    {
        TTaskGroup group(pool);
        blocker = group.Submit(watch.Blocker());
        watch.Started.get_future().wait();
        b = group.Submit(watch.Counter()).share();
        other = pool.Submit(watch.Counter());  // no group: not dropped
        c = group.Submit(watch.Counter());
        watch.Queued.set_value(b);
    }
    // The group's end waited for its running task, which saw the drop.
    EXPECT_TRUE(watch.SawDrop);
    EXPECT_NO_THROW(blocker.get());
    EXPECT_THROW(b.get(), std::future_error);
    EXPECT_THROW(c.get(), std::future_error);
    pool.Wait(other);
    EXPECT_EQ(watch.Ran.load(), 1);
}

TEST(WorkerPool, PostedTasksThrowIntoNothingAndGoWithTheirGroup) {
    TWorkerPool pool(1);
    std::atomic<int> ran{0};
    {
        // What a posted task throws ends only that task: the worker goes on.
        TTaskGroup group(pool);
        group.Post([] { throw std::runtime_error("posted"); });
        for (int i = 0; i < 3; ++i) group.Post([&ran] { ++ran; });
        std::future<void> fence = group.Submit([] {});
        pool.Wait(fence);
        EXPECT_EQ(ran.load(), 3);
    }
    // Queued behind a running task, posted tasks go when their group does.
    TDropWatch watch;
    std::future<void> blocker;
    {
        TTaskGroup group(pool);
        blocker = group.Submit(watch.Blocker());
        watch.Started.get_future().wait();
        for (int i = 0; i < 3; ++i) group.Post(watch.Counter());
        std::shared_future<void> last = group.Submit(watch.Counter()).share();
        watch.Queued.set_value(last);
    }
    EXPECT_TRUE(watch.SawDrop);
    EXPECT_EQ(watch.Ran.load(), 0);
    EXPECT_NO_THROW(blocker.get());
}

TEST(WorkerPool, RunQueuedTakesTheGroupsNextTaskOnTheCallingThread) {
    // One seat, held by a running task: nothing queued can start elsewhere.
    TWorkerPool pool(1);
    TDropWatch watch;
    std::future<void> blocker = pool.Submit(watch.Blocker());
    watch.Started.get_future().wait();
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    TTaskGroup other(pool);
    std::atomic<int> otherRan{0};
    other.Post([&otherRan] { ++otherRan; });
    {
        TTaskGroup group(pool);
        for (int i = 0; i < 3; ++i) {
            group.Post([&order, &threads, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
        while (group.RunQueued()) {
        }
        EXPECT_FALSE(group.RunQueued());
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    for (const std::thread::id id : threads) EXPECT_EQ(id, std::this_thread::get_id());
    // Another group's task stays queued for a worker.
    EXPECT_EQ(otherRan.load(), 0);
    // The blocker ends once it is handed a future that is ready.
    std::promise<void> ready;
    ready.set_value();
    watch.Queued.set_value(ready.get_future().share());
    blocker.get();
}

TEST(WorkerPool, ATaskQueuedWhileTheOnlySeatIsHeldRunsOnceItIsGivenBack) {
    TWorkerPool pool(1);
    std::future<void> done;
    {
        TWorkerPool::TSeat seat(pool);
        done = pool.Submit([] {});
        // No worker can take a seat meanwhile; none is needed to wait.
        EXPECT_EQ(done.wait_for(50ms), std::future_status::timeout);
    }
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

}  // namespace
