// The updater on temporary copies of a program: a signed build is fetched,
// checked and swapped in with the old one kept; a bad, missing or foreign
// signature, a truncated file, a wrong digest and links where the files
// should be all leave the old program whole; installs interrupted at each
// step leave a whole program and finish on the next check; the choices of
// a check by mode, build, activity and settings.
#include "telemetry/update/updater.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "base/system/version.h"
#include "fiber/scheduler.h"
#include "telemetry/update/update_signature.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/manual_clock.h"
#include "tests/support/map_store.h"
#include "tests/support/temp_dir.h"
#include "tests/telemetry/fake_update_relay.h"
#include "tests/telemetry/update_keys.h"

namespace telemetry {
namespace {

using ::test::fake_relay_t;

const std::string old_program = "#!/bin/sh\necho old program\n";

std::string new_program() {
    std::string out = "#!/bin/sh\necho new program\n#";
    for (int i = 0; i < 3000; ++i)
        out += char('a' + (i * 7) % 26);
    return out + "\n";
}

constexpr const char* update_file = "quenlix-9.1.0";

std::string str(const base::shared_buffer_t& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

class host_t : public update_host_t {
public:
    uint32_t last_activity_ms() const override { return last_ms; }
    uint32_t session_count() const override { return sessions; }
    uint32_t last_ms = 0;
    uint32_t sessions = 0;
};

struct launch_t {
    std::string program;
    std::vector<std::string> arguments;
};

uint64_t own_build() { return base::program_version().build_stamp; }

mode_t mode_of(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

bool exists(const std::string& path) { return mode_of(path) != 0; }

// A folder with "quenlix" (the old program, 0755), a relay announcing a
// newer signed build, a store with the settings and a key made per run.
class updater_fixture_t : public ::testing::Test {
public:
    updater_fixture_t() {
        exe = dir.file("quenlix");
        ::test::write_file(exe, old_program);
        ::chmod(exe.c_str(), 0755);
        relay.version.major = 9;
        relay.version.minor = 1;
        relay.files[update_file] = {new_program(), "", 0};
        relay.files[std::string(update_file) + ".sig"] = {key.sign_file(new_program()), "", 0};
        store.values["qx.security.update_channel"] = "main";
        store.values["qx.security.update_type"] = "0";
        store.values["qx.security.update_key"] = key.public_text();
        clock.set_us(int64_t(100000) * 1000000);  // 100000 s of boot clock
        // A build stamp of its own, so older announced builds exist.
        saved_version = base::program_version();
        base::version_t own = saved_version;
        own.build_stamp = 20260101120000ull;
        base::program_version_set(own);
        relay.version.value = own_build() + 1000;
    }
    ~updater_fixture_t() override { base::program_version_set(saved_version); }

    std::unique_ptr<updater_t> make(std::function<bool(const char*)> interrupt = nullptr) {
        updater_seams_t seams;
        seams.executable = exe.c_str();
        seams.clock = &clock;
        seams.interrupt = std::move(interrupt);
        seams.launch = [this](const base::string_t& p, const std::vector<base::string_t>& a) {
            launch_t l{p.c_str(), {}};
            for (const auto& x : a)
                l.arguments.push_back(x.c_str());
            launches.push_back(l);
            return true;
        };
        return std::make_unique<updater_t>(&host, std::make_unique<fake_relay_t::source_t>(relay),
                                           &store, std::move(seams));
    }

    // One check on a fiber; its result in seconds.
    uint32_t check(updater_t& u, uint32_t mode, uint32_t session) {
        uint32_t seconds = 0;
        ::ipc::test::run_in_fiber([&](fiber::scheduler_t&) { seconds = u.check(mode, session); });
        return seconds;
    }

    void expect_old_program(const char* what) {
        EXPECT_EQ(::test::read_file(exe), old_program) << what;
        EXPECT_TRUE(S_ISREG(mode_of(exe))) << what;
        EXPECT_EQ(mode_of(exe) & 0777, 0755u) << what;
        EXPECT_TRUE(launches.empty()) << what;
    }
    void expect_new_program(const char* what) {
        EXPECT_EQ(::test::read_file(exe), new_program()) << what;
        EXPECT_EQ(mode_of(exe) & 0777, 0755u) << what;
        EXPECT_EQ(::test::read_file(dir.file("previous-version")), old_program) << what;
        EXPECT_FALSE(exists(dir.file("next-version"))) << what;
    }

    ::test::temp_dir_t dir;
    std::string exe;
    ::test::update_key_t key;
    fake_relay_t relay;
    host_t host;
    ::test::map_store_t store;
    ::test::manual_clock_t clock;
    std::vector<launch_t> launches;
    base::version_t saved_version;
};

TEST_F(updater_fixture_t, a_signed_newer_build_replaces_the_program_and_keeps_the_old_one) {
    auto u = make();
    EXPECT_EQ(check(*u, 1, 7), updater_t::min_check_s * 9);  // the default 32400 s
    expect_new_program("requested install");
    EXPECT_EQ(u->state(), updater_t::state_downloading);
    EXPECT_EQ(store.value("qx.vexnet.update_state"), "2");
    EXPECT_EQ(store.value("qx.vexnet.last_auto_update"), std::to_string(relay.version.value));
    EXPECT_EQ(store.value("qx.vexnet.cur_version"), std::to_string((9ull << 32) | (1ull << 16)));
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, exe);
    EXPECT_EQ(launches[0].arguments,
              (std::vector<std::string>{"--finish-update", "--silent", "--welcome-session", "7"}));
    for (int32_t layer : store.layers)
        EXPECT_EQ(layer, updater_t::state_layer);
    // Nothing of the transfer stays beside the program.
    EXPECT_EQ(::test::tree_of(dir.path()), (std::set<std::string>{"quenlix", "previous-version"}));
}

TEST_F(updater_fixture_t, every_untrusted_or_broken_update_leaves_the_old_program) {
    const std::string good = new_program();
    const std::string sig_name = std::string(update_file) + ".sig";
    struct case_t {
        const char* what;
        std::function<void(updater_fixture_t&)> arrange;
        bool fetches_file;  // the update file itself was transferred
    };
    const std::vector<case_t> cases = {
        {"a signature of other bytes",
         [&](updater_fixture_t& f) { f.relay.files[sig_name].bytes = f.key.sign_file("other"); },
         false},
        {"no signature file", [&](updater_fixture_t& f) { f.relay.files.erase(sig_name); }, false},
        {"a signature cut short",
         [&](updater_fixture_t& f) { f.relay.files[sig_name].bytes.resize(63); }, false},
        {"a signature by another key",
         [&](updater_fixture_t& f) {
             ::test::update_key_t other;
             f.relay.files[sig_name].bytes = other.sign_file(good);
         },
         false},
        {"no trusted key",
         [](updater_fixture_t& f) { f.store.values.erase("qx.security.update_key"); }, false},
        {"a trusted key that is no key",
         [](updater_fixture_t& f) { f.store.values["qx.security.update_key"] = "not base64!"; },
         false},
        {"a truncated file under the signed digest",
         [&](updater_fixture_t& f) {
             f.relay.files[update_file].bytes.resize(good.size() / 2);
             f.relay.files[update_file].announced_digest =
                 str(base::sha256(good.data(), uint32_t(good.size())));
             f.relay.files[update_file].announced_size = uint32_t(good.size());
         },
         true},
        {"other bytes under the signed digest",
         [&](updater_fixture_t& f) {
             f.relay.files[update_file].bytes[100] ^= 0x20;
             f.relay.files[update_file].announced_digest =
                 str(base::sha256(good.data(), uint32_t(good.size())));
         },
         true},
        {"a digest announced for other bytes, signed by nobody",
         [&](updater_fixture_t& f) {
             f.relay.files[update_file].announced_digest = std::string(32, 'x');
         },
         false},
        {"a file larger than any update",
         [&](updater_fixture_t& f) {
             f.relay.files[update_file].announced_size = updater_t::max_update_bytes + 1;
         },
         false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        updater_fixture_t& f = *this;
        f.relay.files[update_file] = {good, "", 0};
        f.relay.files[sig_name] = {key.sign_file(good), "", 0};
        f.store.values["qx.security.update_key"] = key.public_text();
        f.relay.opens.clear();
        c.arrange(f);
        auto u = make();
        check(*u, 1, 7);
        EXPECT_EQ(u->state(), updater_t::state_failed);
        expect_old_program(c.what);
        EXPECT_EQ(relay.opens[update_file] > 0, c.fetches_file);
        EXPECT_EQ(::test::tree_of(dir.path()), (std::set<std::string>{"quenlix"}));
    }
}

TEST_F(updater_fixture_t, links_in_place_of_the_files_move_nothing_they_point_at) {
    // The program's path is a link: replacing it would swap the link, not
    // the program it names.
    const std::string real = dir.file("real-quenlix");
    ASSERT_EQ(::rename(exe.c_str(), real.c_str()), 0);
    ASSERT_EQ(::symlink("real-quenlix", exe.c_str()), 0);
    auto u = make();
    check(*u, 1, 7);
    EXPECT_EQ(u->state(), updater_t::state_failed);
    EXPECT_TRUE(S_ISLNK(mode_of(exe)));
    EXPECT_EQ(::test::read_file(real), old_program);
    EXPECT_FALSE(exists(dir.file("previous-version")));
    EXPECT_TRUE(launches.empty());
}

TEST_F(updater_fixture_t, a_planted_link_as_the_update_file_is_replaced_never_followed) {
    ::test::temp_dir_t elsewhere;
    const std::string victim = elsewhere.file("victim");
    ::test::write_file(victim, "keep me");
    ASSERT_EQ(::symlink(victim.c_str(), dir.file("next-version").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), dir.file(".next-version.part").c_str()), 0);
    auto u = make();
    check(*u, 1, 7);
    EXPECT_EQ(::test::read_file(victim), "keep me");
    expect_new_program("after a planted link");
}

TEST_F(updater_fixture_t, an_old_copy_that_cannot_be_removed_stops_the_install) {
    ASSERT_EQ(::mkdir(dir.file("previous-version").c_str(), 0755), 0);
    ::test::write_file(dir.file("previous-version/x"), "x");
    auto u = make();
    check(*u, 1, 7);
    EXPECT_EQ(u->state(), updater_t::state_failed);
    expect_old_program("previous-version is a folder");
}

TEST_F(updater_fixture_t, an_install_stopped_at_any_step_leaves_a_whole_program) {
    for (const char* step : {"link", "chmod", "rename"}) {
        SCOPED_TRACE(step);
        ::test::write_file(exe, old_program);
        ::chmod(exe.c_str(), 0755);
        ::unlink(dir.file("previous-version").c_str());
        launches.clear();
        auto u = make([step](const char* at) { return std::string(at) == step; });
        check(*u, 1, 0);
        // Killed there: the path holds one whole program, runnable.
        const std::string now = ::test::read_file(exe);
        EXPECT_TRUE(now == old_program || now == new_program());
        EXPECT_EQ(mode_of(exe) & 0777, 0755u);
        EXPECT_TRUE(launches.empty());
        if (std::string(step) == "rename") {
            EXPECT_EQ(now, new_program());
            EXPECT_EQ(::test::read_file(dir.file("previous-version")), old_program);
            continue;
        }
        EXPECT_EQ(now, old_program);
        // The next start of the updater finishes the job, with the file
        // already there and nothing fetched again.
        relay.opens.clear();
        auto again = make();
        check(*again, 1, 0);
        expect_new_program(step);
        EXPECT_EQ(relay.opens[update_file], 0);
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].arguments, (std::vector<std::string>{"--finish-update", "--silent"}));
    }
}

TEST_F(updater_fixture_t, a_present_update_file_is_reused_or_fetched_again_by_its_digest) {
    struct case_t {
        const char* what;
        std::string present;
        int opens;
    };
    const std::vector<case_t> cases = {
        {"the right bytes", new_program(), 0},
        {"stale bytes", "stale", 1},
        {"an empty file", "", 1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        ::test::write_file(exe, old_program);
        ::test::write_file(dir.file("next-version"), c.present);
        relay.opens.clear();
        auto u = make();
        check(*u, 1, 3);
        expect_new_program(c.what);
        EXPECT_EQ(relay.opens[update_file], c.opens);
        EXPECT_EQ(u->state(), c.opens ? updater_t::state_downloading : updater_t::state_checking);
    }
}

TEST_F(updater_fixture_t, a_check_decides_by_mode_build_and_settings) {
    struct case_t {
        const char* what;
        uint32_t mode;
        int64_t build_offset;  // announced build minus own
        std::map<std::string, std::string> settings;
        uint32_t sessions;
        uint32_t state;  // written last; 99: nothing written
        bool installed;
        uint32_t seconds;
    };
    const std::vector<case_t> cases = {
        {"automatic, newer, idle", 0, 1000, {}, 0, 2, true, 32400},
        {"automatic, equal build", 0, 0, {}, 0, 3, false, 32400},
        {"requested, equal build", 1, 0, {}, 0, 3, false, 32400},
        {"reinstall, equal build", 2, 0, {}, 0, 2, true, 32400},
        {"reinstall, older build", 2, -5, {}, 0, 2, true, 32400},
        {"automatic, build tried before",
         0,
         1000,
         {{"qx.vexnet.last_auto_update", "LAST"}},
         0,
         4,
         false,
         32400},
        {"requested, build tried before",
         1,
         1000,
         {{"qx.vexnet.last_auto_update", "LAST"}},
         0,
         2,
         true,
         32400},
        {"automatic, download only",
         0,
         1000,
         {{"qx.security.update_type", "2"}},
         0,
         4,
         false,
         32400},
        {"requested, download only",
         1,
         1000,
         {{"qx.security.update_type", "2"}},
         0,
         2,
         true,
         32400},
        {"automatic, a session runs", 0, 1000, {}, 1, 99, false, 1200},
        {"requested, a session runs", 1, 1000, {}, 1, 2, true, 32400},
        {"check interval below its floor",
         1,
         0,
         {{"qx.security.update_check_interval", "10"}},
         0,
         3,
         false,
         3600},
        {"check interval above it",
         1,
         0,
         {{"qx.security.update_check_interval", "7200"}},
         0,
         3,
         false,
         7200},
        {"recheck interval below its floor",
         0,
         1000,
         {{"qx.security.update_activity_recheck_interval", "5"}},
         2,
         99,
         false,
         1200},
        {"recheck interval above it",
         0,
         1000,
         {{"qx.security.update_activity_recheck_interval", "5000"}},
         2,
         99,
         false,
         5000},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        ::test::write_file(exe, old_program);
        ::unlink(dir.file("previous-version").c_str());
        ::unlink(dir.file("next-version").c_str());
        store.values.clear();
        store.values["qx.security.update_channel"] = "main";
        store.values["qx.security.update_key"] = key.public_text();
        store.writes.clear();
        relay.version.value = uint64_t(int64_t(own_build()) + c.build_offset);
        for (const auto& [k, v] : c.settings)
            store.values[k] = v == "LAST" ? std::to_string(relay.version.value) : v;
        host.sessions = c.sessions;
        launches.clear();
        auto u = make();
        EXPECT_EQ(check(*u, c.mode, 4), c.seconds);
        if (c.state == 99)
            EXPECT_TRUE(store.writes.empty());
        else
            EXPECT_EQ(store.value("qx.vexnet.update_state"), std::to_string(c.state));
        EXPECT_EQ(::test::read_file(exe) == new_program(), c.installed);
        EXPECT_EQ(launches.size(), c.installed ? 1u : 0u);
    }
}

TEST_F(updater_fixture_t,
       a_file_ready_while_the_service_is_active_waits_for_the_activity_interval) {
    struct case_t {
        const char* what;
        const char* interval;
        uint32_t seconds_ago;  // of the last activity at the second look
        uint32_t seconds;
    };
    const std::vector<case_t> cases = {
        {"default interval", nullptr, 10, 600},
        {"interval below its floor", "60", 10, 600},
        {"longer interval", "900", 700, 900},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        store.values.erase("qx.security.update_activity_interval");
        if (c.interval)
            store.values["qx.security.update_activity_interval"] = c.interval;
        ::unlink(dir.file("next-version").c_str());
        ::ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
            // Idle at the check's first look, active again by the time the
            // file is ready.
            struct busy_host_t : update_host_t {
                ::test::manual_clock_t& clock;
                uint32_t ago;
                mutable int calls = 0;
                busy_host_t(::test::manual_clock_t& c, uint32_t a) : clock(c), ago(a) {}
                uint32_t last_activity_ms() const override {
                    return ++calls == 1 ? 0 : uint32_t(clock.now_us() / 1000) - ago * 1000;
                }
                uint32_t session_count() const override { return 0; }
            } busy(clock, c.seconds_ago);
            updater_seams_t seams;
            seams.executable = exe.c_str();
            seams.clock = &clock;
            seams.launch = [](const base::string_t&, const std::vector<base::string_t>&) {
                return true;
            };
            updater_t waiting(&busy, std::make_unique<fake_relay_t::source_t>(relay), &store,
                              seams);
            EXPECT_EQ(waiting.check(0, 0), c.seconds);
            EXPECT_EQ(waiting.state(), updater_t::state_ready_busy);
        });
        expect_old_program(c.what);
        EXPECT_TRUE(exists(dir.file("next-version")));
    }
}

