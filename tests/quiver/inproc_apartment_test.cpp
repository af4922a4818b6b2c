#include "quiver/inproc_apartment.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "quiver/app_module.h"
#include "quiver/runtime.h"
#include "tests/quiver/echo_module.h"
#include "tests/quiver/quiver_fixture.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/trace_capture.h"

namespace quiver {
namespace {

using test::echo_object_t;
using test::i_echo_t;

constexpr iid_t server_id{0x5e7e, 1};

// What a server thread publishes: made on its thread, under `id`.
using make_target_t = std::function<iface_ptr_t<i_echo_t>()>;

// A thread with its own runtime that publishes an echo object (or what
// `make` gives) under an id and serves until stopped; with `serve` false
// it closes its runtime instead, once `before_run` returns.
class server_thread_t {
public:
    explicit server_thread_t(uint64_t value, std::function<void()> before_run = {},
                             bool serve = true)
        : server_thread_t(server_id, {}, std::move(before_run), serve, value) {}
    server_thread_t(const iid_t& id, make_target_t make, std::function<void()> before_run = {},
                    bool serve = true, uint64_t value = 0) {
        thread_ = std::thread([this, id, make, value, before_run, serve] {
            runtime_guard_t guard;
            iface_ptr_t<i_runtime_t> runtime = get_runtime();
            auto storage = query<i_inproc_apartment_t>(runtime->get_inproc_object_storage());
            iface_ptr_t<i_echo_t> target;
            if (make) {
                target = make();
            } else {
                object = iface_ptr_t<echo_object_t>(new echo_object_t(value));
                target = iface_ptr_t<i_echo_t>(object.peek());
            }
            storage->set_object(id, test::iid_echo, iface_ptr_t<i_base_t>(target.peek()));
            target.clear();
            address = current_rpc_address();
            runtime_.reset(runtime.peek());
            ready_ = true;
            if (before_run)
                before_run();
            if (serve)
                runtime->run();
            storage->unset_object(id);
            storage.clear();
            runtime.clear();
        });
        while (!ready_)
            std::this_thread::yield();
    }
    ~server_thread_t() { stop(); }
    void stop() {
        if (!thread_.joinable())
            return;
        runtime_.load()->quit();
        thread_.join();
        runtime_.clear();
        object.clear();
    }

