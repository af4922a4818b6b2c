// The shared platform functions: forwarded signals, restart questions,
// thumbnail paths, the desktop wallpaper and the fixed answers.
#include "service/platform/platform.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/config/gsettings.h"
#include "base/errors/exception.h"
#include "base/memory/shared_buffer.h"
#include "base/system/session_provider.h"
#include "base/text/string_view.h"
#include "codec/image.h"
#include "tests/support/env_scope.h"
#include "tests/support/temp_dir.h"
#include "vexnet/address.h"

namespace service {
namespace {

// --- Signals.

class recording_target_t : public signal_target_t {
public:
    void on_signal(int signal_number) override {
        numbers.push_back(signal_number);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<int> numbers;
    std::vector<std::thread::id> threads;
};

// Puts the default disposition back and forgets the target.
class signal_test : public testing::Test {
protected:
    void TearDown() override {
        set_signal_target(nullptr);
        (void)deliver_forwarded_signals();
        signal(SIGTERM, SIG_DFL);
        signal(SIGUSR1, SIG_DFL);
    }
};

TEST_F(signal_test, a_signal_before_the_target_is_set_is_ignored) {
    forward_signal(SIGTERM);
    ASSERT_EQ(raise(SIGTERM), 0);  // would end the process without the handler
    EXPECT_EQ(deliver_forwarded_signals(), 0u);

    recording_target_t target;
    set_signal_target(&target);
    ASSERT_EQ(raise(SIGTERM), 0);
    EXPECT_TRUE(target.numbers.empty());  // nothing runs in signal context
    EXPECT_EQ(deliver_forwarded_signals(), 1u);
    EXPECT_EQ(target.numbers, std::vector<int>{SIGTERM});
    EXPECT_EQ(target.threads[0], std::this_thread::get_id());
}

TEST_F(signal_test, the_descriptor_wakes_the_owner_and_bursts_are_all_delivered) {
    recording_target_t target;
    set_signal_target(&target);
    forward_signal(SIGUSR1);
    forward_signal(SIGTERM);
    const int fd = forwarded_signal_fd();
    ASSERT_GE(fd, 0);
    pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);

    // Signals sent to the process from another thread while this one is
    // busy: each is recorded, none is lost, nothing blocks.
    std::thread sender([] {
        for (int i = 0; i < 200; ++i)
            kill(getpid(), i % 2 ? SIGTERM : SIGUSR1);
    });
    sender.join();
    // Delivery to this process is asynchronous: wait for the last one.
    uint32_t total = 0;
    for (int i = 0; i < 200 && total < 2; ++i) {
        p.revents = 0;
        if (poll(&p, 1, 10) == 1)
            total += deliver_forwarded_signals();
    }
    // Standard signals of one number pending at once merge into one.
    EXPECT_GE(total, 2u);
    EXPECT_LE(total, 200u);
    EXPECT_EQ(target.numbers.size(), total);
    for (int n : target.numbers)
        EXPECT_TRUE(n == SIGTERM || n == SIGUSR1) << n;
    EXPECT_EQ(signal_target(), &target);
}

// A fault signal cannot be handed on later: returning from its handler
// would fault again forever. The process ends by that signal instead.
TEST(signal_death_test, fatal_faults_keep_their_default_action) {
    for (int sig : {SIGSEGV, SIGABRT, SIGFPE}) {
        SCOPED_TRACE(sig);
        EXPECT_EXIT(
            {
                recording_target_t target;
                set_signal_target(&target);
                forward_signal(sig);
                raise(sig);
                _exit(0);  // not reached
            },
            testing::KilledBySignal(sig), "");
    }
}

// --- Restart questions and fixed answers.

class provider_t : public base::session_provider_t {
public:
    bool can_reboot() const override { return can; }
    bool reboot() override {
        ++reboots;
        return accepts;
    }
    bool can = false;
    bool accepts = false;
    int reboots = 0;
};

TEST(platform, restart_questions_follow_the_provider) {
    // The base provider: no restart.
    EXPECT_FALSE(can_reboot());
    EXPECT_FALSE(reboot_if_possible());

    provider_t provider;
    base::session_provider_set(&provider);
    struct case_t {
        bool can, accepts;
        bool expected;
        int reboots;
    };
    const case_t cases[] = {
        {false, true, false, 0},  // never asked when it cannot
        {true, false, false, 1},
        {true, true, true, 1},
    };
    for (const case_t& c : cases) {
        provider.can = c.can;
        provider.accepts = c.accepts;
        provider.reboots = 0;
        EXPECT_EQ(can_reboot(), c.can);
        EXPECT_EQ(reboot_if_possible(), c.expected);
        EXPECT_EQ(provider.reboots, c.reboots);
    }
    base::session_provider_set(nullptr);
}

TEST(platform, fixed_answers_of_this_platform) {
    EXPECT_FALSE(restart_option_supported("a", "b"));
    EXPECT_FALSE(restart_option("a", "b"));
    EXPECT_FALSE(optional_capability());
    EXPECT_EQ(thumbnail_size().cx, 210);
    EXPECT_EQ(thumbnail_size().cy, 150);
    base::shared_buffer_t out = base::shared_buffer_t::from_bytes("x", 1);
    EXPECT_EQ(read_executable_payload("/proc/self/exe", out), 7u);
    EXPECT_EQ(out.size(), 0u);
}

// --- Thumbnails.

std::string data_folder_text;
base::string_t data_folder_of_test() { return base::string_t(data_folder_text.c_str()); }

class thumbnail_test : public testing::Test {
protected:
    void SetUp() override {
        data_folder_text = dir_.path();
        set_data_folder_source(&data_folder_of_test);
        std::string folder = dir_.file("thumbnails");
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }
    void TearDown() override { set_data_folder_source(nullptr); }
    std::string thumb(const std::string& name) const { return dir_.file("thumbnails/" + name); }

