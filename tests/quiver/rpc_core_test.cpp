#include "quiver/rpc_core.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "quiver/app_module.h"
#include "tests/quiver/code_of.h"
#include "tests/quiver/quiver_fixture.h"
#include "tests/support/trace_capture.h"

namespace quiver {
namespace {

using test::clock_object_t;
using test::loopback_apartment_t;

constexpr mid_t mid_throw_framework{0x7e57, 1};
constexpr mid_t mid_throw_other{0x7e57, 2};
constexpr mid_t mid_unknown{0x7e57, 99};

// Invokers of two test methods that fail in the callee.
template <bool framework>
class throwing_invoker_t final : public object_t<i_invoker_t> {
public:
    i_base_t* query_interface(const iid_t&) override { return nullptr; }
    void read_arguments(i_message_reader_t&) override {}
    void invoke() override {
        if (framework)
            throw except_t(object_storage_error);
        throw std::runtime_error("not a framework error");
    }
    void write_results(i_message_writer_t&) override {}
};

template <bool framework>
class throwing_factory_t final : public object_t<i_invoker_factory_t> {
public:
    i_base_t* query_interface(const iid_t&) override { return nullptr; }
    iface_ptr_t<i_invoker_t> create_invoker(const iface_ptr_t<i_rpc_apartment_t>&) override {
        return iface_ptr_t<i_invoker_t>(new throwing_invoker_t<framework>());
    }
};

// A call with no arguments (or one whose arguments cannot be written).
class plain_call_t final : public object_t<i_call_t> {
public:
    explicit plain_call_t(bool fail = false) : fail_(fail) {}
    i_base_t* query_interface(const iid_t&) override { return nullptr; }
    void write_arguments(i_message_writer_t&) override {
        if (fail_)
            throw except_t(serialize_error);
    }
    void read_results(i_message_reader_t&) override {}

private:
    bool fail_;
};

class logout_call_t final : public object_t<i_call_t> {
public:
    explicit logout_call_t(const rpc_address_t& a) : address_(a) {}
    i_base_t* query_interface(const iid_t&) override { return nullptr; }
    void write_arguments(i_message_writer_t& w) override { write_record(w, address_); }
    void read_results(i_message_reader_t&) override {}

private:
    rpc_address_t address_;
};

// Two apartments and their engines; the test carries the buffers.
template <bool network>
struct pair_t {
    pair_t()
        : a(new loopback_apartment_t()),
          b(new loopback_apartment_t()),
          core_a("a", 0, iface_ptr_t<i_rpc_apartment_t>(a.peek()), {}, {}, {}),
          core_b("b", 0, iface_ptr_t<i_rpc_apartment_t>(b.peek()), {}, {}, {}) {}
    ~pair_t() {
        a->close();
        b->close();
    }
    iface_ptr_t<i_rpc_apartment_t> b_face() { return iface_ptr_t<i_rpc_apartment_t>(b.peek()); }
    iface_ptr_t<i_rpc_apartment_t> a_face() { return iface_ptr_t<i_rpc_apartment_t>(a.peek()); }

    // B reads one message, invokes what it queued and answers into `reply`.
    std::vector<incoming_call_t> serve(const base::shared_buffer_t& request,
                                       base::shared_buffer_t& reply) {
        bool was_reply = false;
        std::vector<incoming_call_t> calls;
        std::set<rpc_address_t> logged_out;
        core_b.read_message(request, b_face(), was_reply, calls, logged_out);
        EXPECT_FALSE(was_reply);
        for (incoming_call_t& c : calls) {
            core_b.invoke(c);
            if (c.reply_expected) {
                call_ref_list_t refs({});
                core_b.write_reply(c, reply, refs);
            }
        }
        return calls;
    }

