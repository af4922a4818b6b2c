// The file manager window end to end: A's file_manager_host (the stand-in
// front end's session with the real window) as uid 65534 on an Xvfb of
// the test's own, B's stand-in tray serving its files, two real services
// between them on the relay road and on a direct link. The test drives the
// window only through XTest aimed by the host's map: a tree goes up, the
// peer's pane goes into it and back, a second upload meets the copy
// (folders merged, files replaced, both for all), a remote file is deleted
// after its confirmation, a name with a separator is refused in the pane,
// a remote folder renamed, the tree comes back down
// equal byte for byte, and the peer's pane follows a file made on B. A
// profile of B without file transfer shows the notice instead of B's side.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/two_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_contents.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace file_manager {
namespace {

using service::two::line_child_t;
using service::two::side_t;
using service::two::two_services_t;

struct place_t {
    std::string name;
    int x = 0, y = 0, w = 0, h = 0;
    bool sensitive = false;
    std::string text;
};

std::vector<place_t> read_map(const std::string& path) {
    std::vector<place_t> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream row(line);
        place_t p;
        int sensitive = 0;
        if (row >> p.name >> p.x >> p.y >> p.w >> p.h >> sensitive) {
            p.sensitive = sensitive != 0;
            std::getline(row >> std::ws, p.text);
            out.push_back(p);
        }
    }
    return out;
}

// A's host, its map and XTest on the test's own connection.
class host_t {
public:
    host_t(two_services_t& s, const ::test::xvfb_server_t& xvfb, bool direct)
        : s_(s), map_(s.a().home() + "/widget.map"), d_(XOpenDisplay(xvfb.display().c_str())) {
        ::test::child_options_t o = s.a().options();
        for (std::string& e : o.env)
            if (e.rfind("DISPLAY=", 0) == 0)
                e = "DISPLAY=" + xvfb.display();
        o.error_file = s.a().home() + "/host.stderr";
        const std::string address =
            direct ? "127.0.0.1:" + std::to_string(s.b().port()) : std::to_string(s.b().id());
        child_ = std::make_unique<line_child_t>(
            s.a().command({::test::helper_path("file_manager_host"), "--map=" + map_,
                           "--namespace=" + s.a().prefix(), "--type=1", "--address=" + address,
                           "--channels=61", "--timeout=900000",
                           std::string("--password=") + service::two::b_password}),
            o);
    }
    ~host_t() {
        if (d_)
            XCloseDisplay(d_);
        child_->write_line("quit");
        (void)child_->child().wait_exit_for(::test::wait_ceiling_ms);
    }

    bool shown() { return d_ && !child_->wait_for("window shown", 120000).empty(); }

    // The first place named `name` (with `text` when given); none: empty name.
    place_t find(const std::string& name, const std::string& text = "\x01") {
        for (const place_t& p : read_map(map_))
            if (p.name == name && (text == "\x01" || p.text == text))
                return p;
        return {};
    }
    [[nodiscard]] bool wait_for(const std::string& name, const std::string& text = "\x01") {
        return ::test::wait_until([&] { return !find(name, text).name.empty(); });
    }
    [[nodiscard]] bool wait_gone(const std::string& name, const std::string& text = "\x01") {
        return ::test::wait_until([&] { return find(name, text).name.empty(); });
    }

