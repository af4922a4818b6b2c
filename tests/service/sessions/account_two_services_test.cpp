// Accounts end to end: a real quenlix-relay holding the accounts, two
// `quenlix --local-service` online at it, each with a stand-in tray hosting
// the real account cache over its user's file, and stand-in GUI processes
// running the real account client over their mailbox channels. What a GUI
// asks goes through its service to the relay; what the relay answers lands
// in the tray's cache, and every GUI of the desktop session hears of it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/account_info.h"
#include "tests/desktop/fake_bus.h"
#include "tests/service/two_services.h"
#include "tests/support/account_record.h"

namespace service::two {
namespace {

constexpr const char* password = "Correct-Horse-7";

// How many lines of `lines` start with `prefix`.
size_t count_lines(const std::string& lines, const std::string& prefix) {
    size_t n = 0, at = 0;
    while (at < lines.size()) {
        const size_t end = lines.find('\n', at);
        if (lines.compare(at, prefix.size(), prefix) == 0)
            ++n;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return n;
}

// How many lines of `lines` hold `text`.
size_t count_lines_with(const std::string& lines, const std::string& text) {
    size_t n = 0;
    for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1))
        ++n;
    return n;
}

// The relay with short tokens and cheap keys, its log kept; two sides
// whose trays host the account cache over their user's file.
class account_world_t {
public:
    static constexpr uint32_t token_lifetime_s = 20;

    explicit account_world_t(uint32_t lifetime_s = token_lifetime_s)
        : lifetime_s_(lifetime_s), relay_(start_relay(0)) {
        if (relay_->port == 0) {
            ADD_FAILURE() << "the relay did not start";
            return;
        }
        const std::string net = "qx.vexnet.boot_addrs=" + relay_->boot +
                                "\nqx.vexnet.conn_methods=" + relay_->methods +
                                "\nqx.vexnet.ca_certs=" + relay_->ca +
                                "\nqx.vexnet.direct=false\nqx.features.user_account=true\n";
        a_ = std::make_unique<side_t>("A", net);
        b_ = std::make_unique<side_t>("B", net);
        for (side_t* side : {a_.get(), b_.get()}) {
            // The tray and the GUI processes read the switch from the
            // user's own file.
            ::test::write_file(user_conf(*side), "qx.features.user_account=true\n");
            if (!start(*side))
                return;
        }
        if (a_->wait_online() == 0 || b_->wait_online() == 0) {
            ADD_FAILURE() << "a service is not online at the relay\n" << traces();
            return;
        }
        ready_ = true;
    }
    ~account_world_t() {
        guis_.clear();
        if (a_) {
            EXPECT_EQ(a_->stop(), 0) << a_->trace();
        }
        if (b_) {
            EXPECT_EQ(b_->stop(), 0) << b_->trace();
        }
        if (relay_) {
            EXPECT_EQ(relay_->stop(), 0);
        }
    }

    bool ready() const { return ready_; }

    // The relay, an operator at its console, revokes every token of
    // `name`; the number of tokens that were live.
    int revoke(const std::string& name) {
        relay_->child.write_line("revoke " + name);
        // Its "ready" line may come first.
        for (int i = 0; i < 4; ++i) {
            const std::string said = relay_->child.read_line();
            if (said.rfind("revoked ", 0) == 0)
                return std::stoi(said.substr(8));
        }
        return -1;
    }
    // Stops the relay and starts it again on its port and state folder;
    // its log goes on in the same file.
    bool restart_relay() {
        const uint16_t port = relay_->port;
        if (relay_->stop() != 0)
            return false;
        relay_.reset();
        relay_ = start_relay(port);
        return relay_->port == port;
    }
    side_t& a() { return *a_; }
    side_t& b() { return *b_; }

    static std::string user_conf(side_t& side) { return side.home() + "/user.conf"; }

    // The tray (hosting the cache) and the service of `side`; true once the
    // cache is published.
    bool start(side_t& side) {
        if (!side.start(false, {"--account-cache", user_conf(side)})) {
            ADD_FAILURE() << "side " << side.name() << " did not start\n" << side.trace();
            return false;
        }
        if (side.tray().wait_for("account cache published").empty()) {
            ADD_FAILURE() << "the account cache of " << side.name() << " is not published\n"
                          << side.trace();
            return false;
        }
        return true;
    }

