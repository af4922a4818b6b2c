#include "quiver/runtime.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/string.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "quiver/except.h"
#include "quiver/scope.h"
#include "tests/quiver/quiver_fixture.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"

namespace quiver {
namespace {

std::vector<std::string>& journal() {
    static std::vector<std::string> lines;
    return lines;
}

uint64_t vexnet_client_id = 77;

// An apartment that writes what is done to it into the journal.
class recording_apartment_t final
    : public object_t<i_rpc_apartment_t, i_apartment_flags_t, i_rpc_address_observer_registry_t> {
public:
    recording_apartment_t(int32_t kind, const apartment_args_t& args)
        : kind_(kind), provider_(args.provider) {
        ++test::live_objects();
        note("make");
    }
    ~recording_apartment_t() override { --test::live_objects(); }

    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_rpc_apartment_t::iid || id == iid_base)
            return answer(static_cast<i_rpc_apartment_t*>(this));
        if (id == i_apartment_flags_t::iid)
            return answer(static_cast<i_apartment_flags_t*>(this));
        if (id == i_rpc_address_observer_registry_t::iid)
            return answer(static_cast<i_rpc_address_observer_registry_t*>(this));
        if (kind_ == apartment_interproc && id == iid_interproc_apartment)
            return answer(static_cast<i_rpc_apartment_t*>(this));
        return nullptr;
    }
    int32_t get_kind() override { return kind_; }
    rpc_address_t get_rpc_address() override {
        rpc_address_t a = current_rpc_address();
        if (kind_ == apartment_vexnet)
            a.client_id = vexnet_client_id;
        return a;
    }
    iface_ptr_t<i_rpc_apartment_provider_t> get_runtime() override { return provider_.load(); }
    void upapartment_rpc_address(rpc_address_t&) override {}
    void post_acquire(const rpc_ref_t&, const rpc_address_t&) override {}
    void post_release(const rpc_ref_t&, const rpc_address_t&, uint32_t) override {}
    iface_ptr_t<i_base_t> send_query_interface(const rpc_stub_address_t&, const iid_t&) override {
        return {};
    }
    void post_call(const iface_ptr_t<i_call_t>&, const rpc_stub_address_t&, const mid_t&) override {
    }
    void send_call(const iface_ptr_t<i_call_t>&, const rpc_stub_address_t&, const mid_t&) override {
    }
    void receive_and_invoke() override { note("receive"); }
    void add_rpc_ref(const rpc_ref_t&) override {}
    void rem_rpc_ref(const rpc_ref_t&, uint32_t) override {}
    iface_ptr_t<i_base_t> acquire_rpc_stub(const rpc_stub_address_t&, bool) override { return {}; }
    void release_rpc_stub(const rpc_stub_address_t&) override {}
    void pre_close() override { note("pre_close"); }
    void close() override {
        note("close");
        provider_.clear();
    }
    void set_flags(uint32_t flags) override { note("flags " + std::to_string(flags)); }
    void register_rpc_address_observer(const iface_ptr_t<i_rpc_address_observer_t>&) override {
        note("observe");
    }
    void unregister_rpc_address_observer(const iface_ptr_t<i_rpc_address_observer_t>&) override {
        note("unobserve");
    }

private:
    void note(const std::string& what) { journal().push_back(what + " " + std::to_string(kind_)); }
    int32_t kind_;
    iface_ptr_t<i_rpc_apartment_provider_t> provider_;
};

template <int32_t kind>
iface_ptr_t<i_rpc_apartment_t> make_recording(const apartment_args_t& args) {
    return iface_ptr_t<i_rpc_apartment_t>(new recording_apartment_t(kind, args));
}

class runtime_test_t : public testing::Test {
protected:
    void SetUp() override {
        journal().clear();
        saved = set_apartment_maker(apartment_inproc, &make_recording<apartment_inproc>);
        set_apartment_maker(apartment_interproc, &make_recording<apartment_interproc>);
        set_apartment_maker(apartment_vexnet, &make_recording<apartment_vexnet>);
    }
    void TearDown() override {
        set_apartment_maker(apartment_inproc, saved);
        set_apartment_maker(apartment_interproc, nullptr);
        set_apartment_maker(apartment_vexnet, nullptr);
        EXPECT_FALSE(get_runtime());
        EXPECT_EQ(test::live_objects(), 0);
    }
    std::vector<std::string> take() { return std::exchange(journal(), {}); }

