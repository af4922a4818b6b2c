#include "quiver/inproc.h"

#include <cstring>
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
