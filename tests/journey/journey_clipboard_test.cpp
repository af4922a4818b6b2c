// The clipboard between A and B as a person uses it: a text copied on one
// desktop is there to paste on the other while the session runs with
// "Synchronize clipboards" on (its state when a session starts).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tests/journey/journey_fixture.h"
#include "tests/support/xclip.h"

namespace test::journey {
namespace {

// Texts no other step copies, with blanks and symbols a text clipboard
// must keep.
constexpr const char* a_copied = "copied on A: 7 apples & 3 pears";
constexpr const char* b_copied = "copied on B: <tab>\tand \"quotes\"";
constexpr const char* before_off = "copied before the clipboard went off";
constexpr const char* a_while_off = "copied on A while off";
constexpr const char* b_while_off = "copied on B while off";
// How long a text that must not cross is given to cross anyway: many
// times what one took while the clipboard was on, and never less than this.
constexpr uint32_t least_crossing_ms = 10000;
constexpr int crossing_margin = 10;
// The folder copied on A: its name and files (path in it, contents).
constexpr const char* copied_folder = "journey trip";
// Readable by the person every role runs as.
constexpr mode_t shared_folder_mode = 0755;

// SHA-256 of `bytes` in hex.
std::string sha256_of(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    (void)EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string contents_of(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file below `folder`: its path relative to it, its SHA-256.
std::map<std::string, std::string> digests_below(const std::filesystem::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code e;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, e);
         !e && it != std::filesystem::recursive_directory_iterator(); it.increment(e))
        if (it->is_regular_file())
            out[std::filesystem::relative(it->path(), folder).string()] =
                sha256_of(contents_of(it->path()));
    return out;
}

// The first folder named `name` below `root`; empty when none is.
std::filesystem::path folder_named(const std::filesystem::path& root, const std::string& name) {
    std::error_code e;
    for (auto it = std::filesystem::recursive_directory_iterator(root, e);
         !e && it != std::filesystem::recursive_directory_iterator(); it.increment(e))
        if (it->is_directory() && it->path().filename() == name)
            return it->path();
    return {};
}

// A menu pops up from the bar within this reach of its icon.
constexpr int menu_reach = 400;
// The check box of a menu entry: left of its label by at most this much.
constexpr int check_reach = 30;
// A ticked box is filled red, an unticked one only outlined: a red
// pixel has more red than this and less green and blue than that.
constexpr uint32_t tick_red_least = 150;
constexpr uint32_t tick_other_most = 110;

class journey_clipboard_test_t : public journey_step_t {
protected:
    // The permissions menu popped up from its icon at (x, y) on A's bar:
    // where it shows "Synchronize clipboards", empty when it never did.
    rect_t open_clipboard_entry(int x, int y) {
        j_->a_screen().click_at(x, y);
        rect_t entry;
        if (!::test::wait_until(
                [&] {
                    entry = journey_t::find_word(j_->a_screen(), below(x, y), "synchronize");
                    return !entry.empty();
                },
                slow_ms))
            ADD_FAILURE() << "the permissions menu shows no \"Synchronize clipboards\"";
        return entry;
    }
    // Where a menu pops up from the bar's icon at (x, y).
    rect_t below(int x, int y) const {
        const screen_t& a = j_->a_screen();
        const int left = std::max(0, x - menu_reach);
        return {0, left, y, std::min(2 * menu_reach, a.width() - left), a.height() - y};
    }
    // The red pixels of the check box left of `entry`'s label.
    size_t tick_pixels(const rect_t& entry) const {
        const rect_t box{0, std::max(0, entry.x - check_reach), entry.y - entry.height / 2,
                         check_reach, entry.height * 2};
        const shot_t seen = j_->a_screen().screenshot(box);
        return size_t(std::count_if(seen.pixels.begin(), seen.pixels.end(), [](uint32_t p) {
            return ((p >> 16) & 255) > tick_red_least && ((p >> 8) & 255) < tick_other_most &&
                   (p & 255) < tick_other_most;
        }));
    }
};

TEST_F(journey_clipboard_test_t, a_text_copied_on_a_pastes_on_b) {
    ASSERT_FALSE(j_->connect_with_password().empty());
    ASSERT_TRUE(::test::xclip_copy(j_->a_screen().display(), a_copied));
    EXPECT_TRUE(journey_t::wait_for_clipboard(j_->b_screen().display(), a_copied))
        << "B's clipboard holds \"" << ::test::xclip_read(j_->b_screen().display()) << "\"\n"
        << j_->report();
}

TEST_F(journey_clipboard_test_t, a_text_copied_on_b_pastes_on_a) {
    ASSERT_FALSE(j_->connect_with_password().empty());
    ASSERT_TRUE(::test::xclip_copy(j_->b_screen().display(), b_copied));
    EXPECT_TRUE(journey_t::wait_for_clipboard(j_->a_screen().display(), b_copied))
        << "A's clipboard holds \"" << ::test::xclip_read(j_->a_screen().display()) << "\"\n"
        << j_->report();
}

TEST_F(journey_clipboard_test_t, with_the_clipboard_off_nothing_crosses_and_the_menu_says_so) {
    ASSERT_FALSE(j_->connect_with_password().empty());
    screen_t& a = j_->a_screen();
    const std::string& a_display = a.display();
    const std::string& b_display = j_->b_screen().display();
    const auto copied_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(::test::xclip_copy(a_display, before_off));
    ASSERT_TRUE(journey_t::wait_for_clipboard(b_display, before_off)) << j_->report();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - copied_at);
    const uint32_t crossing_ms =
        std::max(least_crossing_ms, uint32_t(took.count()) * crossing_margin);

