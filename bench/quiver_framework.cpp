// Costs of the component framework core, each beside a baseline measured
// in the same run: message writing and reading against base::prot's data
// streams and memcpy, executor wake-ups and dispatch against base's
// reactor and plain fiber messages, timers, runtime lookup, method lookup
// with and without its lock, and mailbox posts against job-thread posts.
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include <benchmark/benchmark.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"
#include "base/threads/job_thread.h"
#include "base/threads/lock.h"
#include "base/threads/pipe.h"
#include "base/threads/reactor.h"
#include "base/threads/thread.h"
#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "quiver/app_module.h"
#include "quiver/executor.h"
#include "quiver/inproc.h"
#include "quiver/message.h"
#include "quiver/registries.h"
#include "quiver/runtime.h"

namespace {

using quiver::iface_ptr_t;

const base::string_t text("sixteen-byte-txt");
const quiver::iid_t id{0x1122334455667788ull, 0x99aabbccddeeff00ull};

quiver::rpc_stub_address_t sample_stub() {
    quiver::rpc_stub_address_t s;
    s.owner.thread_id = 11;
    s.owner.process_id = 22;
    s.iid = id;
    s.object = 99;
    return s;
}

// A typical request body: handle, u32, a 16-byte string, an ID, a stub
// address record; written and read back.
template <typename Writer, typename Reader>
void bm_framework_body(benchmark::State& state) {
    const quiver::rpc_stub_address_t stub = sample_stub();
    base::shared_buffer_t target(512);
    for (auto _ : state) {
        iface_ptr_t<quiver::i_write_buffer_t> buffer(new quiver::write_buffer_t(&target, 0));
        Writer writer(buffer);
        writer.add_ref();
        writer.write_u64(42);
        writer.write_u32(7);
        writer.write_string(text);
        writer.write_id(id);
        quiver::write_record(writer, stub);
        base::shared_buffer_t message = target.slice_range(0, writer.position());
        Reader reader(message);
        reader.add_ref();
        benchmark::DoNotOptimize(reader.read_u64());
        benchmark::DoNotOptimize(reader.read_u32());
        base::string_t s;
        reader.read_string(s);
        benchmark::DoNotOptimize(reader.read_id());
        quiver::rpc_stub_address_t read;
        quiver::read_record(reader, read);
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(bm_framework_body<quiver::host_message_writer_t, quiver::host_message_reader_t>)
    ->Name("body_host_writer_reader");
BENCHMARK(bm_framework_body<quiver::network_message_writer_t, quiver::network_message_reader_t>)
    ->Name("body_network_writer_reader");

// Baseline: the same fields through base::prot's little-endian streams.
void bm_prot_body(benchmark::State& state) {
    const quiver::rpc_stub_address_t stub = sample_stub();
    for (auto _ : state) {
        base::prot::byte_buffer_t buffer(512);
        base::prot::data_writer_le_t writer(buffer);
        writer.write_u64(42);
        writer.write_u32(7);
        writer.write_string(text);
        writer.write_u64(id.first);
        writer.write_u64(id.second);
        writer.write_u32(4);
        writer.write_u32(64);
        writer.write_u32(4);
        writer.write_u32(24);
        writer.write_u32(stub.owner.thread_id);
        writer.write_u32(stub.owner.process_id);
        writer.write_u32(stub.owner.fiber);
        writer.write_u64(stub.owner.client_id);
        writer.write_u64(stub.iid.first);
        writer.write_u64(stub.iid.second);
        writer.write_u64(stub.object);
        writer.write_i32(stub.offset);
        base::prot::data_reader_le_t reader(buffer);
        uint64_t u64;
        uint32_t u32;
        reader.read_u64(u64);
        reader.read_u32(u32);
        base::string_t s;
        reader.read_sized_string(s);
        for (int i = 0; i < 2; ++i)
            reader.read_u64(u64);
        for (int i = 0; i < 7; ++i)
            reader.read_u32(u32);
        for (int i = 0; i < 4; ++i)
            reader.read_u64(u64);
        reader.read_u32(u32);
        benchmark::DoNotOptimize(u64);
    }
}
BENCHMARK(bm_prot_body)->Name("body_prot_le_baseline");

void bm_memcpy_body(benchmark::State& state) {
    uint8_t source[109];
    uint8_t target[109];
    std::memset(source, 1, sizeof source);
    for (auto _ : state) {
        std::memcpy(target, source, sizeof source);
        benchmark::ClobberMemory();
        std::memcpy(source, target, sizeof source);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(bm_memcpy_body)->Name("body_memcpy_baseline");

// Thread B wakes thread A out of wait_for_wakeup and A answers: a round trip.
void bm_reactor_wake_round_trip(benchmark::State& state) {
    std::atomic<quiver::reactor_t*> remote{nullptr};
    std::atomic<bool> stop{false};
    base::wake_pipe_t pong;
    std::thread echo([&] {
        iface_ptr_t<quiver::reactor_t> reactor(new quiver::reactor_t());
        remote.store(reactor.peek());
        while (!stop.load()) {
            reactor->wait_for_wakeup();
            pong.signal();
        }
        remote.store(nullptr);
    });
    while (!remote.load())
        std::this_thread::yield();
    for (auto _ : state) {
        remote.load()->wakeup();
        if (pong.wait_for(1000) != base::wait_ready)
            state.SkipWithError("no echo");
    }
    stop.store(true);
    remote.load()->wakeup();
    echo.join();
}
BENCHMARK(bm_reactor_wake_round_trip)->Name("wake_round_trip_quiver")->UseRealTime();

void bm_base_wake_round_trip(benchmark::State& state) {
    base::wake_pipe_t ping, pong;
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        base::reactor_t reactor;
        while (!stop.load()) {
            reactor.clear();
            reactor.add(&ping, 1, 0);
            if (reactor.wait(0) != base::wait_ready)
                return;
            pong.signal();
        }
    });
    for (auto _ : state) {
        ping.signal();
        if (pong.wait_for(1000) != base::wait_ready)
            state.SkipWithError("no echo");
    }
    stop.store(true);
    ping.signal();
    echo.join();
}
BENCHMARK(bm_base_wake_round_trip)->Name("wake_round_trip_base_baseline")->UseRealTime();

class null_handler_t final : public quiver::object_t<quiver::i_event_handler_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t&) override { return nullptr; }
    void handle_event(const iface_ptr_t<quiver::i_reactor_source_t>&) override { ++calls; }
    int calls = 0;
};

// Same thread: set a pipe event, one run_once hands it to its subscriber.
void bm_pipe_event_dispatch(benchmark::State& state) {
    iface_ptr_t<quiver::reactor_t> reactor(new quiver::reactor_t());
    iface_ptr_t<quiver::pipe_event_t> event(new quiver::pipe_event_t());
    iface_ptr_t<quiver::i_reactor_source_t> source(event.peek());
    iface_ptr_t<null_handler_t> handler(new null_handler_t());
    reactor->add_source(source);
    reactor->subscribe(source, iface_ptr_t<quiver::i_event_handler_t>(handler.peek()));
    for (auto _ : state) {
        event->set();
        reactor->run_once(1000);
    }
    reactor->close();
}
BENCHMARK(bm_pipe_event_dispatch)->Name("dispatch_pipe_event");

// In a fiber: set a fiber event, one run_once of the fiber reactor.
void bm_fiber_event_dispatch(benchmark::State& state) {
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            iface_ptr_t<quiver::fiber_reactor_t> reactor(new quiver::fiber_reactor_t());
            iface_ptr_t<quiver::fiber_event_t> event(new quiver::fiber_event_t());
            iface_ptr_t<quiver::i_reactor_source_t> source(event.peek());
            iface_ptr_t<null_handler_t> handler(new null_handler_t());
            reactor->subscribe(source, iface_ptr_t<quiver::i_event_handler_t>(handler.peek()));
            for (auto _ : state) {
                event->set();
                reactor->run_once(0);
            }
            reactor->close();
        },
        "bench");
    scheduler.run();
}
BENCHMARK(bm_fiber_event_dispatch)->Name("dispatch_fiber_event");