    // How many button ("clicks") or key ("keys") releases the host has
    // handled.
    uint64_t handled(const std::string& what) {
        const std::string text = find(what).text;
        return text.empty() ? 0 : std::stoull(text);
    }
    // Clicks `p` and waits until the host has handled the click, so what
    // the map shows next is what the click did.
    // Clicks in a row land 16 pixels apart: two at one spot soon after
    // each other (a row, then the row that took its place in the next
    // folder) would make a double click.
    [[nodiscard]] bool click(const place_t& p, int button = 1) {
        const uint64_t before = handled("clicks");
        const int aside = (before % 2) ? 8 : -8;
        XTestFakeMotionEvent(d_, -1, p.x + p.w / 2 + aside, p.y + p.h / 2, CurrentTime);
        XTestFakeButtonEvent(d_, button, True, CurrentTime);
        XTestFakeButtonEvent(d_, button, False, CurrentTime);
        XSync(d_, False);
        return ::test::wait_until([&] { return handled("clicks") > before; });
    }
    // Waits for the place to show and take clicks, then clicks it.
    [[nodiscard]] bool click(const std::string& name, const std::string& text = "\x01",
                             int button = 1) {
        if (!::test::wait_until([&] { return find(name, text).sensitive; }))
            return false;
        return click(find(name, text), button);
    }
    // Answers the question whose button is `name`: a click while the
    // question still settles in its place may miss, so it is clicked again
    // until the button goes. False when it never showed or stayed.
    [[nodiscard]] bool answer(const std::string& name) {
        if (!::test::wait_until([&] { return find(name).sensitive; }))
            return false;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const place_t button = find(name);
            if (button.name.empty())
                return true;
            if (!click(button))
                return false;
            if (::test::wait_until([&] { return find(name).name.empty(); }, 3000))
                return true;
        }
        return find(name).name.empty();
    }
    // Ticks the question's "for all" box: like an answer, a click while
    // the question settles may miss, so it is clicked until it shows
    // ticked.
    [[nodiscard]] bool tick(const std::string& name) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!::test::wait_until([&] { return find(name).sensitive; }))
                return false;
            if (find(name).text == "on")
                return true;
            if (!click(find(name)))
                return false;
            if (::test::wait_until([&] { return find(name).text == "on"; }, 3000))
                return true;
        }
        return find(name).text == "on";
    }
    bool any_selected(const std::string& side) {
        for (const place_t& p : read_map(map_))
            if (p.name == side + ".row" && !p.text.empty() && p.text[0] == '*')
                return true;
        return false;
    }
    // Whether the row `name` is the only selected row of a side's pane.
    bool selected_alone(const std::string& side, const std::string& name) {
        bool found = false;
        for (const place_t& p : read_map(map_)) {
            if (p.name != side + ".row" || p.text.empty() || p.text[0] != '*')
                continue;
            if (p.text != "*" + name)
                return false;
            found = true;
        }
        return found;
    }
    // The row `name` of a side's pane, selected alone. A click on the row
    // that already had the cursor begins an edit of its name, as in any
    // list: that edit is cancelled.
    [[nodiscard]] bool select(const std::string& side, const std::string& name) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            place_t row;
            if (!::test::wait_until([&] {
                    row = find(side + ".row", name);
                    if (row.name.empty())
                        row = find(side + ".row", "*" + name);
                    return !row.name.empty();
                }))
                return false;
            const std::string listed = find(side + ".listings").text;
            if (!click(row))
                return false;
            if (!find("editor").name.empty()) {
                key(XK_Escape);
                if (!wait_gone("editor"))
                    return false;
            }
            // A listing that landed meanwhile (a reload, the watch)
            // replaced the rows and their selection, or a row shown above
            // moved the one aimed at: clicked again.
            if (::test::wait_until([&] {
                    return selected_alone(side, name) || any_selected(side) ||
                           find(side + ".listings").text != listed;
                }) &&
                selected_alone(side, name))
                return true;
        }
        return false;
    }
    // Opens the folder `name` of a side's pane: selected, then Return (two
    // double clicks at one place in a row would make a triple click).
    [[nodiscard]] bool open(const std::string& side, const std::string& name) {
        if (!select(side, name))
            return false;
        return key(XK_Return);
    }
    // Begins the rename of the row `name` from the side's context menu and
    // types `typed` into its editor (the edit starts with the whole name
    // selected). The menu's button may come up over its first entry
    // (rename): the edit then begins without a further click. An edit that
    // ended before the keys reached it (they went to the list's search)
    // is begun again, and said so.
    [[nodiscard]] bool edit_name(const std::string& side, const std::string& name,
                                 const std::string& typed) {
        const std::string rename = side + ".menu.rename";
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0) {
                std::printf("the edit of %s ended early; begun again; map:\n%s", name.c_str(),
                            ::test::read_file(map_).c_str());
                if (!key(XK_Escape))
                    return false;
            }
            if (!select(side, name) || !click(side + ".row", "*" + name, 3))
                return false;
            if (!::test::wait_until(
                    [&] { return find(rename).sensitive || !find("editor").name.empty(); }))
                return false;
            if (find(rename).sensitive && !click(rename))
                return false;
            if (!::test::wait_until([&] {
                    return find(rename).name.empty() && !find("editor", name).name.empty();
                }))
                continue;
            if (!type(typed))
                return false;
            if (::test::wait_until([&] { return !find("editor", typed).name.empty(); }, 5000))
                return true;
        }
        return false;
    }
    // Lower-case letters, digits, "." and "/": no modifier needed.
    [[nodiscard]] bool type(const std::string& text) {
        for (char c : text) {
            const KeySym sym = c == '.'   ? XK_period
                               : c == '/' ? XK_slash
                                          : XStringToKeysym(std::string(1, c).c_str());
            if (!key(sym))
                return false;
        }
        return true;
    }
    // Presses and releases a key; true once the host handled it.
    bool key(KeySym sym) {
        const uint64_t before = handled("keys");
        const KeyCode code = XKeysymToKeycode(d_, sym);
        XTestFakeKeyEvent(d_, code, True, CurrentTime);
        XTestFakeKeyEvent(d_, code, False, CurrentTime);
        XSync(d_, False);
        return ::test::wait_until([&] { return handled("keys") > before; });
    }
    // The window as a PNG in the screenshot folder: its path.
    std::string shot(const std::string& name) {
        const std::string own = s_.a().home() + "/" + name + ".png";
        child_->write_line("shot " + own);
        const std::string said = child_->wait_for("shot ");
        const std::string folder = QX_UI_SCREENSHOT_DIR;
        ::mkdir(folder.c_str(), 0755);
        const std::string kept = folder + "/file_manager_e2e_" + name + ".png";
        ::test::write_file(kept, ::test::read_file(own));
        EXPECT_FALSE(said.empty()) << name;
        return kept;
    }
    line_child_t& child() { return *child_; }
    std::string why() {
        return child_->lines() + "--- map:\n" + ::test::read_file(map_) +
               "--- host's standard error:\n" + ::test::read_file(s_.a().home() + "/host.stderr") +
               s_.traces();
    }

