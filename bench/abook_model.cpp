// The front end's address-book model, each figure beside a baseline in the
// same run (counters: the two times and their ratio).
// - A page of N items applied onto a model showing the same N entries
//   (apply_items: the copy of the list, the linear search for each old
//   entry, the sort by name) against copying the same item list. The aim
//   is 20 or less at 500 entries; 5,000 is reported.
// - sort_entries_by over 10,000 entries for each sort key against
//   std::sort of the same keys with the same comparison, both starting from
//   the order of another key. The aim is 3 or less.
// - A kind-5 request from the roster client through an in-process service
//   online at the in-process relay, its result dispatched and applied to
//   the model, against the bare kind-1 round trip with the roster senders
//   on a relay connection of its own. The aim is 2 or less. hub_ratio:
//   the same page request sent and answered through the service with no
//   client or model, against the same baseline; client_cpu_us: this
//   thread's processor time per page for decoding and applying it.
//   page_ratio: the same page (a book of its own with the same entries)
//   asked for with the roster senders on the benchmark's own connection,
//   against the same baseline: the share of the ratio that is the page's
//   own weight at the relay and in decoding, with no service on the road;
//   over_page: the model's figure against that bare page trip (the
//   service's two hops over the IPC channel and the client).
//   local_us: a kind-14 request whose one entry has no address, which the
//   service answers itself: the two IPC hops and the service's handler
//   with no relay on the road; local_ratio: it against the same baseline.
//   hub_cpu_us, local_cpu_us: the service thread's processor time per
//   trip of those two figures; page_cpu_us: this thread's per bare page
//   trip (the same relay connection work without the IPC side).
//   QX_PERF_CTL (bench/bench_stats.h) samples only the timed trips.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "abook/roster_ipc_packets.h"
#include "abook/roster_senders.h"
#include "abook/roster_server_packets.h"
#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "base/text/translation.h"
#include "bench/bench_stats.h"
#include "bench/relay_roster_road.h"
#include "bench/service_hub_local.h"
#include "fiber/timer.h"
#include "frontend/abook/abook_model.h"
#include "frontend/abook/roster_client.h"
#include "tests/frontend/abook/model_harness.h"
#include "tests/relay/relay_conn_fixture.h"
#include "tests/relay/relay_fixture.h"
#include "tests/vexnet/connector_store.h"
#include "vexnet/conn_msgs.h"

namespace {

using bench_hub::online_at;
using bench_hub::sender_answered;

using clock_type = std::chrono::steady_clock;
using abook::abook_item_t;
using abook::abook_model_t;
using abook::abook_view_entry_t;
using item_list_t = base::list_t<abook_item_t>;

double us_since(clock_type::time_point t0) {
    return std::chrono::duration<double, std::micro>(clock_type::now() - t0).count();
}

// The in-memory figures count this thread's processor time: on a loaded
// machine the wall clock would count the other processes' turns too.
double cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

const base::translation_table_t& no_texts() {
    static const base::translation_table_t table{base::string_t(), base::string_t(),
                                                 base::string_t()};
    return table;
}

// A view that only answers the page questions.
class quiet_view_t : public abook::abook_model_listener_t {
public:
    uint32_t page_index() override { return 0; }
    uint32_t items_per_page() override { return 20; }
};

// Nothing is sent: the in-memory figures never request.
class null_channel_t : public prot::packet_sink_t {
public:
    void send(const prot::packet_t&, uint8_t, int32_t) override {}
    prot::traffic_stats_t statistics() const override { return {}; }
};

// A model on the calling thread (its GUI thread), no favourites, no watch.
struct memory_model_t {
    abook::test::watch_store_t store;
    null_channel_t channel;
    abook::test::host_t host;
    abook::test::manual_executor_t gui;
    abook::roster_client_t client{channel, host, no_texts()};
    abook_model_t model{client, host, store, gui, nullptr, nullptr};
    quiet_view_t view;