    iface_ptr_t<echo_object_t> object;
    rpc_address_t address;

private:
    std::thread thread_;
    std::atomic<bool> ready_{false};
    iface_ptr_t<i_runtime_t> runtime_;
};

iface_ptr_t<i_inproc_apartment_t> own_storage() {
    return query<i_inproc_apartment_t>(get_runtime()->get_inproc_object_storage());
}

iface_ptr_t<inproc_apartment_t> own_apartment() {
    iface_ptr_t<i_base_t> storage = get_runtime()->get_inproc_object_storage();
    return iface_ptr_t<inproc_apartment_t>(
        static_cast<inproc_apartment_t*>(static_cast<i_inproc_apartment_t*>(storage.peek())));
}

// Keeps the peer it is given and hands it on: to `next` when it has one,
// else back to the peer itself (which answers with its own value).
class relay_t final : public object_t<i_echo_t> {
public:
    explicit relay_t(iface_ptr_t<i_echo_t> next) : next_(std::move(next)) {
        ++test::live_objects();
    }
    ~relay_t() override { --test::live_objects(); }
    i_base_t* query_interface(const iid_t& id) override {
        if (id == test::iid_echo || id == iid_base)
            return answer(static_cast<i_echo_t*>(this));
        return nullptr;
    }
    uint64_t bounce(const iface_ptr_t<i_echo_t>& peer, uint32_t depth) override {
        kept_ = peer;
        return next_ ? next_->bounce(peer, depth) : peer->bounce({}, 0);
    }
    // Lets go of what it kept (and of `next`).
    void note(uint32_t) override {
        kept_.clear();
        next_.clear();
    }
    void fail(bool) override {}

private:
    iface_ptr_t<i_echo_t> next_;
    iface_ptr_t<i_echo_t> kept_;
};

// Steps the calling thread's runtime until `done`; false on the ceiling.
bool step_until(const std::function<bool()>& done) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(::test::wait_ceiling_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        get_runtime()->step();
    }
    return true;
}

class inproc_apartment_test_t : public testing::Test {
protected:
    static void SetUpTestSuite() {
        app::register_module();
        test::register_echo_module();
    }
    void TearDown() override { EXPECT_EQ(test::live_objects(), 0); }
};

TEST_F(inproc_apartment_test_t, calls_between_threads_serve_nested_call_backs) {
    server_thread_t server(7);
    {
        runtime_guard_t guard;
        iface_ptr_t<i_echo_t> remote = query<i_echo_t>(own_storage()->get_object(server_id));
        ASSERT_TRUE(remote);
        EXPECT_TRUE(query<i_proxy_control_t>(remote)) << "another thread's object comes as a proxy";
        iface_ptr_t<echo_object_t> mine(new echo_object_t(11));
        // B -> A -> B -> A -> B: depth 4 ends on the server's object.
        EXPECT_EQ(remote->bounce(iface_ptr_t<i_echo_t>(mine.peek()), 4), 7u);
        EXPECT_EQ(mine->bounces.load(), 2);
        EXPECT_EQ(remote->bounce(iface_ptr_t<i_echo_t>(mine.peek()), 3), 11u);

        for (uint32_t n = 0; n < 10000; ++n)
            remote->note(n);
        EXPECT_EQ(remote->bounce({}, 0), 7u);  // after every note before it
        remote.clear();
        mine.clear();
    }
    ASSERT_EQ(server.object->notes.size(), 10000u);
    for (uint32_t n = 0; n < 10000; ++n)
        ASSERT_EQ(server.object->notes[n], n);
    server.stop();
}

TEST_F(inproc_apartment_test_t, callee_errors_reach_the_caller_and_the_callee_goes_on) {
    server_thread_t server(3);
    runtime_guard_t guard;
    iface_ptr_t<i_echo_t> remote = query<i_echo_t>(own_storage()->get_object(server_id));
    struct case_t {
        bool framework;
        error_code_t expected;
    };
    for (const case_t& c : {case_t{true, object_storage_error}, case_t{false, e_fail}}) {
        SCOPED_TRACE(c.framework);
        try {
            remote->fail(c.framework);
            ADD_FAILURE() << "returned";
        } catch (const except_t& e) {
            EXPECT_EQ(e.code(), c.expected);
        }
    }
    EXPECT_EQ(remote->bounce({}, 0), 3u);

    // A posted call that throws is logged; the calls after it in the same
    // batch still run.
    ::test::trace_capture_t trace;
    const rpc_stub_address_t stub = query<i_proxy_control_t>(remote)->get_stub_address();
    iface_ptr_t<test::echo_detail::call_t> failing(
        new test::echo_detail::call_t(stub.object, test::mid_fail));
    failing->flag = true;
    own_apartment()->post_call(iface_ptr_t<i_call_t>(failing.peek()), stub, test::mid_fail);
    remote->note(5);
    EXPECT_EQ(remote->bounce({}, 0), 3u);
    EXPECT_EQ(server.object->notes, std::vector<uint32_t>{5});
    EXPECT_TRUE(trace.contains("object_storage_error"));
    remote.clear();
}

TEST_F(inproc_apartment_test_t, addresses_without_a_mailbox_drop_posts_and_refuse_calls) {
    runtime_guard_t guard;
    iface_ptr_t<inproc_apartment_t> apartment = own_apartment();
    rpc_stub_address_t nowhere;
    nowhere.owner.thread_id = 0x7fffffff;
    nowhere.iid = test::iid_echo;
    nowhere.object = next_export_handle();
    iface_ptr_t<i_call_t> call(new app::temp_call_t(nowhere.object));
    apartment->post_call(call, nowhere, app::mid_temp);
    try {
        apartment->send_call(call, nowhere, app::mid_temp);
        ADD_FAILURE() << "sent";
    } catch (const except_t& e) {
        EXPECT_EQ(e.code(), rpc_e_disconnected);
    }
    get_runtime()->set_flags(flag_sync_disabled);
    try {
        apartment->send_call(call, nowhere, app::mid_temp);
        ADD_FAILURE() << "sent";
    } catch (const except_t& e) {
        EXPECT_EQ(e.code(), sync_disabled);
    }
}

TEST_F(inproc_apartment_test_t, a_call_to_the_own_apartment_is_served_while_it_waits) {
    runtime_guard_t guard;
    iface_ptr_t<echo_object_t> mine(new echo_object_t(5));
    iface_ptr_t<inproc_apartment_t> apartment = own_apartment();
    iface_ptr_t<i_echo_t> proxy = query<i_echo_t>(apartment->create_rpc_stub(
        iface_ptr_t<i_base_t>(static_cast<i_echo_t*>(mine.peek())), test::iid_echo));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->bounce({}, 0), 5u);
    EXPECT_EQ(mine->bounces.load(), 1);
    iface_ptr_t<i_base_t> again = apartment->create_rpc_stub(
        iface_ptr_t<i_base_t>(static_cast<i_echo_t*>(mine.peek())), test::iid_echo);
    EXPECT_EQ(static_cast<void*>(again.peek()), static_cast<void*>(proxy.peek()))
        << "one proxy per interface";
    EXPECT_FALSE(apartment->create_rpc_stub(again, test::iid_echo))
        << "a proxy of a proxy is refused";
    EXPECT_EQ(apartment->copy_rpc_stub(again).peek(), again.peek());
    again.clear();
    proxy.clear();
    // The proxy's counts come back through the own mailbox.
    get_runtime()->step();
    EXPECT_EQ(mine->ref_count(), 1u);
    mine.clear();
}

