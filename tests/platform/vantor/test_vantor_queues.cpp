// libvantor's queues, delayed submission, semaphores and test controls.
#include <vantor/vantor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct OrderProbe {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
};

struct OrderItem {
    OrderProbe* probe;
    int value;
};

void RecordOrder(void* context)
{
    auto* item = static_cast<OrderItem*>(context);
    if (item->probe->running.fetch_add(1) != 0)
        item->probe->overlaps.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(item->probe->mutex);
        item->probe->order.push_back(item->value);
    }
    item->probe->running.fetch_sub(1);
}

TEST(VantorQueues, SerialQueuesRunOneItemAtATimeInOrderAlsoOnASerialTarget)
{
    vantor_queue_t outer = vantor_queue_create("outer", nullptr);
    vantor_queue_t inner = vantor_queue_create("inner", outer);
    EXPECT_EQ(std::string("inner"), vantor_queue_get_label(inner));
    vantor_queue_t unnamed = vantor_queue_create(nullptr, nullptr);
    EXPECT_EQ(std::string(""), vantor_queue_get_label(unnamed));
    vantor_release(unnamed);

    OrderProbe probe;
    std::vector<OrderItem> items;
    for (int i = 0; i < 500; ++i)
        items.push_back({&probe, i});
    // Items on both queues share the outer queue's one-at-a-time run.
    for (int i = 0; i < 500; ++i)
        vantor_async_f(i % 2 == 0 ? inner : outer, &items[static_cast<size_t>(i)], &RecordOrder);
    vantor_release(inner); // the queue lives on until its items have run
    vantor_test_drain();
    ASSERT_EQ(500u, probe.order.size());
    EXPECT_EQ(0, probe.overlaps.load());
    std::vector<int> innerOrder;
    for (int value : probe.order)
        if (value % 2 == 0)
            innerOrder.push_back(value);
    for (size_t i = 0; i < innerOrder.size(); ++i)
        EXPECT_EQ(static_cast<int>(2 * i), innerOrder[i]);
    vantor_release(outer);
}

struct Rendezvous {
    vantor_semaphore_t first;
    vantor_semaphore_t second;
    std::atomic<int> met{0};
};

void MeetFirst(void* context)
{
    auto* r = static_cast<Rendezvous*>(context);
    vantor_semaphore_signal(r->first);
    if (vantor_semaphore_wait(r->second, vantor_time(VANTOR_TIME_NOW, 5 * VANTOR_NSEC_PER_SEC)) == 0)
        r->met.fetch_add(1);
}

void MeetSecond(void* context)
{
    auto* r = static_cast<Rendezvous*>(context);
    vantor_semaphore_signal(r->second);
    if (vantor_semaphore_wait(r->first, vantor_time(VANTOR_TIME_NOW, 5 * VANTOR_NSEC_PER_SEC)) == 0)
        r->met.fetch_add(1);
}

TEST(VantorQueues, GlobalQueuesRunItemsConcurrently)
{
    for (long priority : {VANTOR_QUEUE_PRIORITY_DEFAULT, VANTOR_QUEUE_PRIORITY_HIGH}) {
        Rendezvous r{vantor_semaphore_create(0), vantor_semaphore_create(0)};
        vantor_queue_t global = vantor_get_global_queue(priority, 0);
        // Each item waits for the other: only concurrent runs let both meet.
        vantor_async_f(global, &r, &MeetFirst);
        vantor_async_f(global, &r, &MeetSecond);
        vantor_test_drain();
        EXPECT_EQ(2, r.met.load()) << priority;
        vantor_release(r.first);
        vantor_release(r.second);
    }
    EXPECT_NE(vantor_get_global_queue(VANTOR_QUEUE_PRIORITY_DEFAULT, 0),
              vantor_get_global_queue(VANTOR_QUEUE_PRIORITY_HIGH, 0));
}

