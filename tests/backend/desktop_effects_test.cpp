// The backend's desktop effects with real sessions over mailboxes: the
// lock through a fake MATE screensaver on a private session bus, the lock
// capability the sessions announce, the end of the sessions when the
// desktop session changes, the privacy wallpaper in GSettings (read back by
// gsettings) and the frames on the tests' Xvfb.
#include "backend/desktop_effects.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config_store.h"
#include "base/errors/result.h"
#include "desktop/wallpaper_remover.h"
#include "service/admission/permission_names.h"
#include "tests/backend/session_fixture.h"
#include "tests/desktop/fake_bus.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
#include "tests/x11/fake_randr.h"
#include "x11/layer.h"
#include "x11/monitors.h"

namespace session {
namespace {

using test::fake_app_t;
using test::service_end_t;

constexpr uint32_t served_session = 1845376424;  // logind's c2

// The desktop-session provider the test drives.
class test_provider_t final : public base::session_provider_t {
public:
    test_provider_t() { base::session_provider_set(this); }
    ~test_provider_t() override { base::session_provider_set(nullptr); }
    uint32_t current_session() const override { return session.load(); }
    bool can_lock_session() const override { return can_lock.load(); }
    using base::session_provider_t::notify_listeners;
    std::atomic<uint32_t> session{served_session};
    std::atomic<bool> can_lock{true};
};

// One incoming session up to running, with its service end.
struct running_t {
    running_t(const ::test::name_scope_t& names, fake_app_t& app) : svc(names, app.pool()) {
        if (!app.create_session())
            return;
        session = app.last_session();
        svc.start();
        svc.describe(424242, 61);
        if (svc.wait_for("2c 2") < 0)
            return;
        svc.answer_record();
        if (svc.wait_for("0c") < 0)
            return;
        svc.admit(1, "_full_access");
        if (svc.wait_for("0f") < 0)
            return;
        app.on_gui([] {});
        ok = session->state() == backend_session_t::state_running;
    }
    // The viewer's wish for the lock at the end, as the service passes it
    // on; waits until the session has it.
    bool ask_lock(bool on) {
        ipc::ipc_permissions_pkt_t wish;
        wish.kind = ipc::ipc_permissions_pkt_t::kind_restored;
        wish.set_state(service::perm_lock_desk,
                       service::feature_state_t::allowed_bit |
                           (on ? service::feature_state_t::enabled_bit : 0));
        svc.send(wish);
        return ::test::wait_until(
            [&] { return session->permission_state(service::perm_lock_desk).is_active() == on; });
    }
    bool lock_desk_supported() const {
        return session->permission_state(service::perm_lock_desk).is_supported();
    }
    service_end_t svc;
    backend_session_t* session = nullptr;
    bool ok = false;
};

// The application with its effects; the effects go before the sessions'
// application, with no session left to tell them.
struct backend_t {
    explicit backend_t(const ::test::name_scope_t& names) : app(names) {}
    ~backend_t() { stop(); }
    void start(desktop_effects_t::options_t options) {
        effects = std::make_unique<desktop_effects_t>(app, std::move(options));
        app.effects = effects.get();
    }
    void stop() {
        // Under the list's lock: a session may end by itself meanwhile,
        // and its teardown frees it once it leaves the list.
        app.for_each_session([](backend_session_t& s) { s.end_session(desk_rt_quit); });
        EXPECT_TRUE(app.wait_empty());
        app.effects = nullptr;
        effects.reset();
    }
    fake_app_t app;
    std::unique_ptr<desktop_effects_t> effects;
};

struct desktop_effects_test : ::testing::Test {
    ::test::name_scope_t names{"qxe"};
    test_provider_t provider;
};

TEST_F(desktop_effects_test, the_last_session_that_asked_for_the_lock_locks_the_desktop) {
    struct case_t {
        const char* name;
        bool lock_desk;
        bool other_session;
        size_t locks;
    };
    const case_t cases[] = {
        {"asked, alone", true, false, 1},
        {"asked, another session runs", true, true, 0},
        {"not asked", false, false, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        ::test::fake_bus_t fake("mate");
        ASSERT_TRUE(fake.ready());
        ::test::env_scope_t desktop("XDG_CURRENT_DESKTOP", "MATE");
        backend_t backend(names);
        desktop_effects_t::options_t options;
        options.session_bus = fake.connection();
        backend.start(std::move(options));
        ASSERT_TRUE(backend.effects->lock_available());

        running_t first(names, backend.app);
        ASSERT_TRUE(first.ok);
        ASSERT_TRUE(first.lock_desk_supported());
        ASSERT_TRUE(first.ask_lock(c.lock_desk));
        std::unique_ptr<running_t> second;
        if (c.other_session) {
            second = std::make_unique<running_t>(names, backend.app);
            ASSERT_TRUE(second->ok);
        }
        fake.forget_calls();
        first.session->end_session(desk_rt_user_close);
        ASSERT_TRUE(::test::wait_until([&] { return backend.app.gone.load() == 1; }));
        EXPECT_EQ(fake.count_calls("call Lock /org/mate/ScreenSaver"), c.locks);
        EXPECT_EQ(backend.effects->locks(), c.locks);
        // The other session's end asks nothing: it never wanted the lock.
        backend.stop();
        EXPECT_EQ(fake.count_calls("call Lock"), c.locks);
    }
}

TEST_F(desktop_effects_test, sessions_announce_the_lock_only_where_it_can_be_done) {
    struct case_t {
        const char* desktop;
        const char* services;  // on the session bus
        bool can_lock;         // the provider's answer
        bool supported;
    };
    const case_t cases[] = {
        {"MATE", "mate", true, true},
        {"MATE", "mate", false, false},   // the provider forbids it
        {"MATE", "login1", true, false},  // no MATE screensaver answers
        {"Pantheon", "mate", true, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(std::string(c.desktop) + " " + c.services + (c.can_lock ? "" : " no lock"));
        ::test::fake_bus_t fake(c.services);
        ASSERT_TRUE(fake.ready());
        ::test::env_scope_t desktop("XDG_CURRENT_DESKTOP", c.desktop);
        provider.can_lock = c.can_lock;
        backend_t backend(names);
        desktop_effects_t::options_t options;
        options.session_bus = fake.connection();
        backend.start(std::move(options));
        running_t one(names, backend.app);
        ASSERT_TRUE(one.ok);
        EXPECT_EQ(one.lock_desk_supported(), c.supported);
    }
}

TEST_F(desktop_effects_test, a_running_session_hears_the_lock_go_when_the_desktop_is_unknown) {
    ::test::fake_bus_t fake("login1,mate");
    ASSERT_TRUE(fake.ready());
    ::test::env_scope_t desktop("XDG_CURRENT_DESKTOP", "MATE");
    backend_t backend(names);
    desktop_effects_t::options_t options;
    options.session_bus = fake.connection();
    options.system_bus = fake.connection();
    backend.start(std::move(options));
    running_t one(names, backend.app);
    ASSERT_TRUE(one.ok);
    ASSERT_TRUE(one.lock_desk_supported());

    // logind's seat signal makes the locker look again.
    setenv("XDG_CURRENT_DESKTOP", "Pantheon", 1);
    fake.command("seat-new seat9");
    EXPECT_TRUE(::test::pump_until([&] { return !one.lock_desk_supported(); }));
    EXPECT_FALSE(backend.effects->lock_available());
    // The viewer heard it: the last state of lock_desk says not supported.
    const std::string head = "06 " + std::to_string(prot::feature_wire_number(6)) + " ";
    EXPECT_TRUE(::test::wait_until([&] {
        int64_t bits = -1;
        for (const std::string& e : one.svc.events())
            if (e.rfind(head, 0) == 0)
                bits = int64_t(std::stoul(e.substr(head.size())));
        service::feature_state_t s;
        s.assign_bits(uint32_t(bits));
        return bits >= 0 && !s.is_supported();
    }));
}

TEST_F(desktop_effects_test, sessions_end_when_another_desktop_session_becomes_active) {
    backend_t backend(names);
    backend.start({});
    running_t a(names, backend.app);
    running_t b(names, backend.app);
    ASSERT_TRUE(a.ok && b.ok);

    // A notification that leaves the served session active changes nothing.
    provider.notify_listeners();
    backend.app.on_gui([] {});
    EXPECT_EQ(backend.app.session_count(), 2u);
    EXPECT_LT(a.svc.wait_for("0b", 0, std::chrono::milliseconds(0)), 0);

    provider.session = 77;
    provider.notify_listeners();
    ASSERT_TRUE(backend.app.wait_empty());
    for (running_t* r : {&a, &b})
        EXPECT_GE(r->svc.wait_for("0b 5 11"), 0);
}

TEST_F(desktop_effects_test, session_ends_and_switches_move_the_watched_frame) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    x11::layer_t layer;
    x11::init(layer, ::test::shared_xvfb().display().c_str(), true);
    backend_t backend(names);
    ASSERT_TRUE(
        backend.app.config().set_text(app::config_layer_user, "qx.privacy.screen_frame.mode", "1"));
    desktop_effects_t::options_t options;
    options.monitors = base::monitor_list_t::query();
    ASSERT_EQ(options.monitors->count(), 1u);
    backend.start(std::move(options));
    ASSERT_NE(backend.effects->frames(), nullptr);
    using bar_t = x11::screen_frame_model_t::bar_t;
    const auto colour = [&] {
        std::string out;
        for (const bar_t& b : backend.effects->frames()->bars()) {
            char text[8];
            snprintf(text, sizeof text, "%02X%02X%02X", b.red, b.green, b.blue);
            if (out.empty())
                out = text;
            else if (out != text)
                return std::string("mixed");
        }
        return out;
    };
    // Nobody watches: no frame at all.
    EXPECT_EQ(colour(), "");
    running_t a(names, backend.app);
    running_t b(names, backend.app);
    ASSERT_TRUE(a.ok && b.ok);
    backend.app.watching_monitor(*a.session, 0);
    EXPECT_EQ(colour(), "EF443B");
    backend.app.watching_monitor(*b.session, 0);
    a.session->end_session(desk_rt_user_close);
    ASSERT_TRUE(::test::wait_until([&] { return backend.app.gone.load() == 1; }));
    EXPECT_EQ(colour(), "EF443B");  // b still watches
    // b switches to a monitor the desktop does not have: this one is
    // watched by nobody.
    backend.app.watching_monitor(*b.session, 1);
    EXPECT_EQ(colour(), "DDDDDD");
    b.session->end_session(desk_rt_user_close);
    ASSERT_TRUE(backend.app.wait_empty());
    EXPECT_EQ(colour(), "");
}

// The display gains a monitor while a session watches the one it lacked:
// the frames are drawn again around the new monitors, the watched one in
// the watched colour, and the old bars are gone.
TEST_F(desktop_effects_test, frames_follow_the_monitors_when_they_change) {
    QX_REQUIRE_XVFB(::test::shared_xvfb());
    x11::layer_t layer;
    x11::init(layer, ::test::shared_xvfb().display().c_str(), true);
    backend_t backend(names);
    ASSERT_TRUE(
        backend.app.config().set_text(app::config_layer_user, "qx.privacy.screen_frame.mode", "1"));
    desktop_effects_t::options_t options;
    options.monitors = base::monitor_list_t::query();
    ASSERT_EQ(options.monitors->count(), 1u);
    backend.start(std::move(options));
    running_t a(names, backend.app);
    ASSERT_TRUE(a.ok);
    backend.app.watching_monitor(*a.session, 1);
    using bar_t = x11::screen_frame_model_t::bar_t;
    auto watched_bars = [&] {
        size_t n = 0;
        for (const bar_t& b : backend.effects->frames()->bars())
            n += b.red == 0xEF && b.green == 0x44 && b.blue == 0x3B;
        return n;
    };
    ASSERT_EQ(backend.effects->frames()->bars().size(), 4u);
    EXPECT_EQ(watched_bars(), 0u);
    const std::vector<unsigned long> old_windows = backend.effects->frames()->bar_windows();

    auto two = std::make_shared<::test::fake_randr_t>();
    two->add_monitor(1, 0, 0, 320, 240);
    two->add_monitor(2, 320, 0, 320, 240);
    two->primary = 1;
    backend.effects->monitors_changed(std::make_unique<base::monitor_list_t>(two));
    EXPECT_EQ(backend.effects->frames()->bars().size(), 8u);
    EXPECT_EQ(watched_bars(), 4u);
    for (unsigned long gone : old_windows)
        for (unsigned long now : backend.effects->frames()->bar_windows())
            EXPECT_NE(gone, now);
    a.session->end_session(desk_rt_user_close);
    ASSERT_TRUE(backend.app.wait_empty());
    EXPECT_EQ(watched_bars(), 0u);
}

// GSettings reads its environment once per process (every test runs in a
// process of its own): one background schema of GNOME's with old values.
// GLib keeps one settings backend per process, bound to the settings
// folder it first saw: every test of this binary shares one folder, so a
// later test's writes do not go to an earlier test's removed one. Each
// test puts the wallpaper back before it ends.
void use_test_schemas() {
    static const ::test::temp_dir_t shared;
    static bool compiled = false;
    if (compiled)
        return;
    const ::test::temp_dir_t& dir = shared;
    const std::string schemas = dir.file("schemas");
    mkdir(schemas.c_str(), 0700);
    auto key = [](const char* name, const char* value) {
        return std::string("<key name='") + name + "' type='s'><default>'" + value +
               "'</default></key>";
    };
    ::test::write_file(schemas + "/test.gschema.xml",
                       "<schemalist><schema id='org.gnome.desktop.background' "
                       "path='/org/gnome/desktop/background/'>" +
                           key("color-shading-type", "vertical") +
                           key("picture-uri", "file:///old.png") +
                           key("picture-uri-dark", "file:///old-dark.png") +
                           key("picture-options", "zoom") + key("primary-color", "#023c88") +
                           key("secondary-color", "#5789ca") + "</schema></schemalist>");
    int exit = 0;
    ::test::run({"/usr/bin/glib-compile-schemas", schemas}, &exit);
    ASSERT_EQ(exit, 0);
    setenv("GSETTINGS_SCHEMA_DIR", schemas.c_str(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    compiled = true;
}

// What another process reads.
std::string background(const char* key) {
    int exit = 0;
    std::string out =
        ::test::run({"/usr/bin/gsettings", "get", "org.gnome.desktop.background", key}, &exit);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST_F(desktop_effects_test, the_wallpaper_stays_hidden_until_the_last_privacy_session_is_over) {
    ::test::temp_dir_t dir;
    ASSERT_NO_FATAL_FAILURE(use_test_schemas());
    ::test::env_scope_t desktop("XDG_CURRENT_DESKTOP", "GNOME");
    backend_t backend(names);
    ASSERT_TRUE(
        backend.app.config().set_text(app::config_layer_user, "qx.privacy.wallpaper.mode", "1"));
    desktop_effects_t::options_t options;
    options.saved_wallpaper_file = dir.file("wallpaper.saved");
    backend.start(std::move(options));
    running_t a(names, backend.app);
    running_t b(names, backend.app);
    ASSERT_TRUE(a.ok && b.ok);
    desktop::wallpaper_remover_t& wallpaper = *backend.effects->wallpaper();

    backend.app.privacy_changed(*a.session, true);
    ASSERT_TRUE(wallpaper.replaced());
    EXPECT_EQ(background("primary-color"), "'#000000'");
    EXPECT_EQ(background("picture-uri-dark"), "''");
    backend.app.privacy_changed(*b.session, true);
    EXPECT_TRUE(backend.effects->privacy_active());

    // One of two off: the wallpaper stays hidden.
    backend.app.privacy_changed(*a.session, false);
    backend.app.on_gui([] {});
    EXPECT_TRUE(wallpaper.replaced());
    EXPECT_EQ(background("primary-color"), "'#000000'");

    // The other one's session ends with privacy on: the wallpaper is back.
    b.session->end_session(desk_rt_user_close);
    ASSERT_TRUE(::test::wait_until([&] { return backend.app.gone.load() == 1; }));
    EXPECT_FALSE(backend.effects->privacy_active());
    ASSERT_TRUE(::test::wait_until([&] { return !wallpaper.replaced(); }));
    EXPECT_EQ(background("primary-color"), "'#023c88'");
    EXPECT_EQ(background("picture-uri-dark"), "'file:///old-dark.png'");
    EXPECT_NE(access(dir.file("wallpaper.saved").c_str(), F_OK), 0);
}

TEST_F(desktop_effects_test, a_wallpaper_still_hidden_at_the_end_comes_back_with_the_backend) {
    ::test::temp_dir_t dir;
    ASSERT_NO_FATAL_FAILURE(use_test_schemas());
    ::test::env_scope_t desktop("XDG_CURRENT_DESKTOP", "GNOME");
    backend_t backend(names);
    ASSERT_TRUE(
        backend.app.config().set_text(app::config_layer_user, "qx.privacy.wallpaper.mode", "1"));
    desktop_effects_t::options_t options;
    options.saved_wallpaper_file = dir.file("wallpaper.saved");
    backend.start(std::move(options));
    backend.effects->privacy_changed(5, true);
    ASSERT_EQ(background("primary-color"), "'#000000'");
    // The GUI thread is held: the restore the privacy's end queues is still
    // waiting when the effects go, and is dropped with them; the teardown
    // puts the wallpaper back itself.
    // Shared with the held job: the backend, made before it, stops the GUI
    // thread only after a plain local would be gone.
    auto release = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(backend.app.gui_executor().post(
        [release] { (void)::test::wait_until([&] { return release->load(); }); }, nullptr));
    backend.effects->privacy_changed(5, false);
    backend.app.effects = nullptr;
    backend.effects.reset();
    release->store(true);
    EXPECT_EQ(background("primary-color"), "'#023c88'");
    EXPECT_NE(access(dir.file("wallpaper.saved").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace session
