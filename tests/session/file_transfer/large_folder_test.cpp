// Folders too large for one file packet, and failures on the serving
// side's road: the tray answers with a failure or cuts its reports, and
// neither its file-server thread nor its process ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/io_code.h"
#include "session/file_transfer/elements.h"
#include "session/file_transfer/file_server.h"
#include "session/file_transfer/remote.h"
#include "session/file_transfer/session.h"
#include "tests/session/file_transfer/channel_pair.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace file_transfer {
namespace {

using ::test::pair_t;
using ::test::temp_dir_t;

// Enough names of 200 bytes that their listing passes the 64 MiB the
// packet streams carry; and enough that their change report passes the
// bytes one report carries.
constexpr int many_names = 340000;
constexpr int names_past_one_report = 200000;
constexpr size_t long_name_bytes = 200;

// A folder in memory: hundreds of thousands of entries are made in
// seconds there, and never touch a disk.
class memory_folder_t {
public:
    memory_folder_t() {
        char pattern[] = "/dev/shm/qx-large-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path_ = made ? made : "";
    }
    memory_folder_t(const memory_folder_t&) = delete;
    memory_folder_t& operator=(const memory_folder_t&) = delete;
    ~memory_folder_t() {
        for (const std::string& name : names_)
            ::unlink((path_ + "/" + name).c_str());
        ::rmdir(path_.c_str());
    }

    const std::string& path() const { return path_; }

    // `count` empty files with names of `bytes` bytes, numbered first.
    bool fill(int count, size_t bytes) {
        const int folder = ::open(path_.c_str(), O_DIRECTORY | O_RDONLY);
        if (folder < 0)
            return false;
        bool ok = true;
        for (int i = 0; i < count && ok; ++i) {
            char number[16];
            std::snprintf(number, sizeof number, "%07d-", i);
            std::string name(number);
            name.resize(bytes, 'n');
            ok = ::mknodat(folder, name.c_str(), S_IFREG | 0644, 0) == 0;
            if (ok)
                names_.push_back(name);
        }
        ::close(folder);
        return ok;
    }

private:
    std::string path_;
    std::vector<std::string> names_;
};

// Answers of one folder pane, waited for.
class pane_t final : public file_browse_callback_t {
public:
    void on_listing(int32_t code, const entry_list_t& entries) override {
        std::lock_guard lock(mutex_);
        listing_code_ = code;
        listed_ = entries.size();
        ++answers_;
        changed_.notify_all();
    }
    void on_folder(int32_t, const base::string_t&) override {}
    void on_current_folder(const base::string_t&) override {
        std::lock_guard lock(mutex_);
        ++answers_;
        changed_.notify_all();
    }
    void on_folder_made(int32_t) override {}
    void on_rename_result(int32_t) override {}

    bool wait_answers(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(300), [&] { return answers_ >= n; });
    }
    int32_t listing_code() const {
        std::lock_guard lock(mutex_);
        return listing_code_;
    }
    size_t listed() const {
        std::lock_guard lock(mutex_);
        return listed_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int answers_ = 0;
    int32_t listing_code_ = -1;
    size_t listed_ = 0;
};

// The names the watch reported added, over every report.
class changes_t final : public folder_watch_listener_t {
public:
    bool on_changes(const entry_list_t& added, const entry_list_t&, const entry_list_t&) override {
        std::lock_guard lock(mutex_);
        ++reports_;
        for (const file_entry_t& e : added)
            added_.emplace(e.name().c_str(), e.name().length());
        changed_.notify_all();
        return true;
    }
    bool wait_added(size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(300),
                                 [&] { return added_.size() >= n; });
    }
    int reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> added_;
    int reports_ = 0;
};

TEST(large_folder, a_listing_too_large_for_one_packet_fails_and_the_tray_serves_on) {
    memory_folder_t b_home;
    ASSERT_FALSE(b_home.path().empty());
    ASSERT_TRUE(b_home.fill(many_names, long_name_bytes));
    temp_dir_t a_home;
    pair_t pair(a_home.path(), b_home.path());
    pane_t pane;
    pair.viewer->client().list_folder(&pane, base::string_t());
    ASSERT_TRUE(pane.wait_answers(1));
    // The viewer hears of the failure, with no entries it could take for
    // the whole folder.
    EXPECT_EQ(pane.listing_code(), file_request_context_t::reply_failed_code);
    EXPECT_EQ(pane.listed(), 0u);
    EXPECT_LT(pair.largest_frame.load(), vexnet::packet_stream_t::max_packet_bytes);
    // The same tray answers the next request.
    pair.viewer->client().current_folder(&pane);
    EXPECT_TRUE(pane.wait_answers(2));
}

TEST(large_folder, changes_too_large_for_one_packet_arrive_in_several_whole) {
    memory_folder_t b_home;
    ASSERT_FALSE(b_home.path().empty());
    temp_dir_t a_home;
    pair_t pair(a_home.path(), b_home.path());
    changes_t watch;
    pair.viewer->client().watch(&watch);
    // The first listing of the watch is of the empty folder: wait until
    // the tray's channel exists and has listed it.
    pane_t pane;
    pair.viewer->client().list_folder(&pane, base::string_t());
    ASSERT_TRUE(pane.wait_answers(1));
    ASSERT_TRUE(b_home.fill(names_past_one_report, long_name_bytes));
    EXPECT_TRUE(watch.wait_added(size_t(names_past_one_report)));
    EXPECT_GE(watch.reports(), 2);
    EXPECT_LT(pair.largest_frame.load(), vexnet::packet_stream_t::max_packet_bytes);
    pair.viewer->client().unwatch();
}

