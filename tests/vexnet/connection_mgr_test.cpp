// The connection manager on its own (no peer): its signal messages and
// registry containers, the virtual-port registry, peer notes, listen
// ports, candidates, the TLS identity it keeps in the store, the shared
// connections with their use counts and the clean-up that removes them.
#include "vexnet/connection_mgr.h"

#include <openssl/ssl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/text/encoding.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/manual_clock.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/mgr_fixture.h"
#include "vexnet/conn_mgr_types.h"
#include "vexnet/peer_conn.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_ntf_msgs.h"

namespace vexnet {
namespace {

using ::test::fiber_wait_until;
using ::test::manual_clock_t;
using test::mgr_t;
using test::run_in_fiber;
using ::test::run_until_idle;

// A connection that only runs a fiber, which records when it is stopped.
class stub_conn_t : public client_conn_t {
public:
    stub_conn_t(int id, std::vector<int>& stopped)
        : client_conn_t(nullptr), id_(id), log_(stopped) {}
    ~stub_conn_t() override { stop(); }
    void start() override {
        base::ref_ptr_t<stub_conn_t> self(this);
        set_fiber(fiber::spawn(
                      *fiber::current_scheduler(),
                      [self] {
                          while (fiber::receive(true)) {}
                          self->log_.push_back(self->id_);
                      },
                      "stub")
                      .load()
                      .get());
    }
    void send_blob(uint16_t, uint16_t, const base::shared_buffer_t&) override {}

private:
    int id_;
    std::vector<int>& log_;
};

template <typename M>
void expect_signal(const char* name) {
    fiber::msg_ref_t m(new M());
    EXPECT_EQ(m->field(0), nullptr) << name;
    EXPECT_EQ(fiber::msg_name(m.get()), name);
    EXPECT_TRUE(m->is<M>());
}

TEST(conn_mgr_types, signal_messages_carry_nothing_and_keep_their_own_type) {
    expect_signal<mgr::suspend_connections_msg_t>("suspend_connections_msg_t");
    expect_signal<mgr::resume_connections_msg_t>("resume_connections_msg_t");
    expect_signal<mgr::resume_connections_after_server_change_msg_t>(
        "resume_connections_after_server_change_msg_t");
    expect_signal<mgr::reconnect_msg_t>("reconnect_msg_t");
    expect_signal<mgr::schedule_cleanup_msg_t>("schedule_cleanup_msg_t");
    expect_signal<mgr::force_cleanup_msg_t>("force_cleanup_msg_t");
    fiber::msg_ref_t ours(new mgr::reconnect_msg_t());
    fiber::msg_ref_t relays(new relay_ntf::reconnect_msg_t());
    EXPECT_FALSE(ours->is<relay_ntf::reconnect_msg_t>());
    EXPECT_FALSE(relays->is<mgr::reconnect_msg_t>());
}

TEST(conn_mgr_types, registry_lists_refuse_bad_positions_and_self_appends) {
    conn_table_t<base::string_t> tunnels;
    EXPECT_THROW(tunnels.insert(1, base::string_t("a"), 0, nullptr, 0),
                 base::invalid_argument_exception_t);
    EXPECT_EQ(tunnels.count(), 0u);
    tunnels.insert(0, base::string_t("a"), 0, nullptr, 0);
    tunnels.insert(0, base::string_t("b"), 0, nullptr, 0);
    tunnels.insert(1, base::string_t("c"), 0, nullptr, 0);
    std::vector<std::string> order;
    for (auto& e : tunnels.entries())
        order.push_back(e.key.c_str());
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));

    conn_table_t<base::shared_buffer_t> managed;
    managed.append(base::shared_buffer_t::from_bytes("k", 1), 1, nullptr, 0);
    EXPECT_THROW(managed.append_all(managed), base::invalid_argument_exception_t);
    EXPECT_EQ(managed.count(), 1u);
    conn_table_t<base::shared_buffer_t> empty;
    managed.append_all(empty);
    EXPECT_EQ(managed.count(), 1u);
}

