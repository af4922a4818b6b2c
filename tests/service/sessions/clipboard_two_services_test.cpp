// The clipboard end to end: two real services, B's stand-in backend on
// one Xvfb and A's stand-in front end on another, each owning the real
// GTK clipboard port, monitor and clipboard channel. xclip plays the
// desktops' other programs: texts copied on one display are read on the
// other byte for byte, both ways and without an echo; copied trees are
// offered, pasted into a fresh folder of the download folder and equal
// on disk; the permission bits hold; the controlled side's CLIPBOARD is
// emptied when the session ends.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/clipboard/clipboard.h"
#include "tests/service/two_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/xclip.h"
#include "tests/support/xvfb_server.h"

namespace service {
namespace {

using two::line_child_t;
using two::two_services_t;

using ::test::xclip_copy;
using ::test::xclip_read;

std::string pseudo_random(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245 + 12345;
        s[i] = char(seed >> 16);
    }
    return s;
}

// Relative path -> content ("/" for folders) of every entry under `root`.
std::map<std::string, std::string> tree_of(const std::string& root, const std::string& rel = "") {
    std::map<std::string, std::string> out;
    DIR* dir = ::opendir((root + rel).c_str());
    if (!dir)
        return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string entry = rel + "/" + name;
        struct stat st;
        if (::lstat((root + entry).c_str(), &st) != 0) {
            out[entry] = "?";
        } else if (S_ISDIR(st.st_mode)) {
            out[entry] = "/";
            for (auto& [k, v] : tree_of(root, entry))
                out[k] = v;
        } else {
            out[entry] = ::test::read_file(root + entry);
        }
    }
    ::closedir(dir);
    return out;
}

// A tree of a few MiB, `small` small files, an empty folder and names
// with blanks, quotes and UTF-8.
void make_tree(const std::string& root, uint32_t small, uint32_t seed) {
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/empty folder").c_str(), 0755);
    ::mkdir((root + "/many").c_str(), 0755);
    ::test::write_file(root + "/large", pseudo_random((3u << 20) + 17, seed));
    ::test::write_file(root + "/zero", "");
    ::test::write_file(root + "/with blank \"quoted\" 'single'", "quotes");
    ::test::write_file(root +
                           "/Gr\xc3\xbc\xc3\x9f"
                           "e \xe6\x97\xa5\xe6\x9c\xac",
                       "utf-8 name");
    for (uint32_t i = 0; i < small; ++i)
        ::test::write_file(root + "/many/f" + std::to_string(i), pseudo_random(i * 37 % 700, i));
}

size_t count_lines(const std::string& lines, const std::string& prefix) {
    size_t n = 0;
    const std::string all = "\n" + lines;
    for (size_t at = 0; (at = all.find("\n" + prefix, at)) != std::string::npos; ++at)
        ++n;
    return n;
}