    memory_model_t() { model.set_view_listener(&view); }
    ~memory_model_t() {
        model.set_view_listener(nullptr);
        gui.run();
    }
};

// `count` items with random names, aliases and client IDs (distinct).
item_list_t random_items(uint32_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint32_t> ids(count);
    for (uint32_t i = 0; i < count; ++i)
        ids[i] = 100000000u + i * 7u;
    std::shuffle(ids.begin(), ids.end(), random);
    item_list_t items;
    for (uint32_t i = 0; i < count; ++i) {
        const std::string name = "pc-" + std::to_string(random() % 1000000);
        const std::string alias = i % 3 == 0 ? "" : "desk " + std::to_string(random() % 1000000);
        abook_item_t item = abook_item_t::make(name.c_str(), alias.c_str(), "", "");
        item.client_id = ids[i];
        item.item_id = i + 1;
        items.append(item);
    }
    return items;
}

void BM_apply_items(benchmark::State& state) {
    base::log_set_max_level(base::log_warning);
    const uint32_t count = uint32_t(state.range(0));
    memory_model_t m;
    const item_list_t items = random_items(count, 7);
    m.model.apply_items(1, items, count, abook::roster_items_query_t());
    const int rounds = count > 1000 ? 3 : 50;
    for (auto _ : state) {
        double apply_us = 0, copy_us = 0;
        for (int i = 0; i < rounds; ++i) {
            double t0 = cpu_us();
            m.model.apply_items(1, items, count, abook::roster_items_query_t());
            apply_us += cpu_us() - t0;
            t0 = cpu_us();
            item_list_t copy = items;
            benchmark::DoNotOptimize(copy);
            copy_us += cpu_us() - t0;
        }
        m.model.begin_update();
        const bool whole = m.model.entries().count() == count;
        m.model.end_update();
        if (!whole) {
            state.SkipWithError("the page was not applied");
            return;
        }
        state.counters["apply_us"] = apply_us / rounds;
        state.counters["copy_us"] = copy_us / rounds;
        state.counters["ratio"] = apply_us / copy_us;
    }
}
BENCHMARK(BM_apply_items)->Arg(500)->Arg(5000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The key of one entry as the model compares it.
struct key_t {
    base::string_t text;
    uint32_t number = 0;
};

key_t key_of(uint32_t key, const abook_view_entry_t& e) {
    key_t k;
    switch (key) {
    case abook_model_t::sort_by_name: k.text = e.item.display_name(); break;
    case abook_model_t::sort_by_client_id: k.number = e.item.client_id; break;
    case abook_model_t::sort_by_alias:
    case abook_model_t::sort_by_alias_too: k.text = abook_model_t::alias_sort_key(e.item); break;
    default: k.number = e.online_state; break;
    }
    return k;
}

void BM_sort_entries_by(benchmark::State& state) {
    base::log_set_max_level(base::log_warning);
    const uint32_t key = uint32_t(state.range(0));
    constexpr uint32_t count = 10000;
    memory_model_t m;
    (void)m.store.set_text(abook_model_t::user_layer, "qx.general.online_status.remote_client",
                           "1");
    const item_list_t items = random_items(count, 11);
    m.model.set_sort_settings(99, 0);  // no order while filling
    m.model.apply_items(1, items, count, abook::roster_items_query_t());
    abook::online_states_t states;
    for (const abook_item_t& item : items)
        states.push_back({item.client_id, uint8_t(item.client_id % 4)});
    m.model.apply_online_states(result_success, states);
    // The starting order: another key, so the keys come unordered.
    const uint32_t from = key == abook_model_t::sort_by_name ? abook_model_t::sort_by_client_id
                                                             : abook_model_t::sort_by_name;
    const bool text = key == abook_model_t::sort_by_name || key == abook_model_t::sort_by_alias ||
                      key == abook_model_t::sort_by_alias_too;
    const int rounds = 5;
    for (auto _ : state) {
        double model_us = 0, plain_us = 0;
        for (int i = 0; i < rounds; ++i) {
            m.model.begin_update();
            m.model.set_sort_settings(from, 0);
            m.model.sort_entries_by();
            std::vector<key_t> keys;
            keys.reserve(count);
            for (const abook_view_entry_t& e : m.model.entries())
                keys.push_back(key_of(key, e));
            m.model.set_sort_settings(key, 0);
            double t0 = cpu_us();
            m.model.sort_entries_by();
            model_us += cpu_us() - t0;
            m.model.end_update();

            t0 = cpu_us();
            if (text)
                std::sort(keys.begin(), keys.end(), [](const key_t& a, const key_t& b) {
                    return a.text.compare(b.text, base::compare_nocase) < 0;
                });
            else if (key == abook_model_t::sort_by_client_id)
                std::sort(keys.begin(), keys.end(),
                          [](const key_t& a, const key_t& b) { return a.number < b.number; });
            else
                std::sort(keys.begin(), keys.end(),
                          [](const key_t& a, const key_t& b) { return a.number > b.number; });
            plain_us += cpu_us() - t0;
            benchmark::DoNotOptimize(keys.data());
        }
        state.counters["sort_us"] = model_us / rounds;
        state.counters["std_sort_us"] = plain_us / rounds;
        state.counters["ratio"] = model_us / plain_us;
    }
}
BENCHMARK(BM_sort_entries_by)->DenseRange(0, 4)->Iterations(3)->Unit(benchmark::kMillisecond);

// --- kind 5 through the service ----------------------------------------------

// The roster client's requests onto the IPC socket of the service.
class socket_channel_t : public prot::packet_sink_t {
public:
    explicit socket_channel_t(ipc::ipc_socket_t& socket) : socket_(socket) {}
    void send(const prot::packet_t& packet, uint8_t, int32_t) override {
        // The benchmark's own socket; a lost one shows as answers that never come.
        (void)socket_.send(packet);
    }
    prot::traffic_stats_t statistics() const override { return {}; }

private:
    ipc::ipc_socket_t& socket_;
};

// The bytes of the next IPC 0x20 (its type first); false after 10 s.
bool next_result(base::shared_buffer_t& bytes) {
    fiber::timer_t limit;
    limit.start(10000);
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(false);
        if (!m || fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &limit))
            return false;
        if (auto* data = fiber::msg_as<vexnet::data_msg_t>(m)) {
            bytes = data->bytes();
            if (bytes.size() >= 2 && bytes.data()[0] == abook::roster_ipc_result_t::type_code)
                return true;
        }
    }
}

