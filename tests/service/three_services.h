// tests/service/three_services.h: three installations of one LAN: a real
// quenlix-relay and `quenlix --local-service` A, B and C online at it,
// every process in the calling thread's network namespace (the test's own
// LAN namespace), and the stand-in GUI processes of each side.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/discovery/wol_fixture.h"
#include "tests/service/two_services.h"

namespace service::two {

struct three_options_t {
    // Lines of each side's system.conf after (and over) the usual ones.
    std::string a, b, c;
    // Local discovery runs on every side, each change reported at once.
    bool discovery = false;
    // C is online at a relay of its own that shares the first relay's
    // network ID but has a discovery key of its own: C sits on the LAN
    // with another copy of the key.
    bool c_other_key = false;
};

// The relay and A, B, C online at it. C is the controlled side
// (password, stand-in backend).
class three_services_t {
public:
    explicit three_services_t(const three_options_t& options = {})
        : relay_(state_.path(), 0, {}, "127.0.0.1", relay_options(options)) {
        if (relay_.port == 0) {
            ADD_FAILURE() << "the relay did not start";
            return;
        }
        const std::string& network_id = relay_.network_id;
        const std::string discovery = options.discovery ? "qx.vexnet.network_id=" + network_id +
                                                              "\nqx.discovery.buffer_interval=0\n"
                                                        : "";
        const std::string net = net_settings(relay_) + discovery;
        std::string c_net = net;
        if (options.c_other_key) {
            // The same network, a key of its own; its client IDs begin
            // after the first relay's, so that no one takes C for itself.
            ::test::write_file(other_state_.path() + "/network.id", network_id + "\n");
            ::test::write_file(other_state_.path() + "/registry",
                               "100000500 " + std::string(40, '0') + "\n");
            other_relay_ = std::make_unique<relay::relay_process_t>(
                other_state_.path(), 0, std::vector<std::string>{}, "127.0.0.1",
                relay_options(options));
            if (other_relay_->port == 0) {
                ADD_FAILURE() << "the second relay did not start";
                return;
            }
            c_net = net_settings(*other_relay_) + discovery;
        }
        c_ = std::make_unique<side_t>("C", c_net + controlled_settings() + options.c);
        b_ = std::make_unique<side_t>("B", net + options.b);
        a_ = std::make_unique<side_t>("A", net + "qx.vexnet.direct=false\n" + options.a);
        if (options.discovery)
            for (side_t* side : {a_.get(), b_.get(), c_.get()})
                switch_discovery_feature_on(*side);
        const int set = c_->set_password(b_password);
        if (set != 0) {
            ADD_FAILURE() << "quenlix --set-password exited with " << set;
            return;
        }
        if (!c_->start(true) || !b_->start(false) || !a_->start(false)) {
            ADD_FAILURE() << "a service did not start\n" << traces();
            return;
        }
        if (c_->wait_online() == 0 || b_->wait_online() == 0 || a_->wait_online() == 0) {
            ADD_FAILURE() << "a service is not online at the relay\n" << traces();
            return;
        }
        ready_ = true;
    }
    ~three_services_t() {
        for (side_t* side : {a_.get(), b_.get(), c_.get()})
            if (side) {
                EXPECT_EQ(side->stop(), 0) << side->trace();
            }
        EXPECT_EQ(relay_.stop(), 0);
        if (other_relay_) {
            EXPECT_EQ(other_relay_->stop(), 0);
        }
    }

    bool ready() const { return ready_; }
    // The network ID the first relay printed and names in its welcome.
    const std::string& network_id() const { return relay_.network_id; }
    side_t& a() { return *a_; }
    side_t& b() { return *b_; }
    side_t& c() { return *c_; }
    // The relay's row of `client` in its registry file.
    std::vector<std::string> registry_row(uint32_t client) const {
        return discovery::test::registry_row(::test::read_file(state_.path() + "/wol"), client);
    }
    std::string registry() const { return ::test::read_file(state_.path() + "/wol"); }
    std::string traces() const {
        std::string out;
        for (const side_t* side : {a_.get(), b_.get(), c_.get()})
            if (side)
                out += side->trace() + "\n";
        return out;
    }

    // A's stand-in front end asking for a session to C by its client ID,
    // asking the relay to wake C when it hears that C is offline.
    std::unique_ptr<line_child_t> wake_c_from_a() {
        ::test::child_options_t o = a_->options();
        o.error_file = a_->home() + "/frontend.stderr";
        return std::make_unique<line_child_t>(
            std::vector<std::string>{
                ::test::helper_path("frontend_standin"), "--namespace=" + a_->prefix(), "--type=1",
                "--address=" + std::to_string(c_->id()), "--channels=61", "--timeout=600000",
                std::string("--password=") + b_password, "--wake"},
            o);
    }

    // The side's stand-in GUI process (tests/service/helpers/wol_standin):
    // Wake-on-LAN's allowed list, discovery's list and the side's settings.
    static std::unique_ptr<line_child_t> gui_of(side_t& side) {
        ::test::child_options_t o = side.options();
        o.error_file = side.home() + "/gui.stderr";
        return std::make_unique<line_child_t>(
            side.command({::test::helper_path("wol_standin"), "--system-conf",
                          side.folder() + "/system.conf"}),
            o);
    }

private:
    // A relay hands out a discovery key only when told: the sides that run
    // local discovery need one.
    static std::vector<std::string> relay_options(const three_options_t& options) {
        if (options.discovery || options.c_other_key)
            return {"--discovery-key"};
        return {};
    }
    static std::string net_settings(const relay::relay_process_t& relay) {
        return "qx.vexnet.boot_addrs=" + relay.boot + "\nqx.vexnet.conn_methods=" + relay.methods +
               "\nqx.vexnet.ca_certs=" + relay.ca + "\n";
    }
    // The sides start with the feature off (two_services.h): one line
    // replaced, so that no key appears twice.
    static void switch_discovery_feature_on(side_t& side) {
        std::string conf = side.file("system.conf");
        const std::string off = "qx.features.discovery=false";
        conf.replace(conf.find(off), off.size(), "qx.features.discovery=true");
        ::test::write_file(side.folder() + "/system.conf", conf);
    }

    ::test::temp_dir_t state_;
    ::test::temp_dir_t other_state_;
    relay::relay_process_t relay_;
    std::unique_ptr<relay::relay_process_t> other_relay_;
    std::unique_ptr<side_t> c_, b_, a_;
    bool ready_ = false;
};

}  // namespace service::two