    test::temp_dir_t dir_;
};

TEST_F(thumbnail_test, the_name_is_the_hashed_address_text) {
    const vexnet::address_t address = vexnet::address_t::from_text("12345");
    // The first 16 hex digits of SHA-256("12345").
    const std::string hashed = thumb("5994471abb01112a.png");
    EXPECT_EQ(std::string(thumbnail_path(true, address).c_str()), hashed);
    EXPECT_EQ(std::string(thumbnail_path(true, address).c_str()), hashed);
    EXPECT_EQ(std::string(thumbnail_path(false, address).c_str()), hashed + ".ico");

    // Paths not set up: empty.
    data_folder_text.clear();
    EXPECT_TRUE(thumbnail_path(true, address).empty());
    set_data_folder_source(nullptr);
    EXPECT_TRUE(thumbnail_path(true, address).empty());
    base::string_t out = "stale";
    EXPECT_FALSE(thumbnail_path_find(out, true, address, 42));
    EXPECT_TRUE(out.empty());
}

TEST_F(thumbnail_test, find_tries_the_hashed_name_then_the_client_id) {
    const vexnet::address_t address = vexnet::address_t::from_text("12345");
    const std::string hashed = thumb("5994471abb01112a.png");
    base::string_t out;
    EXPECT_FALSE(thumbnail_path_find(out, true, address, 42));
    EXPECT_TRUE(out.empty());

    test::write_file(thumb("42.png"), "x");
    EXPECT_FALSE(thumbnail_path_find(out, true, address, 0));  // only the hashed name
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE(thumbnail_path_find(out, true, address, 42));
    EXPECT_EQ(std::string(out.c_str()), thumb("42.png"));
    EXPECT_FALSE(thumbnail_path_find(out, false, address, 42));  // wants "42.png.ico"
    test::write_file(thumb("42.png.ico"), "x");
    ASSERT_TRUE(thumbnail_path_find(out, false, address, 42));
    EXPECT_EQ(std::string(out.c_str()), thumb("42.png.ico"));

    test::write_file(hashed, "x");
    ASSERT_TRUE(thumbnail_path_find(out, true, address, 42));
    EXPECT_EQ(std::string(out.c_str()), hashed);
}

// --- Wallpaper: the MATE and GNOME schemas compiled into a test folder
// (ahead of any installed copy) and the memory back-end; GIO reads them
// once per process, so the suite shares them. The Cinnamon schema is left
// out (its row is skipped where the system installs it).
constexpr const char* schemas_xml = R"(<schemalist>
  <schema id="org.mate.background" path="/org/mate/desktop/background/">
    <key name="picture-filename" type="s"><default>''</default></key>
  </schema>
  <schema id="org.gnome.desktop.background" path="/org/gnome/desktop/background/">
    <key name="picture-uri" type="s"><default>''</default></key>
  </schema>
</schemalist>
)";

class wallpaper_test : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::temp_dir_t();
        test::write_file(dir_->file("wallpaper.gschema.xml"), schemas_xml);
        const std::string command = "glib-compile-schemas " + dir_->path() + " 2>/dev/null";
        ready_ = std::system(command.c_str()) == 0;
        setenv("GSETTINGS_SCHEMA_DIR", dir_->path().c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!ready_)
            GTEST_SKIP() << "glib-compile-schemas is not available";
    }

    static void set(const char* schema, const char* key, const std::string& value) {
        GSettings* settings = nullptr;
        ASSERT_TRUE(base::gsettings_open(&settings, base::string_view_t::from_cstr(schema)));
        EXPECT_TRUE(base::gsettings_set_string(settings, base::string_view_t::from_cstr(key),
                                               base::string_view_t::from_cstr(value.c_str())));
        base::gsettings_sync();
        base::gsettings_close(settings);
    }

    static bool installed(const char* schema) {
        GSettings* settings = nullptr;
        if (!base::gsettings_open(&settings, base::string_view_t::from_cstr(schema)))
            return false;
        base::gsettings_close(settings);
        return true;
    }

    static test::temp_dir_t* dir_;
    static bool ready_;
};

