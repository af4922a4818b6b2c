// One run through what two installations do together, end to end: a real
// quenlix-relay holding accounts and two `quenlix --local-service` online
// at it. Each side gets its device identity from the relay; each side's
// user signs up and signs in with a password, and each side's GUI stand-in
// sees the other online; A's front end opens a session to B and the two
// chat both ways; A restarts and presents its stored identity instead of
// asking for a new one, still signed in, and B's client is still seen
// online from the new A; B restarts with its real backend on a composited
// screen and A's viewer draws on it. Then, with B's backend on the road
// that checks tokens, B invites A, A accepts and A's front end is let in
// by the invitation's token alone.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/memory/shared_buffer.h"
#include "base/text/encoding.h"
#include "service/handoff/device_identity.h"
#include "tests/relay/relay_process.h"
#include "tests/service/two_services.h"
#include "tests/support/account_record.h"
#include "tests/support/composited_screen.h"
#include "tests/support/screen_probe.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace service::two {
namespace {

using service::stored_identity_t;

using relay::identity_counts_t;

constexpr const char* password = "Correct-Horse-7";

// The user file of a side's tray (hosting the account cache) and GUIs.
std::string user_conf(side_t& side) { return side.home() + "/user.conf"; }

// Accounts on: the relay holds them (cheap keys), each side's tray hosts
// the account cache over its user's file.
void with_accounts(side_t& side) {
    side.append_setting("system.conf", "qx.features.user_account=true");
    ::test::write_file(user_conf(side), "qx.features.user_account=true\n");
    side.add_tray_option("--account-cache");
    side.add_tray_option(user_conf(side));
}

// Whether the side's tray published its account cache (before or after it
// connected to the service).
bool cache_published(side_t& side) {
    const std::string mark = "account cache published";
    return side.tray().lines().find(mark) != std::string::npos ||
           !side.tray().wait_for(mark).empty();
}

std::unique_ptr<line_child_t> gui_of(side_t& side) {
    ::test::child_options_t o = side.options();
    o.error_file = side.home() + "/gui.stderr";
    auto gui = std::make_unique<line_child_t>(
        std::vector<std::string>{::test::helper_path("account_standin"), "--user-conf",
                                 user_conf(side)},
        o);
    EXPECT_FALSE(gui->wait_for("connected").empty()) << gui->lines() << side.trace();
    return gui;
}

// Whether an online answer reporting `id` online came within the ceiling.
bool sees_online(line_child_t& gui, uint32_t id) {
    const std::string entry = " " + std::to_string(id) + ":2 ";
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(::test::wait_ceiling_ms);
    while (std::chrono::steady_clock::now() < until) {
        const std::string line = gui.wait_for("online ", 1000);
        if (!line.empty() && (line + " ").find(entry) != std::string::npos)
            return true;
    }
    return false;
}

// The token of the identity record behind the cache file's 4-byte digest,
// as hex; "" while there is none.
std::string stored_token_hex(const std::string& file) {
    stored_identity_t out;
    if (file.size() <= 4)
        return "";
    base::shared_buffer_t record(uint32_t(file.size() - 4));
    memcpy(record.data(), file.data() + 4, file.size() - 4);
    if (!out.parse(record) || out.id.empty())
        return "";
    return base::to_hex(out.token).c_str();
}

// The user file of a side's GUI processes with the invitation manager,
// which B's stand-in backend reads too (the invitations B created).
std::string invite_conf(side_t& side) { return side.home() + "/invite_user.conf"; }

std::unique_ptr<line_child_t> inviting_gui_of(side_t& side) {
    ::test::child_options_t o = side.options();
    o.error_file = side.home() + "/invite_gui.stderr";
    auto gui = std::make_unique<line_child_t>(
        std::vector<std::string>{::test::helper_path("account_standin"), "--user-conf",
                                 invite_conf(side), "--invitations"},
        o);
    EXPECT_FALSE(gui->wait_for("on_attached").empty()) << gui->lines() << side.trace();
    EXPECT_FALSE(gui->wait_for("connected").empty()) << gui->lines() << side.trace();
    return gui;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// A step this run cannot take yet, said in one line of the test's output.
void skip_step(const std::string& step, const std::string& why) {
    std::printf("[ SKIPPED  ] step \"%s\": %s\n", step.c_str(), why.c_str());
    std::fflush(stdout);
}

// Signs `name` up on `gui` (which signs it in), out again and in with
// the password, each time until the side's account cache holds the state.
void sign_up_out_and_in(side_t& side, line_child_t& gui, const std::string& name) {
    gui.write_line("register " + name + " " + password);
    EXPECT_FALSE(gui.wait_for("on_login 1 " + name).empty()) << gui.lines() << side.trace();
    EXPECT_TRUE(::test::wait_account_state(user_conf(side), 1)) << side.trace();
    gui.write_line("logout");
    EXPECT_FALSE(gui.wait_for("on_logout 1").empty()) << gui.lines() << side.trace();
    EXPECT_TRUE(::test::wait_account_state(user_conf(side), 0)) << side.trace();
    gui.write_line("login " + name + " " + password);
    EXPECT_FALSE(gui.wait_for("on_login 1 " + name).empty()) << gui.lines() << side.trace();
    EXPECT_TRUE(::test::wait_account_state(user_conf(side), 1)) << side.trace();
    EXPECT_EQ(std::string(::test::stored_account(user_conf(side)).text_a.c_str()), name);
}

TEST(collab_e2e, two_installations_meet_chat_draw_and_keep_their_identity) {
    // B's screen for the drawing: a private Xvfb, composited later.
    ::test::composited_screen_t screen;
    ::test::temp_dir_t pipes;
    const std::string commands = pipes.file("commands");
    ASSERT_EQ(::mkfifo(commands.c_str(), 0600), 0);
    std::string documents;
    two_services_t s(false, false, false, "", "", 0,
                     [&](side_t& side) {
                         with_accounts(side);
                         if (side.name() != "B")
                             return;
                         side.add_env("QX_STANDIN_MODE=collab");
                         side.add_env("QX_STANDIN_COMMANDS=" + commands);
                         documents = side.home() + "/Documents of B";
                         ::mkdir(documents.c_str(), 0700);
                         ::mkdir((side.home() + "/.config").c_str(), 0700);
                         ::test::write_file(side.home() + "/.config/user-dirs.dirs",
                                            "XDG_DOCUMENTS_DIR=\"" + documents + "\"\n");
                     },
                     "127.0.0.1", {}, {"--control", "--account-iterations", "10000"});
    ASSERT_TRUE(s.ready());
    const uint32_t a_id = s.a().wait_online(), b_id = s.b().wait_online();
    ASSERT_NE(a_id, 0u);
    ASSERT_NE(b_id, 0u);
    ASSERT_NE(a_id, b_id);

    // Each side asked the relay for an identity once and keeps it.
    const char* const item = "global_cache/device-id.cache";
    ASSERT_TRUE(::test::wait_until([&] {
        return relay::ask_identity_counts(s.relay()).fresh == 2;
    })) << s.traces();
    std::string a_token, b_token;
    ASSERT_TRUE(::test::wait_until([&] {
        a_token = stored_token_hex(s.a().file(item));
        b_token = stored_token_hex(s.b().file(item));
        return !a_token.empty() && !b_token.empty();
    })) << s.traces();

    // Each user signs up, out and in again at the relay through their own
    // service; then presence both ways.
    {
        ASSERT_TRUE(cache_published(s.a()) && cache_published(s.b())) << s.traces();
        auto a_gui = gui_of(s.a());
        auto b_gui = gui_of(s.b());
        sign_up_out_and_in(s.a(), *a_gui, "ada@example.org");
        sign_up_out_and_in(s.b(), *b_gui, "bo@example.org");
        a_gui->write_line("watch " + std::to_string(b_id));
        b_gui->write_line("watch " + std::to_string(a_id));
        EXPECT_TRUE(sees_online(*a_gui, b_id)) << a_gui->lines() << s.traces();
        EXPECT_TRUE(sees_online(*b_gui, a_id)) << b_gui->lines() << s.traces();
        EXPECT_EQ(s.traces().find(password), std::string::npos) << "the password in a trace";
    }

    // A session from A to B through the relay, and a chat in it.
    {
        auto fe = start_frontend(s, false, {"--collab"});
        ASSERT_EQ(fe->wait_for("0x01 ", 60000).rfind("0x01 ", 0), 0u) << fe->lines() << s.traces();
        fe->write_line("say hello from A");
        const std::string log = documents + "/Quenlix/chat/" + std::to_string(a_id) + ".txt";
        EXPECT_TRUE(::test::wait_until([&] {
            return ::test::read_file(log).find(": hello from A") != std::string::npos;
        })) << fe->lines()
            << s.traces();
        FILE* pipe = std::fopen(commands.c_str(), "w");
        ASSERT_NE(pipe, nullptr);
        std::fputs("say hello from B\n", pipe);
        std::fclose(pipe);
        EXPECT_EQ(fe->wait_for("chat "), "chat hello from B") << fe->lines() << s.traces();
    }

    // A restarts: its stored identity is validated, none is made anew,
    // and its user is still signed in.
    ASSERT_EQ(s.a().stop(), 0) << s.a().trace();
    ASSERT_TRUE(s.a().start(false)) << s.a().trace();
    ASSERT_NE(s.a().wait_online(), 0u) << s.a().trace();
    identity_counts_t counts;
    ASSERT_TRUE(::test::wait_until([&] {
        counts = relay::ask_identity_counts(s.relay());
        return counts.validations >= 1;
    })) << s.traces();
    EXPECT_EQ(counts.fresh, 2u) << "no new identity for A";
    EXPECT_EQ(counts.validations, 1u);
    EXPECT_EQ(counts.token, a_token);
    {
        ASSERT_TRUE(cache_published(s.a())) << s.a().trace();
        auto a_gui = gui_of(s.a());
        a_gui->write_line("info");
        EXPECT_FALSE(a_gui->wait_for("info 1 ada@example.org").empty()) << a_gui->lines();
        a_gui->write_line("watch " + std::to_string(b_id));
        EXPECT_TRUE(sees_online(*a_gui, b_id)) << a_gui->lines() << s.traces();
    }

    // B restarts with its real backend on a composited screen (its
    // identity kept too), and A's viewer draws a line on it.
    const bool can_draw = screen.open() && ::test::composited_screen_t::compositor_installed();
    if (!can_draw && !::test::running_under_ci()) {
        skip_step("draw in a session", "no Xvfb or xcompmgr here (scripts/bootstrap.sh)");
    } else {
        ASSERT_TRUE(screen.open()) << screen.server().error();
        ASSERT_EQ(screen.start_compositor(), "");
        ASSERT_EQ(s.b().stop(), 0) << s.b().trace();
        s.b().set_display(screen.display());
        ASSERT_TRUE(s.b().start(false)) << s.b().trace();
        ASSERT_EQ(s.b().wait_online(), b_id) << s.b().trace();
        ASSERT_TRUE(::test::wait_until([&] {
            counts = relay::ask_identity_counts(s.relay());
            return counts.validations >= 2;
        })) << s.traces();
        EXPECT_EQ(counts.fresh, 2u) << "no new identity for B";
        EXPECT_EQ(counts.token, b_token);

        ::test::temp_dir_t shots;
        // The screen runs, and with it B's pointer input.
        auto fe = start_frontend(s, false, {"--collab", "--screen-png=" + shots.file("s.png")});
        ASSERT_EQ(fe->wait_for("collab ready", 60000), "collab ready") << fe->lines() << s.traces();
        fe->write_line("tool 2");
        fe->write_line("colour 255 0 0");
        fe->write_line("drag 100 100 300 200");
        ASSERT_EQ(fe->wait_for("dragged"), "dragged") << fe->lines();
        // Red at alpha 119 over the grey root, along the path.
        EXPECT_TRUE(::test::wait_until([&] {
            return ::test::near_rgb(screen.root_pixel(200, 150), 0xBB4444);
        })) << std::hex
            << screen.root_pixel(200, 150) << std::dec << "\n"
            << fe->lines() << s.traces();
        fe->write_line("erase");
        EXPECT_TRUE(::test::wait_until([&] {
            return screen.root_pixel(200, 150) == ::test::composited_screen_t::grey;
        })) << std::hex
            << screen.root_pixel(200, 150);
    }

    // Local discovery and the wake of a third installation in a LAN
    // namespace join this run once local discovery lands (A5).
    skip_step("discover and wake a third installation", "local discovery (A5) is not in yet");
}

TEST(collab_e2e, an_invitation_lets_its_invitee_in_by_its_token_alone) {
    // The interactive road: B's backend runs while a session
    // authenticates, so it can check an invitation's token.
    two_services_t s(false, false, false, "", "qx.security.interactive_access=0\n", 0,
                     [](side_t& side) {
                         if (side.name() == "B")
                             side.add_env("QX_STANDIN_USER_CONF=" + invite_conf(side));
                     });
    ASSERT_TRUE(s.ready());
    auto b_gui = inviting_gui_of(s.b());
    auto a_gui = inviting_gui_of(s.a());
    const std::string a_text = std::to_string(s.a().id()), b_text = std::to_string(s.b().id());
    b_gui->write_line("invite " + a_text);
    const auto sent = words(b_gui->wait_for("on_invite_sent"));
    ASSERT_EQ(sent.size(), 3u) << b_gui->lines() << s.traces();
    const std::string token = sent[2];
    const auto received = words(a_gui->wait_for("on_invite_received"));
    ASSERT_EQ(received.size(), 5u) << a_gui->lines() << s.traces();
    EXPECT_EQ(received[1], b_text);
    EXPECT_EQ(received[2], token);
    a_gui->write_line("accept " + b_text + " " + token);
    EXPECT_EQ(words(a_gui->wait_for("on_received_accepted")),
              (std::vector<std::string>{"on_received_accepted", b_text, token}))
        << a_gui->lines() << s.traces();
    line_child_t fe({::test::helper_path("frontend_standin"), "--namespace=" + s.a().prefix(),
                     "--type=1", "--address=" + b_text, "--channels=61",
                     "--invitation-token=" + token, "--close-on=0x01", "--timeout=120000"},
                    s.a().options());
    std::string answer;
    for (std::string line; answer.empty() && !(line = fe.wait_for("0x")).empty();)
        if (line.rfind("0x01 ", 0) == 0 || line.rfind("0x0b ", 0) == 0)
            answer = line;
    EXPECT_EQ(answer.rfind("0x01 ", 0), 0u) << fe.lines() << s.traces();
    EXPECT_EQ(words(b_gui->wait_for("on_created_accepted")),
              (std::vector<std::string>{"on_created_accepted", a_text, token}))
        << b_gui->lines() << s.traces();
    EXPECT_EQ(fe.child().wait_exit_for(::test::wait_ceiling_ms), 0) << fe.lines();
}

}  // namespace
}  // namespace service::two