// Reads IPC 0x20 results, hands each to the client, and stops at the
// first of `kind`: true when it succeeded. `seen` gets that result's body;
// `cpu_us_spent` gains this thread's processor time spent decoding and applying.
bool dispatch_until(abook::roster_client_t& client, abook::test::manual_executor_t& gui,
                    uint32_t kind, abook::roster_ipc_result_t* seen = nullptr,
                    double* cpu_us_spent = nullptr) {
    base::shared_buffer_t bytes;
    while (next_result(bytes)) {
        struct tally_t {
            double* total;
            double from = cpu_us();
            ~tally_t() {
                if (total)
                    *total += cpu_us() - from;
            }
        } tally{cpu_us_spent};
        abook::roster_ipc_result_t r;
        try {
            base::prot::data_reader_be_t reader(bytes.data() + 1, uint32_t(bytes.size() - 1));
            r.deserialise(reader);
        } catch (...) {
            return false;
        }
        if (seen != nullptr && r.kind == kind)
            *seen = r;
        client.on_roster_result(r);
        gui.run();
        if (r.kind == kind)
            return r.result.succeeded();
    }
    return false;
}

// The relay's answer to request `id` on the benchmark's own connection;
// null when it failed.
base::ref_ptr_t<abook::roster_server_response_t> sender_answer(uint32_t id) {
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m || m->is<vexnet::conn::request_error_msg_t>())
            return nullptr;
        if (auto* s = fiber::msg_as<vexnet::conn::request_success_msg_t>(m)) {
            if (s->request_id != id)
                return nullptr;
            return base::ref_ptr_t<abook::roster_server_response_t>(
                dynamic_cast<abook::roster_server_response_t*>(s->response.get()));
        }
    }
}

