// The front end's address book end to end: a real quenlix-relay (its
// per-client address books behind 0x1b/0x1c), `quenlix --local-service`
// online at it, and a stand-in front end running the real roster client
// and address-book model, driven by commands and printing what its view
// is told.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/two_services.h"

namespace service::two {
namespace {

std::unique_ptr<line_child_t> abook_gui_of(side_t& side) {
    const std::string conf = side.home() + "/abook-user.conf";
    ::test::write_file(conf, "");
    ::test::child_options_t o = side.options();
    o.error_file = side.home() + "/abook.stderr";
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
    gui->write_line("select " + me);
    EXPECT_EQ(gui->wait_for("entries ").rfind("entries 1 two:0:", 0), 0u) << trail();

    gui->write_line("ids");
    const std::vector<std::string> moved = words(gui->wait_for("ids "));
    ASSERT_EQ(moved.size(), 2u) << trail();
    gui->write_line("delete " + moved[1]);
    EXPECT_EQ(gui->wait_for("entries "), "entries 0") << trail();
}

}  // namespace
}  // namespace service::two