private:
    two_services_t& s_;
    std::string map_;
    Display* d_;
    std::unique_ptr<line_child_t> child_;
};

// A's side runs as nobody where the test may hand it over (root).
void a_as_nobody(side_t& side) {
    if (side.name() == "A" && geteuid() == 0) {
        ASSERT_TRUE(side.run_as(65534));
    }
}

std::string pseudo_random(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245 + 12345;
        s[i] = char(seed >> 16);
    }
    return s;
}

// A tree with a large file, many small ones, empty folders and names
// with blanks, quotes and bytes that are not UTF-8.
void make_tree(const std::string& root) {
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/empty").c_str(), 0755);
    ::mkdir((root + "/folder").c_str(), 0755);
    ::mkdir((root + "/folder/empty too").c_str(), 0755);
    ::mkdir((root + "/many").c_str(), 0755);
    ::test::write_file(root + "/large", pseudo_random(8u << 20, 1));
    for (uint32_t i = 0; i < 300; ++i)
        ::test::write_file(root + "/many/f" + std::to_string(i), pseudo_random(i * 37 % 4097, i));
    ::test::write_file(root + "/with blanks and \"quotes\" 'too'", "quoted");
    ::test::write_file(root + "/\xff\xfe not utf-8", "bytes");
    ::test::write_file(root + "/folder/doomed", "to be deleted");
    ::test::write_file(root + "/zero", "");
}