// A proxy fetched before the owner withdraws the object keeps working,
// though its count may still be on its way to the owner then.
TEST_F(inproc_apartment_test_t, a_proxy_fetched_before_the_withdrawal_still_answers) {
    runtime_guard_t guard;
    iface_ptr_t<i_inproc_apartment_t> storage = own_storage();
    const iid_t id{0x5e7e, 20};
    iface_ptr_t<echo_object_t> object(new echo_object_t(1));
    ASSERT_TRUE(storage->set_object(id, test::iid_echo,
                                    iface_ptr_t<i_base_t>(static_cast<i_echo_t*>(object.peek()))));
    std::promise<void> taken, withdrawn;
    std::thread other([&] {
        runtime_guard_t theirs;
        iface_ptr_t<i_echo_t> proxy = query<i_echo_t>(own_storage()->get_object(id));
        taken.set_value();
        withdrawn.get_future().wait();
        EXPECT_EQ(proxy->bounce({}, 0), 1u);
    });
    taken.get_future().wait();
    EXPECT_TRUE(storage->unset_object(id));
    EXPECT_FALSE(storage->unset_object(id)) << "withdrawn once only";
    withdrawn.set_value();
    std::future<void> done = std::async(std::launch::async, [&] { other.join(); });
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        get_runtime()->step();
    EXPECT_FALSE(storage->get_object(id));
}