TEST_F(updater_fixture_t, a_failed_information_request_is_state_5) {
    relay.info_result = result_timeout;
    auto u = make();
    EXPECT_EQ(check(*u, 1, 1), 32400u);
    EXPECT_EQ(u->state(), updater_t::state_no_info);
    relay.info_result = result_success;
    relay.files.erase(update_file);
    EXPECT_EQ(check(*u, 1, 1), 32400u);
    EXPECT_EQ(u->state(), updater_t::state_no_info);
    relay.file = "";
    check(*u, 1, 1);
    EXPECT_EQ(u->state(), updater_t::state_not_newer);
    expect_old_program("no information");
}

TEST_F(updater_fixture_t, the_fiber_checks_at_start_and_on_requests_only_while_enabled) {
    relay.version.value = own_build();  // nothing newer at first
    auto u = make();
    ::ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        u->force_update(1, 5);
        EXPECT_FALSE(u->running());
        EXPECT_EQ(relay.checks, 0);
        u->enable();
        EXPECT_TRUE(::test::fiber_wait_until([&] { return u->checks() == 1; }));
        EXPECT_EQ(u->state(), updater_t::state_not_newer);
        relay.version.value = own_build() + 1;
        u->force_update(1, 5);
        EXPECT_TRUE(::test::fiber_wait_until([&] { return u->checks() == 2; }));
        EXPECT_EQ(::test::read_file(exe), new_program());
        // Off: the fiber ends; a request starts it again.
        store.values["qx.security.update_type"] = "1";
        u->on_key_changed("qx.security.update_type", 7);
        EXPECT_FALSE(u->running());
        u->force_update(2, 5);
        EXPECT_TRUE(u->running());
        EXPECT_TRUE(::test::fiber_wait_until([&] { return u->checks() >= 4; }));
        u->disable();
        EXPECT_FALSE(u->running());
        const int checks = relay.checks;
        u->force_update(1, 5);
        store.values["qx.security.update_type"] = "0";
        u->on_key_changed("qx.security.update_type", 7);
        EXPECT_FALSE(u->running());
        EXPECT_EQ(relay.checks, checks);
    });
    ASSERT_FALSE(launches.empty());
    EXPECT_EQ(launches[0].arguments,
              (std::vector<std::string>{"--finish-update", "--silent", "--welcome-session", "5"}));
}