void remove_tree(const std::string& root) {
    (void)::nftw(
        root.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// Whether `to` holds what `from` holds, byte for byte: the names first,
// which cost little while a copy still runs.
bool same_tree(const std::string& from, const std::string& to) {
    return ::test::tree_of(from) == ::test::tree_of(to) &&
           ::test::tree_contents(from) == ::test::tree_contents(to);
}

class file_manager_window_e2e : public testing::TestWithParam<bool> {};

TEST_P(file_manager_window_e2e, a_tree_goes_up_and_comes_back_through_the_window) {
    const bool direct = GetParam();
    // Where the time goes, for a run that comes near its time-out.
    const auto began = std::chrono::steady_clock::now();
    auto stage = [&](const char* what) {
        std::printf("%s after %lld ms\n", what,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - began)
                                               .count()));
        std::fflush(stdout);
    };
    ::test::xvfb_server_t xvfb(1280, 900);
    if (!xvfb.running())
        GTEST_SKIP() << "no Xvfb";
    two_services_t s(false, direct, true, "", "", 0, &a_as_nobody);
    ASSERT_TRUE(s.ready());
    stage("services ready");
    const std::string a_tree = s.a().home() + "/tree";
    const std::string b_home = s.b().home();
    make_tree(a_tree);
    host_t host(s, xvfb, direct);
    ASSERT_TRUE(host.shown()) << host.why();
    stage("window shown");

    // Up: the tree selected on this side, then Upload.
    ASSERT_TRUE(host.select("local", "tree")) << host.why();
    ASSERT_TRUE(host.click("upload")) << host.why();
    EXPECT_TRUE(::test::wait_until([&] { return same_tree(a_tree, b_home + "/tree"); }, 300000))
        << host.why();
    stage("uploaded");
    (void)host.shot(std::string("uploaded_") + (direct ? "direct" : "relay"));

    // The peer's pane shows the new folder through its watch, then goes
    // into it and back.
    ASSERT_TRUE(host.wait_for("remote.row", "tree")) << host.why();
    ASSERT_TRUE(host.open("remote", "tree")) << host.why();
    ASSERT_TRUE(host.wait_for("remote.path", b_home + "/tree")) << host.why();
    ASSERT_TRUE(host.wait_for("remote.row", "many")) << host.why();
    ASSERT_TRUE(host.click("remote.back")) << host.why();
    ASSERT_TRUE(host.wait_for("remote.path", b_home)) << host.why();

    stage("browsed");
    // Up again over B's changed copy: the folder merged for all, the files
    // replaced for all.
    ::test::write_file(b_home + "/tree/zero", "changed on B");
    ::test::write_file(b_home + "/tree/folder/doomed", "changed too");
    ASSERT_TRUE(host.select("local", "tree")) << host.why();
    ASSERT_TRUE(host.click("upload")) << host.why();
    ASSERT_TRUE(host.wait_for("folder.yes")) << host.why();
    (void)host.shot(std::string("folder_conflict_") + (direct ? "direct" : "relay"));
    ASSERT_TRUE(host.tick("folder.repeat")) << host.why();
    ASSERT_TRUE(host.answer("folder.yes")) << host.why();
    ASSERT_TRUE(host.wait_for("file.replace")) << host.why();
    (void)host.shot(std::string("file_conflict_") + (direct ? "direct" : "relay"));
    ASSERT_TRUE(host.tick("file.repeat")) << host.why();
    ASSERT_TRUE(host.answer("file.replace")) << host.why();
    // "For all": no further question comes (one would wait for ever).
    EXPECT_TRUE(::test::wait_until(
        [&] {
            return same_tree(a_tree, b_home + "/tree") || !host.find("file.replace").name.empty();
        },
        300000))
        << host.why();
    EXPECT_TRUE(host.find("file.replace").name.empty()) << host.why();
    EXPECT_TRUE(same_tree(a_tree, b_home + "/tree")) << host.why();

    stage("uploaded again");
    // One remote file deleted after its confirmation.
    ASSERT_TRUE(host.open("remote", "tree")) << host.why();
    stage("into tree");
    ASSERT_TRUE(host.open("remote", "folder")) << host.why();
    ASSERT_TRUE(host.wait_for("remote.path", b_home + "/tree/folder")) << host.why();
    stage("into folder");
    ASSERT_TRUE(host.select("remote", "doomed")) << host.why();
    stage("doomed selected");
    ASSERT_TRUE(host.click("remote-delete")) << host.why();
    ASSERT_TRUE(host.wait_for("delete.apply")) << host.why();
    stage("asked");
    (void)host.shot(std::string("delete_confirm_") + (direct ? "direct" : "relay"));
    // The job may ask again for the file itself: each question is
    // answered once it shows, until the file is gone.
    const std::string doomed = b_home + "/tree/folder/doomed";
    auto gone = [&] { return ::access(doomed.c_str(), F_OK) != 0; };
    for (int asked = 0; asked < 3 && !gone(); ++asked) {
        ASSERT_TRUE(host.answer("delete.apply")) << host.why();
        (void)::test::wait_until([&] { return gone() || !host.find("delete.apply").name.empty(); });
    }
    stage("delete answered");
    EXPECT_TRUE(gone()) << host.why();
    EXPECT_TRUE(host.wait_gone("remote.row", "doomed")) << host.why();

    stage("deleted");
    // A remote folder renamed in place from the context menu.
    // First a name the pane refuses: its notice, and nothing reaches B.
    ASSERT_TRUE(host.edit_name("remote", "empty too", "a/b")) << host.why();
    ASSERT_TRUE(host.key(XK_Return)) << host.why();
    ASSERT_TRUE(host.wait_for("pane-notice.remote")) << host.why();
    (void)host.shot(std::string("refused_name_") + (direct ? "direct" : "relay"));
    ASSERT_TRUE(host.click("remote.notice-ok")) << host.why();
    ASSERT_TRUE(host.wait_gone("pane-notice.remote")) << host.why();
    EXPECT_EQ(::access((b_home + "/tree/folder/empty too").c_str(), F_OK), 0);
    ASSERT_TRUE(host.edit_name("remote", "empty too", "renamed")) << host.why();
    (void)host.shot(std::string("rename_") + (direct ? "direct" : "relay"));
    ASSERT_TRUE(host.key(XK_Return)) << host.why();
    EXPECT_TRUE(::test::wait_until([&] {
        return ::access((b_home + "/tree/folder/renamed").c_str(), F_OK) == 0;
    })) << host.why();

    stage("renamed");
    // The peer's pane follows a file made on B.
    const auto made = std::chrono::steady_clock::now();
    ::test::write_file(b_home + "/tree/folder/fresh", "new on B");
    EXPECT_TRUE(host.wait_for("remote.row", "fresh")) << host.why();
    std::printf("the peer's new file showed after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - made)
                                           .count()));

    stage("watched");
    // Down again over nothing: equal to B's tree byte for byte.
    remove_tree(a_tree);
    ASSERT_TRUE(host.wait_gone("local.row", "tree")) << host.why();
    ASSERT_TRUE(host.click("remote.home")) << host.why();
    ASSERT_TRUE(host.wait_for("remote.path", b_home)) << host.why();
    ASSERT_TRUE(host.select("remote", "tree")) << host.why();
    ASSERT_TRUE(host.click("download")) << host.why();
    EXPECT_NE(::access((b_home + "/tree/folder/doomed").c_str(), F_OK), 0);
    EXPECT_EQ(::access((b_home + "/tree/folder/renamed").c_str(), F_OK), 0);
    EXPECT_TRUE(::test::wait_until([&] { return same_tree(b_home + "/tree", a_tree); }, 300000))
        << host.why();
    stage("downloaded");
    (void)host.shot(std::string("downloaded_") + (direct ? "direct" : "relay"));
}

// B's profile denies file transfer: the notice stands in B's side and
// Upload cannot be pressed.
TEST_P(file_manager_window_e2e, a_profile_without_file_transfer_shows_the_notice) {
    const bool direct = GetParam();
    ::test::xvfb_server_t xvfb(1280, 900);
    if (!xvfb.running())
        GTEST_SKIP() << "no Xvfb";
    two_services_t s(
        false, direct, true, "",
        "qx.security.permission_profiles._unattended_access.permissions.file_manager=0\n", 0,
        &a_as_nobody);
    ASSERT_TRUE(s.ready());
    host_t host(s, xvfb, direct);
    ASSERT_TRUE(host.shown()) << host.why();
    ASSERT_TRUE(host.wait_for("notice")) << host.why();
    EXPECT_FALSE(host.find("upload").sensitive) << host.why();
    EXPECT_TRUE(host.find("remote.row").name.empty()) << host.why();
    (void)host.shot(std::string("notice_") + (direct ? "direct" : "relay"));
}

INSTANTIATE_TEST_SUITE_P(roads, file_manager_window_e2e, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& road) {
                             return std::string(road.param ? "direct" : "relay");
                         });

}  // namespace
}  // namespace file_manager
