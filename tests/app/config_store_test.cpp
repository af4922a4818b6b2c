#include "app/config/config_store.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "tests/support/temp_dir.h"

namespace app {
namespace {

// Records every notification; an optional action runs inside it.
class recorder_t : public config_observer_t {
public:
    void on_config_changed(config_store_t& store, const base::string_t& key,
                           int32_t layer) override {
        calls.push_back({key.c_str(), layer});
        if (action)
            action(store);
    }
    struct call_t {
        std::string key;
        int32_t layer;
    };
    std::vector<call_t> calls;
    std::function<void(config_store_t&)> action;
};

void add_table(config_store_t& store, int32_t id, const std::string& text) {
    store.add_table_layer(id, text.data(), text.size());
}

std::string value_of(const config_store_t& store, const char* key) {
    base::string_t value = "<none>";
    (void)store.get(key, value);  // "<none>" stays when the key is missing
    return value.c_str();
}

// Tables in layers 1, 11 and 12 and files in 6 and 7.
struct layered_store_t {
    layered_store_t() {
        test::write_file(dir.file("system.conf"), "both.1.6=six\nboth.6.7=six\nonly.6=six\n");
        test::write_file(dir.file("user.conf"), "both.6.7=seven\nboth.7.11=seven\n");
        add_table(store, 1, "both.1.6=one\nonly.1=one\n");
        store.add_file_layer(6, dir.file("system.conf").c_str());
        store.add_file_layer(7, dir.file("user.conf").c_str());
        add_table(store, 11, "both.7.11=eleven\n");
        add_table(store, 12, "only.12=twelve\n");
    }
    test::temp_dir_t dir;
    config_store_t store;
};

TEST(config_store_t, the_highest_layer_wins_and_locked_layers_say_so) {
    layered_store_t f;
    const struct {
        const char* key;
        uint32_t selector;
        bool found;
        const char* value;
        int32_t layer;
        uint8_t locked;
    } cases[] = {
        {"both.1.6", 13, true, "six", 6, 0},
        {"both.6.7", 13, true, "seven", 7, 0},
        {"both.7.11", 13, true, "eleven", 11, 1},
        {"only.12", 13, true, "twelve", 12, 1},
        {"only.1", 13, true, "one", 1, 0},
        {"both.6.7", 6, true, "six", 6, 0},  // one layer alone
        {"only.1", 6, false, "", 0, 0},
        {"both.1.6", 1, true, "one", 1, 0},
        {"only.6", 10, false, "", 0, 0},  // no layer 10 loaded
        {"absent", 13, false, "", 0, 0},
        {"only.1", 0, false, "", 0, 0},  // no layer 0
        {"only.1", 14, false, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " selector " + std::to_string(c.selector));
        base::string_t value = "untouched";
        uint8_t locked = 7;
        int32_t layer = -1;
        EXPECT_EQ(f.store.get_from(c.selector, c.key, value, &locked, &layer), c.found);
        if (c.found) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(layer, c.layer);
            EXPECT_EQ(locked, c.locked);
        } else {
            // A miss leaves every output as it was.
            EXPECT_EQ(value, "untouched");
            EXPECT_EQ(locked, 7);
            EXPECT_EQ(layer, -1);
        }
    }
    // The base interface's read: the further output is the layer.
    const base::config_store_t& narrow = f.store;
    base::string_t value;
    int32_t layer = 0;
    EXPECT_TRUE(narrow.get_from(13, "both.6.7", value, nullptr, &layer));
    EXPECT_EQ(layer, 7);
}

TEST(config_store_t, selector_ten_reads_as_locked) {
    config_store_t store;
    add_table(store, 10, "k=v\n");
    add_table(store, 9, "nine=v\n");
    uint8_t locked = 0;
    base::string_t value;
    EXPECT_TRUE(store.get_from(10, "k", value, &locked));
    EXPECT_EQ(locked, 1);
    locked = 0;
    EXPECT_TRUE(store.get_from(13, "k", value, &locked));
    EXPECT_EQ(locked, 0);  // the same layer read with the every-layer selector
    EXPECT_TRUE(store.get_from(13, "nine", value, &locked));
    EXPECT_EQ(locked, 1);
}

TEST(config_store_t, get_raw_starts_below_a_layer_and_tries_a_fallback_per_layer) {
    layered_store_t f;
    base::string_t value;
    int32_t layer = 0;
    EXPECT_TRUE(f.store.get_raw("both.6.7", nullptr, value, 7, 13, nullptr, &layer));
    EXPECT_EQ(value, "six");
    EXPECT_FALSE(f.store.get_raw("both.6.7", nullptr, value, 6, 6, nullptr, nullptr));
    const base::string_t fallback = "only.6";
    EXPECT_TRUE(f.store.get_raw("only.1", &fallback, value, 0, 13, nullptr, &layer));
    EXPECT_EQ(value, "six");  // layer 6's fallback before layer 1's key
    EXPECT_EQ(layer, 6);
}

TEST(config_store_t, scoped_reads_prefer_the_higher_layer_over_the_specific_key) {
    test::temp_dir_t dir;
    test::write_file(dir.file("user.conf"), "P.permissions.audio=shared7\n");
    test::write_file(dir.file("system.conf"),
                     "P.X.permissions.audio=specific6\nP.permissions.input=shared6\n"
                     "P.X.permissions.input=specific6\n");
    config_store_t store;
    store.add_file_layer(6, dir.file("system.conf").c_str());
    store.add_file_layer(7, dir.file("user.conf").c_str());
    base::string_t value;
    int32_t layer = 0;
    EXPECT_TRUE(store.get_scoped("P", "X", "permissions.audio", value, nullptr, &layer));
    EXPECT_EQ(value, "shared7");
    EXPECT_EQ(layer, 7);
    EXPECT_TRUE(store.get_scoped("P", "X", "permissions.input", value, nullptr, &layer));
    EXPECT_EQ(value, "specific6");  // both in one layer: the specific key
    EXPECT_TRUE(store.get_scoped("P", "Y", "permissions.input", value));
    EXPECT_EQ(value, "shared6");
    EXPECT_FALSE(store.get_scoped("P", "X", "permissions.vpn", value));
}

TEST(config_store_t, list_keys_gives_each_suffix_once_from_the_highest_layer) {
    config_store_t store;
    add_table(store, 1, "p.a=1\np.b=1\nq.a=1\np.c=1\n");
    add_table(store, 7, "p.b=7\np.d=7\n");
    add_table(store, 12, "p.c=12\n");
    config_pairs_t pairs;
    pairs.push_back({"stale", "x"});
    store.list_keys(pairs, "p.");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"c", "12"}, {"b", "7"}, {"d", "7"}, {"a", "1"}};
    ASSERT_EQ(pairs.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(pairs[i].name, expected[i].first.c_str());
        EXPECT_EQ(pairs[i].value, expected[i].second.c_str());
    }
}