    apartment_maker_t saved = nullptr;
};

runtime_t& as_runtime(const iface_ptr_t<i_runtime_t>& runtime) {
    return static_cast<runtime_t&>(*runtime.peek());
}

TEST_F(runtime_test_t, each_thread_and_fiber_finds_only_its_own_runtime) {
    EXPECT_FALSE(get_runtime());
    runtime_guard_t thread_guard;
    iface_ptr_t<i_runtime_t> thread_runtime = get_runtime();
    ASSERT_TRUE(thread_runtime);
    iface_ptr_t<i_executor_t> executor = thread_runtime->get_executor();
    EXPECT_TRUE(dynamic_cast<reactor_t*>(executor.peek())) << "outside fibers a reactor_t";
    executor.clear();

    test::run_in_fiber([&](fiber::scheduler_t& scheduler) {
        EXPECT_FALSE(get_runtime()) << "a fiber does not see its thread's runtime";
        iface_ptr_t<i_runtime_t> first, second;
        fiber::fiber_t* parent = fiber::current();
        create_runtime(0);
        first = get_runtime();
        fiber::fiber_ref_t other = fiber::spawn_child(
            scheduler,
            [&] {
                create_runtime(0);
                second = get_runtime();
                iface_ptr_t<i_executor_t> inner = second->get_executor();
                EXPECT_TRUE(interface_cast(inner.peek(), iid_fiber_reactor))
                    << "inside a fiber the executor is a fiber reactor";
                inner.clear();
                fiber::post(parent, fiber::msg_ref_t(new fiber::quit_done_msg_t()));
                fiber::receive(false);  // until the first fiber destroyed its own
                EXPECT_EQ(get_runtime(), second);
                destroy_runtime();
            },
            "second");
        fiber::receive(false);
        EXPECT_EQ(get_runtime(), first);
        EXPECT_FALSE(first == second);
        destroy_runtime();
        EXPECT_FALSE(get_runtime());
        fiber::post(other.get(), fiber::msg_ref_t(new fiber::quit_done_msg_t()));
        fiber::join(other.get());
        first.clear();
        second.clear();
    });
    EXPECT_EQ(get_runtime(), thread_runtime);
    thread_runtime.clear();
}

TEST_F(runtime_test_t, a_second_create_fails_and_a_second_destroy_only_logs) {
    create_runtime(0);
    iface_ptr_t<i_runtime_t> first = get_runtime();
    try {
        create_runtime(0);
        ADD_FAILURE() << "created twice";
    } catch (const except_t& e) {
        EXPECT_EQ(e.code(), e_fail);
    }
    EXPECT_EQ(get_runtime(), first);
    EXPECT_TRUE(first->get_object_factory());
    destroy_runtime();
    ::test::trace_capture_t trace;
    destroy_runtime();
    EXPECT_EQ(trace.lines(), 1u);
    EXPECT_TRUE(first->get_object_factory()) << "a holder still reaches the closed runtime";
    first.clear();
}

TEST_F(runtime_test_t, operations_with_a_check_refuse_other_threads_and_fibers) {
    runtime_guard_t guard;
    iface_ptr_t<i_runtime_t> runtime = get_runtime();
    auto expect_refused = [&](const char* where) {
        SCOPED_TRACE(where);
        try {
            runtime->step();
            ADD_FAILURE() << "step ran";
        } catch (const except_t& e) {
            EXPECT_EQ(e.code(), thread_assertion_failure);
        }
        try {
            as_runtime(runtime).get_rpc_apartment(apartment_inproc);
            ADD_FAILURE() << "get_rpc_apartment ran";
        } catch (const except_t& e) {
            EXPECT_EQ(e.code(), thread_assertion_failure);
        }
        EXPECT_EQ(runtime->get_flags(), 0u) << "unchecked operations still answer";
    };
    std::thread([&] { expect_refused("another thread"); }).join();
    test::run_in_fiber([&](fiber::scheduler_t&) { expect_refused("a fiber of the owner thread"); });
    take();
    runtime->step();
    EXPECT_EQ(take(), std::vector<std::string>{"receive 2"});
    runtime.clear();
}