TEST_F(inproc_apartment_test_t, named_objects_are_published_fetched_and_withdrawn) {
    runtime_guard_t guard;
    iface_ptr_t<i_inproc_apartment_t> storage = own_storage();
    const iid_t id{0x5e7e, 2};
    iface_ptr_t<echo_object_t> first(new echo_object_t(1));
    iface_ptr_t<echo_object_t> second(new echo_object_t(2));
    EXPECT_TRUE(storage->set_object(id, test::iid_echo,
                                    iface_ptr_t<i_base_t>(static_cast<i_echo_t*>(first.peek()))));
    const uint32_t before = second->ref_count();
    EXPECT_FALSE(storage->set_object(id, test::iid_echo,
                                     iface_ptr_t<i_base_t>(static_cast<i_echo_t*>(second.peek()))));
    EXPECT_EQ(second->ref_count(), before) << "the refused object gains no reference";
    EXPECT_EQ(static_cast<void*>(storage->get_object(id).peek()),
              static_cast<void*>(static_cast<i_echo_t*>(first.peek())));
    EXPECT_FALSE(storage->unset_object(iid_t{0x5e7e, 3}));

    // Another thread gets a proxy, the same one twice.
    std::thread([&] {
        runtime_guard_t other;
        iface_ptr_t<i_inproc_apartment_t> theirs = own_storage();
        iface_ptr_t<i_base_t> a = theirs->get_object(id);
        iface_ptr_t<i_base_t> b = theirs->get_object(id);
        EXPECT_TRUE(query<i_proxy_control_t>(a));
        EXPECT_EQ(a.peek(), b.peek());
        iface_ptr_t<i_base_t> proxy_of_proxy = a;
        try {
            theirs->set_object(iid_t{0x5e7e, 4}, test::iid_echo, proxy_of_proxy);
            ADD_FAILURE() << "published a proxy";
        } catch (const except_t& e) {
            EXPECT_EQ(e.code(), e_invalidarg);
        }
    }).join();
    get_runtime()->step();  // the other thread's acquire and release arrive here

    iface_ptr_t<i_rpc_apartment_t> apartment(
        static_cast<i_rpc_apartment_t*>(own_apartment().peek()));
    apartment->pre_close();
    try {
        storage->get_object(id);
        ADD_FAILURE() << "storage open after pre_close";
    } catch (const except_t& e) {
        EXPECT_EQ(e.code(), rpc_apartment_closed);
    }
    storage.clear();
    apartment.clear();
    guard.release();
    EXPECT_EQ(first->ref_count(), 1u) << "withdrawn at pre_close";
    first.clear();
    second.clear();
}

// The innermost call of a bounce waits until the ticker ticked, so the
// calls are still waiting when it runs (a quick machine used to finish
// them before the ticker's first millisecond).
class ticker_echo_t final : public object_t<i_echo_t> {
public:
    explicit ticker_echo_t(const int& ticks) : ticks_(ticks) {}
    i_base_t* query_interface(const iid_t& id) override {
        if (id == test::iid_echo || id == iid_base)
            return answer(static_cast<i_echo_t*>(this));
        return nullptr;
    }
    uint64_t bounce(const iface_ptr_t<i_echo_t>& peer, uint32_t depth) override {
        if (depth != 0 && peer)
            return peer->bounce(iface_ptr_t<i_echo_t>(this), depth - 1);
        (void)::test::fiber_wait_until([&] { return ticks_ != 0; });
        return 4;
    }
    void note(uint32_t) override {}
    void fail(bool) override {}

private:
    const int& ticks_;
};

TEST_F(inproc_apartment_test_t, fibers_of_one_scheduler_call_each_other_while_others_run) {
    int ticks = 0;
    test::run_in_fiber([&](fiber::scheduler_t& scheduler) {
        fiber::fiber_ref_t ticker = fiber::spawn_child(
            scheduler,
            [&] {
                while (fiber::sleep(1))
                    ++ticks;
            },
            "ticker");
        std::atomic<bool> serving{true};
        iface_ptr_t<i_runtime_t> server_runtime;
        fiber::fiber_ref_t server = fiber::spawn_child(
            scheduler,
            [&] {
                runtime_guard_t guard;
                server_runtime = get_runtime();
                iface_ptr_t<echo_object_t> object(new echo_object_t(9));
                own_storage()->set_object(
                    server_id, test::iid_echo,
                    iface_ptr_t<i_base_t>(static_cast<i_echo_t*>(object.peek())));
                server_runtime->run();
                own_storage()->unset_object(server_id);
                server_runtime.clear();
                object.clear();
                serving = false;
            },
            "server");
        ASSERT_TRUE(::test::fiber_wait_until([&] { return bool(server_runtime); }));
        runtime_guard_t guard;
        iface_ptr_t<i_echo_t> remote = query<i_echo_t>(own_storage()->get_object(server_id));
        ASSERT_TRUE(remote);
        iface_ptr_t<ticker_echo_t> mine(new ticker_echo_t(ticks));
        EXPECT_EQ(remote->bounce(iface_ptr_t<i_echo_t>(mine.peek()), 3), 4u);
        remote.clear();
        mine.clear();
        server_runtime->quit();
        fiber::join(server.get());
        fiber::join(ticker.get());
    });
    EXPECT_GT(ticks, 0) << "the ticker ran while the calls waited";
}