TEST(config_store_t, flags_read_leniently) {
    config_store_t store;
    add_table(store, 1, "yes=true\nnum=#1\nbad=yes\nempty=\n");
    bool flag = false;
    EXPECT_TRUE(store.get_flag("yes", flag));
    EXPECT_TRUE(flag);
    flag = false;
    EXPECT_TRUE(store.get_flag("num", flag));
    EXPECT_TRUE(flag);
    for (const char* key : {"bad", "empty", "absent"}) {
        SCOPED_TRACE(key);
        flag = true;
        EXPECT_FALSE(store.get_flag(key, flag));
        EXPECT_TRUE(flag);
    }
}

TEST(config_store_t, refused_writes_change_nothing_and_notify_nobody) {
    test::temp_dir_t dir;
    int owner_calls = 0;
    config_store_t store([&](int32_t) { ++owner_calls; });
    add_table(store, 1, "k=v\n");
    store.add_file_layer(7, dir.file("user.conf").c_str());
    // A file in a folder that does not exist cannot be written.
    store.add_file_layer(6, dir.file("missing/system.conf").c_str());
    recorder_t watcher;
    store.watch("*", &watcher);
    const struct {
        const char* name;
        int32_t layer;
        std::string key;
    } cases[] = {
        {"layer 0", 0, "k"},        {"layer not loaded", 8, "k"},        {"no layer 13", 13, "k"},
        {"key with '='", 7, "a=b"}, {"key with a line feed", 7, "a\nb"}, {"comment key", 7, "#a"},
        {"empty key", 7, ""},       {"unwritable file", 6, "k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(store.set(
            c.layer, base::string_t::from_bytes(c.key.data(), uint32_t(c.key.size())), "new"));
    }
    EXPECT_EQ(value_of(store, "k"), "v");
    EXPECT_TRUE(watcher.calls.empty());
    EXPECT_EQ(owner_calls, 0);
    EXPECT_FALSE(test::read_file(dir.file("user.conf")).size() > 0);
    EXPECT_NE(access(dir.file("missing").c_str(), F_OK), 0);
    store.unwatch(&watcher);
}