    // A GUI stand-in of `side` (its observer is the account client's second:
    // the account manager registers first, so answers for it carry 2), in the
    // tray's desktop session unless `other_session`: then in a desktop session
    // of the same user that a fake logind on a private system bus names;
    // connected to the service.
    line_child_t& gui(side_t& side, bool other_session = false) {
        ::test::child_options_t o = side.options();
        if (other_session) {
            if (!other_desktop_) {
                other_desktop_ = std::make_unique<::test::fake_bus_t>("login1");
                other_desktop_->command("session c9 uid=" + std::to_string(getuid()) +
                                        " display=:95 active=1 tty=tty9");
            }
            for (std::string& e : o.env)
                if (e.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0)
                    e = "DBUS_SYSTEM_BUS_ADDRESS=" + other_desktop_->bus().address();
        }
        o.error_file = side.home() + "/gui" + std::to_string(guis_.size()) + ".stderr";
        guis_.push_back(std::make_unique<line_child_t>(
            std::vector<std::string>{::test::helper_path("account_standin"), "--user-conf",
                                     user_conf(side)},
            o));
        line_child_t& gui = *guis_.back();
        EXPECT_FALSE(gui.wait_for("connected").empty()) << gui.lines() << side.trace();
        return gui;
    }

    // The account record in `side`'s user file.
    static account::account_info_t stored(side_t& side) {
        return ::test::stored_account(user_conf(side));
    }

    std::string relay_log() const {
        return ::test::read_file(log_.file("relay.log")) +
               ::test::read_file(log_.file("relay.2.log"));
    }
    // Every file of the relay's state folder, whole.
    std::string relay_state() const {
        std::string all;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(state_.path()))
            if (entry.is_regular_file())
                all += ::test::read_file(entry.path().string());
        return all;
    }
    std::string accounts_file() const { return state_.file("accounts"); }
    std::string traces() const {
        std::string out = a_ ? a_->trace() : "";
        if (b_)
            out += "\n" + b_->trace();
        for (const auto& gui : guis_)
            out += "\n--- GUI:\n" + gui->lines();
        return out + "\n--- relay:\n" + relay_log();
    }

private:
    // Short tokens, cheap keys, a console for revocations. A second start
    // logs to a second file.
    std::unique_ptr<relay::relay_process_t> start_relay(uint16_t port) {
        return std::make_unique<relay::relay_process_t>(
            state_.path(), port, std::vector<std::string>{}, "127.0.0.1",
            std::vector<std::string>{"--account-iterations", "10000", "--account-token-lifetime",
                                     std::to_string(lifetime_s_), "--control"},
            log_.file(port ? "relay.2.log" : "relay.log"));
    }

    uint32_t lifetime_s_;
    ::test::temp_dir_t state_;
    ::test::temp_dir_t log_;
    std::unique_ptr<relay::relay_process_t> relay_;
    std::unique_ptr<side_t> a_;
    std::unique_ptr<side_t> b_;
    // Outlives the GUIs that ask it.
    std::unique_ptr<::test::fake_bus_t> other_desktop_;
    std::vector<std::unique_ptr<line_child_t>> guis_;
    bool ready_ = false;
};

// Waits for the stored record of `side` to reach `state`.
bool wait_state(side_t& side, uint8_t state) {
    return ::test::wait_account_state(account_world_t::user_conf(side), state);
}