TEST_F(runtime_test_t, addresses_route_to_the_apartment_that_reaches_them) {
    runtime_guard_t guard(flag_vexnet);
    runtime_t& runtime = as_runtime(get_runtime());
    EXPECT_FALSE(runtime.get_rpc_apartment(apartment_fiber));
    EXPECT_FALSE(runtime.get_rpc_apartment(apartment_interproc));
    const uint32_t own = uint32_t(getpid());
    struct case_t {
        const char* name;
        uint32_t process;
        uint64_t client;
        int32_t kind;  // 0: rpc_apartment_not_exists
    };
    const case_t with_vexnet[] = {
        {"another client", 0, 5, apartment_vexnet},
        {"own client, process 0", 0, vexnet_client_id, apartment_inproc},
        {"own process, any thread", own, 0, apartment_inproc},
        {"another process without interproc", own + 1, 0, 0},
    };
    auto check = [&](const case_t& c) {
        SCOPED_TRACE(c.name);
        rpc_address_t a;
        a.thread_id = 999;
        a.fiber = 3;
        a.process_id = c.process;
        a.client_id = c.client;
        try {
            iface_ptr_t<i_rpc_apartment_t> apartment = runtime.get_rpc_apartment(a);
            EXPECT_EQ(apartment->get_kind(), c.kind);
        } catch (const except_t& e) {
            EXPECT_EQ(c.kind, 0);
            EXPECT_EQ(e.code(), rpc_apartment_not_exists);
        }
    };
    for (const case_t& c : with_vexnet)
        check(c);
    runtime.set_flags(flag_interproc);
    const case_t with_interproc[] = {
        {"a client without vexnet, own process", own, 5, 0},
        {"another process", own + 1, 0, apartment_interproc},
    };
    for (const case_t& c : with_interproc)
        check(c);
    EXPECT_FALSE(runtime.get_vexnet_object_storage());
    EXPECT_TRUE(runtime.get_interproc_object_storage());
}

TEST_F(runtime_test_t, flags_build_and_close_apartments_in_their_order) {
    {
        runtime_guard_t guard(flag_interproc | flag_vexnet);
        EXPECT_EQ(take(), (std::vector<std::string>{"make 2", "make 3", "make 4"}));
        iface_ptr_t<i_runtime_t> runtime = get_runtime();
        runtime->set_flags(flag_interproc | flag_vexnet | flag_verbose);
        EXPECT_EQ(take(), (std::vector<std::string>{"flags 131 2", "flags 131 3", "flags 131 4"}));
        runtime->set_flags(0);
        EXPECT_EQ(take(),
                  (std::vector<std::string>{"flags 0 2", "flags 0 3", "flags 0 4", "pre_close 3",
                                            "pre_close 4", "close 3", "close 4"}));
        EXPECT_EQ(as_runtime(runtime).apartment_count(), 1u);
        runtime->set_flags(flag_interproc | flag_vexnet);
        take();
        runtime.clear();
    }
    EXPECT_EQ(take(), (std::vector<std::string>{"pre_close 2", "pre_close 3", "pre_close 4",
                                                "close 4", "close 3", "close 2"}));
}

TEST_F(runtime_test_t, a_bit_without_an_apartment_maker_fails_cleanly) {
    set_apartment_maker(apartment_interproc, nullptr);
    ::test::trace_capture_t trace;
    try {
        create_runtime(flag_interproc);
        ADD_FAILURE() << "created";
    } catch (const except_t& e) {
        EXPECT_EQ(e.code(), rpc_apartment_not_supported);
    }
    EXPECT_FALSE(get_runtime()) << "nothing registered";
    EXPECT_TRUE(trace.contains("rpc_apartment_not_supported"));
    runtime_guard_t guard;
    try {
        get_runtime()->set_flags(flag_interproc);
        ADD_FAILURE() << "set";
    } catch (const except_t& e) {
        EXPECT_EQ(e.code(), rpc_apartment_not_supported);
    }
}

TEST_F(runtime_test_t, run_returns_on_quit_from_another_thread_or_at_once_after_one) {
    runtime_guard_t guard;
    iface_ptr_t<i_runtime_t> runtime = get_runtime();
    std::thread quitter([&] {
        ::test::pause_ms(20);  // most likely into the run; before it is served too
        runtime->quit();
    });
    runtime->run();
    quitter.join();
    runtime->quit();
    runtime->run();  // at once
    runtime.clear();
}

