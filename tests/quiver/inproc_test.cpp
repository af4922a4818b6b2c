#include "quiver/inproc.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "tests/quiver/quiver_fixture.h"

namespace quiver {
namespace {

// Pops everything from its mailbox when woken; messages are (sender, n).
class popper_t final : public object_t<i_event_handler_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_event_handler_t::iid || id == iid_base)
            return answer(static_cast<i_event_handler_t*>(this));
        return nullptr;
    }
    void handle_event(const iface_ptr_t<i_reactor_source_t>&) override {
        ++wakes;
        base::shared_buffer_t message;
        while (mailbox->pop(message)) {
            uint32_t words[2];
            std::memcpy(words, message.data(), sizeof words);
            received[words[0]].push_back(words[1]);
            ++total;
        }
    }
    inproc_mailbox_t* mailbox = nullptr;
    std::map<uint32_t, std::vector<uint32_t>> received;
    int wakes = 0;
    int total = 0;
};

base::shared_buffer_t message(uint32_t sender, uint32_t n) {
    const uint32_t words[2] = {sender, n};
    return base::shared_buffer_t::from_bytes(words, sizeof words);
}

rpc_address_t address(uint32_t thread) {
    rpc_address_t a;
    a.thread_id = thread;
    a.fiber = 900;  // never a real fiber of these tests
    return a;
}

TEST(inproc_directory, finds_refreshes_replaces_and_forgets) {
    iface_ptr_t<i_factory_registry_t> factories = new_factory_registry();
    iface_ptr_t<popper_t> handler(new popper_t());
    iface_ptr_t<i_event_handler_t> h(handler.peek());
    const size_t before = inproc_directory_size();
    inproc_directory_entry_t me(address(1), factories, {}, h);
    EXPECT_EQ(inproc_directory_size(), before + 1);
    EXPECT_FALSE(me.find_mailbox(address(2))) << "nobody there";

    auto other = std::make_unique<inproc_directory_entry_t>(address(2), factories,
                                                            iface_ptr_t<i_executor_t>(), h);
    mailbox_ref_t found = me.find_mailbox(address(2));
    EXPECT_EQ(found, other->own_mailbox()) << "a miss refreshed the snapshot";

    // Registering again under the address replaces the mailbox.
    mailbox_ref_t first = other->own_mailbox();
    inproc_directory_entry_t again(address(2), factories, {}, h);
    me.forget_address(address(2));
    EXPECT_EQ(me.find_mailbox(address(2)), again.own_mailbox());

    // After unregister the old mailbox is stopped and never handed out,
    // even from a stale snapshot; the newer entry's registration stays.
    other->unregister();
    EXPECT_TRUE(first->stopped());
    EXPECT_EQ(me.find_mailbox(address(2)), again.own_mailbox());
    again.unregister();
    EXPECT_FALSE(me.find_mailbox(address(2))) << "a stopped mailbox reads as absent";
    EXPECT_FALSE(first->post(message(0, 0))) << "posting to it says so";
    other.reset();
    found = {};
    first = {};
    me.unregister();
    EXPECT_EQ(inproc_directory_size(), before);
}

TEST(inproc_mailbox_t, posts_from_threads_arrive_in_order_and_wake_the_reactor) {
    iface_ptr_t<reactor_t> reactor(new reactor_t());
    iface_ptr_t<popper_t> handler(new popper_t());
    inproc_directory_entry_t entry(current_rpc_address(), new_factory_registry(),
                                   iface_ptr_t<i_executor_t>(reactor.peek()),
                                   iface_ptr_t<i_event_handler_t>(handler.peek()));
    mailbox_ref_t mailbox = entry.own_mailbox();
    handler->mailbox = mailbox.get();
    EXPECT_TRUE(query<i_event_t>(mailbox->event().peek())) << "a pipe event on a plain thread";
    std::vector<std::thread> senders;
    for (uint32_t s = 0; s < 3; ++s)
        senders.emplace_back([mailbox, s] {
            for (uint32_t n = 0; n < 1000; ++n)
                mailbox->post(message(s, n));
        });
    while (handler->total < 3000)
        reactor->run_once(1000);
    for (auto& t : senders)
        t.join();
    for (uint32_t s = 0; s < 3; ++s) {
        ASSERT_EQ(handler->received[s].size(), 1000u);
        for (uint32_t n = 0; n < 1000; ++n)
            ASSERT_EQ(handler->received[s][n], n);
    }
    EXPECT_LE(handler->wakes, 3000);
    auto* event = dynamic_cast<pipe_event_t*>(mailbox->event().peek());
    ASSERT_TRUE(event);
    mailbox->post(message(9, 1));
    mailbox->post(message(9, 2));
    EXPECT_EQ(event->pending(), 1) << "the second post found the wake-up pending";
    EXPECT_EQ(reactor->run_once(1000), uint32_t(run_dispatched));
    EXPECT_EQ(handler->received[9], (std::vector<uint32_t>{1, 2})) << "one wake pops both";
    // Watched edge-triggered, the event is taken without a read: it must
    // still wake the reactor for every later burst, and only for those.
    for (uint32_t round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        mailbox->post(message(8, round));
        EXPECT_EQ(reactor->run_once(1000), uint32_t(run_dispatched));
        EXPECT_EQ(event->pending(), 0);
        EXPECT_EQ(reactor->run_once(20), uint32_t(run_timed_out)) << "no wake without a post";
    }
    EXPECT_EQ(handler->received[8], (std::vector<uint32_t>{0, 1, 2}));
    entry.unregister();
    EXPECT_EQ(reactor->core().subscription_count(), 0u);
    mailbox = {};
    reactor->close();
}

