// In-app messages and the identity shown to peers end to end: a real
// quenlix-relay serving its messages folder, `quenlix --local-service`
// online at it and a GUI stand-in running the real account manager and
// message store over its user's file.
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/two_services.h"
#include "tests/support/wait.h"

namespace service::two {
namespace {

std::unique_ptr<line_child_t> gui_of(side_t& side, const std::string& user_conf) {
    ::test::child_options_t o = side.options();
    o.error_file = side.home() + "/gui.stderr";
    auto gui = std::make_unique<line_child_t>(
        std::vector<std::string>{::test::helper_path("account_standin"), "--user-conf", user_conf},
        o);
    EXPECT_FALSE(gui->wait_for("connected").empty()) << gui->lines() << side.trace();
    return gui;
}

std::string message_file(const char* id, uint32_t validity_s) {
    return std::string("id=") + id +
           "\nlanguage=en\nkind=0\ntitle=Hello\ntext=World\ntitle_colour=1\ntext_colour=2\n"
           "extra_colour=3\nreport_flags=7\nvalidity=" +
           std::to_string(validity_s) + "\ntracking_id=tr\"1\n";
}

// Replaces the file whole, so the relay never reads half of it.
void put_message(const std::string& folder, uint32_t channel, const std::string& text) {
    const std::string path = folder + "/" + std::to_string(channel) + ".msg";
    ::test::write_file(path + ".new", text);
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
}

// The lines of `path` once it holds `count` of them; what it holds after
// the ceiling otherwise.
std::vector<std::string> wait_lines(const std::string& path, size_t count) {
    std::vector<std::string> lines;
    (void)::test::wait_until([&] {
        lines.clear();
        const std::string text = ::test::read_file(path);
        for (size_t b = 0, e; (e = text.find('\n', b)) != std::string::npos; b = e + 1)
            lines.push_back(text.substr(b, e - b));
        return lines.size() >= count;
    });
    return lines;
}

// The number after "<key>": in a JSON text; -1 when it is missing.
long long json_number(const std::string& json, const std::string& key) {
    const size_t at = json.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoll(json.c_str() + at + key.size() + 3);
}

TEST(messages_two_services, a_relay_message_reaches_the_store_survives_expires_and_reopens) {
    two_services_t world(false);
    ASSERT_TRUE(world.ready());
    const std::string folder = world.messages_folder();
    put_message(folder, 104, message_file("m1", 600));
    const std::string conf = world.a().home() + "/user.conf";
    ::test::write_file(conf, "");
    auto gui = gui_of(world.a(), conf);
    gui->write_line("channel 104");
    EXPECT_EQ(gui->wait_for("on_message "), "on_message 104 m1 1")
        << gui->lines() << world.traces();

    // A restart finds it in the user's file, without asking. The stand-in
    // ends as a GUI process does: the store saves when it stops.
    gui->child().close_input();
    EXPECT_FALSE(gui->wait_for("done").empty()) << gui->lines();
    gui.reset();
    EXPECT_NE(::test::read_file(conf).find("qx.msg.data="), std::string::npos)
        << ::test::read_file(conf) << ::test::read_file(world.a().home() + "/gui.stderr");
    gui = gui_of(world.a(), conf);
    gui->write_line("find 104");
    EXPECT_EQ(gui->wait_for("found ", ::test::wait_ceiling_ms), "found 104 m1 0") << gui->lines();

    // Closed by the user: saved; a changed file re-opens it.
    gui->write_line("close 104");
    EXPECT_TRUE(::test::wait_until([&] {
        return ::test::read_file(conf).find("qx.msg.channels_states=104,2") != std::string::npos;
    })) << ::test::read_file(conf);
    put_message(folder, 104, message_file("m2", 2));
    EXPECT_EQ(gui->wait_for("on_message "), "on_message 104 m2 1")
        << gui->lines() << world.traces();
    // Valid for 2 s: asked for again with its id, answered "not modified"
    // and shown again. The relay may tell of the new file more than once
    // (its write and its rename), and each notice fetches it anew.
    std::string next = gui->wait_for("on_message ", 4 * ::test::wait_ceiling_ms);
    for (int repeats = 0; next == "on_message 104 m2 1" && repeats < 5; ++repeats)
        next = gui->wait_for("on_message ", 4 * ::test::wait_ceiling_ms);
    EXPECT_EQ(next, "on_message 104 m2 0") << gui->lines();
}

TEST(messages_two_services, shown_and_accepted_reach_the_relay_as_client_events) {
    two_services_t world(false);
    ASSERT_TRUE(world.ready());
    const std::string folder = world.messages_folder();
    put_message(folder, 104, message_file("m1", 600));
    const std::string conf = world.a().home() + "/user.conf";
    ::test::write_file(conf, "");
    auto gui = gui_of(world.a(), conf);
    gui->write_line("channel 104");
    ASSERT_EQ(gui->wait_for("on_message "), "on_message 104 m1 1") << gui->lines();
    // The bounds of what the GUI can measure between its show and its
    // accept, whatever the machine's load: at least the pause, at most
    // what the test saw from the first command to the second line.
    const auto first_command = std::chrono::steady_clock::now();
    gui->write_line("event 0 104");
    const auto shown = wait_lines(folder + "/client-events.log", 1);
    ASSERT_EQ(shown.size(), 1u) << world.traces();
    // The time between the two is what the accept reports: the pause itself
    // is what is measured.
    ::test::pause_ms(2500);
    gui->write_line("event 1 104");
    const auto lines = wait_lines(folder + "/client-events.log", 2);
    const long long seen_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - first_command)
                                  .count();
    ASSERT_EQ(lines.size(), 2u) << world.traces();
    const std::string a_id = std::to_string(world.a().wait_online());
    EXPECT_EQ(lines[0].rfind(a_id + " {", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("evt_show"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("evt_accept"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("tr\\\"1"), std::string::npos) << "escaped: " << lines[1];
    const long long ms = json_number(lines[1], "ms_since_shown");
    EXPECT_GE(ms, 2400);
    EXPECT_LE(ms, seen_ms);
    struct stat st {};
    ASSERT_EQ(::stat((folder + "/client-events.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(messages_two_services, the_identity_follows_the_privacy_settings) {
    two_services_t world(false);
    ASSERT_TRUE(world.ready());
    const std::string conf = world.a().home() + "/user.conf";
    ::test::write_file(conf, "qx.privacy.name.show=2\nqx.privacy.name=Ada\n");
    auto gui = gui_of(world.a(), conf);
    gui->write_line("identity");
    const std::string first = gui->wait_for("identity ");
    EXPECT_NE(first.find(" Ada "), std::string::npos) << first;
    gui->write_line("set qx.privacy.trigger 1");
    const std::string again = gui->wait_for("identity ");
    EXPECT_EQ(again, first) << "recomputed once on the trigger";
}

}  // namespace
}  // namespace service::two
