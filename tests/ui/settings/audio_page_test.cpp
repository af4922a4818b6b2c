// The audio page against a private PulseAudio server: first-show defaults,
// the device lists and what a choice writes, the transmission rows and
// mode, and the failures: libraries absent, no server, a server that never
// answers (the window keeps running), feature switches.
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "session/audio/pulse.h"
#include "tests/support/env_scope.h"
#include "tests/support/pulse_server.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wait.h"
#include "tests/ui/settings/settings_fixture.h"
#include "ui/settings/audio_page.h"
#include "ui/settings/page_plan.h"

namespace settings {
namespace {

class audio_page_test_t : public settings_page_test_t {
protected:
    audio_page_t& open_page() {
        open_store();
        make_panel();
        audio_page_t& page = show_page<audio_page_t>(page_audio);
        EXPECT_TRUE(test::pump_until([&] { return page.refreshes() >= 1; }, 20000));
        return page;
    }
    static bool on(GtkWidget* w) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)); }
    static bool sensitive(GtkWidget* w) { return gtk_widget_is_sensitive(w); }
    static std::string active_text(GtkWidget* combo) {
        gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
        std::string out = t ? t : "";
        g_free(t);
        return out;
    }
};

TEST_F(audio_page_test_t, lists_the_servers_devices_and_writes_names) {
    test::pulse_server_t server;
    if (!server.running())
        GTEST_SKIP() << server.skip_reason();
    test::env_scope_t env("PULSE_SERVER", server.address().c_str());
    audio_page_t& page = open_page();
    ASSERT_TRUE(page.server_available());
    // First show with empty keys: the server's defaults are stored.
    EXPECT_EQ(value("qx.audio.playback_device"), "qx_a");
    EXPECT_EQ(value("qx.audio.transmit_source"), "qx_a.monitor");
    EXPECT_NE(read_file("user.conf").find("qx.audio.playback_device=qx_a\n"), std::string::npos);
    ASSERT_EQ(page.sinks().size(), 1u);
    ASSERT_EQ(page.sources().size(), 1u);
    EXPECT_EQ(active_text(page.playback_combo()), page.sinks()[0].description.c_str());
    // Defaults: transmit the monitor, so the source choice is off.
    EXPECT_TRUE(on(page.transmit()));
    EXPECT_TRUE(on(page.monitor_row()));
    EXPECT_TRUE(sensitive(page.monitor_row()));
    EXPECT_FALSE(sensitive(page.source_combo()));
    EXPECT_TRUE(sensitive(page.playback_combo()));
    test::pump(50);
    test::write_screenshot(window_, "audio_page");

    struct step_t {
        const char* name;
        GtkWidget* widget;
        bool active;
        const char* key;
        const char* written;
        const char* mode;
        bool source_sensitive;
    };
    const step_t steps[] = {
        {"select audio device", page.choose_row(), true, "qx.audio.transmit_use_monitor", "false",
         "3", true},
        {"monitor again", page.monitor_row(), true, "qx.audio.transmit_use_monitor", "true", "2",
         false},
        {"transmission off", page.transmit(), false, "qx.audio.transmit", "false", "0", false},
        {"transmission on", page.transmit(), true, "qx.audio.transmit", "true", "2", false},
        {"playback off", page.playback(), false, "qx.audio.playback", "false", "2", false},
    };
    for (const step_t& s : steps) {
        SCOPED_TRACE(s.name);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(s.widget), s.active);
        EXPECT_EQ(value(s.key), s.written);
        EXPECT_EQ(value("qx.audio.transmit_mode"), s.mode);
        EXPECT_EQ(sensitive(page.source_combo()), s.source_sensitive);
    }
    EXPECT_FALSE(sensitive(page.playback_combo()));
    // Transmission off leaves the rows insensitive.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page.transmit()), false);
    EXPECT_FALSE(sensitive(page.monitor_row()));
    EXPECT_FALSE(sensitive(page.choose_row()));

    // A choice writes the device's name, never its description.
    set(7, "qx.audio.playback_device", "elsewhere");
    set(7, "qx.audio.playback", "true");
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(page.playback_combo())), 0);  // kept
    gtk_combo_box_set_active(GTK_COMBO_BOX(page.playback_combo()), -1);
    gtk_combo_box_set_active(GTK_COMBO_BOX(page.playback_combo()), 0);
    EXPECT_EQ(value("qx.audio.playback_device"), "qx_a");
}