TEST(config_store_t, a_file_layer_write_replaces_the_file_and_reads_back) {
    test::temp_dir_t dir;
    const std::string path = dir.file("user.conf");
    test::write_file(path, "# kept keys\nqx.old=1\n");
    {
        config_store_t store;
        store.add_file_layer(7, path.c_str());
        const std::string pem = "-----BEGIN X-----\nAB==\n-----END X-----\n";
        EXPECT_TRUE(store.set(7, "qx.vexnet.cert", pem.c_str()));
        EXPECT_TRUE(store.set(7, "qx.old", "2"));
        EXPECT_EQ(access((path + ".new").c_str(), F_OK), -1);  // nothing left behind
    }
    config_store_t again;
    again.add_file_layer(7, path.c_str());
    EXPECT_EQ(value_of(again, "qx.old"), "2");
    EXPECT_EQ(value_of(again, "qx.vexnet.cert"), "-----BEGIN X-----\nAB==\n-----END X-----\n");
    EXPECT_EQ(test::read_file(path),
              "qx.old=2\nqx.vexnet.cert=-----BEGIN X-----\\nAB==\\n-----END X-----\\n\n");
}

TEST(config_store_t, a_private_layer_file_is_never_readable_by_others) {
    test::temp_dir_t dir;
    const std::string fresh = dir.file("service.conf");
    const std::string widened = dir.file("old-service.conf");
    test::write_file(widened, "qx.vexnet.pkey=old\n");
    chmod(widened.c_str(), 0644);
    config_store_t store;
    store.add_file_layer(8, fresh.c_str(), true);
    store.add_file_layer(6, widened.c_str(), true);
    EXPECT_TRUE(store.set(8, "qx.vexnet.pkey", "secret"));
    EXPECT_TRUE(store.set(6, "qx.vexnet.pkey", "secret"));
    for (const std::string& path : {fresh, widened, fresh + ".lock"}) {
        SCOPED_TRACE(path);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(config_store_t, two_stores_on_one_file_keep_each_others_keys) {
    test::temp_dir_t dir;
    const std::string path = dir.file("user.conf");
    int owner_b = 0;
    config_store_t a, b([&](int32_t) { ++owner_b; });
    a.add_file_layer(7, path.c_str());
    b.add_file_layer(7, path.c_str());
    recorder_t watcher_b;
    b.watch("k1", &watcher_b);
    EXPECT_TRUE(a.set(7, "k1", "from a"));
    EXPECT_TRUE(b.set(7, "k2", "from b"));  // b's copy predates k1
    const std::string file = test::read_file(path);
    EXPECT_NE(file.find("k1=from a\n"), std::string::npos);
    EXPECT_NE(file.find("k2=from b\n"), std::string::npos);
    // b took k1 over while writing, and told its watcher.
    ASSERT_EQ(watcher_b.calls.size(), 1u);
    EXPECT_EQ(watcher_b.calls[0].key, "k1");
    EXPECT_EQ(value_of(b, "k1"), "from a");
    owner_b = 0;
    watcher_b.calls.clear();

    EXPECT_TRUE(a.set(7, "k1", "again"));
    EXPECT_TRUE(b.reload_layer(7));
    ASSERT_EQ(watcher_b.calls.size(), 1u);
    EXPECT_EQ(watcher_b.calls[0].layer, 7);
    EXPECT_EQ(owner_b, 0);  // a reload announces others' changes only
    EXPECT_TRUE(b.reload_layer(13));
    EXPECT_EQ(watcher_b.calls.size(), 1u);  // nothing new

    // A key another store removed is gone after the reload, in every read.
    EXPECT_TRUE(a.unset("k1"));
    EXPECT_TRUE(b.reload_layer(7));
    EXPECT_EQ(watcher_b.calls.size(), 2u);
    EXPECT_EQ(value_of(b, "k1"), "<none>");
    config_pairs_t pairs;
    b.list_keys(pairs, "k");
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].name, "2");
    b.unwatch(&watcher_b);
}