TEST(account_e2e, register_sign_in_elsewhere_and_sign_out_keep_secrets_out_of_logs) {
    account_world_t world;
    ASSERT_TRUE(world.ready());
    line_child_t& a_gui = world.gui(world.a());
    line_child_t& a_other = world.gui(world.a());

    // Registration signs the new account in at once.
    a_gui.write_line(std::string("register ada@example.org ") + password);
    EXPECT_FALSE(a_gui.wait_for("answer 5 2 1").empty()) << world.traces();
    EXPECT_FALSE(a_gui.wait_for("on_login 1 ada@example.org").empty()) << world.traces();
    ASSERT_TRUE(wait_state(world.a(), 1)) << world.traces();
    const account::account_info_t signed_in = account_world_t::stored(world.a());
    EXPECT_EQ(std::string(signed_in.text_a.c_str()), "ada@example.org");
    EXPECT_EQ(std::string(signed_in.plan.c_str()), "Free");
    EXPECT_EQ(signed_in.token.size(), 32u);
    // The other GUI of the desktop session sees the account, not the answer.
    EXPECT_FALSE(a_other.wait_for("on_login 1 ada@example.org").empty()) << world.traces();
    a_other.write_line("info");
    EXPECT_FALSE(a_other.wait_for("info 1 ada@example.org").empty()) << a_other.lines();
    EXPECT_EQ(count_lines(a_other.lines(), "answer "), 0u) << a_other.lines();

    // The account lives at the relay: the other service signs it in.
    line_child_t& b_gui = world.gui(world.b());
    b_gui.write_line(std::string("login ADA@example.org ") + password);
    EXPECT_FALSE(b_gui.wait_for("on_login 1 ada@example.org").empty()) << world.traces();
    ASSERT_TRUE(wait_state(world.b(), 1)) << world.traces();
    b_gui.write_line("info");
    EXPECT_FALSE(b_gui.wait_for("info 1").empty()) << b_gui.lines();
    // A login that succeeds is told through the account alone, once.
    EXPECT_EQ(count_lines(b_gui.lines(), "answer "), 0u) << b_gui.lines();
    EXPECT_EQ(count_lines(b_gui.lines(), "on_login "), 1u) << b_gui.lines();
    const base::shared_buffer_t b_token = account_world_t::stored(world.b()).token;

    // A wrong password is refused and leaves the record empty.
    b_gui.write_line("login ada@example.org Wrong-Horse-7");
    EXPECT_FALSE(b_gui.wait_for("answer 3 2 32").empty()) << world.traces();
    EXPECT_FALSE(b_gui.wait_for("on_login 32").empty()) << b_gui.lines();
    EXPECT_TRUE(wait_state(world.b(), 0)) << world.traces();

    // Signing out empties A's record.
    a_gui.write_line("logout");
    EXPECT_FALSE(a_gui.wait_for("on_logout 1").empty()) << world.traces();
    EXPECT_TRUE(wait_state(world.a(), 0)) << world.traces();

    // Neither the password nor a token is in a log or the relay's folder.
    const std::string a_token = to_hex(signed_in.token.data(), signed_in.token.size());
    const std::string b_token_hex = to_hex(b_token.data(), b_token.size());
    const std::string logs = world.a().trace() + world.b().trace() + world.relay_log();
    const std::string state = world.relay_state();
    for (const std::string& secret : {std::string(password), a_token, b_token_hex}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << "in a log: " << secret;
        EXPECT_EQ(state.find(secret), std::string::npos) << "in the relay's folder: " << secret;
    }
    struct stat st {};
    ASSERT_EQ(stat(world.accounts_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(account_world_t::user_conf(world.a()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "user.conf holds the token: no one else may read it";
}

// The token lives 20 s: the service refreshes it at 16 s, and a restarted
// service refreshes the token the tray's cache still holds.
TEST(account_e2e, the_token_is_refreshed_also_across_a_restart_of_the_service) {
    account_world_t world;
    ASSERT_TRUE(world.ready());
    line_child_t& gui = world.gui(world.a());
    gui.write_line(std::string("register erin ") + password);
    ASSERT_FALSE(gui.wait_for("on_login 1 erin").empty()) << world.traces();
    ASSERT_TRUE(wait_state(world.a(), 1)) << world.traces();
    const base::shared_buffer_t first = account_world_t::stored(world.a()).token;
    // The timer is armed, and its line written, after the answer is stored,
    // which is what the tray may already have seen.
    EXPECT_TRUE(::test::wait_until([&] {
        return world.a().trace().find("token refresh in 16 s") != std::string::npos;
    })) << world.a().trace();
    ASSERT_TRUE(::test::wait_until(
        [&] { return !account_world_t::stored(world.a()).token.equals(first); }, 60000))
        << world.traces();
    EXPECT_EQ(account_world_t::stored(world.a()).state, 1);
    EXPECT_NE(world.a().trace().find("token refreshed"), std::string::npos);

    // kill -TERM, then tray and service start again.
    const base::shared_buffer_t before = account_world_t::stored(world.a()).token;
    EXPECT_EQ(world.a().stop(), 0) << world.a().trace();
    ASSERT_TRUE(world.start(world.a()));
    ASSERT_TRUE(::test::wait_until(
        [&] { return !account_world_t::stored(world.a()).token.equals(before); }, 60000))
        << world.traces();
    EXPECT_EQ(account_world_t::stored(world.a()).state, 1) << world.traces();
    const std::string gone = to_hex(before.data(), before.size());
    EXPECT_EQ(world.a().trace().find(gone), std::string::npos) << "a token in the trace";
}

// An operator revokes the account's tokens at the relay: service A finds
// out at its next refresh (16 s into a 20 s token) and signs the desktop
// session out, B at once when its GUI asks for a refresh; the account
// itself stays and signs in again with its password.
TEST(account_e2e, a_token_revoked_at_the_relay_signs_every_session_out) {
    account_world_t world;
    ASSERT_TRUE(world.ready());
    line_child_t& a_gui = world.gui(world.a());
    a_gui.write_line(std::string("register frank ") + password);
    ASSERT_FALSE(a_gui.wait_for("on_login 1 frank").empty()) << world.traces();
    ASSERT_TRUE(wait_state(world.a(), 1)) << world.traces();
    line_child_t& b_gui = world.gui(world.b());
    b_gui.write_line(std::string("login frank ") + password);
    ASSERT_FALSE(b_gui.wait_for("on_login 1 frank").empty()) << world.traces();
    ASSERT_TRUE(wait_state(world.b(), 1)) << world.traces();

    EXPECT_EQ(world.revoke("frank"), 2);

    // B's GUI asks: the refusal empties B's account and its GUI hears it.
    b_gui.write_line("refresh");
    ASSERT_TRUE(wait_state(world.b(), 0)) << world.traces();
    EXPECT_FALSE(b_gui.wait_for("on_logout").empty()) << b_gui.lines();
    EXPECT_NE(world.b().trace().find("token refresh denied"), std::string::npos);

    // A learns it from its own refresh timer.
    ASSERT_TRUE(
        ::test::wait_until([&] { return account_world_t::stored(world.a()).state == 0; }, 60000))
        << world.traces();
    EXPECT_EQ(account_world_t::stored(world.a()).token.size(), 0u);
    EXPECT_FALSE(a_gui.wait_for("on_logout").empty()) << a_gui.lines();
    a_gui.write_line("info");
    EXPECT_FALSE(a_gui.wait_for("info 0").empty()) << a_gui.lines();
    EXPECT_NE(world.a().trace().find("token refresh denied"), std::string::npos)
        << world.a().trace();

    // Only the tokens went.
    b_gui.write_line(std::string("login frank ") + password);
    EXPECT_TRUE(wait_state(world.b(), 1)) << world.traces();
}

// The relay stops and starts again: both services come back online under
// their client IDs, the signed-in account stays signed in, its token
// (kept by the relay) still refreshes, and the account signs in anew.
// The services take their time to come back, so the token lives an hour.
TEST(account_e2e, the_relay_keeps_accounts_and_tokens_across_its_restart) {
    account_world_t world(3600);
    ASSERT_TRUE(world.ready());
    const uint32_t a_id = world.a().id(), b_id = world.b().id();
    line_child_t& a_gui = world.gui(world.a());
    a_gui.write_line(std::string("register gina ") + password);
    ASSERT_FALSE(a_gui.wait_for("on_login 1 gina").empty()) << world.traces();
    ASSERT_TRUE(wait_state(world.a(), 1)) << world.traces();
    const base::shared_buffer_t before = account_world_t::stored(world.a()).token;

    const auto onlines = [](side_t& side) {
        return count_lines_with(side.trace(), "online at relay");
    };
    const size_t a_before = onlines(world.a()), b_before = onlines(world.b());
    ASSERT_TRUE(world.restart_relay()) << world.relay_log();
    ASSERT_TRUE(::test::wait_until(
        [&] { return onlines(world.a()) > a_before && onlines(world.b()) > b_before; }, 60000))
        << world.traces();
    EXPECT_EQ(world.a().wait_online(), a_id);
    EXPECT_EQ(world.b().wait_online(), b_id);

    // The outage did not sign the session out.
    EXPECT_EQ(account_world_t::stored(world.a()).state, 1) << world.traces();
    a_gui.write_line("refresh");
    ASSERT_TRUE(::test::wait_until(
        [&] { return !account_world_t::stored(world.a()).token.equals(before); }, 30000))
        << world.traces();
    EXPECT_EQ(account_world_t::stored(world.a()).state, 1) << world.traces();
    EXPECT_EQ(count_lines(a_gui.lines(), "on_logout"), 0u) << a_gui.lines();

    line_child_t& b_gui = world.gui(world.b());
    b_gui.write_line(std::string("login gina ") + password);
    EXPECT_FALSE(b_gui.wait_for("on_login 1 gina").empty()) << world.traces();
    EXPECT_TRUE(wait_state(world.b(), 1)) << world.traces();
}

TEST(account_e2e, second_factor_set_up_used_and_removed) {
    account_world_t world;
    ASSERT_TRUE(world.ready());
    line_child_t& gui = world.gui(world.a());
    gui.write_line(std::string("register bob ") + password);
    ASSERT_FALSE(gui.wait_for("on_login 1 bob").empty()) << world.traces();

    // Set-up: the relay's secret comes back as a user action of kind 3; a
    // code of it confirms.
    gui.write_line("otp-setup");
    ASSERT_FALSE(gui.wait_for("on_user_action 1 3").empty()) << world.traces();
    gui.write_line("secret");
    const std::string secret = gui.wait_for("secret ").substr(7);
    ASSERT_FALSE(secret.empty()) << gui.lines();
    gui.write_line("otp-confirm " + totp_now(secret));
    EXPECT_FALSE(gui.wait_for("on_otp_setup 1").empty()) << world.traces();
    ASSERT_TRUE(::test::wait_until([&] {
        return (account_world_t::stored(world.a()).flags &
                account::account_info_t::flag_second_factor) != 0;
    })) << world.traces();

    // Without a code the login waits for one (a user action of kind 2);
    // with it, it succeeds.
    gui.write_line("logout");
    ASSERT_TRUE(wait_state(world.a(), 0)) << world.traces();
    gui.write_line(std::string("login bob ") + password);
    EXPECT_FALSE(gui.wait_for("answer 6 2 35").empty()) << world.traces();
    EXPECT_FALSE(gui.wait_for("on_user_action 35 2").empty()) << gui.lines();
    EXPECT_EQ(account_world_t::stored(world.a()).state, 0);
    gui.write_line("code " + totp_now(secret));
    EXPECT_FALSE(gui.wait_for("on_login 1 bob").empty()) << world.traces();
    ASSERT_TRUE(wait_state(world.a(), 1)) << world.traces();

    // Removed, the next login needs no code.
    gui.write_line("otp-remove");
    EXPECT_FALSE(gui.wait_for("on_otp_remove 1").empty()) << world.traces();
    gui.write_line("logout");
    ASSERT_TRUE(wait_state(world.a(), 0)) << world.traces();
    gui.write_line(std::string("login bob ") + password);
    ASSERT_TRUE(wait_state(world.a(), 1)) << world.traces();
    EXPECT_EQ(world.relay_state().find(secret), std::string::npos)
        << "the secret of a removed second factor stays in the relay's folder";
}

TEST(account_e2e, ten_wrong_passwords_lock_the_account_out) {
    account_world_t world;
    ASSERT_TRUE(world.ready());
    line_child_t& gui = world.gui(world.a());
    gui.write_line(std::string("register carol ") + password);
    ASSERT_FALSE(gui.wait_for("on_login 1 carol").empty()) << world.traces();
    gui.write_line("logout");
    ASSERT_TRUE(wait_state(world.a(), 0)) << world.traces();
    for (int i = 0; i < 10; ++i) {
        gui.write_line("login carol Wrong-" + std::to_string(i));
        ASSERT_FALSE(gui.wait_for("answer 3 2 32").empty()) << i << "\n" << world.traces();
    }
    // The right password within the same minute is refused too.
    gui.write_line(std::string("login carol ") + password);
    EXPECT_FALSE(gui.wait_for("answer 3 2 32").empty()) << world.traces();
    EXPECT_EQ(account_world_t::stored(world.a()).state, 0);
    EXPECT_NE(world.relay_log().find("locked out"), std::string::npos) << world.relay_log();
}

// A process of the user that is no GUI of the system (a plug-in) signs in
// through the framework: it finds the service's account service object of
// its session key in the inter-process object storage and asks it with a
// listener of its own; the service signs in at the relay, the tray's cache
// keeps the record, the listener hears the outcome and a subscriber to
// the service's notification hub in that process hears the login.
TEST(account_e2e, a_plugin_process_signs_in_through_the_account_service_object) {
    account_world_t world;
    ASSERT_TRUE(world.ready());
    line_child_t& gui = world.gui(world.a());
    gui.write_line(std::string("register dora ") + password);
    ASSERT_FALSE(gui.wait_for("on_login 1 dora").empty()) << world.traces();
    gui.write_line("logout");
    ASSERT_TRUE(wait_state(world.a(), 0)) << world.traces();

    // The adapter of the GUI's session key published the object.
    const std::string mark = "account adapter of key ";
    const std::string trace = world.a().trace();
    const size_t at = trace.find(mark);
    ASSERT_NE(at, std::string::npos) << trace;
    const std::string key = std::to_string(std::stoul(trace.substr(at + mark.size())));
    ASSERT_TRUE(world.a().wait_for_trace("key " + key + ": account service object published"))
        << world.traces();
    ::test::child_options_t o = world.a().options();
    o.error_file = world.a().home() + "/caller.stderr";
    line_child_t caller(world.a().command({::test::helper_path("account_framework_caller"),
                                           world.a().prefix(), key}),
                        o);
    ASSERT_FALSE(caller.wait_for("ready").empty())
        << ::test::read_file(world.a().home() + "/caller.stderr");
    const std::string hub = caller.wait_for("subscribed");

    // A wrong password: invalid credentials and an empty record.
    caller.write_line("login dora Wrong-Horse-7");
    EXPECT_FALSE(caller.wait_for("on_login 4 0").empty()) << caller.lines() << world.traces();
    EXPECT_EQ(account_world_t::stored(world.a()).state, 0);

    caller.write_line(std::string("login dora ") + password);
    EXPECT_FALSE(caller.wait_for("on_login 0 32").empty()) << caller.lines() << world.traces();
    ASSERT_TRUE(wait_state(world.a(), 1)) << world.traces();
    EXPECT_EQ(std::string(account_world_t::stored(world.a()).text_a.c_str()), "dora");
    // The GUI of the session sees the account the plug-in signed in.
    EXPECT_FALSE(gui.wait_for("on_login 1 dora").empty()) << gui.lines();
    EXPECT_FALSE(hub.empty()) << "no notification hub of the service\n" << caller.lines();
    if (!hub.empty()) {
        // The login notification with its classes: its own, the account
        // notification's and the root value class.
        EXPECT_EQ(caller.wait_for("notified"), "notified login 3") << caller.lines();
    }

    caller.write_line("logout");
    EXPECT_FALSE(caller.wait_for("on_logout 0").empty()) << caller.lines() << world.traces();
    EXPECT_TRUE(wait_state(world.a(), 0)) << world.traces();
    // Neither the password nor the token reached a log.
    const std::string logs = world.a().trace() + world.relay_log();
    EXPECT_EQ(logs.find(password), std::string::npos);
    caller.child().close_input();
    EXPECT_EQ(caller.child().wait_exit_for(::test::wait_ceiling_ms), 0);
}

TEST(account_e2e, answers_reach_only_the_asking_connection) {
    account_world_t world;
    ASSERT_TRUE(world.ready());
    line_child_t& asking = world.gui(world.a());
    line_child_t& same_session = world.gui(world.a());
    // Another desktop session of the same service, asking with the same
    // request number.
    line_child_t& other_session = world.gui(world.a(), true);
    asking.write_line(std::string("register dave ") + password);
    ASSERT_FALSE(asking.wait_for("on_login 1 dave").empty()) << world.traces();
    asking.write_line("otp-setup");
    ASSERT_FALSE(asking.wait_for("answer 6 2 1").empty()) << world.traces();
    other_session.write_line("login dave Wrong-1");
    EXPECT_FALSE(other_session.wait_for("answer 3 2 32").empty()) << world.traces();
    // The same desktop session saw the account, the other one nothing of
    // it; neither saw the set-up answer with its secret.
    EXPECT_FALSE(same_session.wait_for("on_login 1 dave").empty()) << same_session.lines();
    same_session.write_line("info");
    ASSERT_FALSE(same_session.wait_for("info ").empty());
    other_session.write_line("info");
    EXPECT_FALSE(other_session.wait_for("info 0").empty()) << other_session.lines();
    EXPECT_EQ(count_lines(same_session.lines(), "answer "), 0u) << same_session.lines();
    EXPECT_EQ(count_lines(other_session.lines(), "answer 6"), 0u) << other_session.lines();
    EXPECT_EQ(count_lines(other_session.lines(), "changed"), 0u) << other_session.lines();
    EXPECT_EQ(count_lines(asking.lines(), "answer 3"), 0u) << asking.lines();
}

}  // namespace
}  // namespace service::two