TEST(conn_mgr_types, stop_all_stops_in_list_order_and_counts_the_used) {
    run_in_fiber([](fiber::scheduler_t&) {
        std::vector<int> stopped;
        conn_table_t<address_t> table;
        const uint32_t uses[] = {2, 0, 1};
        for (int i = 0; i < 3; ++i) {
            base::ref_ptr_t<stub_conn_t> c(new stub_conn_t(i, stopped));
            c->start();
            table.append(address_t::from_client_id(uint32_t(i + 1)), uses[i], c.get(), 0);
        }
        EXPECT_EQ(conn_table_stop_all(table), 2u);
        EXPECT_EQ(stopped, (std::vector<int>{0, 1, 2}));
        EXPECT_TRUE(table.empty());
    });
}

TEST(conn_mgr_types, a_spent_listen_port_iterator_cannot_erase_again) {
    listen_port_table_t ports;
    ports.add({7070, 0, 0, 0});
    ports.add({7071, 0, 0, 1});
    ports.add({7072, 2, 0, 0});
    auto it = ports.find(7071, 0, 1);
    ports.erase(it);
    ASSERT_EQ(ports.count(), 2u);
    try {
        ports.erase(it);
        ADD_FAILURE() << "a second erase went through";
    } catch (const base::invalid_state_exception_t& e) {
        EXPECT_STREQ(e.what(), "The iterator doesn't point to a valid element.");
    }
    EXPECT_EQ(ports.count(), 2u);
    EXPECT_EQ(ports.ports()[1].port, 7072);
    auto none = ports.find(1, 0, 0);
    EXPECT_THROW(ports.erase(none), base::invalid_state_exception_t);
}

TEST(conn_mgr_types, candidate_set_drops_only_exact_duplicates) {
    candidate_set_t set;
    const ip_address_t ip = ip_address_t::v4(10, 0, 0, 1);
    EXPECT_EQ(set.insert({1, ip, 7070}), 1u);
    EXPECT_EQ(set.insert({1, ip, 7070}), 0u);
    EXPECT_EQ(set.insert({1, ip, 7071}), 1u);
    EXPECT_EQ(set.insert({2, ip, 7070}), 1u);
    for (uint16_t p = 1; p < 40; ++p)  // through several growths
        EXPECT_EQ(set.insert({1, ip_address_t::v4(10, 0, 1, uint8_t(p)), p}), 1u);
    EXPECT_EQ(set.count(), 42u);
    EXPECT_EQ(set.to_vector().size(), 42u);
}

TEST(conn_mgr_types, a_cloned_closure_keeps_its_socket_after_the_source_goes) {
    run_in_fiber([](fiber::scheduler_t&) {
        tcp_socket_ref_t socket(new tcp_socket_t());
        auto* source = new connection_mgr_t::conn_fiber_closure_t(nullptr, socket, true);
        connection_mgr_t::conn_fiber_closure_t clone(*source);
        delete source;
        socket = nullptr;
        ASSERT_TRUE(clone.socket());
        EXPECT_FALSE(clone.socket()->is_open());
        EXPECT_TRUE(clone.punched());
    });
}

TEST(connection_mgr_t, hands_out_ports_from_10_skipping_taken_ones_and_never_spins) {
    run_in_fiber([](fiber::scheduler_t&) {
        mgr_t m;
        fiber::fiber_ref_t me(fiber::current());
        EXPECT_EQ(m->allocate_port(me), 10);
        EXPECT_EQ(m->allocate_port(me), 11);
        m->release_port(11);
        m->set_next_port(0);
        EXPECT_EQ(m->allocate_port(me), 11) << "10 is still registered";
        EXPECT_EQ(m->find_port_owner(11), me);
        EXPECT_FALSE(m->find_port_owner(12));
        m->set_next_port(65535);
        EXPECT_EQ(m->allocate_port(me), 65535);
        EXPECT_EQ(m->allocate_port(me), 12) << "wraps to 10 and skips the taken";
        while (m->port_count() < 65536 - 10)
            ASSERT_NE(m->allocate_port(me), 0);
        EXPECT_EQ(m->allocate_port(me), 0) << "every port taken";
        m->release_port(500);
        EXPECT_EQ(m->allocate_port(me), 500);
    });
}