// A book of the benchmark's own connection holding `items`, made with the
// roster senders; 0 when the relay refused it.
uint64_t own_book(abook::roster_server_link_t& link, const item_list_t& items) {
    base::ref_ptr_t<abook::roster_server_response_t> added =
        sender_answer(abook::roster_send_add_roster(link, abook::abook_roster_t("Bare"), {}));
    if (!added || !added->result.succeeded() || added->rosters.empty())
        return 0;
    const uint64_t id = added->rosters.first().roster_id;
    base::ref_ptr_t<abook::roster_server_response_t> filled =
        sender_answer(abook::roster_send_add_multiple_roster_items(link, id, items, {}));
    return filled && filled->result.succeeded() ? id : 0;
}

// Waits for any IPC 0x20: true when it succeeded (category 0 or 1 with
// code 1 after the type and kind).
bool raw_answered() {
    base::shared_buffer_t bytes;
    return next_result(bytes) && bytes.size() >= 6 && bytes.data()[5] == 1;
}

constexpr uint32_t page_items = 20;
constexpr int blocks = 6;
constexpr int block_trips = 50;

// Both figures in one fiber, in alternating blocks so a change in the
// machine's load falls on both: the model's page through the service and
// the bare kind-1 round trip on a relay connection of its own. False on
// any failure.
bool page_and_round_trip_us(relay::test::relay_runner_t& relay, double& model_us, double& sender_us,
                            double& hub_us, double& client_cpu_us, double& page_us,
                            double& local_us, double& hub_cpu_us, double& local_cpu_us,
                            double& page_cpu_us) {
    vexnet::test::connector_store_t settings;
    online_at(settings, relay);
    bench_hub::local_service_t local("m", &settings);
    model_us = sender_us = hub_us = client_cpu_us = page_us = local_us = 0;
    hub_cpu_us = local_cpu_us = page_cpu_us = 0;
    clockid_t service_clock{};
    if (pthread_getcpuclockid(local.runner.native_handle(), &service_clock) != 0)
        return false;
    auto service_cpu_us = [&] {
        timespec t{};
        clock_gettime(service_clock, &t);
        return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
    };
    return local.connected([&](ipc::ipc_socket_t& socket) {
        socket_channel_t channel(socket);
        abook::test::watch_store_t store;
        abook::test::host_t host;
        abook::test::manual_executor_t gui;
        abook::roster_client_t client(channel, host, no_texts());
        abook_model_t model(client, host, store, gui, nullptr, nullptr);
        quiet_view_t view;
        model.set_view_listener(&view);
        bool ok = false;
        // Until the service is online its hub answers with a failure.
        for (int i = 0; i < 500 && !ok; ++i) {
            ok = client.request_rosters() && dispatch_until(client, gui, abook::req_get_rosters);
            if (!ok)
                (void)fiber::sleep(10);
        }
        abook::roster_ipc_result_t added;
        abook::abook_roster_t book("Bench");
        ok = ok && client.request_add_roster(book) &&
             dispatch_until(client, gui, abook::req_add_roster, &added) && !added.rosters.empty();
        const uint64_t book_id = ok ? added.rosters.first().roster_id : 0;
        item_list_t items = random_items(page_items, 3);
        for (abook_item_t& item : items)
            item.item_id = 0;
        ok = ok && client.request_add_roster_items(book_id, items) &&
             dispatch_until(client, gui, abook::req_add_multiple_roster_items);

        relay::test::conn_fixture_t f(relay.port());
        ok = ok && relay::test::go_online(f);
        abook::roster_server_link_t roster_link;
        if (ok)
            (void)roster_link.register_answer_filter(f.conn.get());
        const uint64_t bare_book = ok ? own_book(roster_link, items) : 0;
        if (ok) {
            base::ref_ptr_t<abook::roster_server_response_t> page =
                sender_answer(abook::roster_send_get_roster_items(roster_link, bare_book, {}, {}));
            ok = bare_book != 0 && page && page->result.succeeded() &&
                 page->items.count() == page_items;
        }
        bench::perf_switch(true);
        for (int b = 0; b < blocks && ok; ++b) {
            auto t0 = clock_type::now();
            for (int i = 0; i < block_trips && ok; ++i)
                ok = client.request_roster_items(book_id, abook::roster_items_query_t()) &&
                     dispatch_until(client, gui, abook::req_get_roster_items, nullptr,
                                    &client_cpu_us);
            model_us += us_since(t0);
            t0 = clock_type::now();
            for (int i = 0; i < block_trips && ok; ++i)
                ok = sender_answered(abook::roster_send_get_rosters(roster_link, {}));
            sender_us += us_since(t0);
            // The same page request sent bare, its answer not read: the
            // service's share of the first figure.
            t0 = clock_type::now();
            double c0 = service_cpu_us();
            for (int i = 0; i < block_trips && ok; ++i) {
                abook::roster_ipc_request_t ask(abook::req_get_roster_items);
                ask.roster.roster_id = book_id;
                ok = socket.send(ask) == result_success && raw_answered();
            }
            hub_us += us_since(t0);
            hub_cpu_us += service_cpu_us() - c0;
            t0 = clock_type::now();
            c0 = cpu_us();
            for (int i = 0; i < block_trips && ok; ++i)
                ok = sender_answered(
                    abook::roster_send_get_roster_items(roster_link, bare_book, {}, {}));
            page_us += us_since(t0);
            page_cpu_us += cpu_us() - c0;
            // A request the service answers without the relay.
            abook::roster_ipc_request_t served_locally(abook::req_add_multiple_roster_items);
            served_locally.roster.roster_id = book_id;
            served_locally.items.append(abook_item_t::make("no address", "", "", ""));
            t0 = clock_type::now();
            c0 = service_cpu_us();
            for (int i = 0; i < block_trips && ok; ++i)
                ok = socket.send(served_locally) == result_success && raw_answered();
            local_us += us_since(t0);
            local_cpu_us += service_cpu_us() - c0;
        }
        bench::perf_switch(false);
        model_us /= blocks * block_trips;
        sender_us /= blocks * block_trips;
        hub_us /= blocks * block_trips;
        client_cpu_us /= blocks * block_trips;
        page_us /= blocks * block_trips;
        local_us /= blocks * block_trips;
        hub_cpu_us /= blocks * block_trips;
        local_cpu_us /= blocks * block_trips;
        page_cpu_us /= blocks * block_trips;
        f.conn->stop();
        f.conn->unsubscribe(fiber::current(), true);
        model.begin_update();
        ok = ok && model.entries().count() == page_items;
        model.end_update();
        model.set_view_listener(nullptr);
        gui.run();
        return ok;
    });
}

