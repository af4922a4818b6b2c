// tests/discovery/lan_fixture.h: what the engine tests share: the test's
// own LAN namespace entered by the calling thread, and an engine's
// configuration store (the built-in defaults under a user file).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "tests/support/netns_topology.h"
#include "tests/support/temp_dir.h"

namespace discovery::test {

// The calling thread (and every thread it starts) lives in a fresh LAN
// namespace for the scope and returns to its own namespace after.
class lan_scope_t {
public:
    lan_scope_t() : topology_(::test::netns_topology_t::lan) {
        home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        entered_ = topology_.made() && home_ >= 0 &&
                   ::test::netns_topology_t::enter_path(topology_.lan_path());
    }
    lan_scope_t(const lan_scope_t&) = delete;
    lan_scope_t& operator=(const lan_scope_t&) = delete;
    ~lan_scope_t() {
        if (entered_) {
            EXPECT_EQ(::setns(home_, CLONE_NEWNET), 0);
        }
        if (home_ >= 0)
            ::close(home_);
    }
    bool ready() const { return entered_; }
    std::string why_not() const {
        return topology_.why_not().empty() ? "the LAN namespace could not be entered"
                                           : topology_.why_not();
    }

private:
    ::test::netns_topology_t topology_;
    int home_ = -1;
    bool entered_ = false;
};

inline bool under_ci() {
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

// Skips a test that cannot have its LAN (fails under CI, which must).
#define QX_NEED_LAN(lan)                                                           \
    do {                                                                           \
        if (!(lan).ready()) {                                                      \
            if (::discovery::test::under_ci())                                     \
                FAIL() << "no LAN namespace under CI: " << (lan).why_not();        \
            GTEST_SKIP() << "no LAN namespace for discovery: " << (lan).why_not(); \
        }                                                                          \
    } while (0)

// Defaults, then a user file holding `values` over them.
class engine_store_t {
public:
    explicit engine_store_t(const std::map<std::string, std::string>& values) {
        const std::string& defaults = app::config_default_table();
        (void)store.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
        (void)store.add_file_layer(app::config_layer_user, folder_.file("user.conf").c_str());
        for (const auto& [key, value] : values)
            set(key, value);
    }
    void set(const std::string& key, const std::string& value) {
        EXPECT_TRUE(store.set(app::config_layer_user, key.c_str(), value.c_str())) << key;
    }

    app::config_store_t store;

private:
    ::test::temp_dir_t folder_;
};

// The settings of a client of network "net1" that reports changes at once.
inline std::map<std::string, std::string> client(uint32_t id, const std::string& alias,
                                                 std::map<std::string, std::string> more = {}) {
    std::map<std::string, std::string> values = {
        {"qx.vexnet.id", std::to_string(id)},    {"qx.vexnet.alias", alias},
        {"qx.vexnet.network_id", "net1"},        {"qx.discovery.buffer_interval", "0"},
        {"qx.discovery.repeat_interval", "100"}, {"qx.discovery.repeat_limit", "3"},
    };
    for (const auto& [key, value] : more)
        values[key] = value;
    return values;
}

}  // namespace discovery::test