TEST_F(updater_fixture_t, a_disabled_updater_never_starts_a_fiber) {
    auto u = make();
    ::ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        u->force_update(1, 1);
        u->on_key_changed("qx.security.update_type", 7);
        EXPECT_FALSE(u->running());
    });
    EXPECT_EQ(relay.checks, 0);
    EXPECT_TRUE(store.writes.empty());
    expect_old_program("disabled");
}

TEST_F(updater_fixture_t, a_store_without_the_update_channel_is_fatal) {
    store.values.erase("qx.security.update_channel");
    auto u = make();
    EXPECT_DEATH(check(*u, 1, 1), "update_channel");
}

TEST(update_signature, keys_and_signatures_of_any_other_size_or_text_fail) {
    ::test::update_key_t key;
    const base::shared_buffer_t digest = base::sha256("abc", 3);
    const std::string sig = key.sign(digest);
    const base::shared_buffer_t raw = parse_update_key(key.public_text().c_str());
    ASSERT_EQ(raw.size(), update_key_bytes);
    const auto buf = [](const std::string& s) {
        return base::shared_buffer_t::from_bytes(s.data(), uint32_t(s.size()));
    };
    EXPECT_TRUE(verify_update_signature(raw, digest, buf(sig)));
    EXPECT_TRUE(parse_update_key((" " + key.public_text() + "\n").c_str()).size() == 32);
    struct case_t {
        const char* what;
        base::shared_buffer_t key, digest, signature;
    };
    std::string flipped = sig;
    flipped[10] ^= 1;
    const std::vector<case_t> cases = {
        {"one bit of the signature", raw, digest, buf(flipped)},
        {"a signature one byte short", raw, digest, buf(sig.substr(0, 63))},
        {"a signature one byte long", raw, digest, buf(sig + "x")},
        {"no signature", raw, digest, {}},
        {"another digest", raw, base::sha256("abd", 3), buf(sig)},
        {"a short digest", raw, buf(str(digest).substr(0, 31)), buf(sig)},
        {"no key", {}, digest, buf(sig)},
        {"a short key", buf(str(raw).substr(0, 31)), digest, buf(sig)},
    };
    for (const case_t& c : cases)
        EXPECT_FALSE(verify_update_signature(c.key, c.digest, c.signature)) << c.what;
    for (const char* text : {"", "   ", "AAAA", "not a key at all, not a key at all, not a key",
                             "QUJD====================================AAA="})
        EXPECT_EQ(parse_update_key(text).size(), 0u) << text;
}

}  // namespace
}  // namespace telemetry
