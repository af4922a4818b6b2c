// The front end's address book end to end: a real quenlix-relay (its
// per-client address books behind 0x1b/0x1c), `quenlix --local-service`
// online at it, and a stand-in front end running the real roster client
// and address-book model, driven by commands and printing what its view
// is told. With a second service B, an entry naming B shows B's online
// state as A's service learns it from the relay.
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/two_services.h"

namespace service::two {
namespace {

// `settings`: the stand-in's user.conf, written unless `keep_conf` (a
// second stand-in of the same user); `name` tells the stand-ins'
// standard error files apart.
std::unique_ptr<line_child_t> abook_gui_of(side_t& side, const std::string& settings = "",
                                           bool keep_conf = false,
                                           const std::string& name = "abook") {
    const std::string conf = side.home() + "/abook-user.conf";
    if (!keep_conf)
        ::test::write_file(conf, settings);
    ::test::child_options_t o = side.options();
    o.error_file = side.home() + "/" + name + ".stderr";
    auto gui = std::make_unique<line_child_t>(
        std::vector<std::string>{::test::helper_path("abook_standin"), "--user-conf", conf}, o);
    EXPECT_FALSE(gui->wait_for("connected").empty()) << gui->lines() << side.trace();
    return gui;
}

// The id printed after `prefix` ("added_book 7" -> "7").
std::string last_word(const std::string& line) { return line.substr(line.rfind(' ') + 1); }

// Waits for a line that is exactly `text`; "" when none came.
std::string wait_exact(line_child_t& gui, const std::string& text) {
    for (;;) {
        const std::string line = gui.wait_for(text);
        if (line.empty() || line == text)
            return line;
    }
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

TEST(abook_two_services, the_model_keeps_books_and_entries_in_step_with_the_relay) {
    two_services_t world(false);
    ASSERT_TRUE(world.ready());
    ASSERT_NE(world.a().wait_online(), 0u);
    auto gui = abook_gui_of(world.a());
    const auto trail = [&] { return gui->lines() + world.traces(); };

    gui->write_line("books");
    EXPECT_EQ(gui->wait_for("rosters"), "rosters") << trail();

    gui->write_line("add-book Team");
    const std::string team = last_word(gui->wait_for("added_book "));
    ASSERT_FALSE(team.empty()) << trail();
    EXPECT_EQ(gui->wait_for("rosters"), "rosters " + team + ":Team") << trail();
    gui->write_line("add-book me");
    const std::string me = last_word(gui->wait_for("added_book "));
    ASSERT_FALSE(me.empty()) << trail();

    gui->write_line("select " + team);
    EXPECT_EQ(gui->wait_for("selected "), "selected " + team) << trail();
    EXPECT_EQ(gui->wait_for("entries "), "entries 0") << trail();

    // An entry without an address is refused by the service itself: its
    // element (id 0) comes back and no entry is made.
    gui->write_line("add - nobody");
    EXPECT_EQ(gui->wait_for("items_added "), "items_added 0") << trail();
    EXPECT_EQ(gui->wait_for("entries "), "entries 0") << trail();
    gui->write_line("add zz.example one");
    ASSERT_FALSE(gui->wait_for("items_added ").empty()) << trail();
    gui->write_line("add aa.example two");
    ASSERT_FALSE(gui->wait_for("items_added ").empty()) << trail();
    EXPECT_EQ(wait_exact(*gui, "entries 2 one:0: two:0:"), "entries 2 one:0: two:0:") << trail();

    // A page of one: the total stays 2.
    gui->write_line("page 1 0");
    std::string paged;
    while (!(paged = gui->wait_for("entries 2 ")).empty() && words(paged).size() != 3) {}
    EXPECT_FALSE(paged.empty()) << trail();
    // Sorted by the alias key (the host here).
    gui->write_line("page 10 0");
    gui->write_line("sort 2 0");
    EXPECT_FALSE(gui->wait_for("entries 2 two:0: one:0:").empty()) << trail();

    gui->write_line("ids");
    const std::vector<std::string> ids = words(gui->wait_for("ids "));
    ASSERT_EQ(ids.size(), 3u) << trail();  // "ids", two's, one's
    gui->write_line("tag " + ids[1] + " a/b");
    EXPECT_EQ(wait_exact(*gui, "tags a/b"), "tags a/b") << trail();
    gui->write_line("tag " + ids[2] + " c");
    EXPECT_EQ(wait_exact(*gui, "tags a/b c"), "tags a/b c") << trail();

    gui->write_line("select-tag a/b");
    EXPECT_EQ(wait_exact(*gui, "entries 1 two:0:a/b"), "entries 1 two:0:a/b") << trail();

    gui->write_line("rename-tag c d");
    EXPECT_EQ(wait_exact(*gui, "tags a/b d"), "tags a/b d") << trail();
    gui->write_line("delete-tag d");
    EXPECT_EQ(wait_exact(*gui, "tags a/b"), "tags a/b") << trail();

    gui->write_line("move " + ids[1] + " " + me);
    EXPECT_FALSE(gui->wait_for("changed").empty()) << trail();
    // The book it left shows its page again: nothing carries a/b now.
    EXPECT_EQ(gui->wait_for("entries "), "entries 0") << trail();
    gui->write_line("select " + me);
    EXPECT_EQ(gui->wait_for("entries ").rfind("entries 1 two:0:", 0), 0u) << trail();

    gui->write_line("ids");
    const std::vector<std::string> moved = words(gui->wait_for("ids "));
    ASSERT_EQ(moved.size(), 2u) << trail();
    gui->write_line("delete " + moved[1]);
    EXPECT_EQ(gui->wait_for("entries "), "entries 0") << trail();
}

// A book "Team" made and selected in the stand-in; its id.
std::string team_selected(line_child_t& gui, const std::function<std::string()>& trail) {
    gui.write_line("books");
    EXPECT_EQ(gui.wait_for("rosters"), "rosters") << trail();
    gui.write_line("add-book Team");
    const std::string team = last_word(gui.wait_for("added_book "));
    EXPECT_FALSE(team.empty()) << trail();
    gui.write_line("select " + team);
    EXPECT_EQ(gui.wait_for("selected "), "selected " + team) << trail();
    EXPECT_EQ(gui.wait_for("entries "), "entries 0") << trail();
    return team;
}

TEST(abook_two_services, an_entry_naming_b_shows_online_then_offline_once_b_stops) {
    // A's monitor asks the relay every 300 ms instead of every 15 s.
    two_services_t world(false, false, false, "", "", 0,
                         [](side_t& side) { side.add_env("QX_ONLINE_MONITOR_MS=300"); });
    ASSERT_TRUE(world.ready());
    const std::string b = std::to_string(world.b().id());
    auto gui = abook_gui_of(world.a(), "qx.general.online_status.remote_client=1\n");
    const auto trail = [&] { return gui->lines() + world.traces(); };
    ASSERT_FALSE(team_selected(*gui, trail).empty());

    // Two entries of B and one of a client the relay never saw.
    gui->write_line("add " + b + " B");
    ASSERT_FALSE(gui->wait_for("items_added ").empty()) << trail();
    gui->write_line("add " + b + " B2");
    ASSERT_FALSE(gui->wait_for("items_added ").empty()) << trail();
    gui->write_line("add 999999999 nobody");
    ASSERT_FALSE(gui->wait_for("items_added ").empty()) << trail();
    EXPECT_FALSE(wait_exact(*gui, "entries 3 B:" + b + ": B2:" + b + ": nobody:999999999:").empty())
        << trail();
    EXPECT_FALSE(wait_exact(*gui, "online B:2 B2:2 nobody:1").empty()) << trail();

    ASSERT_EQ(world.b().stop(), 0) << world.b().trace();
    // Sorted by name, the order stays; every entry reads offline now.
    std::string line;
    while (!(line = gui->wait_for("online ")).empty() && line.find("B:1") == std::string::npos) {}
    ASSERT_FALSE(line.empty()) << trail();
    EXPECT_NE(line.find("B2:1"), std::string::npos) << line;
    EXPECT_NE(line.find("nobody:1"), std::string::npos) << line;
}

TEST(abook_two_services, relay_failures_and_spoiled_answers_reach_the_model_as_they_should) {
    two_services_t world(false, false, false, "", "", 0, nullptr, "127.0.0.1", {}, {"--control"});
    ASSERT_TRUE(world.ready());
    auto gui = abook_gui_of(world.a());
    const auto trail = [&] { return gui->lines() + world.traces(); };
    const auto relay_says = [&](const std::string& command) {
        world.relay().child.write_line(command);
        return world.relay().child.read_line();
    };
    ASSERT_FALSE(team_selected(*gui, trail).empty());
    gui->write_line("add aa.example one");
    ASSERT_FALSE(gui->wait_for("items_added ").empty()) << trail();
    ASSERT_FALSE(wait_exact(*gui, "entries 1 one:0:").empty()) << trail();

    // A failed add (the front end adds through kind 14) shows the English
    // message with the kind and the relay's code, and adds nothing.
    ASSERT_EQ(relay_says("roster-fail 14 23"), "roster set");
    gui->write_line("add bb.example two");
    EXPECT_EQ(gui->wait_for("message ").rfind("message Error|Address book query failed (14, ", 0),
              0u)
        << trail();

    // A cut answer to a page leaves the model's page as it was. The books'
    // answer behind it comes on the same relay link and channel, so once
    // it is here nothing of the page is still on its way.
    ASSERT_EQ(relay_says("roster-fault 5 truncated"), "roster set");
    gui->write_line("page 10 0");
    gui->write_line("books");
    const std::string rosters = gui->wait_for("rosters ");
    ASSERT_FALSE(rosters.empty()) << trail();
    const std::string seen = gui->lines();
    EXPECT_EQ(seen.find("entries ", seen.find("message ")), std::string::npos) << trail();
    gui->write_line("ids");
    EXPECT_EQ(words(gui->wait_for("ids ")).size(), 2u) << trail();

    // Restored: the next page shows the one entry (the failed add made
    // nothing).
    ASSERT_EQ(relay_says("roster-fault 5 none"), "roster set");
    ASSERT_EQ(relay_says("roster-fail 14 0"), "roster set");
    gui->write_line("page 10 0");
    EXPECT_EQ(gui->wait_for("entries "), "entries 1 one:0:") << trail();
    EXPECT_EQ(relay_says("roster-fault 5 sideways"), "unknown command");
}

// Two front ends of one user: what one writes to the recent sessions and
// favourites reaches the other through the service's 0x07, and a front
// end started later reads both lists from user.conf.
TEST(abook_two_services, recent_sessions_and_favourites_follow_the_other_front_end) {
    two_services_t world(false);
    ASSERT_TRUE(world.ready());
    auto first = abook_gui_of(world.a());
    auto second = abook_gui_of(world.a(), "", true, "abook2");
    const auto trail = [&] { return first->lines() + second->lines() + world.traces(); };
    EXPECT_EQ(first->wait_for("lists "), "lists |") << trail();
    EXPECT_EQ(second->wait_for("lists "), "lists |") << trail();

    // The two keys are written one after the other: the writer may print
    // the state between them first.
    first->write_line("favourite 123456789 office");
    EXPECT_FALSE(wait_exact(*first, "lists 123456789|123456789").empty()) << trail();
    EXPECT_FALSE(wait_exact(*second, "lists 123456789|123456789").empty()) << trail();

    // A session the second one made goes first in the recent list.
    second->write_line("session 987654321");
    EXPECT_FALSE(wait_exact(*second, "lists 123456789|987654321,123456789").empty()) << trail();
    EXPECT_FALSE(wait_exact(*first, "lists 123456789|987654321,123456789").empty()) << trail();

    // What a new front end reads at its start.
    first->child().close_input();
    EXPECT_EQ(first->child().wait_exit_for(::test::wait_ceiling_ms), 0) << trail();
    auto third = abook_gui_of(world.a(), "", true, "abook3");
    EXPECT_EQ(third->wait_for("lists "), "lists 123456789|987654321,123456789") << trail();
    EXPECT_NE(::test::read_file(world.a().home() + "/abook-user.conf").find("qx.roster.favorites"),
              std::string::npos);
}

}  // namespace
}  // namespace service::two