TEST_F(audio_page_test_t, missing_libraries_disable_everything_and_write_nothing) {
    audio::pulse_library_names_t absent;
    absent.pulse[0] = "libqx-absent-pulse.so";
    absent.pulse[1] = absent.pulse[2] = nullptr;
    audio::set_pulse_library_names(&absent);
    test::trace_capture_t trace;
    audio_page_t& page = open_page();
    const std::string before = read_file("user.conf");
    EXPECT_FALSE(page.libs_present());
    ASSERT_NE(page.notice(), nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(page.notice()));
    for (GtkWidget* w : {page.transmit(), page.monitor_row(), page.choose_row(),
                         page.source_combo(), page.playback(), page.playback_combo()})
        EXPECT_FALSE(sensitive(w));
    test::pump(50);
    expect_golden(window_, "audio_page_no_libpulse");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page.transmit()), false);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page.playback()), false);
    EXPECT_EQ(read_file("user.conf"), before);
    // A second show refreshes again but logs the reason once.
    page.refresh_devices();
    EXPECT_TRUE(test::pump_until([&] { return page.refreshes() >= 2; }, 20000));
    EXPECT_EQ(trace.count("Audio cannot be enabled. Please install libpulse and libpulse-simple."),
              1u);
    audio::set_pulse_library_names(nullptr);
}

// A socket that accepts and never answers.
struct mute_socket_t {
    test::temp_dir_t dir;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    mute_socket_t() {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path().c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd, 4), 0);
    }
    ~mute_socket_t() { close(fd); }
    std::string path() const { return dir.file("mute.sock"); }
};

TEST_F(audio_page_test_t, unreachable_servers_leave_the_choices_off_and_the_window_running) {
    struct row_t {
        const char* name;
        bool mute;
    };
    for (const row_t& r : {row_t{"missing socket", false}, row_t{"server never answers", true}}) {
        SCOPED_TRACE(r.name);
        mute_socket_t mute;
        const std::string address =
            "unix:" + (r.mute ? mute.path() : mute.dir.file("nothing.sock"));
        test::env_scope_t env("PULSE_SERVER", address.c_str());
        uint32_t ticks = 0;
        const guint timer = g_timeout_add(
            50,
            [](gpointer count) -> gboolean {
                ++*static_cast<uint32_t*>(count);
                return G_SOURCE_CONTINUE;
            },
            &ticks);
        audio_page_t& page = open_page();
        g_source_remove(timer);
        EXPECT_FALSE(page.server_available());
        EXPECT_FALSE(sensitive(page.transmit()));
        EXPECT_FALSE(sensitive(page.source_combo()));
        EXPECT_FALSE(sensitive(page.playback_combo()));
        EXPECT_FALSE(sensitive(page.playback_label_row()));
        if (r.mute) {
            // The GUI thread ran all along the server's bound.
            EXPECT_GE(ticks, 5u);
        }
        close_page();
        app_.reset();
        config_.reset();
    }
}

TEST_F(audio_page_test_t, one_worker_serves_every_show) {
    test::env_scope_t env("PULSE_SERVER", "unix:/nonexistent/pa.sock");
    audio_page_t& page = open_page();
    for (uint32_t shown = 2; shown <= 4; ++shown) {
        page.refresh_devices();
        ASSERT_TRUE(test::pump_until([&] { return page.refreshes() >= shown; }, 20000));
    }
    EXPECT_EQ(page.workers_started(), 1u);
    EXPECT_FALSE(page.server_available());
}

TEST_F(audio_page_test_t, a_page_closed_while_its_worker_reads_goes_cleanly) {
    mute_socket_t mute;
    const std::string address = "unix:" + mute.path();
    test::env_scope_t env("PULSE_SERVER", address.c_str());
    open_store();
    make_panel();
    audio_page_t& page = show_page<audio_page_t>(page_audio);
    // The worker's connection waits on the silent socket: the read is under way.
    ASSERT_TRUE(test::wait_until([&] {
        pollfd p{mute.fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    }));
    page.refresh_devices();  // joins the running read
    EXPECT_EQ(page.workers_started(), 1u);
    EXPECT_EQ(page.refreshes(), 0u);
    // The destructor waits out the bounded read; its late result is dropped.
    close_page();
    test::pump(50);
}

TEST_F(audio_page_test_t, feature_switches_drop_their_sections) {
    preset("user.conf", "qx.features.accept=false\n");
    test::env_scope_t env("PULSE_SERVER", "unix:/nonexistent/pa.sock");
    audio_page_t& page = open_page();
    EXPECT_EQ(gtk_widget_get_parent(page.transmit()) != nullptr &&
                  gtk_widget_get_toplevel(page.transmit()) == window_,
              false);
    EXPECT_EQ(gtk_widget_get_toplevel(page.playback()), window_);
}

}  // namespace
}  // namespace settings
