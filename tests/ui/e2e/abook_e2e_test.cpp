// The address book in the real front end: the relay keeps A's user's
// books, A's `quenlix --local-service` carries the roster traffic, and
// A's `quenlix --frontend` on the viewer's display V shows them in the
// main window's address-book tab, every process as an unprivileged user.
// The books are made through the stand-in front end (the real roster
// client and model); the front end is read through its widget map and
// driven by XTest. Every step saves abook-<step>.png of V's screen. An
// entry naming B's service shows online, then offline once B stops, and a
// refusal at the relay reaches the error page; an entry renamed in place
// and moved to another book is read back from the relay. The address-book
// demo's live mode shows a page of a book filled through the relay in the
// list and both tile sizes, following B's online state; on a LAN of the
// test's own, A's address book lists B's service as discovered and the
// address suggestions offer it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/cli_fixture.h"
#include "tests/discovery/lan_fixture.h"
#include "tests/service/two_services.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
#include "tests/ui/e2e/gui_role.h"

// After gtest: Xlib's macros would break its headers.
#include "tests/ui/e2e/x_screen.h"

#include "tests/ui/e2e/abook_e2e_fixture.h"

namespace {

using namespace test::e2e::abook_run;
using abook_e2e_test_t = abook_e2e_fixture_t;

TEST_F(abook_e2e_test_t, the_address_book_tab_lists_the_users_books_and_their_entries) {
    two_services_t s(false, false, false, "", "", nobody, hand_to_nobody);
    ASSERT_TRUE(s.ready());
    const std::string b_id = std::to_string(s.b().id());

    // Two books at the relay: Team with two entries, me with one.
    {
        auto gui = abook_standin(s.a());
        const auto trail = [&] { return gui->lines() + s.traces(); };
        gui->write_line("add-book Team");
        const std::string team = last_word(gui->wait_for("added_book "));
        ASSERT_FALSE(team.empty()) << trail();
        gui->write_line("add-book me");
        const std::string me = last_word(gui->wait_for("added_book "));
        ASSERT_FALSE(me.empty()) << trail();
        gui->write_line("select " + team);
        ASSERT_EQ(gui->wait_for("entries "), "entries 0") << trail();
        gui->write_line("add " + b_id + " Bee");
        ASSERT_FALSE(gui->wait_for("items_added ").empty()) << trail();
        gui->write_line("add zz.example Zed");
        ASSERT_FALSE(gui->wait_for("items_added ").empty()) << trail();
        ASSERT_FALSE(gui->wait_for("entries 2 ").empty()) << trail();
        gui->write_line("select " + me);
        ASSERT_EQ(gui->wait_for("selected "), "selected " + me) << trail();
        gui->write_line("add 123456789 Solo");
        ASSERT_FALSE(gui->wait_for("entries 1 ").empty()) << trail();
        gui->child().close_input();
        EXPECT_FALSE(gui->wait_for("done").empty()) << trail();
    }

    // The front end opens on its address-book tab.
    s.a().append_setting("user.conf", "qx.ui.abook_on_startup=true");
    ASSERT_TRUE(s.a().run_as(nobody));
    auto front = start_frontend(s.a());
    ASSERT_TRUE(front->started());
    const std::map<std::string, std::multiset<std::string>> books = {{"Team", {"Bee", "Zed"}},
                                                                     {"me", {"Solo"}}};
    std::string first;
    ASSERT_TRUE(::test::wait_until([&] {
        const std::vector<std::string> shown = texts_of(map(), "abook_book");
        if (shown.size() != 1 || books.count(shown[0]) == 0)
            return false;
        first = shown[0];
        return true;
    })) << map_text()
        << front_errors() << s.a().trace();
    EXPECT_TRUE(shows(first, books.at(first))) << map_text() << front_errors();
    ASSERT_TRUE(settled());
    shot("first-book");

    // The bar's book button lists both books; the other one's row chooses
    // it and its entries replace the page.
    const mapped_t button = find_named(map(), "abook_chooser");
    ASSERT_FALSE(button.name.empty()) << map_text();
    hands_t hands(vd_);
    hands.click(button.x + button.width / 2, button.y + button.height / 2);
    ASSERT_TRUE(settled());
    shot("chooser");
    // The list opens below the button; row 0 is the book shown, the rows
    // are 25 px high.
    const std::string other = first == "Team" ? "me" : "Team";
    hands.click(button.x + 100, button.y + button.height + 25 + 12);
    ASSERT_TRUE(shows(other, books.at(other))) << map_text() << front_errors();
    ASSERT_TRUE(settled());
    shot("other-book");

    // The header's filter entry narrows Team's page to the matching entry;
    // emptied, both come back.
    ASSERT_EQ(other, "Team");
    const mapped_t filter = find_named(map(), "abook_filter");
    ASSERT_FALSE(filter.name.empty()) << map_text();
    hands.click(filter.x + filter.width / 2, filter.y + filter.height / 2);
    hands.type("Ze");
    EXPECT_TRUE(shows("Team", {"Zed"})) << map_text() << front_errors();
    ASSERT_TRUE(settled());
    shot("filtered");
    hands.key(XK_BackSpace);
    hands.key(XK_BackSpace);
    EXPECT_TRUE(shows("Team", books.at("Team"))) << map_text() << front_errors();

    // "Create new Address Book..." below the two rows and a 1 px rule: the
    // page in place of the panel; the name and Return make the book, which
    // is chosen once listed.
    hands.click(button.x + button.width / 2, button.y + button.height / 2);
    ASSERT_TRUE(settled());
    hands.click(button.x + 100, button.y + button.height + 2 * 25 + 1 + 12);
    mapped_t name;
    ASSERT_TRUE(::test::wait_until([&] {
        name = find_named(map(), "abook_new_name");
        return !name.name.empty();
    })) << map_text()
        << front_errors();
    ASSERT_TRUE(settled());
    shot("create-page");
    hands.click(name.x + name.width / 2, name.y + name.height / 2);
    hands.type("Work");
    hands.key(XK_Return);
    EXPECT_TRUE(shows("Work", {})) << map_text() << front_errors() << s.a().trace();
    ASSERT_TRUE(settled());
    shot("created");

    // The relay keeps it: another client of the account lists it.
    {
        auto gui = abook_standin(s.a());
        gui->write_line("books");
        std::string listed;
        ASSERT_TRUE(::test::wait_until([&] {
            listed = gui->wait_for("rosters ");
            return listed.find(":Work") != std::string::npos || listed.empty();
        }));
        EXPECT_NE(listed.find(":Work"), std::string::npos) << gui->lines();
        gui->child().close_input();
        EXPECT_FALSE(gui->wait_for("done").empty()) << gui->lines();
    }

    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

// Whether the pixels of `r` hold the online state's green (a grey dot
// reads offline).
bool shows_green(Display* d, const mapped_t& m) {
    const test::e2e::shot_t shot = grab(d, {0, m.x, m.y, m.width, m.height});
    for (uint32_t p : shot.pixels) {
        const int r = int((p >> 16) & 0xff), g = int((p >> 8) & 0xff), b = int(p & 0xff);
        if (g > r + 40 && g > b + 40)
            return true;
    }
    return false;
}

TEST_F(abook_e2e_test_t, b_goes_offline_in_the_list_and_a_relay_failure_shows_its_text) {
    // A's online watch asks the relay every 300 ms instead of every 15 s;
    // the relay takes commands.
    two_services_t s(false, false, false, "", "", nobody,
                     [](side_t& side) {
                         hand_to_nobody(side);
                         side.add_env("QX_ONLINE_MONITOR_MS=300");
                     },
                     "127.0.0.1", {}, {"--control"});
    ASSERT_TRUE(s.ready());
    const std::string b_id = std::to_string(s.b().id());
    const auto relay_says = [&](const std::string& command) {
        s.relay().child.write_line(command);
        return s.relay().child.read_line();
    };
    {
        auto gui = abook_standin(s.a());
        const auto trail = [&] { return gui->lines() + s.traces(); };
        gui->write_line("add-book Team");
        const std::string team = last_word(gui->wait_for("added_book "));
        ASSERT_FALSE(team.empty()) << trail();
        gui->write_line("select " + team);
        ASSERT_EQ(gui->wait_for("entries "), "entries 0") << trail();
        gui->write_line("add " + b_id + " Bee");
        ASSERT_FALSE(gui->wait_for("entries 1 ").empty()) << trail();
        gui->child().close_input();
        EXPECT_FALSE(gui->wait_for("done").empty()) << trail();
    }

    // The list view, the online states followed.
    s.a().append_setting("user.conf", "qx.ui.abook_on_startup=true");
    s.a().append_setting("user.conf", "qx.abook.view_type=1");
    s.a().append_setting("user.conf", "qx.general.online_status.remote_client=1");
    ASSERT_TRUE(s.a().run_as(nobody));
    auto front = start_frontend(s.a());
    ASSERT_TRUE(front->started());
    ASSERT_TRUE(shows("Team", {"Bee"})) << map_text() << front_errors() << s.a().trace();
    const auto state = [&] { return find_named(map(), "abook_item_state"); };
    ASSERT_TRUE(::test::wait_until([&] {
        const mapped_t m = state();
        return !m.name.empty() && shows_green(vd_, m);
    })) << map_text()
        << front_errors();
    shot("online");

    // B stops: its entry turns grey.
    ASSERT_EQ(s.b().stop(), 0) << s.b().trace();
    ASSERT_TRUE(::test::wait_until([&] {
        const mapped_t m = state();
        return !m.name.empty() && !shows_green(vd_, m);
    })) << map_text()
        << front_errors();
    ASSERT_TRUE(settled());
    shot("offline");

    // A book the relay refuses to make: the error page names the request's
    // kind and the relay's code.
    ASSERT_EQ(relay_says("roster-fail 2 23"), "roster set");
    const mapped_t button = find_named(map(), "abook_chooser");
    ASSERT_FALSE(button.name.empty()) << map_text();
    hands_t hands(vd_);
    hands.click(button.x + button.width / 2, button.y + button.height / 2);
    ASSERT_TRUE(settled());
    // "Create new Address Book..." below the one row and a 1 px rule.
    hands.click(button.x + 100, button.y + button.height + 25 + 1 + 12);
    mapped_t name;
    ASSERT_TRUE(::test::wait_until([&] {
        name = find_named(map(), "abook_new_name");
        return !name.name.empty();
    })) << map_text()
        << front_errors();
    hands.click(name.x + name.width / 2, name.y + name.height / 2);
    // The keys reach the entry only once the click gave it the focus.
    ASSERT_TRUE(settled());
    hands.type("Fails");
    hands.key(XK_Return);
    std::string text;
    EXPECT_TRUE(::test::wait_until([&] {
        text = find_named(map(), "abook_error_text").text;
        return !text.empty();
    })) << map_text()
        << front_errors();
    EXPECT_EQ(text.rfind("Address book query failed (2, ", 0), 0u) << text;
    ASSERT_TRUE(settled());
    shot("failure");
    // Every packet the service sent the front end's channels was read.
    const std::string trace = s.a().trace();
    EXPECT_EQ(trace.find("no decoder for packet type"), std::string::npos) << trace;

    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

TEST_F(abook_e2e_test_t, an_entry_renamed_in_place_and_moved_reaches_the_relay) {
    two_services_t s(false, false, false, "", "", nobody, hand_to_nobody);
    ASSERT_TRUE(s.ready());
    std::string team, zoo;
    {
        auto gui = abook_standin(s.a());
        const auto trail = [&] { return gui->lines() + s.traces(); };
        gui->write_line("add-book Team");
        team = last_word(gui->wait_for("added_book "));
        gui->write_line("add-book Zoo");
        zoo = last_word(gui->wait_for("added_book "));
        ASSERT_FALSE(team.empty() || zoo.empty()) << trail();
        gui->write_line("select " + team);
        ASSERT_EQ(gui->wait_for("entries "), "entries 0") << trail();
        gui->write_line("add 123456789 Bee");
        ASSERT_FALSE(gui->wait_for("entries 1 ").empty()) << trail();
        gui->child().close_input();
        EXPECT_FALSE(gui->wait_for("done").empty()) << trail();
    }
    // What the relay lists in a book, read by another client.
    const auto relay_lists = [&](const std::string& book) {
        auto gui = abook_standin(s.a());
        gui->write_line("select " + book);
        const std::string line = gui->wait_for("entries ");
        gui->child().close_input();
        (void)gui->wait_for("done");
        return line;
    };

    s.a().append_setting("user.conf", "qx.ui.abook_on_startup=true");
    s.a().append_setting("user.conf", "qx.abook.view_type=1");
    ASSERT_TRUE(s.a().run_as(nobody));
    auto front = start_frontend(s.a());
    ASSERT_TRUE(front->started());
    ASSERT_TRUE(shows("Team", {"Bee"})) << map_text() << front_errors() << s.a().trace();
    ASSERT_TRUE(settled());
    hands_t hands(vd_);
    // The entry's menu at its name; from the end up: Remove, Rename, Add
    // to Desktop, Move.
    const auto menu_entry_from_end = [&](int steps) {
        const mapped_t name = find_named(map(), "abook_item_name");
        ASSERT_FALSE(name.name.empty()) << map_text();
        hands.click(name.x + 5, name.y + name.height / 2, 3);
        ASSERT_TRUE(settled());
        for (int i = 0; i < steps; ++i)
            hands.key(XK_Up);
        hands.key(XK_Return);
    };

    // Renamed in place: typed over the selected name, Return.
    menu_entry_from_end(2);
    ASSERT_TRUE(settled());
    shot("rename-field");
    hands.type("Bea");
    hands.key(XK_Return);
    EXPECT_TRUE(shows("Team", {"Bea"})) << map_text() << front_errors();
    EXPECT_EQ(relay_lists(team).rfind("entries 1 Bea:", 0), 0u);

    // Moved to the other book on the move page, whose chooser offers it.
    menu_entry_from_end(4);
    mapped_t ok;
    ASSERT_TRUE(::test::wait_until([&] {
        ok = find_named(map(), "abook_dialog_ok");
        return !ok.name.empty();
    })) << map_text()
        << front_errors();
    ASSERT_TRUE(settled());
    shot("move-page");
    hands.click(ok.x + ok.width / 2, ok.y + ok.height / 2);
    EXPECT_TRUE(shows("Team", {})) << map_text() << front_errors();
    EXPECT_EQ(relay_lists(zoo).rfind("entries 1 Bea:", 0), 0u);
    EXPECT_EQ(relay_lists(team), "entries 0");
    ASSERT_TRUE(settled());
    shot("moved");

    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

// The demo's live mode: the front end's address book (model, roster
// client and online watch on its own service channel) and the panel under
// a bar that prints the host's calls, as A's user on V.
TEST_F(abook_e2e_test_t, the_live_demo_pages_a_book_from_the_relay_and_follows_b) {
    two_services_t s(false, false, false, "", "", nobody, [](side_t& side) {
        hand_to_nobody(side);
        side.add_env("QX_ONLINE_MONITOR_MS=300");
    });
    ASSERT_TRUE(s.ready());
    const std::string b_id = std::to_string(s.b().id());
    // 25 entries: B's service and 24 others, named so that B sorts first.
    {
        auto gui = abook_standin(s.a());
        const auto trail = [&] { return gui->lines() + s.traces(); };
        gui->write_line("add-book Live");
        const std::string book = last_word(gui->wait_for("added_book "));
        ASSERT_FALSE(book.empty()) << trail();
        gui->write_line("select " + book);
        ASSERT_EQ(gui->wait_for("entries "), "entries 0") << trail();
        gui->write_line("add " + b_id + " Bee");
        ASSERT_FALSE(gui->wait_for("entries 1 ").empty()) << trail();
        for (int i = 1; i <= 24; ++i) {
            const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
            // Far from the IDs the relay hands out (A's and B's).
            gui->write_line("add 9000000" + n + " Entry" + n);
        }
        ASSERT_FALSE(gui->wait_for("entries 25 ").empty()) << trail();
        gui->child().close_input();
        EXPECT_FALSE(gui->wait_for("done").empty()) << trail();
    }

    s.a().append_setting("user.conf", "qx.abook.view_type=1");
    s.a().append_setting("user.conf", "qx.general.online_status.remote_client=1");
    ASSERT_TRUE(s.a().run_as(nobody));
    ::test::child_options_t o =
        ::test::e2e::gui_role_options(s.a().options(), v_.display(), logs_, "demo");
    o.output_file.clear();
    auto demo = std::make_unique<line_child_t>(
        s.a().command({::test::helper_path("ui_abook_demo"), "--live"}), o);
    const auto trail = [&] {
        return demo->lines() + "\n--- demo's standard error:\n" +
               ::test::read_file(logs_.file("demo.err")) + s.a().trace();
    };
    ASSERT_FALSE(demo->wait_for("connected").empty()) << trail();
    // The book is chosen and its first page of ten shows, 1 of 3.
    ASSERT_FALSE(demo->wait_for("host set_book_label Live").empty()) << trail();
    ASSERT_FALSE(demo->wait_for("host set_page_label 1/3").empty()) << trail();
    // "page 1/3|Bee:<state>,Entry01:<state>,...": ten names, B's state.
    const auto page = [&](size_t& names, int& bee) {
        demo->write_line("page");
        const std::string line = demo->wait_for("page ");
        names = 0;
        bee = -1;
        const size_t bar = line.find('|');
        if (bar == std::string::npos || line.substr(0, bar) != "page 1/3")
            return false;
        std::stringstream rest(line.substr(bar + 1));
        std::string item;
        while (std::getline(rest, item, ',')) {
            ++names;
            if (item.rfind("Bee:", 0) == 0)
                bee = std::stoi(item.substr(4));
        }
        return true;
    };
    size_t names = 0;
    int bee = -1;
    const auto bee_shows = [&](int state) {
        return ::test::wait_until([&] { return page(names, bee) && names == 10 && bee == state; });
    };
    EXPECT_TRUE(bee_shows(2)) << names << " " << bee << "\n" << trail();
    ASSERT_TRUE(settled());
    shot("live-list");
    const struct {
        const char* view;
        const char* answer;
        const char* step;
    } views[] = {{"big", "view 0", "live-big-tiles"},
                 {"small", "view 2", "live-small-tiles"},
                 {"list", "view 1", "live-list-again"}};
    for (const auto& v : views) {
        SCOPED_TRACE(v.view);
        demo->write_line(std::string("view ") + v.view);
        EXPECT_EQ(demo->wait_for("view "), v.answer) << trail();
        EXPECT_TRUE(bee_shows(2)) << names << " " << bee << "\n" << trail();
        ASSERT_TRUE(settled());
        shot(v.step);
    }

    // B stops: its entry turns offline within the monitor's period.
    ASSERT_EQ(s.b().stop(), 0) << s.b().trace();
    EXPECT_TRUE(bee_shows(1)) << names << " " << bee << "\n" << trail();
    ASSERT_TRUE(settled());
    shot("live-offline");

    demo->write_line("quit");
    EXPECT_FALSE(demo->wait_for("done").empty()) << trail();
}

// Both services on one LAN of the test's own (the relay and the X
// display stay reachable: loopback inside, the display's socket file):
// A's service finds B by discovery and reports it on the demo's own
// address-book channel; typing B's ID's first digits suggests it.
TEST_F(abook_e2e_test_t, the_live_demo_suggests_the_client_discovery_found) {
    discovery::test::lan_scope_t lan;
    QX_NEED_LAN(lan);
    two_services_t s(false, false, false, "", "", nobody,
                     [](side_t& side) {
                         hand_to_nobody(side);
                         // Discovery on, each change reported at once.
                         std::string conf = side.file("system.conf");
                         const std::string off = "qx.features.discovery=false";
                         conf.replace(conf.find(off), off.size(), "qx.features.discovery=true");
                         ::test::write_file(side.folder() + "/system.conf",
                                            conf + "qx.discovery.buffer_interval=0\n");
                     },
                     "127.0.0.1", {}, {"--discovery-key"});
    ASSERT_TRUE(s.ready());
    const std::string b_id = std::to_string(s.b().id());
    // B's user tells B's service a name and a magenta picture (a PNG of
    // 48 x 48), which discovery announces.
    test::e2e::shot_t picture;
    picture.width = picture.height = 48;
    picture.pixels.assign(48 * 48, 0xff00ffu);
    test::e2e::save_png(picture, logs_.path(), "bea");
    ASSERT_TRUE(s.b().run_as(nobody));
    ::test::child_options_t bo = s.b().options();
    bo.error_file = logs_.file("identity.err");
    line_child_t identity(s.b().command({::test::helper_path("ui_abook_demo"), "--identity",
                                         logs_.file("bea.png"), "Bea"}),
                          bo);
    ASSERT_FALSE(identity.wait_for("sent ").empty())
        << identity.lines() << ::test::read_file(logs_.file("identity.err"));

    ASSERT_TRUE(s.a().run_as(nobody));
    ::test::child_options_t o =
        ::test::e2e::gui_role_options(s.a().options(), v_.display(), logs_, "demo");
    o.output_file.clear();
    auto demo = std::make_unique<line_child_t>(
        s.a().command({::test::helper_path("ui_abook_demo"), "--live"}), o);
    const auto trail = [&] {
        return demo->lines() + "\n--- demo's standard error:\n" +
               ::test::read_file(logs_.file("demo.err")) + s.traces();
    };
    ASSERT_FALSE(demo->wait_for("connected").empty()) << trail();
    std::string listed;
    EXPECT_TRUE(::test::wait_until([&] {
        demo->write_line("discovered");
        listed = demo->wait_for("discovered");
        return listed.find(" " + b_id + ":Bea") != std::string::npos ||
               listed.find("," + b_id + ":Bea") != std::string::npos;
    })) << listed
        << "\n"
        << trail();

    demo->write_line("suggest " + b_id.substr(0, 4));
    EXPECT_EQ(demo->wait_for("suggest "), "suggest " + b_id) << trail();
    ASSERT_TRUE(settled());
    shot("live-discovered");
    demo->write_line("quit");
    EXPECT_FALSE(demo->wait_for("done").empty()) << trail();

    // The real front end's New Session page shows its discovered section
    // with B's tile: the user's name and the picture.
    auto front = start_frontend(s.a());
    ASSERT_TRUE(front->started());
    mapped_t section;
    EXPECT_TRUE(::test::wait_until([&] {
        section = find_named(map(), "discovered");
        const std::vector<std::string> names = texts_of(map(), "abook_item_name");
        // Placed on the screen: a window not yet placed reports -1.
        return !section.name.empty() && section.width > 0 && section.height > 0 && section.x >= 0 &&
               section.y >= 0 && std::find(names.begin(), names.end(), "Bea") != names.end();
    })) << map_text()
        << front_errors();
    ASSERT_TRUE(settled());
    // The section's header, then its tiles below it, within the screen.
    const int screen_w = DisplayWidth(vd_, DefaultScreen(vd_));
    const int screen_h = DisplayHeight(vd_, DefaultScreen(vd_));
    ASSERT_TRUE(section.x >= 0 && section.y >= 0 && section.x < screen_w && section.y < screen_h)
        << section.x << "," << section.y;
    const auto magenta = [&] {
        // Where the section is now: the page may still settle its layout.
        if (const mapped_t now = find_named(map(), "discovered"); now.x >= 0 && now.y >= 0)
            section = now;
        const test::e2e::shot_t seen =
            grab(vd_, {0, section.x, section.y, std::min(section.width, screen_w - section.x),
                       std::min(250, screen_h - section.y)});
        size_t count = 0;
        for (uint32_t p : seen.pixels) {
            const int r = int((p >> 16) & 0xff), g = int((p >> 8) & 0xff), b = int(p & 0xff);
            if (r > 200 && g < 60 && b > 200)
                ++count;
        }
        return count;
    };
    // The picture is scaled into the tile: far more than a stray pixel.
    // The name may show before the tile is drawn with the picture.
    size_t seen_magenta = 0;
    EXPECT_TRUE(::test::wait_until([&] { return (seen_magenta = magenta()) > 400u; }))
        << seen_magenta;
    shot("front-discovered");
    identity.child().close_input();
    EXPECT_FALSE(identity.wait_for("done").empty()) << identity.lines();

    // Picture bytes that are no PNG (a GIF header) give the default
    // picture: the tile changes with the record, without the magenta.
    ::test::write_file(logs_.file("bea.gif"), std::string("GIF89a") + std::string(2000, 'x'));
    line_child_t other(s.b().command({::test::helper_path("ui_abook_demo"), "--identity",
                                      logs_.file("bea.gif"), "Bea2"}),
                       bo);
    ASSERT_FALSE(other.wait_for("sent ").empty()) << other.lines();
    EXPECT_TRUE(::test::wait_until([&] {
        const std::vector<std::string> names = texts_of(map(), "abook_item_name");
        return std::find(names.begin(), names.end(), "Bea2") != names.end();
    })) << map_text()
        << front_errors();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(::test::wait_until([&] { return (seen_magenta = magenta()) == 0u; }))
        << seen_magenta;
    shot("front-discovered-not-png");
    other.child().close_input();
    EXPECT_FALSE(other.wait_for("done").empty()) << other.lines();
    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

}  // namespace