// A write of what the layer holds leaves the file alone while no other
// writer replaced it; once another did, the same write goes through and
// is not lost to the other's value.
TEST(config_store_t, an_unchanged_write_leaves_the_file_alone_until_another_writer_came) {
    test::temp_dir_t dir;
    const std::string path = dir.file("system.conf");
    config_store_t a, b;
    a.add_file_layer(6, path.c_str());
    b.add_file_layer(6, path.c_str());
    const auto inode = [&path] {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0u;
    };
    EXPECT_TRUE(a.set(6, "k", "1"));
    const uint64_t written = inode();
    ASSERT_NE(written, 0u);
    EXPECT_TRUE(a.set(6, "k", "1"));
    EXPECT_EQ(inode(), written) << "the same value again is not rewritten";
    // Another process writes 2; a has not read the file again.
    EXPECT_TRUE(b.set(6, "k", "2"));
    EXPECT_TRUE(a.set(6, "k", "1"));
    EXPECT_NE(test::read_file(path).find("k=1\n"), std::string::npos) << test::read_file(path);
    EXPECT_TRUE(b.reload_layer(6));
    EXPECT_EQ(value_of(b, "k"), "1");
}

TEST(config_store_t, writers_in_several_processes_lose_no_key) {
    test::temp_dir_t dir;
    const std::string path = dir.file("user.conf");
    const int writers = 4, keys_each = 25;
    const std::string helper = test::helper_path("config_writer");
    const std::string count = std::to_string(keys_each);
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        // Built before the fork: the child only execs.
        const std::string prefix = "w" + std::to_string(w);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(helper.c_str(), helper.c_str(), path.c_str(), prefix.c_str(), count.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    config_store_t store;
    store.add_file_layer(7, path.c_str());
    for (int w = 0; w < writers; ++w) {
        for (int k = 0; k < keys_each; ++k) {
            const std::string key = "w" + std::to_string(w) + ".k" + std::to_string(k);
            EXPECT_EQ(value_of(store, key.c_str()), std::to_string(k)) << key;
        }
    }
}

TEST(config_store_t, unset_removes_file_values_and_keeps_tables) {
    test::temp_dir_t dir;
    test::write_file(dir.file("system.conf"), "k=six\nother=1\n");
    test::write_file(dir.file("user.conf"), "k=seven\n");
    int owner_calls = 0, owner_layer = 0;
    config_store_t store([&](int32_t layer) {
        ++owner_calls;
        owner_layer = layer;
    });
    add_table(store, 1, "k=default\n");
    store.add_file_layer(6, dir.file("system.conf").c_str());
    store.add_file_layer(7, dir.file("user.conf").c_str());
    recorder_t watcher;
    store.watch("k", &watcher);
    EXPECT_TRUE(store.unset("k"));
    EXPECT_EQ(value_of(store, "k"), "default");
    EXPECT_EQ(watcher.calls.size(), 1u);
    EXPECT_EQ(owner_calls, 1);
    EXPECT_EQ(owner_layer, 13);  // two layers changed
    EXPECT_EQ(test::read_file(dir.file("system.conf")), "other=1\n");
    EXPECT_EQ(test::read_file(dir.file("user.conf")), "");

    // A table layer keeps its key; nothing changed, nobody told.
    EXPECT_TRUE(store.unset("k"));
    EXPECT_EQ(value_of(store, "k"), "default");
    EXPECT_EQ(watcher.calls.size(), 1u);
    base::string_t value;
    EXPECT_TRUE(store.find_layer(1)->get("k", value));
    store.unwatch(&watcher);
}

TEST(config_store_t, batches_notify_each_watcher_once_at_the_outer_end) {
    test::temp_dir_t dir;
    std::vector<std::string> order;
    config_store_t store([&](int32_t layer) { order.push_back("owner " + std::to_string(layer)); });
    store.add_file_layer(7, dir.file("user.conf").c_str());
    recorder_t both, second;
    both.action = [&](config_store_t&) { order.push_back("both"); };
    second.action = [&](config_store_t&) { order.push_back("second"); };
    store.watch("k?", &both);
    store.watch("k2", &second);
    store.begin_batch();
    store.begin_batch();
    EXPECT_TRUE(store.set(7, "k1", "a"));
    EXPECT_TRUE(store.set(7, "k2", "b"));
    EXPECT_TRUE(store.set(7, "k1", "c"));
    // Written at once, announced later.
    EXPECT_NE(test::read_file(dir.file("user.conf")).find("k1=c"), std::string::npos);
    store.end_batch();
    EXPECT_TRUE(order.empty());
    store.end_batch();
    EXPECT_EQ(order, (std::vector<std::string>{"both", "second", "owner 7"}));
    ASSERT_EQ(both.calls.size(), 1u);
    EXPECT_EQ(both.calls[0].key, "k1");
    store.unwatch(&both);
    store.unwatch(&second);
}

TEST(config_store_t, end_batch_without_begin_ends_the_process) {
    EXPECT_EXIT(
        {
            config_store_t store;
            store.end_batch();
        },
        testing::KilledBySignal(SIGABRT), "end_batch without an open batch");
}

TEST(config_store_t, patterns_match_whole_keys) {
    const struct {
        const char* pattern;
        const char* key;
        bool fires;
    } cases[] = {
        {"qx.security.permission_profiles.*", "qx.security.permission_profiles.define.X", true},
        {"qx.security.permission_profiles.*", "qx.security.permission_profilesX", false},
        {"qx.a.?", "qx.a.b", true},
        {"qx.a.?", "qx.a.bc", false},
        {"qx.a", "qx.a", true},
        {"qx.a", "qx.ab", false},
        {"qx.a", "qx", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.key);
        config_store_t store;
        add_table(store, 1, "");
        recorder_t watcher;
        store.watch(c.pattern, &watcher);
        EXPECT_TRUE(store.set(1, c.key, "v"));
        EXPECT_EQ(watcher.calls.size(), c.fires ? 1u : 0u);
        store.unwatch(&watcher);
    }
}

TEST(config_store_t, watchers_follow_registration_changes) {
    config_store_t store;
    add_table(store, 1, "k=0\n");
    recorder_t twice, inactive;
    store.watch("k", &twice);
    store.watch("*", &twice);  // still one call per change
    EXPECT_TRUE(store.set(1, "k", "1"));
    EXPECT_EQ(twice.calls.size(), 1u);
    EXPECT_TRUE(store.set(1, "k", "1"));  // unchanged text: no call
    EXPECT_EQ(twice.calls.size(), 1u);
    store.unwatch_all(&twice);
    EXPECT_TRUE(store.set(1, "k", "2"));
    EXPECT_EQ(twice.calls.size(), 1u);
    EXPECT_FALSE(store.unwatch(&twice));

    struct quiet_t : recorder_t {
        quiet_t() { active_ = false; }
    } quiet;
    store.watch("k", &quiet);
    EXPECT_TRUE(store.set(1, "k", "3"));
    EXPECT_TRUE(quiet.calls.empty());
    store.unwatch(&quiet);
}

TEST(config_store_t, observers_may_write_and_unwatch_inside_their_notification) {
    config_store_t store;
    add_table(store, 1, "a=0\nb=0\n");
    recorder_t writer, leaver, later;
    writer.action = [](config_store_t& s) { EXPECT_TRUE(s.set(1, "b", "from writer")); };
    leaver.action = [&](config_store_t& s) {
        s.unwatch(&leaver);
        s.unwatch(&later);  // a later observer of this round is not called
    };
    store.watch("a", &writer);
    store.watch("a", &leaver);
    store.watch("a", &later);
    recorder_t b_watcher;
    store.watch("b", &b_watcher);
    EXPECT_TRUE(store.set(1, "a", "1"));
    EXPECT_EQ(value_of(store, "b"), "from writer");
    EXPECT_EQ(b_watcher.calls.size(), 1u);
    EXPECT_EQ(leaver.calls.size(), 1u);
    EXPECT_TRUE(later.calls.empty());
    EXPECT_TRUE(store.set(1, "a", "2"));
    EXPECT_EQ(leaver.calls.size(), 1u);
    store.unwatch(&writer);
    store.unwatch(&b_watcher);
}

TEST(config_store_t, a_throwing_observer_does_not_silence_the_others) {
    config_store_t store;
    add_table(store, 1, "a=0\n");
    recorder_t thrower, other;
    thrower.action = [](config_store_t&) { throw std::runtime_error("observer failed"); };
    store.watch("a", &thrower);
    store.watch("a", &other);
    EXPECT_TRUE(store.set(1, "a", "1"));
    EXPECT_EQ(other.calls.size(), 1u);
    store.unwatch(&thrower);
    store.unwatch(&other);
}

TEST(config_store_t, unwatch_waits_for_a_call_running_on_another_thread) {
    config_store_t store;
    add_table(store, 1, "a=0\n");
    std::atomic<bool> inside{false}, finished{false};
    recorder_t slow;
    slow.action = [&](config_store_t&) {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
    };
    store.watch("a", &slow);
    std::thread writer([&] { EXPECT_TRUE(store.set(1, "a", "1")); });
    while (!inside)
        std::this_thread::yield();
    store.unwatch(&slow);
    // After unwatch the observer may be destroyed: its call must be over.
    EXPECT_TRUE(finished);
    writer.join();
}

TEST(config_store_t, readers_and_writers_on_many_threads_agree) {
    test::temp_dir_t dir;
    config_store_t store;
    add_table(store, 1, "n=0\n");
    store.add_file_layer(7, dir.file("user.conf").c_str());
    std::atomic<int> notified{0};
    struct counter_t : config_observer_t {
        explicit counter_t(std::atomic<int>& n) : count(n) {}
        void on_config_changed(config_store_t&, const base::string_t&, int32_t) override {
            ++count;
        }
        std::atomic<int>& count;
    } counter(notified);
    store.watch("t*", &counter);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::string key = "t" + std::to_string(t) + "." + std::to_string(i);
                EXPECT_TRUE(store.set(7, key.c_str(), "x"));
                base::string_t value;
                EXPECT_TRUE(store.get(key.c_str(), value));
                EXPECT_TRUE(store.get("n", value));
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(notified.load(), 80);
    config_store_t fresh;
    fresh.add_file_layer(7, dir.file("user.conf").c_str());
    config_pairs_t pairs;
    fresh.list_keys(pairs, "t");
    EXPECT_EQ(pairs.size(), 80u);
    store.unwatch(&counter);
}

TEST(config_store_t, layers_are_added_once_within_range) {
    config_store_t store;
    add_table(store, 1, "");
    EXPECT_THROW(add_table(store, 1, ""), base::invalid_argument_exception_t);
    EXPECT_THROW(add_table(store, 0, ""), base::invalid_argument_exception_t);
    EXPECT_THROW(add_table(store, 13, ""), base::invalid_argument_exception_t);
    EXPECT_EQ(store.find_layer(5), nullptr);
    ASSERT_NE(store.find_layer(1), nullptr);
    EXPECT_TRUE(store.find_layer(1)->is_table());
    EXPECT_FALSE(store.reload_layer(1));   // a table has no source
    EXPECT_FALSE(store.reload_layer(7));   // not loaded
    EXPECT_FALSE(store.reload_layer(13));  // no file layer at all
}

}  // namespace
}  // namespace app