void Count(void* context)
{
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

TEST(VantorQueues, DelayedItemsComeDueOnTheVirtualClock)
{
    vantor_test_use_virtual_clock(1);
    vantor_queue_t queue = vantor_queue_create("delayed", nullptr);
    OrderProbe probe;
    OrderItem later{&probe, 60};
    OrderItem sooner{&probe, 5};
    vantor_after_f(vantor_time(VANTOR_TIME_NOW, 60 * VANTOR_NSEC_PER_SEC), queue, &later, &RecordOrder);
    vantor_after_f(vantor_time(VANTOR_TIME_NOW, 5 * VANTOR_NSEC_PER_SEC), queue, &sooner, &RecordOrder);
    std::atomic<int> never{0};
    vantor_after_f(VANTOR_TIME_FOREVER, queue, &never, &Count);
    vantor_release(queue);

    vantor_test_advance_clock(5 * VANTOR_NSEC_PER_SEC - 1);
    vantor_test_drain();
    EXPECT_TRUE(probe.order.empty());
    vantor_test_advance_clock(1);
    vantor_test_drain();
    EXPECT_EQ(std::vector<int>({5}), probe.order);
    vantor_test_advance_clock(55 * VANTOR_NSEC_PER_SEC);
    vantor_test_drain();
    EXPECT_EQ(std::vector<int>({5, 60}), probe.order);

    // Work already due runs at once; leaving the virtual clock keeps it.
    std::atomic<int> due{0};
    vantor_after_f(vantor_time(VANTOR_TIME_NOW, -1), vantor_get_global_queue(0, 0), &due, &Count);
    vantor_test_use_virtual_clock(0);
    vantor_test_drain();
    EXPECT_EQ(1, due.load());
    EXPECT_EQ(0, never.load());
}

TEST(VantorQueues, DelayedItemsRunOnTheRealClock)
{
    std::atomic<int> ran{0};
    vantor_after_f(vantor_time(VANTOR_TIME_NOW, 2 * VANTOR_NSEC_PER_MSEC), vantor_get_global_queue(0, 0), &ran, &Count);
    vantor_semaphore_t pause = vantor_semaphore_create(0);
    for (int i = 0; i < 500 && ran.load() == 0; ++i)
        vantor_semaphore_wait(pause, vantor_time(VANTOR_TIME_NOW, 10 * VANTOR_NSEC_PER_MSEC));
    vantor_test_drain();
    EXPECT_EQ(1, ran.load());
    vantor_release(pause);
}

TEST(VantorQueues, SemaphoresCountAndTimeOut)
{
    EXPECT_EQ(nullptr, vantor_semaphore_create(-1));
    vantor_semaphore_t semaphore = vantor_semaphore_create(2);
    EXPECT_EQ(0, vantor_semaphore_wait(semaphore, VANTOR_TIME_NOW));
    EXPECT_EQ(0, vantor_semaphore_wait(semaphore, VANTOR_TIME_FOREVER));
    EXPECT_NE(0, vantor_semaphore_wait(semaphore, VANTOR_TIME_NOW));
    EXPECT_NE(0, vantor_semaphore_wait(semaphore, vantor_time(VANTOR_TIME_NOW, VANTOR_NSEC_PER_MSEC)));
    EXPECT_EQ(0, vantor_semaphore_signal(semaphore)); // nobody waiting
    EXPECT_EQ(0, vantor_semaphore_wait(semaphore, VANTOR_TIME_NOW));
    vantor_release(semaphore);
}

TEST(VantorQueues, SyncRunsBeforeReturningAndTimeSaturates)
{
    std::atomic<int> ran{0};
    vantor_queue_t queue = vantor_queue_create("sync", nullptr);
    vantor_sync_f(queue, &ran, &Count);
    EXPECT_EQ(1, ran.load());
    vantor_release(queue);

    EXPECT_EQ(VANTOR_TIME_FOREVER, vantor_time(VANTOR_TIME_FOREVER, -5));
    EXPECT_EQ(VANTOR_TIME_FOREVER, vantor_time(VANTOR_TIME_FOREVER - 10, 100));
    EXPECT_EQ(1u, vantor_time(3, -100));
    EXPECT_EQ(107u, vantor_time(100, 7));
}

} // namespace
