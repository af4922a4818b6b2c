#include "base/system/inotify_watch.h"

#include <poll.h>
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "base/text/string.h"
#include "base/threads/reactor.h"
#include "tests/support/temp_dir.h"

namespace base {
namespace {

bool readable(const file_watch_t& watch, int timeout_ms) {
    pollfd p = {watch.fd(), POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
}

// Consumes every queued event record.
void drain_all(file_watch_t& watch) {
    while (readable(watch, 0))
        watch.drain();
}

TEST(file_watch_t, changes_in_the_folder_make_it_readable) {
    test::temp_dir_t dir;
    file_watch_t watch;
    ASSERT_GE(watch.fd(), 0);
    EXPECT_FALSE(watch.is_valid());
    EXPECT_EQ(watch.wait(), wait_error);  // idle
    ASSERT_TRUE(watch.watch(string_t(dir.path().c_str())));
    EXPECT_STREQ(watch.path().c_str(), dir.path().c_str());
    EXPECT_FALSE(readable(watch, 0));
    EXPECT_EQ(watch.wait(), wait_error);  // nothing queued, and no blocking

    struct case_t {
        const char* name;
        void (*change)(const test::temp_dir_t&);
    };
    const case_t cases[] = {
        {"create", [](const test::temp_dir_t& d) { test::write_file(d.file("a"), "x"); }},
        {"modify", [](const test::temp_dir_t& d) { test::write_file(d.file("a"), "xy"); }},
        {"attributes", [](const test::temp_dir_t& d) { chmod(d.file("a").c_str(), 0600); }},
        {"rename",
         [](const test::temp_dir_t& d) { rename(d.file("a").c_str(), d.file("b").c_str()); }},
        {"delete", [](const test::temp_dir_t& d) { unlink(d.file("b").c_str()); }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        c.change(dir);
        EXPECT_TRUE(readable(watch, 2000));
        EXPECT_EQ(watch.wait(), wait_ready);
        drain_all(watch);
        EXPECT_FALSE(readable(watch, 0));
    }
}

TEST(file_watch_t, a_second_path_replaces_the_first) {
    test::temp_dir_t first;
    test::temp_dir_t second;
    file_watch_t watch;
    ASSERT_TRUE(watch.watch(string_t(first.path().c_str())));
    ASSERT_TRUE(watch.watch(string_t(second.path().c_str())));
    EXPECT_STREQ(watch.path().c_str(), second.path().c_str());
    drain_all(watch);  // the removal of the first watch
    test::write_file(first.file("f"), "x");
    EXPECT_FALSE(readable(watch, 100));
    test::write_file(second.file("f"), "x");
    EXPECT_TRUE(readable(watch, 2000));

    watch.unwatch();
    EXPECT_FALSE(watch.is_valid());
    EXPECT_STREQ(watch.path().c_str(), "");
    EXPECT_EQ(watch.wait(), wait_error);

    EXPECT_FALSE(watch.watch(string_t(first.file("missing").c_str())));
    EXPECT_FALSE(watch.is_valid());
}

TEST(file_watch_t, wakes_a_reactor) {
    test::temp_dir_t dir;
    file_watch_t watch;
    ASSERT_TRUE(watch.watch(string_t(dir.path().c_str())));
    reactor_t reactor;
    reactor.add(&watch, reactor_t::flag_readable, 7);
    EXPECT_EQ(reactor.wait(50), wait_timeout);
    test::write_file(dir.file("new"), "");
    ASSERT_EQ(reactor.wait(2000), wait_ready);
    reactor_t::ready_iterator_t it(reactor);
    ASSERT_TRUE(it.valid());
    EXPECT_EQ(it.key(), 7u);
}

}  // namespace
}  // namespace base
