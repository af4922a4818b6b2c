// The backend session's input path beside its baseline in the same run:
// - a key record from the service's end of a session's mailbox channel
//   (the session channel inside it, as the service forwards the viewer's
//   records) through an activated backend_session_t, its key receiver and
//   the injector to the KeyPress in a focused window of a private Xvfb;
// - the baseline: the same record, framed the same way, over a bare
//   mailbox channel pair to a handler that only notes its arrival (the
//   one-way time of the transport alone).
// - the X floor: the same KeyPress caused by a bare XTest key event sent
//   and flushed on a connection of its own from the benchmark's thread,
//   the least any injector pays (one trip through the X server to the
//   window's client, no thread hop).
// The bare channel alone cannot include that X trip, so the fair anchor of
// the key path is the channel one-way plus the X floor:
// ratio = key path / (baseline + floor). Between two presses every figure
// waits until the previous release has been fully handled, so that no
// iteration measures the tail of the one before.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/threads/thread_pool.h"
#include "input/desktop_monitor.h"
#include "input/injector.h"
#include "input/key_event.h"
#include "input/layout_ids.h"
#include "ipc/channel.h"
#include "prot/input_packets.h"
#include "prot/session_channel.h"
#include "tests/backend/session_fixture.h"
#include "tests/input/quiet_probe.h"
// Xlib last: its macros clash with GoogleTest.
#include "bench/input_world.h"
#include <X11/extensions/XTest.h>

namespace {

using session::test::fake_app_t;
using session::test::self_handle;
using session::test::service_end_t;

struct still_clock_t : base::clock_source_t {
    int64_t now_us() const override { return 1'000'000'000; }
};

// An activated session over real mailboxes, the test fixture's.
struct session_world_t {
    ::test::name_scope_t names{"qxbench"};
    still_clock_t clock;
    ::test::quiet_probe_t probe;
    std::unique_ptr<input::input_injector_t> injector;
    std::unique_ptr<input::desktop_monitor_t> monitor;
    std::unique_ptr<fake_app_t> app;
    std::unique_ptr<service_end_t> svc;
    bool ready = false;

    session_world_t() {
        input::set_current_layout_id(0);
        injector = std::make_unique<input::input_injector_t>(nullptr);
        monitor = std::make_unique<input::desktop_monitor_t>(nullptr, &clock, &probe);
        monitor->start();
        monitor->stop();
        app = std::make_unique<fake_app_t>(names);
        app->use_input(injector.get(), monitor.get());
        svc = std::make_unique<service_end_t>(names, app->pool());
        if (!app->create_session())
            return;
        svc->start();
        svc->describe(4711, 61);
        if (svc->wait_for("2c 2") < 0)
            return;
        svc->answer_record();
        if (svc->wait_for("0c") < 0)
            return;
        svc->admit(1, "_full_access");
        ready = svc->wait_for("06 19") >= 0;
    }
};

void BM_key_record_to_key_press(benchmark::State& state) {
    bench::input_world_t* w = bench::input_world(state);
    if (!w)
        return;
    static session_world_t* s = new session_world_t;
    if (!s->ready) {
        state.SkipWithError("the session did not start");
        return;
    }
    static bench::key_window_t* window = new bench::key_window_t(w->raw);
    uint8_t sequence = 0;
    for (auto _ : state) {
        s->svc->send_to_session(
            prot::sess_key_event_pkt_t(++sequence, input::op_key, input::KC_A, 0, 0));
        window->wait(KeyPress);
        state.PauseTiming();
        s->svc->send_to_session(prot::sess_key_event_pkt_t(++sequence, input::op_key, input::KC_A,
                                                           input::key_event_t::flag_up, 0));
        window->wait(KeyRelease);
        s->app->sessions().front()->key_receiver()->wait_idle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_key_record_to_key_press)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The baseline: the same record one way over a bare channel pair.
struct bare_pair_t {
    ::test::name_scope_t names{"qxbenchb"};
    base::thread_pool_t pool{2};
    ipc::ipc_channel_t listener{pool};
    ipc::ipc_channel_t client{pool};
    ipc::ipc_channel_t server{pool};
    prot::session_channel_t client_session{client, -1, false};
    prot::session_channel_t server_session{server, -1, false};
    std::mutex mutex;
    std::condition_variable arrived;
    uint64_t count = 0;
    bool ready = false;

    void on_key(prot::sess_key_event_pkt_t&) {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        arrived.notify_all();
    }
    bare_pair_t() {
        pool.start();
        listener.set_request_handler([] {});
        server_session.subscribe(base::prot::make_packet_handler(this, &bare_pair_t::on_key));
        bool ok = false;
        pool.ctrl_executor().invoke([&] {
            ok = listener.listen(names.prefix(), self_handle(1)) &&
                 client.connect(names.prefix(), self_handle(2), self_handle(1)) &&
                 server.accept(listener);
            if (ok) {
                client.start();
                server.start();
            }
        });
        ready = ok;
    }
    void wait(uint64_t wanted) {
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait(lock, [&] { return count >= wanted; });
    }
};

void BM_key_record_one_way_baseline(benchmark::State& state) {
    static bare_pair_t* p = new bare_pair_t;
    if (!p->ready) {
        state.SkipWithError("no channel pair");
        return;
    }
    uint8_t sequence = 0;
    uint64_t sent = p->count;
    for (auto _ : state) {
        p->client_session.send(
            prot::sess_key_event_pkt_t(++sequence, input::op_key, input::KC_A, 0, 0), 0, -1);
        p->wait(++sent);
    }
}
BENCHMARK(BM_key_record_one_way_baseline)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_xtest_key_press_floor(benchmark::State& state) {
    bench::input_world_t* w = bench::input_world(state);
    if (!w)
        return;
    static bench::key_window_t* window = new bench::key_window_t(w->raw);
    // A connection of its own, used on this thread: no hop to any thread.
    static Display* injector = XOpenDisplay(w->server.display().c_str());
    if (!injector) {
        state.SkipWithError("no second connection");
        return;
    }
    const unsigned keycode = XKeysymToKeycode(injector, 0x61);  // XK_a
    for (auto _ : state) {
        XTestFakeKeyEvent(injector, keycode, True, CurrentTime);
        XFlush(injector);
        window->wait(KeyPress);
        state.PauseTiming();
        XTestFakeKeyEvent(injector, keycode, False, CurrentTime);
        XSync(injector, False);
        window->wait(KeyRelease);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_xtest_key_press_floor)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