TEST(connection_mgr_t, registration_holders_free_what_they_took) {
    run_in_fiber([](fiber::scheduler_t&) {
        mgr_t m;
        uint16_t port = 0;
        {
            port_registration_t reg(m.get());
            port = reg.port();
            EXPECT_EQ(m->find_port_owner(port).get(), fiber::current());
        }
        EXPECT_FALSE(m->find_port_owner(port));
        {
            acceptor_registration_t first(m.get());
            EXPECT_TRUE(first.registered());
            acceptor_registration_t second(m.get());
            EXPECT_FALSE(second.registered());
        }
        EXPECT_FALSE(m->default_acceptor()) << "the first holder cleared the role";
    });
}

TEST(connection_mgr_t, peer_notes_match_ip_addresses_without_ports) {
    run_in_fiber([](fiber::scheduler_t&) {
        mgr_t m;
        const ip_address_t ip = ip_address_t::v4(10, 0, 0, 5);
        m->note_peer(address_t::from_ip(ip, 7070), 1);
        m->note_peer(address_t::from_ip(ip, 7071), 0);
        EXPECT_EQ(m->peer_note_count(), 1u);
        int32_t accepting = -1;
        EXPECT_TRUE(m->find_peer_note(address_t::from_ip(ip, 9), accepting));
        EXPECT_EQ(accepting, 0);
        ::test::trace_capture_t trace;
        m->note_peer(address_t(), 1);
        EXPECT_EQ(m->peer_note_count(), 1u);
        EXPECT_TRUE(trace.contains("invalid address"));
    });
}

TEST(connection_mgr_t, local_listen_port_is_the_first_recorded_acceptor_port) {
    run_in_fiber([](fiber::scheduler_t&) {
        mgr_t m;
        EXPECT_EQ(m->local_listen_port(), 7070);
        m->add_listen_port(7072, 0, 2, 0);
        EXPECT_EQ(m->local_listen_port(), 7070) << "scope 2 is no listening port";
        m->add_listen_port(7071, 0, 0, 0);
        m->add_listen_port(7075, 0, 0, 1);
        EXPECT_EQ(m->local_listen_port(), 7071);
        m->remove_listen_port(7071, 0, 0);
        EXPECT_EQ(m->local_listen_port(), 7075);
    });
}

TEST(connection_mgr_t, address_lists_keep_only_endpoints) {
    std::vector<address_t> list =
        address_list_from_text(base::string_t("1.2.3.4:80;;123456789;printer-01:443"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].kind(), uint32_t(address_ip));
    EXPECT_EQ(list[0].first_port(), 80);
    EXPECT_EQ(list[1].kind(), uint32_t(address_host));
    EXPECT_EQ(list[1].first_port(), 443);
    EXPECT_EQ(address_list_to_text(list), "1.2.3.4:80;printer-01:443");
}