    iface_ptr_t<loopback_apartment_t> a, b;
    rpc_core_t<network> core_a, core_b;
};

class rpc_core_test_t : public testing::Test {
protected:
    static void SetUpTestSuite() {
        app::register_module();
        interface_registry_t& registry = get_interface_registry();
        registry.register_method(mid_throw_framework,
                                 iface_ptr_t<i_invoker_factory_t>(new throwing_factory_t<true>()));
        registry.register_method(mid_throw_other,
                                 iface_ptr_t<i_invoker_factory_t>(new throwing_factory_t<false>()));
    }
    void TearDown() override { EXPECT_EQ(test::live_objects(), 0); }
};

template <bool network>
void round_trip() {
    SCOPED_TRACE(network ? "network" : "local");
    pair_t<network> p;
    iface_ptr_t<clock_object_t> target(new clock_object_t(777));
    const rpc_stub_address_t stub = p.b->export_interface(target.peek(), app::iid_server_time);
    iface_ptr_t<app::server_time_get_current_call_t> call(
        new app::server_time_get_current_call_t(stub.object));
    pending_call_t waiting;
    waiting.reply_to = p.a->get_rpc_address();
    base::shared_buffer_t request, reply;
    call_ref_list_t refs({});
    p.core_a.write_call(iface_ptr_t<i_call_t>(call.peek()), stub, app::mid_server_time_get_current,
                        &waiting, request, refs);
    EXPECT_EQ(p.core_a.pending_count(), 1u);
    EXPECT_EQ(waiting.call_id, 1u) << "call IDs count from 1";
    EXPECT_EQ(request.data()[0], network ? 5 : 1);
    p.serve(request, reply);
    bool was_reply = false;
    std::vector<incoming_call_t> calls;
    std::set<rpc_address_t> logged_out;
    p.core_a.read_message(reply, p.a_face(), was_reply, calls, logged_out);
    EXPECT_TRUE(was_reply);
    EXPECT_EQ(waiting.state, pending_call_t::call_completed);
    EXPECT_EQ(call->result(), 777u);
    EXPECT_EQ(p.core_a.pending_count(), 0u);
}

TEST_F(rpc_core_test_t, a_call_and_its_reply_round_trip_in_both_instances) {
    round_trip<false>();
    round_trip<true>();
}

TEST_F(rpc_core_test_t, a_one_way_call_has_no_reply_fields) {
    pair_t<false> p;
    iface_ptr_t<i_call_t> call(new app::temp_call_t(42));
    base::shared_buffer_t request;
    call_ref_list_t refs({});
    p.core_a.write_call(call, {}, app::mid_temp, nullptr, request, refs);
    EXPECT_EQ(p.core_a.pending_count(), 0u);
    // 01, the MID, 00 (no reply), the u64 handle, 00 (untraced).
    ASSERT_EQ(request.size(), 1u + 16 + 1 + 8 + 1);
    EXPECT_EQ(request.data()[0], 1);
    EXPECT_EQ(request.data()[17], 0);
    EXPECT_EQ(request.data()[18], 42);
    EXPECT_EQ(request.data()[26], 0);
}

TEST_F(rpc_core_test_t, callee_failures_travel_back_to_the_waiting_caller) {
    struct case_t {
        const char* name;
        mid_t method;
        error_code_t expected;
    };
    const case_t cases[] = {
        {"framework error", mid_throw_framework, object_storage_error},
        {"other exception", mid_throw_other, e_fail},
        {"method nobody registered", mid_unknown, deserialize_error},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        pair_t<false> p;
        pending_call_t waiting;
        base::shared_buffer_t request, reply;
        call_ref_list_t refs({});
        p.core_a.write_call(iface_ptr_t<i_call_t>(new plain_call_t()), {}, c.method, &waiting,
                            request, refs);
        p.serve(request, reply);
        ASSERT_TRUE(reply.size()) << "the caller is answered";
        bool was_reply = false;
        std::vector<incoming_call_t> calls;
        std::set<rpc_address_t> logged_out;
        p.core_a.read_message(reply, p.a_face(), was_reply, calls, logged_out);
        EXPECT_EQ(waiting.state, pending_call_t::call_failed);
        EXPECT_EQ(waiting.error, c.expected);
    }
}

TEST_F(rpc_core_test_t, one_way_failures_reach_the_apartment_loop) {
    pair_t<false> p;
    for (mid_t method : {mid_throw_framework, mid_unknown}) {
        base::shared_buffer_t request, reply;
        call_ref_list_t refs({});
        p.core_a.write_call(iface_ptr_t<i_call_t>(new plain_call_t()), {}, method, nullptr, request,
                            refs);
        EXPECT_THROW(p.serve(request, reply), except_t);
        EXPECT_EQ(reply.size(), 0u);
    }
}

TEST_F(rpc_core_test_t, replies_nobody_waits_for_are_dropped_with_a_line) {
    pair_t<false> p;
    pending_call_t waiting;
    base::shared_buffer_t request, reply;
    call_ref_list_t refs({});
    p.core_a.write_call(iface_ptr_t<i_call_t>(new plain_call_t()), {}, mid_throw_framework,
                        &waiting, request, refs);
    p.serve(request, reply);
    p.core_a.forget(waiting);  // the caller gave up
    ::test::trace_capture_t trace;
    bool was_reply = false;
    std::vector<incoming_call_t> calls;
    std::set<rpc_address_t> logged_out;
    p.core_a.read_message(reply, p.a_face(), was_reply, calls, logged_out);
    EXPECT_TRUE(was_reply);
    EXPECT_EQ(waiting.state, pending_call_t::call_waiting) << "the record is not written";
    EXPECT_TRUE(trace.contains("nobody waits"));
}

TEST_F(rpc_core_test_t, writing_failures_leave_no_waiting_call) {
    pair_t<false> p;
    pending_call_t waiting;
    base::shared_buffer_t request;
    call_ref_list_t refs({});
    EXPECT_THROW(p.core_a.write_call(iface_ptr_t<i_call_t>(new plain_call_t(true)), {},
                                     mid_throw_framework, &waiting, request, refs),
                 except_t);
    EXPECT_EQ(p.core_a.pending_count(), 0u);
}

TEST_F(rpc_core_test_t, logouts_are_collected_once_and_fail_only_their_calls) {
    pair_t<false> p;
    rpc_address_t gone;
    gone.thread_id = 31;
    std::vector<incoming_call_t> calls;
    std::set<rpc_address_t> logged_out;
    for (int i = 0; i < 2; ++i) {
        base::shared_buffer_t request;
        call_ref_list_t refs({});
        p.core_a.write_call(iface_ptr_t<i_call_t>(new logout_call_t(gone)), {}, mid_rpc_addr_logout,
                            nullptr, request, refs);
        bool was_reply = false;
        p.core_b.read_message(request, p.b_face(), was_reply, calls, logged_out);
    }
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(logged_out.size(), 1u);
    for (incoming_call_t& c : calls)
        p.core_b.invoke(c);  // the loopback apartment takes no logouts: nothing

    rpc_stub_address_t to_gone, to_other;
    to_gone.owner = gone;
    to_other.owner.thread_id = 32;
    pending_call_t first, second, third, other;
    for (pending_call_t* w : {&first, &second, &third, &other}) {
        base::shared_buffer_t request;
        call_ref_list_t refs({});
        p.core_a.write_call(iface_ptr_t<i_call_t>(new plain_call_t()),
                            w == &other ? to_other : to_gone, mid_throw_framework, w, request,
                            refs);
    }
    p.core_a.fail_pending_calls(rpc_address_logout_t{gone, rpc_e_disconnected});
    for (pending_call_t* w : {&first, &second, &third}) {
        EXPECT_EQ(w->state, pending_call_t::call_failed);
        EXPECT_EQ(w->error, rpc_e_disconnected);
    }
    EXPECT_EQ(other.state, pending_call_t::call_waiting);
    EXPECT_EQ(p.core_a.pending_count(), 1u);
    p.core_a.forget(other);
}

// Arguments written by a function (hand-made built-in requests).
class written_call_t final : public object_t<i_call_t> {
public:
    explicit written_call_t(std::function<void(i_message_writer_t&)> write)
        : write_(std::move(write)) {}
    i_base_t* query_interface(const iid_t&) override { return nullptr; }
    void write_arguments(i_message_writer_t& w) override { write_(w); }
    void read_results(i_message_reader_t&) override {}

private:
    std::function<void(i_message_writer_t&)> write_;
};

// The engine lends its one writer and reader to a message at a time: a
// message written while another is half written, and the engine's links
// dropped meanwhile, leave both messages whole, and the engine writes on.
TEST_F(rpc_core_test_t, messages_written_inside_others_and_dropped_links_stay_whole) {
    struct case_t {
        const char* name;
        bool drop_links;
    };
    for (const case_t& c : {case_t{"nested", false}, case_t{"nested, links dropped", true}}) {
        SCOPED_TRACE(c.name);
        pair_t<false> p;
        base::shared_buffer_t earlier, outer, inner;
        call_ref_list_t refs({});
        // The engine keeps the writer of its first message for the next.
        p.core_a.write_call(iface_ptr_t<i_call_t>(new app::temp_call_t(5)), {}, app::mid_temp,
                            nullptr, earlier, refs);
        iface_ptr_t<i_call_t> call(new written_call_t([&](i_message_writer_t& w) {
            w.write_u32(0x11111111);
            call_ref_list_t inner_refs({});
            p.core_a.write_call(iface_ptr_t<i_call_t>(new app::temp_call_t(7)), {}, app::mid_temp,
                                nullptr, inner, inner_refs);
            if (c.drop_links)
                p.core_a.release_links();
            w.write_u32(0x22222222);
        }));
        p.core_a.write_call(call, {}, app::mid_temp, nullptr, outer, refs);
        // 01, the MID, 00, both markers, 00 (untraced).
        ASSERT_EQ(outer.size(), 1u + 16 + 1 + 4 + 4 + 1);
        uint32_t first = 0, second = 0;
        std::memcpy(&first, outer.data() + 18, 4);
        std::memcpy(&second, outer.data() + 22, 4);
        EXPECT_EQ(first, 0x11111111u);
        EXPECT_EQ(second, 0x22222222u);
        ASSERT_EQ(inner.size(), 1u + 16 + 1 + 8 + 1);
        EXPECT_EQ(inner.data()[18], 7);
        // The next message again, through the engine's writer.
        base::shared_buffer_t next;
        p.core_a.write_call(iface_ptr_t<i_call_t>(new app::temp_call_t(9)), {}, app::mid_temp,
                            nullptr, next, refs);
        ASSERT_EQ(next.size(), 1u + 16 + 1 + 8 + 1);
        EXPECT_EQ(next.data()[18], 9);
    }
}

// A peer between processes speaks only for itself: every sender address
// in a message must be the pair's verified peer.
TEST_F(rpc_core_test_t, a_verified_sender_must_be_every_sender_the_message_names) {
    pair_t<false> p;
    rpc_address_t peer, other;
    peer.process_id = 100;
    peer.thread_id = 101;
    other.process_id = 200;
    other.thread_id = 201;
    struct row_t {
        const char* name;
        mid_t mid;
        bool wait;            // a request expecting a reply to `named`
        rpc_address_t named;  // the sender the message names
        std::function<void(i_message_writer_t&, const rpc_address_t&)> args;
    };
    auto none = [](i_message_writer_t&, const rpc_address_t&) {};
    auto release = [](i_message_writer_t& w, const rpc_address_t& a) {
        write_record(w, rpc_ref_t{app::iid_server_time, 7, a});
        w.write_u32(1);
    };
    auto query = [](i_message_writer_t& w, const rpc_address_t& a) {
        w.write_u64(7);
        w.write_id(app::iid_server_time);
        write_record(w, a);
    };
    auto logout = [](i_message_writer_t& w, const rpc_address_t& a) { write_record(w, a); };
    const row_t rows[] = {
        {"reply address", app::mid_temp, true, other, none},
        {"rpc_release holder", mid_rpc_release, false, other, release},
        {"rpc_query_interface asker", mid_rpc_query_interface, false, other, query},
        {"rpc_addr_logout address", mid_rpc_addr_logout, false, other, logout},
        {"own reply address", app::mid_temp, true, peer, none},
        {"own release", mid_rpc_release, false, peer, release},
        {"own logout", mid_rpc_addr_logout, false, peer, logout},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        const rpc_address_t named = row.named;
        auto args = row.args;
        base::shared_buffer_t request;
        call_ref_list_t refs({});
        pending_call_t waiting;
        waiting.reply_to = named;
        p.core_a.write_call(iface_ptr_t<i_call_t>(new written_call_t([&](i_message_writer_t& w) {
                                if (row.mid == app::mid_temp)
                                    w.write_u64(7);
                                args(w, named);
                            })),
                            {}, row.mid, row.wait ? &waiting : nullptr, request, refs);
        if (row.wait)
            p.core_a.forget(waiting);
        const bool honest = named == peer;
        bool was_reply = false;
        std::vector<incoming_call_t> calls;
        std::set<rpc_address_t> logged_out;
        const error_code_t code = ::test::code_of([&] {
            p.core_b.read_message(request, p.b_face(), was_reply, calls, logged_out, &peer);
        });
        EXPECT_EQ(code, honest ? 0 : rpc_address_error);
        EXPECT_EQ(calls.size(), honest ? 1u : 0u);
        if (!honest) {
            EXPECT_TRUE(logged_out.empty());
        }
        // In one process there is no verified sender: nothing is checked.
        calls.clear();
        p.core_b.read_message(request, p.b_face(), was_reply, calls, logged_out);
        EXPECT_EQ(calls.size(), 1u);
    }

    // A reply must come from the apartment the call went to.
    rpc_stub_address_t to_other;
    to_other.owner = other;
    pending_call_t waiting;
    base::shared_buffer_t request, reply;
    call_ref_list_t refs({});
    p.core_a.write_call(iface_ptr_t<i_call_t>(new plain_call_t()), to_other, mid_throw_framework,
                        &waiting, request, refs);
    p.serve(request, reply);
    bool was_reply = false;
    std::vector<incoming_call_t> calls;
    std::set<rpc_address_t> logged_out;
    EXPECT_EQ(::test::code_of([&] {
                  p.core_a.read_message(reply, p.a_face(), was_reply, calls, logged_out, &peer);
              }),
              rpc_address_error);
    EXPECT_EQ(waiting.state, pending_call_t::call_waiting);
    EXPECT_EQ(p.core_a.pending_count(), 1u) << "the call still waits for its real callee";
    p.core_a.read_message(reply, p.a_face(), was_reply, calls, logged_out, &other);
    EXPECT_EQ(waiting.state, pending_call_t::call_failed) << "the callee's own answer";
    EXPECT_EQ(p.core_a.pending_count(), 0u);
}

// Completes a waiting call from inside the executor when its event fires.
class completer_t final : public object_t<i_event_handler_t> {
public:
    i_base_t* query_interface(const iid_t&) override { return nullptr; }
    void handle_event(const iface_ptr_t<i_reactor_source_t>&) override {
        call->state = pending_call_t::call_completed;
    }
    pending_call_t* call = nullptr;
};

TEST_F(rpc_core_test_t, waits_serve_the_executor_and_end_on_reply_timeout_or_quit) {
    iface_ptr_t<reactor_t> reactor(new reactor_t());
    iface_ptr_t<pipe_event_t> event(new pipe_event_t());
    iface_ptr_t<completer_t> completer(new completer_t());
    iface_ptr_t<i_reactor_source_t> source(event.peek());
    reactor->add_source(source);
    reactor->subscribe(source, iface_ptr_t<i_event_handler_t>(completer.peek()));
    pending_call_t answered;
    completer->call = &answered;
    std::thread([&] { event->set(); }).join();
    wait_for_reply(iface_ptr_t<i_executor_t>(reactor.peek()), answered);
    EXPECT_EQ(answered.state, pending_call_t::call_completed);

    pending_call_t silent;
    const auto start = std::chrono::steady_clock::now();
    wait_for_reply(iface_ptr_t<i_executor_t>(reactor.peek()), silent, 100);
    EXPECT_EQ(silent.error, rpc_e_timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));