TEST_F(inproc_apartment_test_t, a_blocked_callee_times_out_and_its_late_reply_is_dropped) {
    std::atomic<bool> release{false};
    server_thread_t server(
        1, [&] { EXPECT_TRUE(::test::wait_until([&] { return release.load(); })); });
    runtime_guard_t guard;
    iface_ptr_t<i_echo_t> remote = query<i_echo_t>(own_storage()->get_object(server_id));
    own_apartment()->set_call_timeout(100);
    const auto start = std::chrono::steady_clock::now();
    try {
        remote->bounce({}, 0);
        ADD_FAILURE() << "answered";
    } catch (const except_t& e) {
        EXPECT_EQ(e.code(), rpc_e_timeout);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
    release = true;
    own_apartment()->set_call_timeout(0);
    EXPECT_EQ(remote->bounce({}, 0), 1u) << "the late reply did not answer this call";
    remote.clear();
}

TEST_F(inproc_apartment_test_t, unknown_handles_are_never_used_as_pointers) {
    server_thread_t server(2);
    runtime_guard_t guard;
    iface_ptr_t<i_echo_t> real = query<i_echo_t>(own_storage()->get_object(server_id));
    rpc_stub_address_t stub = query<i_proxy_control_t>(real)->get_stub_address();
    ::test::trace_capture_t trace;
    for (uint64_t bogus :
         {uint64_t(0x1234567), uint64_t(reinterpret_cast<uintptr_t>(server.object.peek()))}) {
        SCOPED_TRACE(bogus);
        rpc_stub_address_t fake = stub;
        fake.iid = app::iid_server_time;
        fake.object = bogus;
        iface_ptr_t<app::i_server_time_t> time =
            app::cast_server_time(own_apartment()->acquire_rpc_stub(fake, true));
        ASSERT_TRUE(time);
        EXPECT_EQ(time->server_time_get_current(), 0u);
    }
    EXPECT_EQ(trace.count(
                  "Invalid object during invoke of app::i_server_time_t::server_time_get_current"),
              2u);
    real.clear();
}

// The engine keeps invokers from call to call, each with the target it
// resolved: when the export goes, the target must go with it at once, and
// its handle must find nothing, also for an invoker that resolved it.
TEST_F(inproc_apartment_test_t, kept_invokers_let_an_unexported_target_go) {
    runtime_guard_t guard;
    rpc_stub_address_t stub;
    {
        iface_ptr_t<test::clock_object_t> clock(new test::clock_object_t(77));
        iface_ptr_t<app::i_server_time_t> proxy =
            app::cast_server_time(own_apartment()->create_rpc_stub(
                iface_ptr_t<i_base_t>(static_cast<app::i_server_time_t*>(clock.peek())),
                app::iid_server_time));
        ASSERT_TRUE(proxy);
        for (int i = 0; i < 3; ++i) {
            proxy->temp();
            EXPECT_EQ(proxy->server_time_get_current(), 77u);
        }
        EXPECT_EQ(clock->temps, 3);
        stub = query<i_proxy_control_t>(proxy)->get_stub_address();
        // A kept invoker given a handle nobody issued to this apartment
        // answers nothing, not what its last call answered.
        rpc_stub_address_t unknown = stub;
        unknown.object = next_export_handle();
        iface_ptr_t<app::server_time_get_current_call_t> call(
            new app::server_time_get_current_call_t(unknown.object));
        own_apartment()->send_call(iface_ptr_t<i_call_t>(call.peek()), unknown,
                                   app::mid_server_time_get_current);
        EXPECT_EQ(call->result(), 0u);
        EXPECT_EQ(proxy->server_time_get_current(), 77u);
    }
    // The proxy's count comes back through the own mailbox.
    EXPECT_TRUE(step_until([] { return test::live_objects() == 0; }))
        << "something kept the unexported clock";

    ::test::trace_capture_t trace;
    own_apartment()->send_call(iface_ptr_t<i_call_t>(new app::temp_call_t(stub.object)), stub,
                               app::mid_temp);
    iface_ptr_t<app::server_time_get_current_call_t> call(
        new app::server_time_get_current_call_t(stub.object));
    own_apartment()->send_call(iface_ptr_t<i_call_t>(call.peek()), stub,
                               app::mid_server_time_get_current);
    EXPECT_EQ(call->result(), 0u);
    EXPECT_EQ(trace.count("Invalid object during invoke of app::i_server_time_t::temp"), 1u);
    EXPECT_EQ(trace.count(
                  "Invalid object during invoke of app::i_server_time_t::server_time_get_current"),
              1u);
}

class logout_log_t final : public object_t<i_rpc_address_observer_t> {
public:
    i_base_t* query_interface(const iid_t&) override { return nullptr; }
    void on_rpc_address_logout(const rpc_address_logout_t& record) override {
        ++calls;
        code = record.code;
    }
    int calls = 0;
    error_code_t code = 0;
};

TEST_F(inproc_apartment_test_t, a_runtime_that_goes_away_disconnects_the_proxies_of_its_objects) {
    iface_ptr_t<i_echo_t> remote;
    {
        server_thread_t server(6);
        runtime_guard_t guard;
        iface_ptr_t<logout_log_t> observer(new logout_log_t());
        get_runtime()->register_rpc_address_observer(
            iface_ptr_t<i_rpc_address_observer_t>(observer.peek()));
        remote = query<i_echo_t>(own_storage()->get_object(server_id));
        EXPECT_EQ(remote->bounce({}, 0), 6u);
        server.stop();  // its apartment tells this one it is gone
        get_runtime()->step();
        EXPECT_FALSE(query<i_proxy_control_t>(remote)->is_connected());
        EXPECT_EQ(observer->calls, 1) << "told once, since this apartment had proxies there";
        EXPECT_EQ(observer->code, rpc_e_disconnected);
        try {
            remote->bounce({}, 0);
            ADD_FAILURE() << "answered";
        } catch (const except_t& e) {
            EXPECT_EQ(e.code(), rpc_e_disconnected);
        }
    }
    remote.clear();
}

TEST_F(inproc_apartment_test_t, a_proxy_passed_to_a_third_apartment_is_counted_for_each_holder) {
    constexpr iid_t c_id{0x5e7e, 3};
    constexpr iid_t b_id{0x5e7e, 4};
    server_thread_t c(c_id, [] { return iface_ptr_t<i_echo_t>(new relay_t({})); });
    server_thread_t b(b_id, [&] {
        // B's relay calls C through a proxy of its own.
        return iface_ptr_t<i_echo_t>(new relay_t(query<i_echo_t>(own_storage()->get_object(c_id))));
    });
    runtime_guard_t guard;
    iface_ptr_t<echo_object_t> mine(new echo_object_t(21));
    iface_ptr_t<i_echo_t> to_b = query<i_echo_t>(own_storage()->get_object(b_id));
    ASSERT_TRUE(to_b);
    // A -> B (keeps a proxy of A's object, hands it to C) -> C (keeps its
    // own proxy, calls it) -> A, served while A waits for B.
    EXPECT_EQ(to_b->bounce(iface_ptr_t<i_echo_t>(mine.peek()), 0), 21u);
    EXPECT_EQ(mine->bounces.load(), 1);

    iface_ptr_t<inproc_apartment_t> a = own_apartment();
    const uint64_t handle =
        a->export_interface(static_cast<i_echo_t*>(mine.peek()), test::iid_echo).object;
    EXPECT_TRUE(step_until([&] {
        return a->reference_count(rpc_ref_t{test::iid_echo, handle, b.address}) == 1 &&
               a->reference_count(rpc_ref_t{test::iid_echo, handle, c.address}) == 1;
    })) << "B and C each counted once at A: B "
        << a->reference_count(rpc_ref_t{test::iid_echo, handle, b.address}) << ", C "
        << a->reference_count(rpc_ref_t{test::iid_echo, handle, c.address});
    EXPECT_EQ(mine->ref_count(), 4u) << "the test, the export entry, B's and C's counts";

    iface_ptr_t<i_echo_t> to_c = query<i_echo_t>(own_storage()->get_object(c_id));
    to_c->note(0);  // C lets go first, then B
    to_b->note(0);
    EXPECT_TRUE(step_until([&] { return mine->ref_count() == 1; }))
        << "every holder let go: " << mine->ref_count();
    EXPECT_EQ(a->reference_count(rpc_ref_t{test::iid_echo, handle, c.address}), 0u);
    to_b.clear();
    to_c.clear();
    mine.clear();
    a.clear();
    b.stop();
    c.stop();
}

TEST_F(inproc_apartment_test_t, a_callee_that_closes_while_the_caller_waits_fails_the_call) {
    // B never serves: it closes its runtime with A's request still unread.
    server_thread_t server(
        // Nothing shows the request's arrival from outside: the pause lets
        // it come first (were it later, the call fails the same way).
        8, [] { ::test::pause_ms(100); }, false);
    runtime_guard_t guard;
    iface_ptr_t<i_echo_t> remote = query<i_echo_t>(own_storage()->get_object(server_id));
    ASSERT_TRUE(remote);
    const auto start = std::chrono::steady_clock::now();
    try {
        remote->bounce({}, 0);
        ADD_FAILURE() << "answered";
    } catch (const except_t& e) {
        EXPECT_EQ(e.code(), rpc_e_disconnected);
    }
    // The call has no time-out: a caller that missed the close would wait
    // for good. The bound is loose for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(query<i_proxy_control_t>(remote)->is_connected());
    remote.clear();
    server.stop();
}

TEST_F(inproc_apartment_test_t, a_fiber_asked_to_quit_while_its_call_waits_fails_it_and_quits) {
    std::atomic<bool> release{false};
    server_thread_t server(
        4, [&] { EXPECT_TRUE(::test::wait_until([&] { return release.load(); })); });
    error_code_t code = 0;
    bool quit_kept = false;
    test::run_in_fiber([&](fiber::scheduler_t& scheduler) {
        std::atomic<bool> calling{false};
        fiber::fiber_ref_t caller = fiber::spawn_child(
            scheduler,
            [&] {
                runtime_guard_t guard;
                iface_ptr_t<i_echo_t> remote =
                    query<i_echo_t>(own_storage()->get_object(server_id));
                calling = true;
                try {
                    remote->bounce({}, 0);
                } catch (const except_t& e) {
                    code = e.code();
                }
                // The quit is still there for the fiber's own loop.
                quit_kept = !fiber::sleep(2000);
            },
            "caller");
        ASSERT_TRUE(::test::fiber_wait_until([&] { return calling.load(); }));
        // The call reaches the server's mailbox; nothing shows it from here.
        ::test::fiber_pause_ms(20);
        fiber::join(caller.get());
    });
    EXPECT_EQ(code, fiber_quit);
    EXPECT_TRUE(quit_kept);
    release = true;
    server.stop();
}

}  // namespace
}  // namespace quiver