TEST(connection_mgr_t, candidates_pair_addresses_with_listening_ports_of_their_family) {
    run_in_fiber([](fiber::scheduler_t&) {
        mgr_t m;
        m->add_listen_port(7070, 0, 0, 0);
        uint8_t v6[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        const ip_address_t lan = ip_address_t::v4(192, 168, 1, 2);
        std::vector<ip_endpoint_t> c = m->candidates_from(
            {lan, lan, ip_address_t::v6(v6)},
            address_t::from_ip(ip_address_t::v4(198, 51, 100, 7), 40123), address_t());
        ASSERT_EQ(c.size(), 3u);
        auto has = [&](uint32_t kind, const ip_address_t& ip, uint16_t port) {
            for (const ip_endpoint_t& e : c)
                if (e.kind == kind && e.address.equals(ip) && e.port == port)
                    return true;
            return false;
        };
        EXPECT_TRUE(has(1, lan, 7070)) << "one candidate for two interfaces of one IP";
        EXPECT_TRUE(has(2, ip_address_t::v4(198, 51, 100, 7), 40123));
        EXPECT_TRUE(has(1, ip_address_t::v4(198, 51, 100, 7), 7070));

        ::test::trace_capture_t trace;
        std::vector<ip_address_t> ten;
        for (uint8_t i = 1; i <= 10; ++i)
            ten.push_back(ip_address_t::v4(10, 9, 0, i));
        EXPECT_EQ(m->candidates_from(ten, address_t(), address_t()).size(), 8u);
        EXPECT_TRUE(trace.contains("2 interface addresses ignored"));
    });
}

TEST(connection_mgr_t, first_start_makes_and_stores_an_identity_that_later_starts_load) {
    run_in_fiber([](fiber::scheduler_t&) {
        test::mgr_store_t store;
        store.values["qx.vexnet.listen_socket"] = "0";
        std::string fpr;
        {
            ::test::trace_capture_t trace;
            connection_mgr_t m(store, "", "test", "quenlix/test");
            fpr = store.values["qx.vexnet.fpr"];
            EXPECT_FALSE(trace.contains("PRIVATE KEY")) << "the key is never logged";
        }
        ASSERT_EQ(fpr.size(), 40u);
        base::string_t lower(fpr.c_str());
        lower.to_lower();
        EXPECT_EQ(fpr, lower.c_str());
        tls_certificate_t cert;
        ASSERT_TRUE(cert.load_pem(base::string_t(store.values["qx.vexnet.cert"].c_str())));
        EXPECT_EQ(fpr, base::to_hex(base::certificate_sha1_fingerprint(cert.get())).c_str());
        EXPECT_EQ(store.layers["qx.vexnet.pkey"], 8);
        EXPECT_EQ(store.layers["qx.vexnet.cert"], 8);
        EXPECT_EQ(store.layers["qx.vexnet.fpr"], 6);
        const std::string key = store.values["qx.vexnet.pkey"];
        { connection_mgr_t again(store, "", "test", "quenlix/test"); }
        EXPECT_EQ(store.values["qx.vexnet.fpr"], fpr);
        EXPECT_EQ(store.values["qx.vexnet.pkey"], key);

        store.values["qx.vexnet.cert"] = "";
        { connection_mgr_t fresh(store, "", "test", "quenlix/test"); }
        EXPECT_NE(store.values["qx.vexnet.pkey"], key) << "only a key: a new pair";
        EXPECT_FALSE(store.values["qx.vexnet.cert"].empty());
        EXPECT_NE(store.values["qx.vexnet.fpr"], fpr);
    });
}

// Applies `context` to a fresh OpenSSL context: the failure text, "" on success.
std::string apply_error(const tls_context_t& context) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_method());
    std::string error;
    try {
        context.apply(ctx);
    } catch (const base::exception_t& e) {
        error = e.what();
    }
    SSL_CTX_free(ctx);
    return error;
}

TEST(connection_mgr_t, relay_authorities_that_are_missing_or_broken_trust_nothing) {
    run_in_fiber([](fiber::scheduler_t&) {
        {
            ::test::trace_capture_t trace;
            mgr_t m;
            EXPECT_TRUE(trace.contains("no relay authority"));
            EXPECT_EQ(apply_error(*m->relay_tls()), "");
            EXPECT_TRUE(m->peer_tls()->allow_self_signed());
            EXPECT_FALSE(m->relay_tls()->allow_self_signed());
        }
        test::mgr_store_t store;
        store.values["qx.vexnet.listen_socket"] = "0";
        store.values["qx.vexnet.pkey"] = test::stored_identity(0).key_pem;
        store.values["qx.vexnet.cert"] = test::stored_identity(0).cert_pem;
        store.values["qx.vexnet.ca_certs"] =
            test::stored_identity(1).cert_pem + ";not a certificate";
        ::test::trace_capture_t trace;
        connection_mgr_t m(store, "", "test", "quenlix/test");
        EXPECT_TRUE(trace.contains("entry 2 is no PEM certificate"));
        EXPECT_EQ(apply_error(*m.relay_tls()), "Invalid trusted certificate.");
        EXPECT_EQ(apply_error(*m.peer_tls()), "");
    });
}