class observer_t final : public object_t<i_rpc_address_observer_t> {
public:
    i_base_t* query_interface(const iid_t&) override { return nullptr; }
    void on_rpc_address_logout(const rpc_address_logout_t&) override {}
};

TEST_F(runtime_test_t, observers_reach_every_apartment_and_the_raise_flag_is_kept) {
    runtime_guard_t guard(flag_interproc);
    iface_ptr_t<i_runtime_t> runtime = get_runtime();
    take();
    iface_ptr_t<i_rpc_address_observer_t> observer(new observer_t());
    runtime->register_rpc_address_observer(observer);
    runtime->unregister_rpc_address_observer(observer);
    EXPECT_EQ(take(),
              (std::vector<std::string>{"observe 2", "observe 3", "unobserve 2", "unobserve 3"}));
    EXPECT_FALSE(runtime->get_raise_errors());
    runtime->set_raise_errors(true);
    EXPECT_TRUE(runtime->get_raise_errors());
    runtime.clear();
}

TEST_F(runtime_test_t, traces_nest_and_requests_carry_their_block) {
    runtime_guard_t guard;
    iface_ptr_t<i_rpc_trace_host_t> host = query<i_rpc_trace_host_t>(get_runtime());
    rpc_trace_recorder_t& recorder = as_runtime(get_runtime()).recorder();
    const std::vector<uint8_t> untraced = test::write_bytes(
        false, [&](i_message_writer_t& w) { recorder.write_block(w, mid_rpc_acquire); });
    EXPECT_EQ(untraced, std::vector<uint8_t>{0});

    host->start_rpc_trace("a");
    const std::vector<uint8_t> traced = test::write_bytes(
        false, [&](i_message_writer_t& w) { recorder.write_block(w, mid_rpc_acquire); });
    EXPECT_EQ(traced, (std::vector<uint8_t>{1, 1, 0, 0, 0, 2, 0, 0, 0, 'a', 0}));
    EXPECT_EQ(recorder.state().sequence, 0u);
    rpc_trace_state_t block;
    iface_ptr_t<i_message_reader_t> reader = test::make_reader(false, traced);
    rpc_trace_recorder_t::read_block(*reader.peek(), mid_rpc_acquire, block);
    EXPECT_TRUE(block.traced);
    EXPECT_EQ(block.sequence, 1u);
    EXPECT_STREQ(block.trace_name.c_str(), "a");

    {
        base::logger_t logger("test");
        rpc_trace_recorder_t::invoke_scope_t scope(recorder, block, logger);
        EXPECT_EQ(recorder.state().sequence, 2u);
    }
    EXPECT_FALSE(recorder.state().traced) << "after an invocation the recorder is not traced";
    host->start_rpc_trace("b");
    host->stop_rpc_trace();
    EXPECT_STREQ(recorder.state().trace_name.c_str(), "a");
    host->stop_rpc_trace();
    try {
        host->stop_rpc_trace();
        ADD_FAILURE() << "a third stop";
    } catch (const except_t& e) {
        EXPECT_EQ(e.code(), e_fail);
    }
}

TEST_F(runtime_test_t, a_thread_or_fiber_that_ends_with_its_runtime_closes_it) {
    ::test::trace_capture_t trace;
    std::thread([] { create_runtime(0); }).join();
    EXPECT_EQ(take(), (std::vector<std::string>{"make 2", "pre_close 2", "close 2"}));
    test::run_in_fiber([](fiber::scheduler_t&) { create_runtime(0); });
    EXPECT_EQ(take(), (std::vector<std::string>{"make 2", "pre_close 2", "close 2"}));
    EXPECT_TRUE(trace.contains("runtime still registered"));
}

TEST(runtime_texts, print_ids_and_addresses) {
    EXPECT_STREQ(iid_text(iid_t{1, 171}).c_str(), "(0x1, 0xab)");
    rpc_address_t a;
    a.thread_id = 7;
    a.process_id = 12;
    a.fiber = 2;
    a.client_id = 5;
    EXPECT_STREQ(rpc_address_text(a).c_str(), "(5|12|7|2)");
    EXPECT_STREQ(apartment_kind_name(3), "interproc");
    EXPECT_STREQ(apartment_kind_name(9), "");
}

}  // namespace
}  // namespace quiver