// A session between A's front end on one display and B's backend on
// another, both with their clipboard.
class clipboard_run_t {
public:
    explicit clipboard_run_t(bool direct)
        : s_(false, direct, false, "", "", 0, [this](two::side_t& side) { prepare(side); }) {}
    // After the session B's stand-in backend keeps the CLIPBOARD it left
    // until told to go; B's running service would wait for it on the way
    // out (a killed one's backend ends with it).
    ~clipboard_run_t() {
        if (!s_.b().running() || b_count("clipboard stopped") == 0)
            return;
        // Not blocking: the reader opens the pipe again after each writer.
        // Missing it only leaves the backend to the service's wait.
        constexpr uint32_t reader_ms = 1000;
        int fd = -1;
        (void)::test::wait_until(
            [&] {
                fd = ::open(b_commands().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return fd >= 0;
            },
            reader_ms);
        if (fd < 0)
            return;
        EXPECT_EQ(::write(fd, "quit\n", 5), 5);
        ::close(fd);
    }
    clipboard_run_t(const clipboard_run_t&) = delete;
    clipboard_run_t& operator=(const clipboard_run_t&) = delete;

    bool displays_ok() const { return one_.running() && two_.running(); }
    two_services_t& s() { return s_; }
    const std::string& b_display() const { return one_.display(); }
    const std::string& a_display() const { return two_.display(); }

    // A's front end in a running session with B, both clipboards started.
    bool open(bool direct) {
        if (!s_.ready() || ::mkfifo(b_commands().c_str(), 0600) != 0)
            return false;
        fe_ = two::start_frontend(s_, direct, {"--clipboard"});
        return !fe_->wait_for("clipboard started", 60000).empty() &&
               b_waits_for("clipboard started");
    }

    line_child_t& fe() { return *fe_; }

    // Copies on A's or B's display until that side's monitor reports it:
    // an owner change within the monitor's gap after the one before (the
    // peer's text set a moment ago, a copy just made) is passed over by
    // design, and a user then copies again. Each copy first lets the gap
    // pass after what the test saw; a change it did not see (the peer's
    // text set while it waited elsewhere) can still cost a try.
    bool a_copies(const std::string& text, const std::string& target = "UTF8_STRING") {
        for (int attempt = 0; attempt < 5; ++attempt) {
            after_the_gap();
            if (!xclip_copy(a_display(), text, target))
                return false;
            if (!fe_->wait_for("copied ", 10000).empty()) {
                saw_change();
                return true;
            }
        }
        return false;
    }
    bool b_copies(const std::string& text, const std::string& target = "UTF8_STRING") {
        const size_t before = b_count("copied ");
        for (int attempt = 0; attempt < 5; ++attempt) {
            after_the_gap();
            if (!xclip_copy(b_display(), text, target))
                return false;
            if (b_waits_for("copied ", before + 1, 10000))
                return true;
        }
        return false;
    }
    void a_command(const std::string& line) { fe_->write_line(line); }
    // Through B's named pipe, which the backend reads again after each
    // writer.
    void b_command(const std::string& line) {
        const int fd = ::open(b_commands().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string text = line + "\n";
        EXPECT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
        ::close(fd);
    }
    // B's clipboard lines so far.
    std::string b_lines() const { return ::test::read_file(clip_.path() + "/lines"); }
    size_t b_count(const std::string& prefix) const { return count_lines(b_lines(), prefix); }
    // True once B said `count` lines starting with `prefix`.
    bool b_waits_for(const std::string& prefix, size_t count = 1, uint32_t ms = 60000) {
        const bool seen = ::test::wait_until([&] { return b_count(prefix) >= count; }, ms);
        if (seen)
            saw_change();
        return seen;
    }
    // The line of B after its last line starting with `prefix`.
    std::string b_last(const std::string& prefix) const {
        const std::string lines = "\n" + b_lines();
        const size_t at = lines.rfind("\n" + prefix);
        if (at == std::string::npos)
            return "";
        return lines.substr(at + 1, lines.find('\n', at + 1) - at - 1);
    }

    // Ends A's front end: the session ends.
    void end_session() {
        fe_->child().kill(SIGTERM);
        (void)fe_->child().wait_exit_for(::test::wait_ceiling_ms);
    }

    std::string why() {
        return (fe_ ? fe_->lines() : std::string()) + "--- front end's standard error:\n" +
               ::test::read_file(s_.a().home() + "/frontend.stderr") + "--- B's clipboard:\n" +
               b_lines() + s_.traces();
    }

private:
    // The owner change the test saw last (a copy reported, the peer's text
    // applied) was handled before its line came: once the monitor's gap
    // has passed since then, a copy is not passed over and need not wait
    // for the report that never comes.
    void saw_change() { last_change_ = std::chrono::steady_clock::now(); }
    void after_the_gap() const {
        const auto gap = std::chrono::microseconds(clipboard::clipboard_t::owner_change_gap_us);
        (void)::test::wait_until(
            [&] { return std::chrono::steady_clock::now() - last_change_ >= gap; });
    }
    std::chrono::steady_clock::time_point last_change_ = std::chrono::steady_clock::now();
    void prepare(two::side_t& side) {
        // The download folder as a desktop names it.
        ::mkdir((side.home() + "/.config").c_str(), 0755);
        ::mkdir((side.home() + "/Downloads").c_str(), 0755);
        ::test::write_file(side.home() + "/.config/user-dirs.dirs",
                           "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
        if (side.name() == "B") {
            side.set_display(one_.display());
            side.add_env("QX_STANDIN_CLIPBOARD=" + clip_.path());
        } else {
            side.set_display(two_.display());
        }
    }
    std::string b_commands() const { return clip_.path() + "/commands"; }

    ::test::xvfb_server_t one_;
    ::test::xvfb_server_t two_;
    ::test::temp_dir_t clip_;
    two_services_t s_;
    std::unique_ptr<line_child_t> fe_;
};

class clipboard_e2e : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (::system("command -v xclip >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "xclip is not installed";
    }
};

// Texts of one byte, mixed scripts with letters outside the BMP and 1 MiB
// travel both ways equal; what one side set does not come back; once the
// session ends B's CLIPBOARD is empty.
TEST_P(clipboard_e2e, texts_travel_both_ways_once) {
    const bool direct = GetParam();
    clipboard_run_t run(direct);
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ASSERT_TRUE(run.displays_ok());
    ASSERT_TRUE(run.open(direct)) << run.why();

    std::string mib(1u << 20, 'a');
    for (size_t i = 0; i < mib.size(); ++i)
        mib[i] = char('a' + (i * 7 + i / 61) % 26);
    const std::vector<std::string> texts = {
        "x",
        "Gr\xc3\xbc\xc3\x9f"
        "e \xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82 \xe6\x97\xa5\xe6\x9c\xac "
        "\xf0\x9f\x98\x80\xf0\x9d\x84\x9e",
        mib};
    size_t applied_on_b = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        // B's desktop to A's.
        ASSERT_TRUE(run.b_copies(text)) << run.why();
        EXPECT_TRUE(::test::wait_until([&] { return xclip_read(run.a_display()) == text; }, 60000))
            << run.why();
        ASSERT_FALSE(run.fe().wait_for("text applied", 60000).empty()) << run.why();
        // A's desktop to B's, with a difference so that the text is new.
        const std::string back = text + "!";
        ASSERT_TRUE(run.a_copies(back)) << run.why();
        EXPECT_TRUE(::test::wait_until([&] { return xclip_read(run.b_display()) == back; }, 60000))
            << run.why();
        ++applied_on_b;
        // The text A set came back to B first had it echoed: B applied
        // exactly the texts A's user copied.
        ASSERT_TRUE(run.b_waits_for("text applied", applied_on_b)) << run.why();
        EXPECT_EQ(run.b_count("text applied"), applied_on_b) << run.why();
    }
    // The same text copied again on B is set on A once: A's CLIPBOARD
    // keeps the time it was taken.
    ASSERT_TRUE(run.b_copies(texts[0])) << run.why();
    ASSERT_TRUE(::test::wait_until([&] { return xclip_read(run.a_display()) == texts[0]; }, 60000));
    const std::string taken = xclip_read(run.a_display(), "TIMESTAMP");
    EXPECT_FALSE(taken.empty());
    ASSERT_TRUE(run.b_copies(texts[0])) << run.why();
    ASSERT_FALSE(run.fe().wait_for("text applied", 60000).empty()) << run.why();
    ASSERT_FALSE(run.fe().wait_for("text applied", 60000).empty()) << run.why();
    run.a_command("sync");
    ASSERT_FALSE(run.fe().wait_for("synced", 60000).empty()) << run.why();
    EXPECT_EQ(xclip_read(run.a_display(), "TIMESTAMP"), taken);
    EXPECT_EQ(xclip_read(run.a_display()), texts[0]);
    // Nothing A set went back: B applied only what A's user copied.
    EXPECT_EQ(run.b_count("text applied"), applied_on_b) << run.why();

    run.end_session();
    ASSERT_TRUE(run.b_waits_for("clipboard stopped")) << run.why();
    EXPECT_EQ(xclip_read(run.b_display()), "");
}

// Trees copied on either side are offered to the other; "paste newest"
// recreates them under the download folder in a new folder, reports
// progress and opens it; every file is equal.
TEST_P(clipboard_e2e, copied_trees_are_pasted_equal_both_ways) {
    const bool direct = GetParam();
    clipboard_run_t run(direct);
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ASSERT_TRUE(run.displays_ok());
    ASSERT_TRUE(run.open(direct)) << run.why();

    const std::string b_tree = run.s().b().home() + "/copied tree";
    make_tree(b_tree, 1000, 3);
    ASSERT_TRUE(run.b_copies(::test::file_uri(b_tree) + "\n", "text/uri-list")) << run.why();
    const std::string offered = run.fe().wait_for("offered ", 60000);
    ASSERT_FALSE(offered.empty()) << run.why();
    run.a_command("paste newest");
    EXPECT_EQ(run.fe().wait_for("pasting ", 60000), "pasting " + offered.substr(8)) << run.why();
    const std::string opened = run.fe().wait_for("opened ", 300000);
    ASSERT_FALSE(opened.empty()) << run.why();
    // The last progress and the folder opened come from two threads.
    const std::string done = "progress " + offered.substr(8) + " 100";
    EXPECT_TRUE(run.fe().lines().find(done) != std::string::npos ||
                !run.fe().wait_for(done, 60000).empty())
        << run.why();
    const std::string a_paste = ::test::file_uri_path(opened.substr(7));
    EXPECT_EQ(a_paste.rfind(run.s().a().home() + "/Downloads/", 0), 0u) << a_paste;
    EXPECT_EQ(tree_of(a_paste + "/copied tree"), tree_of(b_tree));

    const std::string a_tree = run.s().a().home() + "/up tree";
    make_tree(a_tree, 50, 4);
    ASSERT_TRUE(run.a_copies(::test::file_uri(a_tree) + "\n", "text/uri-list")) << run.why();
    ASSERT_TRUE(run.b_waits_for("offered ")) << run.why();
    run.b_command("paste newest");
    ASSERT_TRUE(run.b_waits_for("opened ")) << run.why();
    const std::string b_paste = ::test::file_uri_path(run.b_last("opened ").substr(7));
    EXPECT_EQ(b_paste.rfind(run.s().b().home() + "/Downloads/", 0), 0u) << b_paste;
    EXPECT_EQ(tree_of(b_paste + "/up tree"), tree_of(a_tree));
}

// B's service killed in the middle of a large file: A keeps no partial
// file, and the paste made before in the same session stays as it was.
TEST_P(clipboard_e2e, a_paste_cut_by_a_dead_peer_leaves_no_partial_file) {
    const bool direct = GetParam();
    clipboard_run_t run(direct);
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ASSERT_TRUE(run.displays_ok());
    ASSERT_TRUE(run.open(direct)) << run.why();

    const std::string small = run.s().b().home() + "/small tree";
    make_tree(small, 5, 7);
    ASSERT_TRUE(run.b_copies(::test::file_uri(small) + "\n", "text/uri-list")) << run.why();
    ASSERT_FALSE(run.fe().wait_for("offered ", 60000).empty()) << run.why();
    run.a_command("paste newest");
    const std::string opened = run.fe().wait_for("opened ", 300000);
    ASSERT_FALSE(opened.empty()) << run.why();
    const std::string first = ::test::file_uri_path(opened.substr(7));
    const std::map<std::string, std::string> first_tree = tree_of(first);

    const std::string big = run.s().b().home() + "/big";
    ::mkdir(big.c_str(), 0755);
    ::test::write_file(big + "/before", "complete");
    ::test::write_file(big + "/large", pseudo_random(96u << 20, 8));
    ASSERT_TRUE(run.b_copies(::test::file_uri(big) + "\n", "text/uri-list")) << run.why();
    const std::string offered = run.fe().wait_for("offered ", 60000);
    ASSERT_FALSE(offered.empty()) << run.why();
    run.a_command("paste newest");
    // Some of the large file has arrived.
    ASSERT_TRUE(::test::wait_until(
        [&] {
            const std::string line = run.fe().wait_for("progress " + offered.substr(8), 60000);
            return !line.empty() && std::stoi(line.substr(line.rfind(' ') + 1)) >= 5;
        },
        300000))
        << run.why();
    EXPECT_NE(run.s().b().kill_service(), 0);
    ASSERT_FALSE(run.fe().wait_for("clipboard stopped", 120000).empty()) << run.why();

    EXPECT_EQ(tree_of(first), first_tree);
    // Every file that is there is whole: the cut one, hidden or named, is
    // gone.
    const std::string downloads = run.s().a().home() + "/Downloads";
    size_t folders = 0;
    for (const auto& [path, content] : tree_of(downloads)) {
        if (content == "/") {
            folders += path.find('/', 1) == std::string::npos;
            continue;
        }
        if (path.rfind(first.substr(downloads.size()), 0) == 0)
            continue;
        const std::string name = path.substr(path.rfind('/') + 1);
        EXPECT_TRUE(name == "before" || name == "large") << path;
        EXPECT_EQ(content, ::test::read_file(big + "/" + name)) << path;
    }
    EXPECT_EQ(folders, 2u);
}

// Flags 1 on B sends its texts but never its files; flags 2 on A takes
// offers and sends nothing.
TEST_P(clipboard_e2e, permission_bits_hold) {
    const bool direct = GetParam();
    clipboard_run_t run(direct);
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ASSERT_TRUE(run.displays_ok());
    ASSERT_TRUE(run.open(direct)) << run.why();
    const std::string tree = run.s().b().home() + "/t";
    make_tree(tree, 3, 5);

    run.b_command("flags 1");
    ASSERT_TRUE(run.b_waits_for("flags 1")) << run.why();
    ASSERT_TRUE(run.b_copies(::test::file_uri(tree) + "\n", "text/uri-list")) << run.why();
    EXPECT_EQ(run.b_last("copied "), "copied files 1");
    // A text copied after the files arrives after anything they sent.
    ASSERT_TRUE(run.b_copies("after the files")) << run.why();
    ASSERT_FALSE(run.fe().wait_for("text applied", 60000).empty()) << run.why();
    EXPECT_EQ(run.fe().lines().find("offered "), std::string::npos) << run.why();

    run.b_command("flags 3");
    ASSERT_TRUE(run.b_waits_for("flags 3")) << run.why();
    run.a_command("flags 2");
    ASSERT_FALSE(run.fe().wait_for("flags 2", 60000).empty()) << run.why();
    ASSERT_TRUE(run.b_copies(::test::file_uri(tree) + "\n", "text/uri-list")) << run.why();
    ASSERT_FALSE(run.fe().wait_for("offered ", 60000).empty()) << run.why();
    // Nothing of A's goes out: its files and a text; then, with flags 3
    // again, a text that B takes, with no offer before it.
    const std::string a_tree = run.s().a().home() + "/a";
    make_tree(a_tree, 1, 6);
    ASSERT_TRUE(run.a_copies(::test::file_uri(a_tree) + "\n", "text/uri-list")) << run.why();
    ASSERT_TRUE(run.a_copies("not sent")) << run.why();
    run.a_command("flags 3");
    ASSERT_FALSE(run.fe().wait_for("flags 3", 60000).empty()) << run.why();
    ASSERT_TRUE(run.a_copies("sent")) << run.why();
    EXPECT_TRUE(::test::wait_until([&] { return xclip_read(run.b_display()) == "sent"; }, 60000))
        << run.why();
    EXPECT_EQ(run.b_count("offered "), 0u) << run.why();
    EXPECT_EQ(run.b_count("text applied"), 1u) << run.why();
}

INSTANTIATE_TEST_SUITE_P(roads, clipboard_e2e, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& road) {
                             return std::string(road.param ? "direct" : "relay");
                         });

}  // namespace
}  // namespace service