// A mailbox without executor: its pipe event is only looked at.
struct bare_mailbox_t {
    bare_mailbox_t()
        : mailbox(new inproc_mailbox_t({}, {}, {})),
          event(dynamic_cast<pipe_event_t*>(mailbox->event().peek())) {}
    // The owner's read of a wake-up.
    bool woken() {
        if (event->pending() == 0)
            return false;
        event->claim();
        return true;
    }
    std::vector<uint32_t> take_numbers() {
        std::vector<base::shared_buffer_t> taken;
        mailbox->take_all(taken);
        std::vector<uint32_t> numbers;
        for (const base::shared_buffer_t& m : taken) {
            uint32_t words[2];
            std::memcpy(words, m.data(), sizeof words);
            numbers.push_back(words[1]);
        }
        return numbers;
    }
    mailbox_ref_t mailbox;
    pipe_event_t* event;
};

std::vector<uint32_t> numbers(uint32_t from, uint32_t to) {
    std::vector<uint32_t> out;
    for (uint32_t n = from; n < to; ++n)
        out.push_back(n);
    return out;
}

TEST(inproc_mailbox_t, only_a_resting_owner_is_woken) {
    bare_mailbox_t box;
    ASSERT_TRUE(box.event);
    EXPECT_FALSE(box.woken()) << "nothing posted yet";
    box.mailbox->post(message(0, 0));
    box.mailbox->post(message(0, 1));
    EXPECT_TRUE(box.woken()) << "a new mailbox's owner rests";
    EXPECT_EQ(box.take_numbers(), numbers(0, 2));
    // Busy with what it took: posts go without a wake-up until a take
    // finds the mailbox empty.
    box.mailbox->post(message(0, 2));
    EXPECT_FALSE(box.woken());
    EXPECT_EQ(box.take_numbers(), numbers(2, 3));
    EXPECT_TRUE(box.take_numbers().empty());
    box.mailbox->post(message(0, 3));
    EXPECT_TRUE(box.woken()) << "the empty take let the owner rest";
    EXPECT_EQ(box.take_numbers(), numbers(3, 4));
    // Resting with mail already there wakes at once.
    box.mailbox->post(message(0, 4));
    EXPECT_FALSE(box.woken());
    box.mailbox->rest();
    EXPECT_TRUE(box.woken()) << "the message that came while busy is not left behind";
    EXPECT_EQ(box.mailbox->count(), 1u);
    // A pop that finds nothing rests the owner too.
    base::shared_buffer_t out;
    EXPECT_TRUE(box.mailbox->pop(out));
    EXPECT_FALSE(box.mailbox->pop(out));
    box.mailbox->post(message(0, 5));
    EXPECT_TRUE(box.woken());
}

TEST(inproc_mailbox_t, messages_put_back_come_first_and_keep_their_order) {
    bare_mailbox_t box;
    for (uint32_t n = 0; n < 5; ++n)
        box.mailbox->post(message(0, n));
    std::vector<base::shared_buffer_t> taken;
    box.mailbox->take_all(taken);
    ASSERT_EQ(taken.size(), 5u);
    box.mailbox->post(message(0, 5));
    box.mailbox->put_back(taken, 2);
    EXPECT_EQ(box.mailbox->count(), 4u);
    base::shared_buffer_t first;
    ASSERT_TRUE(box.mailbox->pop(first));
    EXPECT_EQ(first.data()[4], 2u);
    std::deque<base::shared_buffer_t> again;
    again.push_back(std::move(first));
    box.mailbox->put_back(again);
    EXPECT_EQ(box.take_numbers(), numbers(2, 6));
    EXPECT_EQ(box.mailbox->count(), 0u);
}

TEST(inproc_mailbox_t, a_full_ring_overflows_in_order_until_the_owner_catches_up) {
    bare_mailbox_t box;
    const uint32_t ring = inproc_mailbox_t::ring_slots;
    for (uint32_t n = 0; n < ring + 40; ++n)
        box.mailbox->post(message(0, n));
    EXPECT_EQ(box.mailbox->count(), ring + 40);
    // The owner frees ring slots; later posts still queue behind the
    // overflowing ones.
    base::shared_buffer_t out;
    for (uint32_t n = 0; n < 10; ++n)
        ASSERT_TRUE(box.mailbox->pop(out));
    for (uint32_t n = ring + 40; n < ring + 60; ++n)
        box.mailbox->post(message(0, n));
    EXPECT_EQ(box.mailbox->count(), ring + 50);
    EXPECT_EQ(box.take_numbers(), numbers(10, ring + 60));
    // Emptied, the ring takes posts again, over several laps.
    for (uint32_t lap = 0; lap < 3; ++lap) {
        SCOPED_TRACE(lap);
        for (uint32_t n = 0; n < ring - 1; ++n)
            box.mailbox->post(message(0, n));
        EXPECT_EQ(box.take_numbers(), numbers(0, ring - 1));
    }
    EXPECT_EQ(box.mailbox->count(), 0u);
}