// The clean-up timer and the idle ages read the same clock: moving it by
// the delay both fires the clean-up and ages the entries.
TEST(connection_mgr_t, shares_direct_connections_and_cleans_them_up_when_idle) {
    manual_clock_t clock;
    run_in_fiber(
        [&](fiber::scheduler_t&) {
            mgr_t m;
            m->set_cleanup_delay(50);
            const address_t peer =
                address_t::from_ip(ip_address_t::v4(127, 0, 0, 1), test::closed_port());
            client_conn_ref_t a = m->get_direct_conn(peer);
            client_conn_ref_t b = m->get_direct_conn(peer);
            ASSERT_EQ(a, b);
            ASSERT_EQ(m->direct_conns().count(), 1u);
            EXPECT_EQ(m->direct_conns().entries().front().use_count, 2u);
            // Closed at once (nothing listens): it stays while in use.
            ASSERT_TRUE(
                fiber_wait_until([&] { return a->state() == client_conn_t::state_closed; }));
            clock.advance_ms(50);
            ASSERT_TRUE(run_until_idle());
            EXPECT_EQ(m->direct_conns().count(), 0u)
                << "a closed connection leaves at the clean-up";

            // A connection that stays up: only idleness removes it.
            std::vector<int> stopped;
            base::ref_ptr_t<stub_conn_t> stub(new stub_conn_t(1, stopped));
            m->direct_conns().append(address_t::from_client_id(7), 0, stub.get(), m->now_us());
            client_conn_ref_t c = m->acquire_connection(stub.get());
            client_conn_ref_t d = m->acquire_connection(stub.get());
            ASSERT_EQ(c.get(), stub.get());
            EXPECT_EQ(m->direct_conns().entries().front().use_count, 2u);
            const uint32_t runs = m->cleanups_run();
            m->release_connection(c);
            EXPECT_EQ(m->direct_conns().entries().front().use_count, 1u);
            clock.advance_ms(120);
            ASSERT_TRUE(run_until_idle());
            EXPECT_EQ(m->cleanups_run(), runs) << "no clean-up before the last release";
            m->release_connection(d);
            EXPECT_EQ(m->direct_conns().entries().front().use_count, 0u);
            ASSERT_TRUE(run_until_idle());  // the release arms the clean-up timer
            clock.advance_ms(20000);
            ASSERT_TRUE(run_until_idle());
            EXPECT_EQ(m->cleanups_run(), runs + 1);
            EXPECT_EQ(m->direct_conns().count(), 1u) << "released 20 s ago: stays";
            clock.advance_ms(5000);
            m->force_cleanup(false);
            ASSERT_TRUE(run_until_idle());
            EXPECT_EQ(m->direct_conns().count(), 0u) << "25 s after the release";
        },
        &clock);
}

TEST(connection_mgr_t, repeated_clean_up_requests_push_the_clean_up_out) {
    manual_clock_t clock;
    run_in_fiber(
        [&](fiber::scheduler_t&) {
            mgr_t m;
            m->set_cleanup_delay(150);
            const uint32_t runs = m->cleanups_run();
            for (int i = 0; i < 3; ++i) {
                fiber::post(m->fiber().get(), fiber::msg_ref_t(new mgr::schedule_cleanup_msg_t()));
                ASSERT_TRUE(run_until_idle());
                clock.advance_ms(100);
            }
            ASSERT_TRUE(run_until_idle());
            EXPECT_EQ(m->cleanups_run(), runs)
                << "300 ms after the first request, 100 after the last";
            clock.advance_ms(50);
            ASSERT_TRUE(run_until_idle());
            EXPECT_EQ(m->cleanups_run(), runs + 1) << "one clean-up, after the third request";
        },
        &clock);
}

