// tests/backend/options_fixture.h: a running backend session with
// full access over the fixture's service, with the helpers the option and
// part tests share: an option's reply, the lines an option caused.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prot/option_packets.h"
#include "tests/backend/session_fixture.h"
#include "tests/support/wait.h"

namespace session::test {

struct options_test : ::testing::Test {
    // A running session with full access; `screen` gives it a capture.
    // `prepare` sets the application up before the session opens.
    std::unique_ptr<described_t> running(bool screen = true, uint32_t client = test::peer_id,
                                         const std::function<void(described_t&)>& prepare = {}) {
        auto t = std::make_unique<described_t>(names);
        t->app.with_screen = screen;
        t->app.privacy = true;
        t->app.locker = true;
        if (prepare)
            prepare(*t);
        EXPECT_TRUE(t->open(client));
        EXPECT_TRUE(t->run(grant_name, "_full_access"));
        // The first broadcast is on its way: let it arrive whole.
        EXPECT_TRUE(::test::wait_until([&] { return t->svc.count("06 ") >= 17; }));
        return t;
    }
    // Sends option `code` and waits for its reply line.
    static std::string reply_to(described_t& t, uint8_t code, int32_t value) {
        const size_t from = t.svc.events().size();
        t.svc.send_to_session(prot::sess_option_pkt_t(code, value));
        const int at = t.svc.wait_for("3f " + std::to_string(code) + " ", from);
        return at < 0 ? "none" : t.svc.events()[size_t(at)];
    }
    // Sends option `code`, then a marker option whose reply shows that the
    // first was handled (the channel handles its packets in order).
    static std::vector<std::string> handled(described_t& t, uint8_t code, int32_t value) {
        const size_t from = t.svc.events().size();
        t.svc.send_to_session(prot::sess_option_pkt_t(code, value));
        t.svc.send_to_session(prot::sess_option_pkt_t(20, 0));
        EXPECT_GE(t.svc.wait_for("3f 20 ", from), 0);
        std::vector<std::string> events = t.svc.events();
        return {events.begin() + long(from), events.end()};
    }
    static size_t count(const std::vector<std::string>& events, const std::string& head) {
        size_t n = 0;
        for (const std::string& e : events)
            n += e.rfind(head, 0) == 0 ? 1 : 0;
        return n;
    }

    ::test::name_scope_t names{"qxo"};
};

}  // namespace session::test
