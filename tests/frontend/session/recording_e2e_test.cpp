// A session recorded on the viewing side and played back through the same
// service: B's real backend streams its display (the tile codec) and its
// sound server's monitor; A's service records the session it views (B's
// profile allows recording) into a folder the stand-in front end names;
// then A's service plays the file into a second stand-in front end. Both
// front ends write each screen and sound payload they get, and what the
// playback delivers is the recorded run of what the live viewer got.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/service/two_services.h"
#include "tests/session/audio/tone.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
// Xlib last: its macros clash with GoogleTest.
#include "tests/input/x_fixture.h"

namespace session {
namespace {

using service::two::b_password;
using service::two::line_child_t;
using service::two::side_t;
using service::two::two_services_t;

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

size_t count_type(const std::vector<std::string>& lines, const char* type) {
    return size_t(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.rfind(type, 0) == 0; }));
}

std::string head_of(const std::vector<std::string>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size() && i < 16; ++i)
        out += lines[i] + "\n";
    return out;
}

std::vector<std::string> recordings_in(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 8 && name.substr(name.size() - 8) == ".quenlix")
                out.push_back(folder + "/" + name);
        }
        closedir(d);
    }
    return out;
}

std::unique_ptr<line_child_t> standin(two_services_t& s, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {::test::helper_path("frontend_standin"),
                                     "--namespace=" + s.a().prefix(), "--timeout=180000"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<line_child_t>(argv, s.a().options());
}

TEST(recording_e2e, a_recorded_session_plays_back_the_payloads_it_showed) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::pulse_server_t b_sound;
    if (!b_sound.running())
        GTEST_SKIP() << b_sound.skip_reason();
    two_services_t s(false, false, false, ::test::shared_xvfb().display(),
                     "qx.features.sess_record=true\n", 0, [&](side_t& side) {
                         if (side.name() == "B")
                             side.add_env("PULSE_SERVER=" + b_sound.address());
                     });
    ASSERT_TRUE(s.ready());
    ::test::temp_dir_t dir;
    const std::string folder = dir.file("recordings");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string live = dir.file("live.txt");
    const std::string played = dir.file("played.txt");

    // B's desktop plays a tone all along.
    const std::string tone = dir.file("tone.raw");
    ::test::write_tone(tone, 120);
    ::test::child_options_t play;
    play.env = {"PULSE_SERVER=" + b_sound.address()};
    ::test::child_process_t pacat(::test::tone_player("qx_a", tone), play);
    ASSERT_TRUE(pacat.started());

    // The viewer: lossless pictures, sound, streaming on, recording asked for.
    auto fe =
        standin(s, {"--type=1", "--address=" + std::to_string(s.b().id()), "--channels=61",
                    std::string("--password=") + b_password, "--record",
                    "--record-folder=" + folder, "--dump=" + live, "--session-option=1,9",
                    "--session-option=19,1", "--session-option=2,1", "--session-option=10,1"});
    ASSERT_FALSE(fe->wait_for("screen requests sent", 90000).empty()) << fe->lines() << s.traces();
    ASSERT_TRUE(::test::wait_until(
        [&] {
            (void)fe->wait_for("frame ", 20);
            return count_type(lines_of(live), "0b") > 0;
        },
        60000))
        << fe->lines() << s.traces();

    // A few drawing steps, each a new picture on the way.
    Display* display = XOpenDisplay(::test::shared_xvfb().display().c_str());
    ASSERT_NE(display, nullptr);
    GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
    for (int step = 0; step < 5; ++step) {
        const size_t before = count_type(lines_of(live), "0b");
        XSetForeground(display, gc, 0x203040ul * uint32_t(step + 1));
        XFillRectangle(display, DefaultRootWindow(display), gc, 40 * step, 30 * step, 200, 120);
        XSync(display, False);
        EXPECT_TRUE(::test::wait_until([&] {
            (void)fe->wait_for("frame ", 20);
            return count_type(lines_of(live), "0b") > before;
        })) << "step "
            << step;
    }
    XFreeGC(display, gc);
    XCloseDisplay(display);
    // A few seconds of sound.
    ASSERT_TRUE(::test::wait_until(
        [&] {
            (void)fe->wait_for("frame ", 20);
            return count_type(lines_of(live), "12") >= 150;
        },
        60000))
        << "sound packets: " << count_type(lines_of(live), "12") << "\n"
        << s.traces();
    fe->child().kill(SIGTERM);
    (void)fe->child().wait_exit_for(30000);
    pacat.kill(SIGTERM);
    pacat.wait_exit();
    ASSERT_TRUE(::test::wait_until(
        [&] { return s.a().trace().find("recorded ") != std::string::npos; }, 60000))
        << s.traces();
    const std::vector<std::string> files = recordings_in(folder);
    ASSERT_EQ(files.size(), 1u) << s.traces();

    // Played to its end, sought back to 0 and played to the end again.
    auto player =
        standin(s, {"--type=3", "--recording=" + files[0], "--dump=" + played, "--play-through"});
    EXPECT_FALSE(player->wait_for("played through", 150000).empty())
        << player->lines() << s.traces();
    const std::vector<std::string> shown = lines_of(live);
    const std::vector<std::string> all = lines_of(played);
    const auto mark = std::find(all.begin(), all.end(), "replay");
    ASSERT_NE(mark, all.end()) << player->lines();
    const std::vector<std::string> first(all.begin(), mark), second(mark + 1, all.end());
    EXPECT_GE(count_type(first, "0a"), 1u);
    EXPECT_GE(count_type(first, "0b"), 6u);
    EXPECT_GE(count_type(first, "12"), 100u);
    // From the first picture on, what was played is what was shown (the
    // packets on their way when the viewer stopped reading are recorded
    // after the last one it wrote; sound that came before the viewer was
    // attached is recorded but was never shown), and the seek to the start
    // plays it all again.
    const auto picture = [](const std::vector<std::string>& lines) {
        return std::find_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("0a", 0) == 0; });
    };
    const auto shown_from = picture(shown), played_picture = picture(first);
    ASSERT_NE(shown_from, shown.end());
    ASSERT_NE(played_picture, first.end()) << head_of(first);
    // On a loaded machine the sound receiver may be attached after the
    // first pictures: played sound counts from the first sound shown.
    const auto is_sound = [](const std::string& l) { return l.rfind("12", 0) == 0; };
    const auto first_sound = std::find_if(shown_from, shown.end(), is_sound);
    std::vector<std::string> played_shown;
    bool sound_shown = false;
    for (auto it = played_picture; it != first.end(); ++it) {
        if (is_sound(*it) && !sound_shown) {
            if (first_sound == shown.end() || *it != *first_sound)
                continue;
            sound_shown = true;
        }
        played_shown.push_back(*it);
    }
    const auto played_from = played_shown.begin();
    const size_t overlap =
        std::min(size_t(shown.end() - shown_from), size_t(played_shown.end() - played_from));
    EXPECT_TRUE(std::equal(shown_from, shown_from + long(overlap), played_from))
        << "shown:\n"
        << head_of({shown_from, shown.end()}) << "played:\n"
        << head_of({played_from, played_shown.end()});
    const std::vector<std::string> common(shown_from, shown_from + long(overlap));
    EXPECT_GE(count_type(common, "12"), 100u);
    EXPECT_GE(count_type(common, "0b"), 6u);
    // The seek to the start plays it all again. Where the "replay" mark
    // falls is not exact: the time report that sets it and the packets
    // travel on different channels, and the player may end before the last
    // packets of the second play are written. Both plays together are one
    // sequence twice over: some period holds them, and the second play
    // covers all but a few packets of it.
    std::vector<std::string> both(first);
    both.insert(both.end(), second.begin(), second.end());
    constexpr size_t cut_at_most = 8;
    bool twice = false;
    for (size_t period = both.size() / 2; period <= both.size() && !twice; ++period) {
        const size_t rest = both.size() - period;
        twice = rest <= period && rest + cut_at_most >= period &&
                std::equal(both.begin() + long(period), both.end(), both.begin());
    }
    EXPECT_TRUE(twice) << "first play:\n" << head_of(first) << "second play:\n" << head_of(second);
}

}  // namespace
}  // namespace session
