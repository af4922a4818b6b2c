// Usage events end to end: a real quenlix-relay keeping what its telemetry
// server receives, `quenlix --local-service` online at it, and GUI
// stand-ins that record events through their telemetry client under their
// user's consent.
#include <signal.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "telemetry/telemetry_client.h"
#include "tests/app/cli_fixture.h"
#include "tests/service/two_services.h"
#include "tests/support/gui_lsan.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"

namespace service::two {
namespace {

// One record of the relay's telemetry log.
struct record_t {
    std::string kind, name;
    uint32_t user = 0;
    uint32_t consent = 0;
};

// The number after "\"<field>\":" in `line`, 0 when absent.
uint32_t number_of(const std::string& line, const std::string& field) {
    const size_t at = line.find("\"" + field + "\":");
    return at == std::string::npos ? 0 : uint32_t(std::stoul(line.substr(at + field.size() + 3)));
}

// The text after "\"<field>\":\"" up to the next quote.
std::string text_of(const std::string& line, const std::string& field) {
    const std::string tag = "\"" + field + "\":\"";
    const size_t at = line.find(tag);
    if (at == std::string::npos)
        return "";
    const size_t from = at + tag.size();
    return line.substr(from, line.find('"', from) - from);
}

class relay_log_t {
public:
    relay_log_t(const std::string& relay_state, uint32_t client_id)
        : path_(relay_state + "/telemetry/" + std::to_string(client_id) + ".log") {}
    std::vector<record_t> records() const {
        std::vector<record_t> out;
        std::istringstream lines(::test::read_file(path_));
        for (std::string line; std::getline(lines, line);)
            out.push_back({text_of(line, "kind"), text_of(line, "name"), number_of(line, "user"),
                           number_of(line, "consent")});
        return out;
    }
    std::string text() const { return ::test::read_file(path_); }
    // Whether an event named `name` is in the log.
    bool has_event(const std::string& name) const {
        for (const record_t& r : records())
            if (r.kind == "event" && r.name == name)
                return true;
        return false;
    }

private:
    std::string path_;
};

class telemetry_process_test_t : public ::testing::Test {
protected:
    // The relay with the telemetry rules `rules`, and A online at it.
    // `user_conf`, when given, is the side's user's own file, and every
    // process of the side runs as nobody (the GUI roles refuse root).
    void start(const std::string& rules, const char* user_conf = nullptr) {
        // Each start has a relay state of its own.
        const std::string run = std::to_string(++runs_);
        const std::string rules_file = state_.file("telemetry-rules" + run);
        ::test::write_file(rules_file, rules);
        relay_state_ = state_.file("relay" + run);
        relay_ = std::make_unique<relay::relay_process_t>(
            relay_state_, 0, std::vector<std::string>{}, "127.0.0.1",
            std::vector<std::string>{"--telemetry-rules", rules_file}, state_.file("relay.stderr"));
        ASSERT_NE(relay_->port, 0) << ::test::read_file(state_.file("relay.stderr"));
        side_ = std::make_unique<side_t>(
            "A", "qx.vexnet.boot_addrs=" + relay_->boot + "\nqx.vexnet.conn_methods=" +
                     relay_->methods + "\nqx.vexnet.ca_certs=" + relay_->ca +
                     "\nqx.vexnet.direct=false\nqx.features.discovery=false\n");
        if (user_conf) {
            ::test::write_file(side_->folder() + "/user.conf", user_conf);
            ASSERT_TRUE(side_->run_as(nobody_uid));
        }
        ASSERT_TRUE(side_->start(false)) << side_->trace();
        client_id_ = side_->wait_online();
        ASSERT_NE(client_id_, 0u) << side_->trace();
        log_ = std::make_unique<relay_log_t>(relay_state_, client_id_);
    }