test::temp_dir_t* wallpaper_test::dir_ = nullptr;
bool wallpaper_test::ready_ = false;

TEST_F(wallpaper_test, path_by_desktop_kind) {
    set("org.mate.background", "picture-filename", "file:///m/mate.png");
    struct case_t {
        const char* name;
        const char* desktop;
        const char* session_id;  // GNOME_DESKTOP_SESSION_ID
        std::string gnome_uri;
        std::string expected;
    };
    const case_t cases[] = {
        {"MATE keeps its value", "MATE", nullptr, "", "file:///m/mate.png"},
        {"GNOME loses file://", "GNOME", "this-is-deprecated", "file:///home/u/w.jpg",
         "/home/u/w.jpg"},
        {"GNOME without the session id", "ubuntu:GNOME", nullptr, "file:///w.jpg", "/w.jpg"},
        {"GNOME value without file:// unchanged", "GNOME", "this-is-deprecated", "/plain/w.jpg",
         "/plain/w.jpg"},
        {"other schemes are not decoded", "GNOME", nullptr, "http://x/a%20b.jpg",
         "http://x/a%20b.jpg"},
        {"Unity reads the GNOME key", "Unity", nullptr, "file:///u.png", "/u.png"},
        {"Cinnamon without its schema", "X-Cinnamon", nullptr, "file:///c.png", ""},
        {"KDE", "KDE", nullptr, "file:///k.png", ""},
        {"no desktop", nullptr, nullptr, "file:///k.png", ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::env_scope_t desktop("XDG_CURRENT_DESKTOP", c.desktop);
        test::env_scope_t session("GNOME_DESKTOP_SESSION_ID", c.session_id);
        set("org.gnome.desktop.background", "picture-uri", c.gnome_uri);
        if (std::string(c.name).find("Cinnamon") == 0 &&
            installed("org.cinnamon.desktop.background"))
            continue;
        EXPECT_EQ(std::string(desktop_wallpaper_path().c_str()), c.expected);
    }
}

TEST_F(wallpaper_test, image_loads_the_file_or_refuses_without_a_path) {
    test::env_scope_t desktop("XDG_CURRENT_DESKTOP", "GNOME");
    test::env_scope_t session("GNOME_DESKTOP_SESSION_ID", nullptr);
    set("org.gnome.desktop.background", "picture-uri", "");
    EXPECT_THROW(desktop_wallpaper_image(), base::not_implemented_exception_t);

    const std::string png = dir_->file("wall.png");
    base::ref_ptr_t<codec::image_t> picture(new codec::image_t(3, 2));
    picture->save_png(png.c_str());
    set("org.gnome.desktop.background", "picture-uri", "file://" + png);
    base::ref_ptr_t<codec::image_t> loaded = desktop_wallpaper_image();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width(), 3);
    EXPECT_EQ(loaded->height(), 2);

    test::env_scope_t other("XDG_CURRENT_DESKTOP", "KDE");
    EXPECT_THROW(desktop_wallpaper_image(), base::not_implemented_exception_t);
}

TEST(platform, print_line_writes_the_text_and_a_line_feed) {
    testing::internal::CaptureStdout();
    print_line("hello");
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\n");
}

}  // namespace
}  // namespace service
