// What a user does with a page of the address book in the real front end
// (A's `quenlix --frontend` on V as an unprivileged user, the relay
// keeping the books, driven by XTest through the widget map): the bar's
// page-size menu repages the book and stores the size, keeping the page
// shown where it still exists; the list header's name column sorts the
// page one way, then the other; a tag typed on the tags page reaches the
// relay, shows in the tag column with its count and narrows the page as
// a chip, goes to a second entry from the tags page's offer and is
// renamed through the tag column's menu; two selected entries copied give
// another X client their addresses joined by ";"; "Add to Desktop" writes
// a launcher per acted-on entry into the user's desktop folder, and
// removing deletes them at the relay; a book made on the create page
// takes entries typed on the header's add page, which the header's filter
// finds by ID; the manage page renames a book and deletes two, literally
// named on the confirm page, after Yes only, then the last one, whose
// entry leaves the page. Every state is saved as abook-<step>.png of V's
// screen.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/system/folders.h"
#include "tests/app/cli_fixture.h"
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

// What the CLIPBOARD selection of `display` holds as UTF-8, asked by an X
// client of its own; empty when the owner never answered.
std::string read_clipboard(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr)
        return std::string();
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom into = XInternAtom(d, "QX_TEST_PASTE", False);
    XConvertSelection(d, clipboard, utf8, into, w, CurrentTime);
    XFlush(d);
    std::string out;
    bool answered = false;
    (void)::test::wait_until([&] {
        XEvent e;
        while (XCheckTypedWindowEvent(d, w, SelectionNotify, &e)) {
            answered = true;
            if (e.xselection.property == None)
                continue;
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, w, into, 0, 1 << 16, True, AnyPropertyType, &type, &format,
                                   &count, &after, &data) == Success &&
                data != nullptr) {
                out.assign(reinterpret_cast<const char*>(data), count);
                XFree(data);
            }
        }
        return answered;
    });
    XDestroyWindow(d, w);
    XCloseDisplay(d);
    return out;
}

// A map entry's centre.
struct centre_t {
    int x, y;
};
centre_t centre(const mapped_t& m) { return {m.x + m.width / 2, m.y + m.height / 2}; }