// Baseline: two fibers pass a plain message back and forth (per hop).
class ping_msg_t : public fiber::msg_impl_t<ping_msg_t> {
public:
    static constexpr const char* class_name = "ping_msg_t";
};

void bm_fiber_message_exchange(benchmark::State& state) {
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            fiber::fiber_t* main = fiber::current();
            bool done = false;
            fiber::fiber_ref_t echo = fiber::spawn_child(
                scheduler,
                [&] {
                    while (true) {
                        fiber::msg_ref_t m = fiber::receive(false);
                        if (done || !m || !m->is<ping_msg_t>())
                            return;
                        fiber::post(main, fiber::msg_ref_t(new ping_msg_t()));
                    }
                },
                "echo");
            for (auto _ : state) {
                fiber::post(echo.get(), fiber::msg_ref_t(new ping_msg_t()));
                fiber::receive(false);
            }
            done = true;
            fiber::join(echo.get());
        },
        "bench");
    scheduler.run();
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(bm_fiber_message_exchange)->Name("dispatch_fiber_message_pair_baseline");

class zero_timer_t final : public quiver::object_t<quiver::i_timer_handler_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t&) override { return nullptr; }
    uint32_t on_timer(uint64_t, uint32_t) override { return 0; }
};

// add_timer and firing one due timer among `live` others.
void bm_timers(benchmark::State& state) {
    const int live = static_cast<int>(state.range(0));
    iface_ptr_t<quiver::reactor_t> reactor(new quiver::reactor_t());
    iface_ptr_t<quiver::i_timer_handler_t> handler(new zero_timer_t());
    for (int i = 0; i < live; ++i)
        reactor->add_timer(1000000 + i, handler);
    for (auto _ : state) {
        reactor->add_timer(0, handler);
        reactor->run_due_timers();
    }
    reactor->close();
}
BENCHMARK(bm_timers)->Name("timer_add_and_fire")->Arg(10)->Arg(100)->Arg(1000);