    // A GUI stand-in of the user `user` with its own user.conf.
    std::unique_ptr<line_child_t> gui(const std::string& user) {
        ::test::child_options_t o = side_->options();
        o.error_file = side_->home() + "/" + user + ".stderr";
        const std::string user_conf = side_->home() + "/" + user + ".conf";
        ::test::write_file(user_conf, "");
        auto child = std::make_unique<line_child_t>(
            std::vector<std::string>{::test::helper_path("account_standin"), "--user-conf",
                                     user_conf, "--system-conf", side_->folder() + "/system.conf",
                                     "--telemetry-user", user},
            o);
        EXPECT_FALSE(child->wait_for("connected").empty()) << child->lines() << side_->trace();
        return child;
    }
    void say(line_child_t& gui, const std::string& command, const std::string& answer) {
        gui.write_line(command);
        EXPECT_FALSE(gui.wait_for(answer).empty()) << command << "\n" << gui.lines();
    }
    // Ends the stand-in once the service has taken all it sent: the
    // service reads a connection in order up to its end.
    void end(std::unique_ptr<line_child_t>& gui) {
        const size_t ended = ended_count();
        gui->child().close_input();
        EXPECT_FALSE(gui->wait_for("done").empty()) << gui->lines();
        gui.reset();
        EXPECT_TRUE(::test::wait_until([&] { return ended_count() > ended; })) << side_->trace();
    }
    size_t ended_count() const {
        const std::string trace = side_->trace();
        size_t n = 0;
        for (size_t at = trace.find(" ended ("); at != std::string::npos;
             at = trace.find(" ended (", at + 1))
            ++n;
        return n;
    }
    // The service stops as on a logout: what its batch holds goes out.
    void stop_service() { EXPECT_EQ(side_->stop(), 0) << side_->trace(); }

    // The real `quenlix --frontend` of the side on `display`.
    std::unique_ptr<::test::child_process_t> frontend(const std::string& display) {
        ::test::child_options_t o = side_->options();
        for (std::string& entry : o.env)
            if (entry.rfind("DISPLAY=", 0) == 0)
                entry = "DISPLAY=" + display;
        o.env.push_back("GDK_BACKEND=x11");
        o.env.push_back("NO_AT_BRIDGE=1");
        o.env.push_back(::test::gui_lsan_options(state_.file("lsan.supp")));
        o.error_file = side_->home() + "/front.stderr";
        return std::make_unique<::test::child_process_t>(
            side_->command({app::test::quenlix_path(), "--frontend"}), o);
    }