TEST(inproc_mailbox_t, unread_messages_are_released_with_the_mailbox) {
    // Held here too, each block shows whether the mailbox let it go.
    const base::shared_buffer_t in_ring = message(1, 1);
    const base::shared_buffer_t overflowing = message(1, 2);
    const base::shared_buffer_t put_back = message(1, 3);
    {
        bare_mailbox_t box;
        box.mailbox->post(put_back);
        std::vector<base::shared_buffer_t> taken;
        box.mailbox->take_all(taken);
        box.mailbox->put_back(taken, 0);
        taken.clear();
        box.mailbox->post(in_ring);
        for (uint32_t n = 1; n < inproc_mailbox_t::ring_slots; ++n)
            box.mailbox->post(message(0, n));
        box.mailbox->post(overflowing);
        box.mailbox->post(base::shared_buffer_t());  // no storage at all
        EXPECT_EQ(in_ring.block()->count.load(), 2);
        EXPECT_EQ(overflowing.block()->count.load(), 2);
        EXPECT_EQ(put_back.block()->count.load(), 2);
        EXPECT_FALSE(box.mailbox->stopped());
        box.mailbox->stop();
        EXPECT_FALSE(box.mailbox->post(message(0, 0))) << "kept, unread";
    }
    EXPECT_EQ(in_ring.block()->count.load(), 1);
    EXPECT_EQ(overflowing.block()->count.load(), 1);
    EXPECT_EQ(put_back.block()->count.load(), 1);
}

// A message posted after another one was posted (on another thread) is
// taken after it, ring or overflow list, while the owner lags behind.
TEST(inproc_mailbox_t, posts_ordered_across_threads_are_taken_in_that_order) {
    bare_mailbox_t box;
    constexpr uint32_t rounds = 3000;
    std::atomic<uint32_t> first_posted{0};
    std::thread first([&] {
        for (uint32_t n = 1; n <= rounds; ++n) {
            box.mailbox->post(message(1, n));
            first_posted.store(n, std::memory_order_release);
        }
    });
    std::thread second([&] {
        for (uint32_t n = 1; n <= rounds; ++n) {
            while (first_posted.load(std::memory_order_acquire) < n)
                std::this_thread::yield();
            box.mailbox->post(message(2, n));
        }
    });
    std::vector<uint32_t> seen_first(1, 0);
    uint32_t taken = 0;
    bool in_order = true;
    while (taken < 2 * rounds) {
        if (!box.woken()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));  // lag: the ring fills
            continue;
        }
        std::vector<base::shared_buffer_t> batch;
        for (box.mailbox->take_all(batch); !batch.empty(); box.mailbox->take_all(batch)) {
            for (const base::shared_buffer_t& m : batch) {
                uint32_t words[2];
                std::memcpy(words, m.data(), sizeof words);
                if (words[0] == 1) {
                    in_order = in_order && words[1] == seen_first.size();
                    seen_first.push_back(words[1]);
                } else {
                    in_order = in_order && words[1] < seen_first.size();
                }
                ++taken;
            }
            batch.clear();
        }
    }
    first.join();
    second.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(taken, 2 * rounds);
    EXPECT_EQ(box.mailbox->count(), 0u);
}

TEST(inproc_mailbox_t, a_mailbox_made_in_a_fiber_wakes_that_fiber) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        iface_ptr_t<fiber_reactor_t> reactor(new fiber_reactor_t());
        iface_ptr_t<popper_t> handler(new popper_t());
        inproc_directory_entry_t entry(current_rpc_address(), new_factory_registry(),
                                       iface_ptr_t<i_executor_t>(reactor.peek()),
                                       iface_ptr_t<i_event_handler_t>(handler.peek()));
        mailbox_ref_t mailbox = entry.own_mailbox();
        handler->mailbox = mailbox.get();
        EXPECT_EQ(mailbox->event()->get_handle(), -1) << "a fiber event";
        std::thread([mailbox] { mailbox->post(message(1, 5)); }).join();
        EXPECT_EQ(reactor->run_once(0), uint32_t(run_dispatched));
        EXPECT_EQ(handler->received[1], std::vector<uint32_t>{5});
        base::shared_buffer_t untouched = message(7, 7);
        EXPECT_FALSE(mailbox->pop(untouched));
        EXPECT_EQ(untouched.size(), 8u);
        entry.unregister();
        mailbox = {};
        reactor->close();
    });
}

}  // namespace
}  // namespace quiver