// get_runtime on a thread and inside a fiber, against a thread_local read.
void bm_get_runtime_thread(benchmark::State& state) {
    quiver::runtime_guard_t guard;
    for (auto _ : state)
        benchmark::DoNotOptimize(quiver::get_runtime().peek());
}
BENCHMARK(bm_get_runtime_thread)->Name("get_runtime_thread");

void bm_get_runtime_fiber(benchmark::State& state) {
    fiber::scheduler_t scheduler;
    fiber::spawn(
        scheduler,
        [&] {
            quiver::runtime_guard_t guard;
            for (auto _ : state)
                benchmark::DoNotOptimize(quiver::get_runtime().peek());
        },
        "bench");
    scheduler.run();
}
BENCHMARK(bm_get_runtime_fiber)->Name("get_runtime_fiber");

thread_local void* plain_cell = &plain_cell;
void bm_thread_local(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(plain_cell);
}
BENCHMARK(bm_thread_local)->Name("get_runtime_thread_local_baseline");

// find_method under its reader lock, against the same map without it.
void bm_find_method(benchmark::State& state) {
    app::register_module();
    quiver::interface_registry_t& registry = quiver::get_interface_registry();
    for (auto _ : state)
        benchmark::DoNotOptimize(registry.find_method(app::mid_temp).peek());
}
BENCHMARK(bm_find_method)->Name("find_method_locked");

class null_factory_t final : public quiver::object_t<quiver::i_invoker_factory_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t&) override { return nullptr; }
    iface_ptr_t<quiver::i_invoker_t> create_invoker(
        const iface_ptr_t<quiver::i_rpc_apartment_t>&) override {
        return {};
    }
};

void bm_find_method_unlocked(benchmark::State& state) {
    std::map<quiver::mid_t, iface_ptr_t<quiver::i_invoker_factory_t>> map;
    for (uint64_t i = 0; i < 10; ++i)
        map[quiver::mid_t{i * 7919, i}] =
            iface_ptr_t<quiver::i_invoker_factory_t>(new null_factory_t());
    map[app::mid_temp] = iface_ptr_t<quiver::i_invoker_factory_t>(new null_factory_t());
    for (auto _ : state)
        benchmark::DoNotOptimize(map.find(app::mid_temp)->second.load().peek());
}
BENCHMARK(bm_find_method_unlocked)->Name("find_method_unlocked_baseline");

// A producer posts `batch` messages into a mailbox whose owner thread pops
// them; waits for the last.
class drain_handler_t final : public quiver::object_t<quiver::i_event_handler_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t&) override { return nullptr; }
    void handle_event(const iface_ptr_t<quiver::i_reactor_source_t>&) override {
        base::shared_buffer_t m;
        while (mailbox->pop(m))
            if (m.size() == 1)
                done->post();
    }
    quiver::inproc_mailbox_t* mailbox = nullptr;
    base::semaphore_t* done = nullptr;
};

void bm_mailbox_post_pop(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    base::semaphore_t done(0);
    std::atomic<quiver::inproc_mailbox_t*> box{nullptr};
    std::atomic<bool> stop{false};
    std::thread owner([&] {
        iface_ptr_t<quiver::reactor_t> reactor(new quiver::reactor_t());
        iface_ptr_t<drain_handler_t> handler(new drain_handler_t());
        handler->done = &done;
        quiver::rpc_address_t address = quiver::current_rpc_address();
        quiver::inproc_directory_entry_t entry(
            address, quiver::new_factory_registry(),
            iface_ptr_t<quiver::i_executor_t>(reactor.peek()),
            iface_ptr_t<quiver::i_event_handler_t>(handler.peek()));
        quiver::mailbox_ref_t mailbox = entry.own_mailbox();
        handler->mailbox = mailbox.get();
        box.store(mailbox.get());
        while (!stop.load())
            reactor->run_once(100);
        entry.unregister();
        reactor->close();
    });
    while (!box.load())
        std::this_thread::yield();
    const base::shared_buffer_t item = base::shared_buffer_t::from_bytes("ab", 2);
    const base::shared_buffer_t last = base::shared_buffer_t::from_bytes("z", 1);
    for (auto _ : state) {
        for (int i = 0; i < batch - 1; ++i)
            box.load()->post(item);
        box.load()->post(last);
        done.wait();
    }
    stop.store(true);
    owner.join();
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(bm_mailbox_post_pop)->Name("mailbox_post_pop")->Arg(1)->Arg(100)->UseRealTime();

void bm_job_thread_baseline(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    base::job_thread_t t;
    t.start("bench");
    base::semaphore_t done(0);
    for (auto _ : state) {
        for (int i = 0; i < batch - 1; ++i)
            (void)t.post([] {});
        (void)t.post([&done] { done.post(); });
        done.wait();
    }
    t.stop();
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(bm_job_thread_baseline)
    ->Name("mailbox_job_thread_baseline")
    ->Arg(1)
    ->Arg(100)
    ->UseRealTime();

}  // namespace