TEST(connection_mgr_t, forced_clean_up_removes_every_unused_entry_at_once) {
    run_in_fiber([](fiber::scheduler_t&) {
        mgr_t m;
        std::vector<int> stopped;
        base::ref_ptr_t<stub_conn_t> idle(new stub_conn_t(1, stopped));
        base::ref_ptr_t<stub_conn_t> used(new stub_conn_t(2, stopped));
        m->relay_tunnels().append(base::string_t("idle"), 0, idle.get(), m->now_us());
        m->relay_tunnels().append(base::string_t("used"), 1, used.get(), m->now_us());
        m->force_cleanup(true);
        ASSERT_TRUE(run_until_idle());
        ASSERT_EQ(m->relay_tunnels().count(), 1u);
        EXPECT_EQ(m->relay_tunnels().entries().front().key, "used");
        m->release_connection(client_conn_ref_t(used.get()));
        EXPECT_EQ(m->relay_tunnels().entries().front().use_count, 0u);
    });
}

TEST(connection_mgr_t, suspension_empties_the_registries_only_while_the_relay_runs) {
    run_in_fiber([](fiber::scheduler_t&) {
        mgr_t m;
        const address_t peer = address_t::from_ip(ip_address_t::v4(127, 0, 0, 1), 9);
        std::vector<int> stopped;
        base::ref_ptr_t<stub_conn_t> first(new stub_conn_t(1, stopped));
        first->start();
        m->direct_conns().append(peer, 1, first.get(), m->now_us());
        m->resume_connections();
        ASSERT_TRUE(run_until_idle());
        EXPECT_TRUE(m->get_relay_conn()->is_running()) << "resume while running: nothing";
        m->suspend_connections();
        ASSERT_TRUE(run_until_idle());
        EXPECT_FALSE(m->get_relay_conn()->is_running());
        EXPECT_EQ(m->direct_conns().count(), 0u);
        EXPECT_EQ(stopped, std::vector<int>{1});
        client_conn_ref_t second = m->get_direct_conn(peer);
        EXPECT_NE(second.get(), first.get()) << "a new connection after suspension";
        m->direct_conns().append(peer, 1, first.get(), m->now_us());
        m->suspend_connections();
        ASSERT_TRUE(run_until_idle());
        EXPECT_TRUE(m->direct_conns().find_conn(first.get())) << "suspend while stopped: nothing";
        m->resume_connections();
        ASSERT_TRUE(run_until_idle());
        EXPECT_TRUE(m->get_relay_conn()->is_running());
        m->release_connection(second);
    });
}

TEST(connection_mgr_t, destruction_warns_about_connections_still_in_use) {
    run_in_fiber([](fiber::scheduler_t&) {
        ::test::trace_capture_t trace;
        {
            mgr_t m;
            std::vector<int> stopped;
            base::ref_ptr_t<stub_conn_t> a(new stub_conn_t(1, stopped));
            m->managed_conns().append(base::shared_buffer_t::from_bytes("f", 1), 1, a.get(), 0);
            m->relay_tunnels().append(base::string_t("r1"), 2, a.get(), 0);
            m->relay_tunnels().append(base::string_t("r2"), 1, a.get(), 0);
        }
        const std::string log = trace.contents();
        const size_t managed = log.find("1 managed connections still in use");
        const size_t tunnels = log.find("2 relay tunnels still in use");
        ASSERT_NE(managed, std::string::npos);
        ASSERT_NE(tunnels, std::string::npos);
        EXPECT_LT(managed, tunnels);
        EXPECT_EQ(log.find("direct connections still in use"), std::string::npos);
    });
}

TEST(connection_mgr_t, direct_is_allowed_only_by_a_readable_true) {
    run_in_fiber([](fiber::scheduler_t&) {
        mgr_t m;
        const struct {
            const char* text;
            bool allowed;
        } rows[] = {{"true", true}, {"1", true}, {"false", false}, {"yes", false}, {"", false}};
        for (const auto& row : rows) {
            m.store.values["qx.vexnet.direct"] = row.text;
            EXPECT_EQ(m->direct_allowed(), row.allowed) << row.text;
        }
        m.store.values.erase("qx.vexnet.direct");
        EXPECT_FALSE(m->direct_allowed());
    });
}

}  // namespace
}  // namespace vexnet