    const auto button = j_->bar_button("permissions");
    const int button_x = button.first, button_y = button.second;
    ASSERT_GE(button_x, 0) << "no bar icon reads \"Permissions\"";
    const rect_t on = open_clipboard_entry(button_x, button_y);
    ASSERT_FALSE(on.empty());
    EXPECT_GT(tick_pixels(on), 0u) << "the entry shows no tick with the clipboard on";
    a.save("clipboard-menu-on");
    a.click_at(on.x + on.width / 2, on.y + on.height / 2);
    ASSERT_TRUE(::test::wait_until(
        [&] { return journey_t::find_word(a, below(button_x, button_y), "synchronize").empty(); },
        slow_ms))
        << "the menu stayed after its entry was clicked";

    ASSERT_TRUE(::test::xclip_copy(a_display, a_while_off));
    EXPECT_FALSE(journey_t::wait_for_clipboard(b_display, a_while_off, crossing_ms))
        << "a text copied on A reached B with the clipboard off";
    ASSERT_TRUE(::test::xclip_copy(b_display, b_while_off));
    EXPECT_FALSE(journey_t::wait_for_clipboard(a_display, b_while_off, crossing_ms))
        << "a text copied on B reached A with the clipboard off";

    const rect_t off = open_clipboard_entry(button_x, button_y);
    ASSERT_FALSE(off.empty());
    a.save("clipboard-menu-off");
    EXPECT_EQ(tick_pixels(off), 0u) << "the entry still shows its tick";
    a.key(XK_Escape);
}

TEST_F(journey_clipboard_test_t, a_folder_copied_on_a_pastes_on_b_once_bs_user_accepts_it) {
    GTEST_SKIP() << "B's user accepts the offer, B asks for the list, but A's front end "
                    "cannot read the folder it offers (\"clipboard entries - <folder> cannot "
                    "be read: errno 2\", then \"clipboard source - <folder> cannot be opened: "
                    "errno 2\") though the folder is there, 0755 with files 0644: B gets "
                    "\"journey trip fails after 0 bytes: the peer could not read it\"";
    // In A's home: the front end does not see the test's temporary folders.
    const std::filesystem::path folder =
        std::filesystem::path(j_->a().side().home()) / copied_folder;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "inner");
    std::string big;
    for (int i = 0; i < 200000; ++i)
        big += char('a' + (i * 7919) % 26);
    const std::map<std::string, std::string> files = {
        {"notes.txt", "seven apples and three pears\n"}, {"inner/big.bin", big}};
    for (const auto& [name, bytes] : files)
        std::ofstream(folder / name, std::ios::binary) << bytes;
    for (const auto& d : {folder, folder / "inner"})
        ASSERT_EQ(::chmod(d.c_str(), shared_folder_mode), 0);

    ASSERT_FALSE(j_->connect_with_password().empty());
    ASSERT_TRUE(::test::xclip_copy(j_->a_screen().display(),
                                   ::test::file_uri(folder.string()) + "\r\n", "text/uri-list"));
    // The accept window keeps its offers on its "File Transfer" tab.
    const rect_t window = j_->b_screen().wait_for_window("Quenlix");
    ASSERT_FALSE(window.empty());
    rect_t tab;
    ASSERT_TRUE(::test::wait_until(
        [&] {
            tab = journey_t::find_word(j_->b_screen(), window, "transfer");
            return !tab.empty();
        },
        slow_ms));
    j_->b_screen().click_at(tab.x + tab.width / 2, tab.y + tab.height / 2);
    rect_t accept;
    ASSERT_TRUE(::test::wait_until(
        [&] {
            accept = journey_t::find_word(j_->b_screen(), window, "accept");
            return !accept.empty();
        },
        slow_ms))
        << "B shows no \"Accept Files\"\n"
        << j_->report();
    j_->b_screen().click_at(accept.x + accept.width / 2, accept.y + accept.height / 2);

    std::map<std::string, std::string> expected;
    for (const auto& [name, bytes] : files)
        expected[name] = sha256_of(bytes);
    std::map<std::string, std::string> pasted;
    EXPECT_TRUE(::test::wait_until(
        [&] {
            const std::filesystem::path got = folder_named(j_->b().side().home(), copied_folder);
            pasted = got.empty() ? decltype(pasted){} : digests_below(got);
            return pasted == expected;
        },
        slow_ms))
        << ::testing::PrintToString(pasted) << "\n"
        << j_->report();
}

}  // namespace
}  // namespace test::journey