    // A wake-up meant for run is passed on, not swallowed.
    pending_call_t woken;
    completer->call = &woken;
    reactor->wakeup();
    event->set();
    wait_for_reply(iface_ptr_t<i_executor_t>(reactor.peek()), woken);
    EXPECT_EQ(reactor->run_once(1000), uint32_t(run_woken));
    reactor->close();
}

class note_msg_t : public fiber::msg_impl_t<note_msg_t, fiber::base_msg_t<int>> {
public:
    static constexpr const char* class_name = "note_msg_t";
    using msg_impl_t::msg_impl_t;
};

TEST_F(rpc_core_test_t, a_fiber_keeps_its_mail_and_its_quit_while_it_waits) {
    test::run_in_fiber([](fiber::scheduler_t&) {
        iface_ptr_t<fiber_reactor_t> reactor(new fiber_reactor_t());
        iface_ptr_t<fiber_event_t> event(new fiber_event_t());
        iface_ptr_t<completer_t> completer(new completer_t());
        reactor->subscribe(iface_ptr_t<i_reactor_source_t>(event.peek()),
                           iface_ptr_t<i_event_handler_t>(completer.peek()));
        pending_call_t call;
        completer->call = &call;
        fiber::fiber_t* self = fiber::current();
        fiber::post(self, fiber::msg_ref_t(new note_msg_t(1)));
        fiber::post(self, fiber::msg_ref_t(new note_msg_t(2)));
        event->set();
        wait_for_reply(iface_ptr_t<i_executor_t>(reactor.peek()), call);
        EXPECT_EQ(call.state, pending_call_t::call_completed);
        for (int expected : {1, 2}) {
            fiber::msg_ref_t m = fiber::poll(self, false);
            ASSERT_TRUE(m && m->is<note_msg_t>());
            EXPECT_EQ(fiber::msg_field0<int>(*m), expected);
        }

        pending_call_t quitting;
        fiber::post(self, fiber::msg_ref_t(new fiber::quit_msg_t()));
        wait_for_reply(iface_ptr_t<i_executor_t>(reactor.peek()), quitting);
        EXPECT_EQ(quitting.error, fiber_quit);
        fiber::msg_ref_t kept = fiber::poll(self, false);
        EXPECT_TRUE(kept && kept->is<fiber::quit_msg_t>()) << "the quit stays for the owner";
        reactor->close();
    });
}

}  // namespace
}  // namespace quiver