class abook_rows_e2e_test_t : public abook_e2e_fixture_t {
protected:
    abook_rows_e2e_test_t() : abook_e2e_fixture_t(1600) {}
    // One book "Team" at the relay holding the entries `named` (client
    // ID, name), made through the stand-in front end; its id.
    std::string make_team(two_services_t& s,
                          const std::vector<std::pair<std::string, std::string>>& named) {
        auto gui = abook_standin(s.a());
        const auto trail = [&] { return gui->lines() + s.traces(); };
        gui->write_line("add-book Team");
        const std::string team = last_word(gui->wait_for("added_book "));
        EXPECT_FALSE(team.empty()) << trail();
        gui->write_line("select " + team);
        EXPECT_EQ(gui->wait_for("entries "), "entries 0") << trail();
        for (const auto& [id, name] : named)
            gui->write_line("add " + id + " " + name);
        EXPECT_FALSE(gui->wait_for("entries " + std::to_string(named.size()) + " ").empty())
            << trail();
        gui->child().close_input();
        EXPECT_FALSE(gui->wait_for("done").empty()) << trail();
        return team;
    }
    // The entries line of `book` as the relay lists it to another client
    // ("entries <total> <name>:<client id>:<tags>...").
    std::string relay_lists(two_services_t& s, const std::string& book) {
        auto gui = abook_standin(s.a());
        gui->write_line("select " + book);
        const std::string line = gui->wait_for("entries ");
        gui->child().close_input();
        (void)gui->wait_for("done");
        return line;
    }
    // The names the page shows, in screen order.
    std::vector<std::string> names() const { return texts_of(map(), "abook_item_name"); }
    std::string page_label() const { return find_named(map(), "abook_page").text; }
    // The first mapped widget named `name` whose text is `text`.
    mapped_t find_text(const std::string& name, const std::string& text) const {
        for (const mapped_t& m : map())
            if (m.name == name && m.text == text)
                return m;
        return mapped_t();
    }
    // The count on the tag column's line that shows `tag`.
    std::string count_beside(const std::string& tag) const {
        const std::vector<mapped_t> m = map();
        const mapped_t* name = nullptr;
        for (const mapped_t& w : m)
            if (w.name == "abook_tag_name" && w.text == tag)
                name = &w;
        if (name == nullptr)
            return std::string();
        for (const mapped_t& w : m)
            if (w.name == "abook_tag_count" && w.y < name->y + name->height &&
                name->y < w.y + w.height)
                return w.text;
        return std::string();
    }
    mapped_t wait_named(const std::string& name) {
        mapped_t found;
        EXPECT_TRUE(::test::wait_until([&] {
            found = find_named(map(), name);
            return !found.name.empty();
        })) << name
            << "\n"
            << map_text() << front_errors();
        return found;
    }
    // `sym` with Control held.
    void control_key(KeySym sym) {
        const KeyCode ctrl = XKeysymToKeycode(vd_, XK_Control_L);
        XTestFakeKeyEvent(vd_, ctrl, True, CurrentTime);
        hands_t(vd_).key(sym);
        XTestFakeKeyEvent(vd_, ctrl, False, CurrentTime);
        XSync(vd_, False);
    }
    // A press of `button` on the entry named `name`, with Control held
    // when asked.
    void click_entry(hands_t& hands, const std::string& name, unsigned button,
                     bool control = false) {
        const mapped_t m = find_text("abook_item_name", name);
        ASSERT_FALSE(m.name.empty()) << name << "\n" << map_text();
        const KeyCode ctrl = XKeysymToKeycode(vd_, XK_Control_L);
        if (control) {
            XTestFakeKeyEvent(vd_, ctrl, True, CurrentTime);
            XSync(vd_, False);
        }
        hands.click(m.x + 5, m.y + m.height / 2, button);
        if (control) {
            XTestFakeKeyEvent(vd_, ctrl, False, CurrentTime);
            XSync(vd_, False);
        }
    }
    // The entry's menu at its name, the entry `steps` from its end taken
    // (1 Remove, 2 Rename, 3 Add to Desktop, 4 Move, 5 Manage Tags, 6 the
    // favourite entry, 7 Copy).
    // Keys go only once the menu shows: on a loaded machine it may come
    // late (or the click be lost), and Return on the list would open a
    // connection instead. No Escape between tries: without a menu it
    // would reach the page.
    void menu_from_end(hands_t& hands, const std::string& name, int steps,
                       const std::string& step = std::string()) {
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            // Drawn and mapped as it stands: the rows may still be moving
            // after the last change (a filter bar that went).
            ASSERT_TRUE(settled());
            const std::vector<Window> before = ::test::popup_windows(vd_);
            click_entry(hands, name, 3);
            shown = ::test::wait_until(
                [&] {
                    for (Window w : ::test::popup_windows(vd_))
                        if (std::find(before.begin(), before.end(), w) == before.end())
                            return true;
                    return false;
                },
                10000);
        }
        ASSERT_TRUE(shown) << "the menu of " << name << " never showed\n" << map_text();
        ASSERT_TRUE(settled());
        for (int i = 0; i < steps; ++i)
            hands.key(XK_Up);
        if (!step.empty()) {
            ASSERT_TRUE(settled());
            shot(step);
        }
        hands.key(XK_Return);
    }
    // The bar's page-size menu's entry `index` (from 1: 10, 25, 50, 100,
    // 250), the open menu saved as `step` when given.
    void choose_page_size(hands_t& hands, int index, const std::string& step = std::string()) {
        const mapped_t size = wait_named("abook_page_size");
        ASSERT_FALSE(size.name.empty());
        hands.click(centre(size).x, centre(size).y);
        ASSERT_TRUE(settled());
        for (int i = 0; i < index; ++i)
            hands.key(XK_Down);
        if (!step.empty()) {
            ASSERT_TRUE(settled());
            shot(step);
        }
        hands.key(XK_Return);
    }
    // The books the relay keeps, as another client of the account lists
    // them ("rosters <id>:<name>..."), once `ready` holds for the line.
    std::string relay_books(two_services_t& s,
                            const std::function<bool(const std::string&)>& ready) {
        auto gui = abook_standin(s.a());
        std::string listed;
        (void)::test::wait_until([&] {
            gui->write_line("books");
            // "rosters" alone lists no book; "rosters_changed" is no list.
            do
                listed = gui->wait_for("rosters");
            while (listed.rfind("rosters_changed", 0) == 0);
            return ready(listed);
        });
        gui->child().close_input();
        (void)gui->wait_for("done");
        return listed;
    }
    // The books that listing names, without their ids.
    static std::multiset<std::string> book_names(const std::string& listed) {
        std::multiset<std::string> out;
        // "<id>:" starts each book; names may hold blanks.
        std::vector<size_t> starts;
        for (size_t at = listed.find(' '); at != std::string::npos; at = listed.find(' ', at + 1)) {
            const size_t colon = listed.find(':', at + 1);
            if (colon != std::string::npos && colon > at + 1 &&
                listed.find_first_not_of("0123456789", at + 1) == colon)
                starts.push_back(at);
        }
        for (size_t i = 0; i < starts.size(); ++i) {
            const size_t colon = listed.find(':', starts[i]);
            const size_t end = i + 1 < starts.size() ? starts[i + 1] : listed.size();
            out.insert(listed.substr(colon + 1, end - colon - 1));
        }
        return out;
    }
    // The id of the book named `name` in that listing; empty without one.
    static std::string book_id(const std::string& listed, const std::string& name) {
        const std::string end = ":" + name;
        for (size_t at = listed.find(end); at != std::string::npos; at = listed.find(end, at + 1)) {
            const size_t after = at + end.size();
            if (after != listed.size() && listed[after] != ' ')
                continue;
            const size_t start = listed.rfind(' ', at);
            if (start != std::string::npos && start + 1 < at)
                return listed.substr(start + 1, at - start - 1);
        }
        return std::string();
    }
    // The bar's book list, its row below `rows` books and the 1 px rule
    // taken: 0 "Create new Address Book...", 1 "Manage Address Books...".
    void book_list_entry(hands_t& hands, int rows, int entry) {
        const mapped_t button = wait_named("abook_chooser");
        ASSERT_FALSE(button.name.empty());
        hands.click(centre(button).x, centre(button).y);
        ASSERT_TRUE(settled());
        // Rows are 25 px high.
        hands.click(button.x + 100, button.y + button.height + rows * 25 + 1 + entry * 25 + 12);
    }
    // The widgets named `name`, in map order, once there are `count`.
    std::vector<mapped_t> wait_count(const std::string& name, size_t count) {
        std::vector<mapped_t> found;
        EXPECT_TRUE(::test::wait_until([&] {
            found.clear();
            for (const mapped_t& m : map())
                if (m.name == name)
                    found.push_back(m);
            return found.size() == count;
        })) << name
            << " " << found.size() << " of " << count << "\n"
            << map_text() << front_errors();
        return found;
    }
    std::unique_ptr<::test::child_process_t> open_team_list(two_services_t& s) {
        s.a().append_setting("user.conf", "qx.ui.abook_on_startup=true");
        s.a().append_setting("user.conf", "qx.abook.view_type=1");
        EXPECT_TRUE(s.a().run_as(nobody));
        auto front = start_frontend(s.a());
        EXPECT_TRUE(front->started());
        return front;
    }
};