TEST(fitting_end, runs_stay_in_the_budget_and_always_advance) {
    const std::vector<file_entry_t> entries = {file_entry_t(base::string_t("a")),
                                               file_entry_t(base::string_t("bb")),
                                               file_entry_t(base::string_t("ccc"))};
    uint64_t one = 0;
    (void)fitting_end(entries, 0, 1, &one);
    // Wire form: presence, attributes, name length, then the name.
    ASSERT_EQ(one, 12u + 1u);
    struct case_t {
        size_t begin;
        uint64_t budget;
        size_t end;
    } cases[] = {
        {0, 1000, 3},         // all fit
        {0, 13 + 14, 2},      // exactly two
        {0, 13 + 14 - 1, 1},  // one byte short of two
        {0, 0, 1},            // never stuck on an entry over budget
        {1, 14 + 15, 3},      // from the middle
        {3, 1000, 3},         // nothing left
    };
    for (const case_t& c : cases) {
        uint64_t used = 0;
        EXPECT_EQ(fitting_end(entries, c.begin, c.budget, &used), c.end)
            << c.begin << " " << c.budget;
        uint64_t expected = 0;
        for (size_t i = c.begin; i < c.end; ++i)
            expected += 12 + entries[i].name().length();
        EXPECT_EQ(used, expected) << c.begin << " " << c.budget;
    }
}

// A request that throws out of its slice.
class throwing_request_t final : public file_request_t {
public:
    void step() override { throw std::runtime_error("out of memory for a folder"); }
    const void* owner() const override { return this; }
    void cancel() override { cancelled = true; }
    bool is_done() const override { return false; }
    std::atomic<bool> cancelled{false};
};

TEST(file_server_t, a_request_that_throws_is_dropped_and_the_thread_goes_on) {
    temp_dir_t folder;
    ::test::write_file(folder.file("f"), "x");
    file_server_t server;
    server.start("filetransfer");
    base::ref_ptr_t<throwing_request_t> bad(new throwing_request_t);
    server.post(request_ref_t(bad.get()));
    pane_t pane;
    server.post(make_listing_request(base::string_t(folder.path().c_str()), base::string_t(), &pane,
                                     false));
    ASSERT_TRUE(pane.wait_answers(1));
    EXPECT_EQ(pane.listing_code(), base::io_ok);
    EXPECT_EQ(pane.listed(), 1u);
    EXPECT_TRUE(bad->cancelled.load());
    server.stop();
}

// A sender whose stream refuses the first packet, as a stream refuses
// one over its limit.
class refusing_sender_t final : public file_packet_sender_t, public sequence_source_t {
public:
    void send(const prot::packet_t& packet, uint8_t, uint32_t) override {
        std::lock_guard lock(mutex_);
        if (refusals_ > 0) {
            --refusals_;
            throw vexnet::socket_exception_t(base::string_t("Maximum packet size exceeded."));
        }
        const auto& reply = static_cast<const prot::file_request_pkt_t&>(packet);
        codes_.push_back(int32_t(reply.handle));
        entries_.push_back(reply.elements.items.size());
        changed_.notify_all();
    }
    uint8_t next_sequence() override { return 0; }

    void refuse(int n) {
        std::lock_guard lock(mutex_);
        refusals_ = n;
    }
    bool wait_sent(size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60),
                                 [&] { return codes_.size() >= n; });
    }
    std::vector<int32_t> codes() {
        std::lock_guard lock(mutex_);
        return codes_;
    }
    std::vector<size_t> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int refusals_ = 0;
    std::vector<int32_t> codes_;
    std::vector<size_t> entries_;
};

TEST(file_request_server_t, a_reply_the_stream_refuses_is_answered_as_a_failure) {
    temp_dir_t home;
    ::test::write_file(home.file("f"), "x");
    refusing_sender_t out;
    file_transfer_session_t local{base::string_t(home.path().c_str())};
    {
        file_request_server_t server(local, out, out, false);
        out.refuse(1);
        EXPECT_TRUE(server.handle(prot::file_request_pkt_t(0, 2, 3000)));
        ASSERT_TRUE(out.wait_sent(1));
        EXPECT_EQ(out.codes()[0], file_request_context_t::reply_failed_code);
        EXPECT_EQ(out.entries()[0], 0u);
        // Refused twice: nothing reaches the peer, the context still ends.
        out.refuse(2);
        EXPECT_TRUE(server.handle(prot::file_request_pkt_t(0, 2, 3001)));
        EXPECT_TRUE(::test::wait_until([&] { return server.open_contexts() == 0; }));
        out.refuse(0);
        EXPECT_TRUE(server.handle(prot::file_request_pkt_t(0, 2, 3002)));
        ASSERT_TRUE(out.wait_sent(2));
        EXPECT_EQ(out.codes()[1], base::io_ok);
        EXPECT_EQ(out.entries()[1], 1u);
    }
    local.stop_all();
}

}  // namespace
}  // namespace file_transfer
