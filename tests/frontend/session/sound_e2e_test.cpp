// The controlled desktop's sound end to end: quenlix-relay, A's and B's
// services, B's real "quenlix --backend" capturing from B's sound server
// and A's viewer host playing into A's, each server a private one of the
// test's. A tone played into B's sink is heard in the monitor of A's;
// without the sound libraries B's session runs on in silence.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "session/audio/pulse.h"
#include "tests/frontend/session/viewer_child.h"
#include "tests/service/two_services.h"
#include "tests/session/audio/tone.h"
#include "tests/support/child_process.h"
#include "tests/support/pulse_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"

namespace session {
namespace {

using service::two::b_password;
using service::two::side_t;
using service::two::two_services_t;

TEST(sound_e2e, a_tone_played_on_b_is_heard_on_a) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::pulse_server_t b_sound, a_sound;
    if (!b_sound.running())
        GTEST_SKIP() << b_sound.skip_reason();
    ASSERT_TRUE(a_sound.running()) << a_sound.skip_reason();
    two_services_t s(
        false, false, false, ::test::shared_xvfb().display(), "", 0, [&](side_t& side) {
            side.add_env("PULSE_SERVER=" + (side.name() == "B" ? b_sound : a_sound).address());
        });
    ASSERT_TRUE(s.ready());
    auto host = viewer(s, std::to_string(s.b().id()), b_password);
    ASSERT_FALSE(host->wait_for("running", 90000).empty()) << host->lines() << s.traces();

    ::test::temp_dir_t dir;
    const std::string heard = dir.file("heard.raw");
    ::test::child_options_t rec;
    rec.output_file = heard;
    rec.env = {"PULSE_SERVER=" + a_sound.address()};
    ::test::child_process_t parec({"/usr/bin/parec", "--raw", "--format=s16le", "--rate=48000",
                                   "--channels=1", "-d", "qx_a.monitor"},
                                  rec);
    ASSERT_TRUE(parec.started());
    const std::string tone = dir.file("tone.raw");
    ::test::write_tone(tone, 60);
    ::test::child_options_t play;
    play.env = {"PULSE_SERVER=" + b_sound.address()};
    ::test::child_process_t pacat(::test::tone_player("qx_a", tone), play);
    ASSERT_TRUE(pacat.started());

    // A quarter of a second of A's monitor holds the tone at its level
    // (on a loaded machine a window may still hold an underrun's gap).
    ::test::tone_t last;
    double db = 0;
    const bool heard_it = ::test::wait_until(
        [&] {
            const std::vector<int16_t> samples = ::test::read_samples(heard);
            if (samples.size() < 48000)
                return false;
            last = ::test::measure(samples, samples.size() - 12000, 12000);
            db = 20 * std::log10(std::max(last.rms, 1.0) / ::test::tone_rms());
            return std::fabs(last.hz - 1000.0) <= 10.0 && std::fabs(db) < 3.0;
        },
        60000);
    EXPECT_TRUE(heard_it) << "last: " << last.hz << " Hz at " << db << " dB\n"
                          << host->lines() << s.traces();
    pacat.kill(SIGTERM);
    parec.kill(SIGTERM);
    pacat.wait_exit();
    parec.wait_exit();
    host->write_line("close");
    EXPECT_FALSE(host->wait_for("closed", 30000).empty()) << host->lines();
    EXPECT_EQ(host->child().wait_exit_for(20000), 0) << host->lines();
}

// B's backend finds empty files under the sound libraries' names first
// (LD_LIBRARY_PATH, set by the program B's service starts as its
// backend), so loading them fails: the backend says so, starts no
// capture, and the session runs and shows B's screen while A's sink hears
// nothing of a tone played on B.
TEST(sound_e2e, without_the_sound_libraries_b_runs_the_session_silently) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    ::test::pulse_server_t b_sound, a_sound;
    if (!b_sound.running())
        GTEST_SKIP() << b_sound.skip_reason();
    ASSERT_TRUE(a_sound.running()) << a_sound.skip_reason();
    ::test::temp_dir_t hidden;
    const audio::pulse_library_names_t names;
    for (const char* const* list : {names.pulse, names.simple})
        for (int i = 0; i < 3; ++i)
            std::ofstream(hidden.file(list[i])).put('\n');
    const std::string backend = hidden.file("backend.sh");
    std::ofstream(backend) << "#!/bin/sh\nLD_LIBRARY_PATH=" << hidden.path() << " exec "
                           << app::test::quenlix_path() << " \"$@\"\n";
    ASSERT_EQ(chmod(backend.c_str(), 0755), 0);
    two_services_t s(
        false, false, false, ::test::shared_xvfb().display(), "", 0, [&](side_t& side) {
            side.add_env("PULSE_SERVER=" + (side.name() == "B" ? b_sound : a_sound).address());
            if (side.name() == "B")
                side.add_env("QX_BACKEND_PROGRAM=" + backend);
        });
    ASSERT_TRUE(s.ready());
    auto host = viewer(s, std::to_string(s.b().id()), b_password);
    ASSERT_FALSE(host->wait_for("running", 90000).empty()) << host->lines() << s.traces();
    ASSERT_FALSE(host->wait_for("frame ", 60000).empty()) << host->lines() << s.traces();
    const std::string missing =
        "backend_audio - Audio cannot be enabled. Please install libpulse and libpulse-simple.";
    EXPECT_TRUE(::test::wait_until([&] {
        return s.b().trace().find(missing) != std::string::npos;
    })) << s.traces();

    // Both sinks' monitors recorded; the tone played on B.
    ::test::temp_dir_t dir;
    auto record = [&](const ::test::pulse_server_t& server, const std::string& file) {
        ::test::child_options_t rec;
        rec.output_file = dir.file(file);
        rec.env = {"PULSE_SERVER=" + server.address()};
        return std::make_unique<::test::child_process_t>(
            std::vector<std::string>{"/usr/bin/parec", "--raw", "--format=s16le", "--rate=48000",
                                     "--channels=1", "-d", "qx_a.monitor"},
            rec);
    };
    auto heard = record(a_sound, "heard.raw");
    auto played = record(b_sound, "played.raw");
    const std::string tone = dir.file("tone.raw");
    ::test::write_tone(tone, 60);
    ::test::child_options_t play;
    play.env = {"PULSE_SERVER=" + b_sound.address()};
    ::test::child_process_t pacat(::test::tone_player("qx_a", tone), play);
    ASSERT_TRUE(pacat.started());
    // Three seconds of the tone in B's monitor (the sound path plays within
    // half a second), then all of A's recording silent.
    ASSERT_TRUE(::test::wait_until(
        [&] {
            const std::vector<int16_t> b = ::test::read_samples(dir.file("played.raw"));
            size_t first = 0;
            while (first < b.size() && std::abs(int32_t(b[first])) < 1000)
                ++first;
            return b.size() >= first + 3 * 48000;
        },
        60000));
    const std::vector<int16_t> a = ::test::read_samples(dir.file("heard.raw"));
    ASSERT_GE(a.size(), 2u * 48000);
    EXPECT_LT(::test::measure(a, 0, a.size()).rms, 1.0);
    EXPECT_EQ(s.b().trace().find("capturing sound from"), std::string::npos);
    for (auto* child : {&pacat, heard.get(), played.get()}) {
        child->kill(SIGTERM);
        child->wait_exit();
    }
    host->write_line("close");
    EXPECT_FALSE(host->wait_for("closed", 30000).empty()) << host->lines();
    EXPECT_EQ(host->child().wait_exit_for(20000), 0) << host->lines();
}

}  // namespace
}  // namespace session