TEST_F(abook_rows_e2e_test_t, the_page_size_menu_repages_and_the_name_header_sorts) {
    two_services_t s(false, false, false, "", "", nobody, hand_to_nobody);
    ASSERT_TRUE(s.ready());
    // 28 entries: A, B, C and Entry01 ... Entry25, far from the relay's
    // own IDs.
    std::vector<std::pair<std::string, std::string>> named = {
        {"900000111", "A"}, {"900000222", "B"}, {"900000333", "C"}};
    for (int i = 1; i <= 25; ++i) {
        const std::string n = (i < 10 ? "0" : "") + std::to_string(i);
        named.emplace_back("9000004" + n, "Entry" + n);
    }
    (void)make_team(s, named);
    if (HasFailure())
        return;

    auto front = open_team_list(s);
    // Ten a page: 1/3.
    ASSERT_TRUE(::test::wait_until([&] { return page_label() == "1/3" && names().size() == 10; }))
        << map_text() << front_errors() << s.a().trace();
    ASSERT_TRUE(settled());
    shot("page-size-10");

    // The bar's page-size menu: 10, 25, 50, 100, 250; the second one.
    hands_t hands(vd_);
    choose_page_size(hands, 2, "page-size-menu");
    EXPECT_TRUE(::test::wait_until([&] { return page_label() == "1/2" && names().size() == 25; }))
        << page_label() << "\n"
        << map_text() << front_errors();
    EXPECT_NE(s.a().file("user.conf").find("qx.abook.items_per_page=25"), std::string::npos)
        << s.a().file("user.conf");
    ASSERT_TRUE(settled());
    shot("page-size-25");

    // The list header's name column: first descending, then ascending,
    // the page's entries the same.
    std::vector<std::string> ascending = names();
    std::sort(ascending.begin(), ascending.end());
    std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
    const mapped_t by_name = wait_named("abook_sort_name");
    ASSERT_FALSE(by_name.name.empty());
    hands.click(centre(by_name).x, centre(by_name).y);
    EXPECT_TRUE(::test::wait_until([&] { return names() == descending; })) << map_text();
    EXPECT_EQ(page_label(), "1/2");
    ASSERT_TRUE(settled());
    shot("sorted-descending");
    hands.click(centre(by_name).x, centre(by_name).y);
    EXPECT_TRUE(::test::wait_until([&] { return names() == ascending; })) << map_text();
    ASSERT_TRUE(settled());
    shot("sorted-ascending");

    // The view's next-page arrow: the last three; 10 a page keeps the
    // page's index (2/3), 50 a page has one page only.
    // It follows the rows: the wheel over the list brings it into sight.
    const mapped_t first = find_text("abook_item_name", "A");
    ASSERT_FALSE(first.name.empty()) << map_text();
    const int bottom = DisplayHeight(vd_, DefaultScreen(vd_));
    mapped_t next;
    ASSERT_TRUE(::test::wait_until([&] {
        next = find_named(map(), "abook_next_page");
        if (!next.name.empty() && next.y > 0 && next.y + next.height < bottom)
            return true;
        hands.click(first.x + 5, first.y, 5);
        return false;
    })) << map_text();
    ASSERT_TRUE(settled());
    hands.click(centre(next).x, centre(next).y);
    EXPECT_TRUE(::test::wait_until([&] {
        return page_label() == "2/2" &&
               names() == std::vector<std::string>{"Entry23", "Entry24", "Entry25"};
    })) << map_text()
        << front_errors();
    ASSERT_TRUE(settled());
    shot("second-page");
    choose_page_size(hands, 1);
    std::vector<std::string> second;
    for (int i = 8; i <= 17; ++i)
        second.push_back("Entry" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    EXPECT_TRUE(::test::wait_until([&] { return page_label() == "2/3" && names() == second; }))
        << map_text() << front_errors();
    choose_page_size(hands, 3);
    EXPECT_TRUE(::test::wait_until([&] { return page_label() == "1/1" && names().size() == 28; }))
        << map_text() << front_errors();
    EXPECT_NE(s.a().file("user.conf").find("qx.abook.items_per_page=50"), std::string::npos)
        << s.a().file("user.conf");

    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

TEST_F(abook_rows_e2e_test_t, a_tag_filters_and_copy_launchers_and_remove_act_on_the_selection) {
    two_services_t s(false, false, false, "", "", nobody, hand_to_nobody);
    ASSERT_TRUE(s.ready());
    const std::string team =
        make_team(s, {{"900000111", "A"}, {"900000222", "B"}, {"900000333", "C"}});
    if (HasFailure())
        return;
    // The user's desktop folder, handed to the user with the HOME.
    const std::string desktop = s.a().home() + "/Desktop";
    ASSERT_EQ(mkdir(desktop.c_str(), 0755), 0);

    auto front = open_team_list(s);
    ASSERT_TRUE(shows("Team", {"A", "B", "C"})) << map_text() << front_errors() << s.a().trace();
    ASSERT_TRUE(settled());
    hands_t hands(vd_);

    // A's tags page: "work/clients" typed and Return; the page lists it.
    menu_from_end(hands, "A", 5, "entry-menu");
    const mapped_t field = wait_named("abook_new_tag");
    ASSERT_FALSE(field.name.empty());
    ASSERT_TRUE(settled());
    shot("tags-page");
    // Typed again when the keys went nowhere (the entry took the focus
    // late on a loaded machine).
    bool tagged = false;
    for (int attempt = 0; attempt < 4 && !tagged; ++attempt) {
        hands.click(centre(field).x, centre(field).y);
        hands.type("work/clients");
        hands.key(XK_Return);
        tagged = ::test::wait_until(
            [&] {
                const std::vector<std::string> own = texts_of(map(), "abook_own_tag");
                return own == std::vector<std::string>{"clients"};
            },
            attempt < 3 ? 5000 : ::test::wait_ceiling_ms);
    }
    EXPECT_TRUE(tagged) << map_text() << front_errors();
    ASSERT_TRUE(settled());
    shot("tags-page-tagged");
    ASSERT_FALSE(wait_named("abook_dialog_ok").name.empty());
    ASSERT_TRUE(click_until_gone(hands, "abook_dialog_ok")) << map_text() << front_errors();
    ASSERT_TRUE(shows("Team", {"A", "B", "C"})) << map_text() << front_errors();
    // The relay keeps the tag on A alone.
    const std::string listed = relay_lists(s, team);
    EXPECT_NE(listed.find("A:900000111:work/clients"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("B:900000222:work"), std::string::npos) << listed;

    // The tag column: "work", opened by its arrow, holds "clients" (1).
    mapped_t work;
    ASSERT_TRUE(::test::wait_until([&] {
        work = find_text("abook_tag_name", "work");
        return !work.name.empty();
    })) << map_text()
        << front_errors();
    mapped_t arrow;
    for (const mapped_t& m : map())
        if (m.name == "abook_tag_arrow" && m.y < work.y + work.height && work.y < m.y + m.height)
            arrow = m;
    ASSERT_FALSE(arrow.name.empty()) << map_text();
    hands.click(centre(arrow).x, centre(arrow).y);
    mapped_t clients;
    ASSERT_TRUE(::test::wait_until([&] {
        clients = find_text("abook_tag_name", "clients");
        return !clients.name.empty();
    })) << map_text()
        << front_errors();
    EXPECT_EQ(count_beside("clients"), "1") << map_text();
    ASSERT_TRUE(settled());
    shot("tag-tree");

    // A click on it: its chip in the filter bar, A alone on the page.
    hands.click(centre(clients).x, centre(clients).y);
    EXPECT_TRUE(shows("Team", {"A"})) << map_text() << front_errors();
    EXPECT_EQ(texts_of(map(), "abook_filter_chip"), std::vector<std::string>{"clients"})
        << map_text();
    ASSERT_TRUE(settled());
    shot("tag-filter");
    const mapped_t reset = wait_named("abook_filter_reset");
    ASSERT_FALSE(reset.name.empty());
    hands.click(centre(reset).x, centre(reset).y);
    ASSERT_TRUE(shows("Team", {"A", "B", "C"})) << map_text() << front_errors();
    EXPECT_TRUE(texts_of(map(), "abook_filter_chip").empty()) << map_text();

    // B's tags page offers the tag below; a double click gives it to B.
    menu_from_end(hands, "B", 5);
    mapped_t offered;
    ASSERT_TRUE(::test::wait_until([&] {
        offered = find_text("abook_other_tag", "clients");
        return !offered.name.empty();
    })) << map_text()
        << front_errors();
    ASSERT_TRUE(settled());
    shot("tags-page-offered");
    hands.click(centre(offered).x, centre(offered).y);
    hands.click(centre(offered).x, centre(offered).y);
    EXPECT_TRUE(::test::wait_until([&] {
        return texts_of(map(), "abook_own_tag") == std::vector<std::string>{"clients"};
    })) << map_text()
        << front_errors();
    ASSERT_FALSE(wait_named("abook_dialog_ok").name.empty());
    ASSERT_TRUE(click_until_gone(hands, "abook_dialog_ok")) << map_text() << front_errors();
    ASSERT_TRUE(shows("Team", {"A", "B", "C"})) << map_text() << front_errors();
    EXPECT_TRUE(::test::wait_until([&] { return count_beside("clients") == "2"; })) << map_text();

    // The tag's menu renames it for both entries: Rename, two above the
    // menu's end (Expand All, Collapse All).
    clients = find_text("abook_tag_name", "clients");
    ASSERT_FALSE(clients.name.empty()) << map_text();
    hands.click(centre(clients).x, centre(clients).y, 3);
    ASSERT_TRUE(settled());
    hands.key(XK_Up);
    hands.key(XK_Up);
    hands.key(XK_Up);
    ASSERT_TRUE(settled());
    shot("tag-menu");
    hands.key(XK_Return);
    const mapped_t rename = wait_named("abook_rename_tag");
    ASSERT_FALSE(rename.name.empty());
    // The field holds the tag's last level: replaced as a whole.
    hands.click(centre(rename).x, centre(rename).y);
    control_key(XK_a);
    hands.type("partners");
    ASSERT_TRUE(settled());
    shot("rename-tag-page");
    ASSERT_FALSE(wait_named("abook_dialog_ok").name.empty());
    ASSERT_TRUE(click_until_gone(hands, "abook_dialog_ok")) << map_text() << front_errors();
    EXPECT_TRUE(::test::wait_until([&] {
        return !find_text("abook_tag_name", "partners").name.empty() &&
               find_text("abook_tag_name", "clients").name.empty();
    })) << map_text()
        << front_errors();
    EXPECT_EQ(count_beside("partners"), "2") << map_text();
    ASSERT_TRUE(settled());
    shot("tag-renamed");
    const std::string moved = relay_lists(s, team);
    for (const char* entry : {"A:900000111:work/partners", "B:900000222:work/partners"})
        EXPECT_NE(moved.find(entry), std::string::npos) << entry << "\n" << moved;
    EXPECT_EQ(moved.find("clients"), std::string::npos) << moved;

    // A, then B with Control: Copy on B gives both addresses in view
    // order, read by another X client.
    click_entry(hands, "A", 1);
    click_entry(hands, "B", 1, true);
    ASSERT_TRUE(settled());
    shot("two-selected");
    menu_from_end(hands, "B", 7, "copy-entry");
    std::string pasted;
    EXPECT_TRUE(::test::wait_until([&] {
        pasted = read_clipboard(v_.display());
        return pasted == "900000111;900000222";
    })) << pasted
        << "\n"
        << front_errors();

    // Add to Desktop on A, both still selected: a launcher each, the
    // user's own.
    menu_from_end(hands, "A", 3);
    const auto launcher = [&](const std::string& id) {
        for (const base::string_t& entry : base::list_directory(desktop.c_str())) {
            const std::string name = entry.c_str();
            const std::string end = "_" + id + ".desktop";
            if (name.size() > end.size() &&
                name.compare(name.size() - end.size(), end.size(), end) == 0)
                return desktop + "/" + name;
        }
        return std::string();
    };
    std::string a_file, b_file;
    EXPECT_TRUE(::test::wait_until([&] {
        a_file = launcher("900000111");
        b_file = launcher("900000222");
        return !a_file.empty() && !b_file.empty();
    })) << front_errors();
    EXPECT_TRUE(launcher("900000333").empty());
    for (const auto& [file, id, name] :
         {std::tuple{a_file, "900000111", "A"}, std::tuple{b_file, "900000222", "B"}}) {
        SCOPED_TRACE(id);
        if (file.empty())
            continue;
        const std::string text = ::test::read_file(file);
        // The side's own prefix names the product it starts.
        EXPECT_NE(
            text.find("\nName=" + std::string(name) + " via Quenlix(" + s.a().prefix() + ")\n"),
            std::string::npos)
            << text;
        EXPECT_NE(text.find(" --frontend " + std::string(id) + "\n"), std::string::npos) << text;
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
    }

    // "Remove selected items" on B, A and B still selected: both leave
    // the relay's book, C stays, and their tag the column.
    menu_from_end(hands, "B", 1);
    EXPECT_TRUE(shows("Team", {"C"})) << map_text() << front_errors();
    EXPECT_EQ(relay_lists(s, team).rfind("entries 1 C:900000333:", 0), 0u);
    // No entry carries the tag any more: it leaves the column.
    EXPECT_TRUE(::test::wait_until([&] { return texts_of(map(), "abook_tag_name").empty(); }))
        << map_text();
    ASSERT_TRUE(settled());
    shot("removed");

    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

TEST_F(abook_rows_e2e_test_t, a_tagged_entry_moved_keeps_its_tag_and_leaves_the_column) {
    two_services_t s(false, false, false, "", "", nobody, hand_to_nobody);
    ASSERT_TRUE(s.ready());
    // Team holds A tagged "work" and B; Zoo is empty.
    std::string zoo;
    const std::string team = make_team(s, {{"900000111", "A"}, {"900000222", "B"}});
    if (HasFailure())
        return;
    {
        auto gui = abook_standin(s.a());
        const auto trail = [&] { return gui->lines() + s.traces(); };
        gui->write_line("add-book Zoo");
        zoo = last_word(gui->wait_for("added_book "));
        ASSERT_FALSE(zoo.empty()) << trail();
        gui->write_line("select " + team);
        ASSERT_FALSE(gui->wait_for("entries 2 ").empty()) << trail();
        gui->write_line("ids");
        // Entry order is by name: A first.
        const std::string ids = gui->wait_for("ids ");
        std::vector<std::string> words;
        for (size_t at = 4; at < ids.size();) {
            const size_t end = std::min(ids.find(' ', at), ids.size());
            words.push_back(ids.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_EQ(words.size(), 2u) << ids << trail();
        gui->write_line("tag " + words[0] + " work");
        ASSERT_EQ(gui->wait_for("sent "), "sent true") << trail();
        gui->child().close_input();
        EXPECT_FALSE(gui->wait_for("done").empty()) << trail();
    }
    ASSERT_NE(relay_lists(s, team).find("A:900000111:work"), std::string::npos);

    auto front = open_team_list(s);
    ASSERT_TRUE(shows("Team", {"A", "B"})) << map_text() << front_errors() << s.a().trace();
    ASSERT_TRUE(::test::wait_until([&] { return count_beside("work") == "1"; })) << map_text();
    ASSERT_TRUE(settled());
    hands_t hands(vd_);

    // A's Move: the page offers the other book; OK moves it there.
    menu_from_end(hands, "A", 4);
    ASSERT_FALSE(wait_named("abook_dialog_ok").name.empty());
    ASSERT_TRUE(settled());
    shot("move-tagged");
    ASSERT_TRUE(click_until_gone(hands, "abook_dialog_ok")) << map_text() << front_errors();
    EXPECT_TRUE(shows("Team", {"B"})) << map_text() << front_errors();
    // At the relay A is in Zoo with its tag; Team's column has no tag left.
    EXPECT_EQ(relay_lists(s, zoo).rfind("entries 1 A:900000111:work", 0), 0u);
    EXPECT_TRUE(::test::wait_until([&] { return texts_of(map(), "abook_tag_name").empty(); }))
        << map_text();
    ASSERT_TRUE(settled());
    shot("moved-tagged");

    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

TEST_F(abook_rows_e2e_test_t, a_created_book_takes_typed_entries_and_the_filter_finds_an_id) {
    two_services_t s(false, false, false, "", "", nobody, hand_to_nobody);
    ASSERT_TRUE(s.ready());
    // One empty book "me" at the relay.
    {
        auto gui = abook_standin(s.a());
        gui->write_line("add-book me");
        ASSERT_FALSE(last_word(gui->wait_for("added_book ")).empty()) << gui->lines();
        gui->child().close_input();
        EXPECT_FALSE(gui->wait_for("done").empty()) << gui->lines();
    }
    auto front = open_team_list(s);
    ASSERT_TRUE(shows("me", {})) << map_text() << front_errors() << s.a().trace();
    ASSERT_TRUE(settled());
    hands_t hands(vd_);

    // "Team" on the create page: chosen once listed.
    book_list_entry(hands, 1, 0);
    ASSERT_FALSE(wait_named("abook_new_name").name.empty());
    // Where the field is once the page is laid out.
    ASSERT_TRUE(settled());
    const mapped_t name = wait_named("abook_new_name");
    hands.click(centre(name).x, centre(name).y);
    hands.type("Team");
    hands.key(XK_Return);
    ASSERT_TRUE(shows("Team", {})) << map_text() << front_errors() << s.a().trace();
    const std::string team = book_id(
        relay_books(s, [](const std::string& l) { return !book_id(l, "Team").empty(); }), "Team");
    ASSERT_FALSE(team.empty());

    // The header's "Add Entry...": three addresses, two names; the third
    // is named by its address.
    const mapped_t add = wait_named("abook_add_entry");
    ASSERT_FALSE(add.name.empty());
    hands.click(centre(add).x, centre(add).y);
    ASSERT_FALSE(wait_named("abook_new_addresses").name.empty());
    ASSERT_TRUE(settled());
    const mapped_t addresses = wait_named("abook_new_addresses");
    const mapped_t names = wait_named("abook_new_names");
    ASSERT_FALSE(addresses.name.empty() || names.name.empty());
    hands.click(centre(addresses).x, centre(addresses).y);
    hands.type("900000111;900000222;900000333");
    hands.click(centre(names).x, centre(names).y);
    hands.type("A;B");
    ASSERT_TRUE(settled());
    shot("add-page");
    ASSERT_FALSE(wait_named("abook_dialog_ok").name.empty());
    ASSERT_TRUE(click_until_gone(hands, "abook_dialog_ok")) << map_text() << front_errors();
    EXPECT_TRUE(shows("Team", {"A", "B", "900000333"})) << map_text() << front_errors();
    std::string listed;
    EXPECT_TRUE(::test::wait_until([&] {
        listed = relay_lists(s, team);
        return listed.rfind("entries 3 ", 0) == 0;
    })) << listed;
    for (const char* entry : {"A:900000111:", "B:900000222:", "900000333:900000333:"})
        EXPECT_NE(listed.find(entry), std::string::npos) << entry << "\n" << listed;
    ASSERT_TRUE(settled());
    shot("added");

    // The header's filter matches IDs too: "222" leaves B alone.
    const mapped_t filter = wait_named("abook_filter");
    ASSERT_FALSE(filter.name.empty());
    hands.click(centre(filter).x, centre(filter).y);
    hands.type("222");
    EXPECT_TRUE(shows("Team", {"B"})) << map_text() << front_errors();
    EXPECT_EQ(page_label(), "1/1");
    ASSERT_TRUE(settled());
    shot("filter-222");

    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

TEST_F(abook_rows_e2e_test_t, the_manage_page_renames_and_deletes_books_after_yes_only) {
    two_services_t s(false, false, false, "", "", nobody, hand_to_nobody);
    ASSERT_TRUE(s.ready());
    // Three books, "me" holding one entry; the page lists them by name:
    // "A & <B>", "me", "Team".
    const std::multiset<std::string> three = {"A & <B>", "Team", "me"};
    {
        auto gui = abook_standin(s.a());
        std::string me;
        for (const std::string& book : three) {
            gui->write_line("add-book " + book);
            const std::string id = last_word(gui->wait_for("added_book "));
            ASSERT_FALSE(id.empty()) << gui->lines();
            if (book == "me")
                me = id;
        }
        gui->write_line("select " + me);
        ASSERT_EQ(gui->wait_for("entries "), "entries 0") << gui->lines();
        gui->write_line("add 900000444 Solo");
        ASSERT_FALSE(gui->wait_for("entries 1 ").empty()) << gui->lines();
        gui->child().close_input();
        EXPECT_FALSE(gui->wait_for("done").empty()) << gui->lines();
    }
    auto front = open_team_list(s);
    // The first by name shows; markup in a name stays text.
    ASSERT_TRUE(shows("A & <B>", {})) << map_text() << front_errors() << s.a().trace();
    ASSERT_TRUE(settled());
    hands_t hands(vd_);
    const auto click = [&](const mapped_t& m) { hands.click(centre(m).x, centre(m).y); };

    // Every row removed, Apply: the confirm page names all three; No
    // deletes nothing.
    book_list_entry(hands, 3, 1);
    ASSERT_EQ(wait_count("abook_manage_delete", 3).size(), 3u);
    ASSERT_TRUE(settled());
    std::vector<mapped_t> crosses;
    shot("manage-page");
    for (size_t left = 3; left > 0; --left) {
        crosses = wait_count("abook_manage_delete", left);
        ASSERT_EQ(crosses.size(), left);
        click(crosses[0]);
    }
    ASSERT_EQ(wait_count("abook_manage_delete", 0).size(), 0u);
    click(wait_named("abook_dialog_ok"));
    const std::vector<mapped_t> named = wait_count("abook_confirm_book", 3);
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(texts_of(named, "abook_confirm_book"),
              (std::vector<std::string>{"A & <B>", "me", "Team"}));
    ASSERT_TRUE(settled());
    shot("confirm-all");
    click(wait_named("abook_dialog_cancel"));
    EXPECT_EQ(wait_count("abook_confirm_book", 0).size(), 0u);
    EXPECT_TRUE(shows("A & <B>", {})) << map_text() << front_errors();
    EXPECT_EQ(
        book_names(relay_books(s, [&](const std::string& l) { return book_names(l) == three; })),
        three);

    // "me" renamed, "A & <B>" and "Team" removed: the confirm page names
    // the two literally and in bold; Yes deletes them, the rename stays.
    book_list_entry(hands, 3, 1);
    ASSERT_EQ(wait_count("abook_manage_name", 3).size(), 3u);
    ASSERT_TRUE(settled());
    const std::vector<mapped_t> fields = wait_count("abook_manage_name", 3);
    ASSERT_EQ(fields.size(), 3u);
    click(fields[1]);
    control_key(XK_a);
    hands.type("mine");
    crosses = wait_count("abook_manage_delete", 3);
    ASSERT_EQ(crosses.size(), 3u);
    click(crosses[0]);
    // "Team" is now the second row.
    crosses = wait_count("abook_manage_delete", 2);
    ASSERT_EQ(crosses.size(), 2u);
    click(crosses[1]);
    ASSERT_EQ(wait_count("abook_manage_delete", 1).size(), 1u);
    ASSERT_TRUE(settled());
    shot("manage-edited");
    click(wait_named("abook_dialog_ok"));
    const std::vector<mapped_t> confirmed = wait_count("abook_confirm_book", 2);
    EXPECT_EQ(texts_of(confirmed, "abook_confirm_book"),
              (std::vector<std::string>{"A & <B>", "Team"}));
    ASSERT_TRUE(settled());
    shot("confirm-page");
    click(wait_named("abook_dialog_ok"));
    EXPECT_TRUE(shows("mine", {"Solo"})) << map_text() << front_errors();
    EXPECT_EQ(book_names(relay_books(s,
                                     [&](const std::string& l) {
                                         return book_names(l) == std::multiset<std::string>{"mine"};
                                     })),
              std::multiset<std::string>{"mine"});
    ASSERT_TRUE(settled());
    shot("managed");

    // The last book deleted too: its entry leaves the page, the bar asks
    // for a book, and no query for the book gone fails.
    book_list_entry(hands, 1, 1);
    crosses = wait_count("abook_manage_delete", 1);
    ASSERT_EQ(crosses.size(), 1u);
    ASSERT_TRUE(settled());
    click(wait_count("abook_manage_delete", 1).at(0));
    ASSERT_EQ(wait_count("abook_manage_delete", 0).size(), 0u);
    click(wait_named("abook_dialog_ok"));
    EXPECT_EQ(texts_of(wait_count("abook_confirm_book", 1), "abook_confirm_book"),
              std::vector<std::string>{"mine"});
    click(wait_named("abook_dialog_ok"));
    EXPECT_TRUE(shows("Choose Address Book", {})) << map_text() << front_errors();
    EXPECT_EQ(relay_books(s, [](const std::string& l) { return l == "rosters"; }), "rosters");
    ASSERT_TRUE(settled());
    EXPECT_TRUE(find_named(map(), "abook_error_text").name.empty()) << map_text();
    shot("no-book");

    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

}  // namespace