void BM_kind_5_to_model(benchmark::State& state) {
    base::log_set_max_level(base::log_error);
    relay::test::relay_runner_t relay;
    for (auto _ : state) {
        double model_us = 0, sender_us = 0, hub_us = 0, client_cpu_us = 0, page_us = 0,
               local_us = 0, hub_cpu_us = 0, local_cpu_us = 0, page_cpu_us = 0;
        if (!page_and_round_trip_us(relay, model_us, sender_us, hub_us, client_cpu_us, page_us,
                                    local_us, hub_cpu_us, local_cpu_us, page_cpu_us)) {
            state.SkipWithError("the relay did not answer");
            return;
        }
        state.counters["model_us"] = model_us;
        state.counters["sender_us"] = sender_us;
        state.counters["hub_us"] = hub_us;
        state.counters["ratio"] = model_us / sender_us;
        state.counters["hub_ratio"] = hub_us / sender_us;
        state.counters["client_cpu_us"] = client_cpu_us;
        state.counters["page_sender_us"] = page_us;
        state.counters["page_ratio"] = page_us / sender_us;
        state.counters["over_page"] = model_us / page_us;
        state.counters["local_us"] = local_us;
        state.counters["local_ratio"] = local_us / sender_us;
        state.counters["hub_cpu_us"] = hub_cpu_us;
        state.counters["local_cpu_us"] = local_cpu_us;
        state.counters["page_cpu_us"] = page_cpu_us;
    }
}
BENCHMARK(BM_kind_5_to_model)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