    static constexpr uid_t nobody_uid = 65534;
    ::test::temp_dir_t state_;
    int runs_ = 0;
    std::string relay_state_;
    std::unique_ptr<relay::relay_process_t> relay_;
    std::unique_ptr<side_t> side_;
    uint32_t client_id_ = 0;
    std::unique_ptr<relay_log_t> log_;
};

// Alice consents and Bob does not: the relay keeps the hello, Alice's
// consent, "login" and her events that its rules admit, and nothing of Bob.
TEST_F(telemetry_process_test_t, only_consented_events_the_rules_admit_reach_the_relay) {
    struct case_t {
        const char* name;
        const char* rules;
        bool chat_arrives;
    };
    const case_t cases[] = {
        {"a rule for category 3", "1 3 0 1 1\n", true},
        {"no rules", "", false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.rules);
        if (HasFatalFailure())
            return;
        auto bob = gui("bob");
        say(*bob, "telemetry event 3 1 bob_chat", "event 3 1 bob_chat");
        // Nobody consents yet: not even the hello goes.
        auto alice = gui("alice");
        say(*alice, "telemetry event 3 1 early_chat", "event 3 1 early_chat");
        say(*alice, "telemetry consent 1", "consent 0");
        ASSERT_TRUE(::test::wait_until([&] {
            return log_->text().find("\"kind\":\"consent\"") != std::string::npos;
        })) << log_->text()
            << side_->trace();
        // Bob's events carry his own consent, 0, while Alice consents.
        say(*bob, "telemetry event 3 1 bob_chat", "event 3 1 bob_chat");
        say(*alice, "telemetry event 3 1 chat", "event 3 1 chat");
        say(*alice, "telemetry event 4 1 other", "event 4 1 other");
        end(bob);
        end(alice);
        stop_service();

        const std::vector<record_t> records = log_->records();
        ASSERT_GE(records.size(), 3u) << log_->text();
        EXPECT_EQ(records[0].kind, "hello") << log_->text();
        const uint32_t alice_tag = ::telemetry::telemetry_t::user_tag_of("alice");
        const uint32_t bob_tag = ::telemetry::telemetry_t::user_tag_of("bob");
        std::vector<std::string> events;
        bool alice_consent = false;
        for (const record_t& r : records) {
            EXPECT_NE(r.user, bob_tag) << "Bob never consented\n" << log_->text();
            if (r.kind == "consent" && r.user == alice_tag && r.consent == 1)
                alice_consent = true;
            if (r.kind == "event")
                events.push_back(r.name);
        }
        EXPECT_TRUE(alice_consent) << log_->text();
        ASSERT_FALSE(events.empty()) << log_->text();
        EXPECT_EQ(events.front(), "login") << log_->text();
        EXPECT_EQ(log_->has_event("chat"), c.chat_arrives) << log_->text();
        EXPECT_FALSE(log_->has_event("early_chat")) << log_->text();
        EXPECT_FALSE(log_->has_event("other")) << "no rule admits category 4\n" << log_->text();
        EXPECT_FALSE(log_->has_event("bob_chat")) << log_->text();
        side_.reset();
        relay_.reset();
    }
}

// Alice withdraws her consent: "telemetry_disabled" goes once, what the
// batch held is dropped and nothing of hers follows.
TEST_F(telemetry_process_test_t, a_withdrawn_consent_sends_telemetry_disabled_once_and_no_more) {
    start("1 3 0 1 1\n");
    if (HasFatalFailure())
        return;
    auto alice = gui("alice");
    say(*alice, "telemetry consent 1", "consent 0");
    ASSERT_TRUE(::test::wait_until([&] {
        return log_->text().find("\"kind\":\"consent\"") != std::string::npos;
    })) << log_->text()
        << side_->trace();
    say(*alice, "telemetry event 3 1 chat_before", "event 3 1 chat_before");
    say(*alice, "telemetry consent 0", "consent 1");
    ASSERT_TRUE(::test::wait_until([&] { return log_->has_event("telemetry_disabled"); }))
        << log_->text() << side_->trace();
    say(*alice, "telemetry event 3 1 chat_after", "event 3 1 chat_after");
    say(*alice, "telemetry consent 0", "consent 0");
    end(alice);
    stop_service();

    size_t disabled = 0;
    bool after = false;
    for (const record_t& r : log_->records()) {
        if (r.kind == "event" && r.name == "telemetry_disabled") {
            ++disabled;
            after = true;
        } else if (after) {
            EXPECT_NE(r.kind, "event") << "after the consent went\n" << log_->text();
        }
    }
    EXPECT_EQ(disabled, 1u) << log_->text();
    EXPECT_FALSE(log_->has_event("chat_before")) << log_->text();
    EXPECT_FALSE(log_->has_event("chat_after")) << log_->text();
}

// The real front end as a person starts it: with the consent given
// earlier (in the user's file) the service hears its consent and its start
// and passes them on; without it nothing of the front end leaves.
TEST_F(telemetry_process_test_t, the_real_front_end_reports_its_start_only_under_consent) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the side runs as another user, which needs root";
    ::test::xvfb_server_t display;
    QX_REQUIRE_XVFB(display);
    const uint16_t tag = ::telemetry::telemetry_t::user_tag_of("nobody");
    for (const bool consent : {true, false}) {
        SCOPED_TRACE(consent ? "consent given" : "no consent");
        const std::string user_conf =
            "qx.telemetry.consent=0," + std::to_string(tag) + ",5," + (consent ? "1" : "0") + "\n";
        start("1 4 0 1 1\n", user_conf.c_str());
        if (HasFatalFailure())
            return;
        auto greetings = [&] {
            const std::string trace = side_->trace();
            size_t n = 0;
            for (size_t at = trace.find(" greeted"); at != std::string::npos;
                 at = trace.find(" greeted", at + 1))
                ++n;
            return n;
        };
        const size_t before = greetings();
        auto front = frontend(display.display());
        // Its account channel and its address book greet the service.
        ASSERT_TRUE(::test::wait_until([&] { return greetings() >= before + 2; }))
            << side_->trace() << ::test::read_file(side_->home() + "/front.stderr");
        if (consent)
            ASSERT_TRUE(::test::wait_until([&] {
                return log_->text().find("\"kind\":\"consent\"") != std::string::npos;
            })) << log_->text()
                << side_->trace();
        front->kill(SIGTERM);
        (void)front->wait_exit();  // its exit status is no part of this test
        stop_service();
        EXPECT_EQ(log_->has_event("Frontend"), consent) << log_->text();
        if (!consent)
            EXPECT_EQ(log_->text(), "") << "not even the hello goes";
        side_.reset();
        relay_.reset();
    }
}

}  // namespace
}  // namespace service::two
