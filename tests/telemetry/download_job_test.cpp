// Download jobs over a scripted transfer in temporary folders: what a start
// does with a present, a wrong or a missing file, what a failed transfer
// leaves behind (never a partial file in the target's place), names that
// would leave the folder, a second start, a quit, and the pace and ceiling
// of the progress reports.
#include "telemetry/update/download_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "fiber/scheduler.h"
#include "tests/ipc/stream_fixture.h"
#include "tests/support/fiber_wait.h"
#include "tests/support/temp_dir.h"
#include "tests/vexnet/scripted_transfer.h"

namespace telemetry {
namespace {

using vexnet::scripted_transfer_t;

// Hands the job a transport that forwards to the test's script (or none).
class owner_t : public download_owner_t {
public:
    explicit owner_t(scripted_transfer_t* script) : script_(script) {}
    std::unique_ptr<vexnet::chunk_transport_t> transfer() override {
        if (!script_)
            return nullptr;
        ++transfers;
        return std::make_unique<forward_t>(*script_);
    }
    int transfers = 0;

private:
    class forward_t : public vexnet::chunk_transport_t {
    public:
        explicit forward_t(scripted_transfer_t& s) : s_(s) {}
        result_t query(const base::string_t& n, base::shared_buffer_t& i, uint32_t& t,
                       uint32_t& c) override {
            return s_.query(n, i, t, c);
        }
        result_t open(const base::string_t& n, uint32_t& h, bool w) override {
            return s_.open(n, h, w);
        }
        uint32_t fetch(uint32_t h, uint32_t i) override { return s_.fetch(h, i); }
        result_t close(uint32_t h) override { return s_.close(h); }
        vexnet::client_conn_t* sender() const override { return s_.sender(); }

    private:
        scripted_transfer_t& s_;
    };
    scripted_transfer_t* script_;
};

struct step_t {
    uint8_t state;
    int32_t progress;
    bool operator==(const step_t& o) const { return state == o.state && progress == o.progress; }
};

class record_t : public download_job_listener_t {
public:
    void on_state_changed(download_job_t& job) override {
        steps.push_back({job.state(), job.progress()});
    }
    void on_info_received(download_job_t& job) override {
        ++infos;
        size = job.size();
    }
    std::vector<step_t> steps;
    int infos = 0;
    uint32_t size = 0;
};

std::string pattern(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i)
        out[i] = char(i * 7 + (i >> 8));
    return out;
}

// Starts the job in a fiber and waits until it left state 2.
void run_job(download_job_t& job, const std::string& name, const std::string& folder) {
    ::ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        job.start(name.c_str(), folder.c_str(), 1000, 3);
        EXPECT_TRUE(::test::fiber_wait_until([&] { return !job.is_downloading(); }));
        job.stop();
    });
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(download_job, each_start_ends_as_its_file_and_transfer_allow) {
    const std::string content = pattern(40000);
    struct case_t {
        const char* what;
        const char* name;
        const char* old_bytes;  // the target before the start; null: none
        bool make_folder;
        std::function<void(scripted_transfer_t&)> script;
        uint8_t state;
        int32_t progress;
        uint32_t opens;
        bool new_bytes;  // the target holds the file's bytes afterwards
    };
    const auto answer_all = [](scripted_transfer_t& t) {
        t.on_fetch = [&t](uint32_t i) { t.answer(i); };
    };
    const std::vector<case_t> cases = {
        {"a missing folder is made and filled", "pic.png", nullptr, false, answer_all,
         download_job_t::state_complete, 100, 1, true},
        {"a file present with the digest is not fetched", "pic.png", "", true, answer_all,
         download_job_t::state_complete, 100, 0, true},
        {"a present file of other bytes is fetched again", "pic.png", "stale", true, answer_all,
         download_job_t::state_complete, 100, 1, true},
        {"a failed chunk keeps the old file", "pic.png", "stale", true,
         [](scripted_transfer_t& t) {
             t.on_fetch = [&t](uint32_t i) {
                 if (i == 3)
                     fiber::post(fiber::current(),
                                 new vexnet::conn::request_error_msg_t(scripted_transfer_t::fake(),
                                                                       t.id_of(0), result_timeout));
             };
         },
         download_job_t::state_failed, 0, 1, false},
        {"a wrong announced digest keeps the old file", "pic.png", "stale", true,
         [&](scripted_transfer_t& t) {
             answer_all(t);
             t.info.data()[5] ^= 0x40;
         },
         download_job_t::state_failed, 0, 1, false},
        {"a file above the size limit", "pic.png", nullptr, true,
         [](scripted_transfer_t& t) { t.total = download_job_t::default_size_limit + 1; },
         download_job_t::state_failed, 0, 0, false},
        {"an unknown name", "pic.png", nullptr, true,
         [](scripted_transfer_t& t) { t.query_result = vexnet_not_found; },
         download_job_t::state_failed, 0, 0, false},
        {"a name that climbs out", "../pic.png", nullptr, true, answer_all,
         download_job_t::state_failed, 0, 0, false},
        {"a name with a folder", "sub/pic.png", nullptr, true, answer_all,
         download_job_t::state_failed, 0, 0, false},
        {"a hidden name", ".pic.png", nullptr, true, answer_all, download_job_t::state_failed, 0, 0,
         false},
        {"a backslash path", "..\\pic.png", nullptr, true, answer_all, download_job_t::state_failed,
         0, 0, false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        ::test::temp_dir_t root;
        const std::string folder = root.file("msg_thumbnails/104");
        if (c.make_folder) {
            ASSERT_EQ(::mkdir(root.file("msg_thumbnails").c_str(), 0700), 0);
            ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        }
        const std::string target = folder + "/pic.png";
        if (c.old_bytes)
            ::test::write_file(target, *c.old_bytes ? std::string(c.old_bytes) : content);
        scripted_transfer_t t(content, 4096);
        c.script(t);
        owner_t owner(&t);
        record_t got;
        download_job_t job(&owner, &got);
        run_job(job, c.name, folder);
        EXPECT_EQ(job.state(), c.state);
        EXPECT_EQ(job.progress(), c.progress);
        ASSERT_FALSE(got.steps.empty());
        EXPECT_EQ(got.steps.back(), (step_t{c.state, c.progress}));
        EXPECT_EQ(t.opens, c.opens);
        EXPECT_EQ(t.closes, c.opens) << "an opened transfer is closed";
        struct stat st;
        if (!c.make_folder) {
            ASSERT_EQ(::stat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
        if (c.new_bytes) {
            EXPECT_TRUE(::test::read_file(target) == content);
            ASSERT_EQ(::stat(target.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0644u);
        } else if (c.old_bytes) {
            EXPECT_EQ(::test::read_file(target), c.old_bytes) << "the old file stays";
        } else {
            EXPECT_FALSE(exists(target));
        }
        EXPECT_FALSE(exists(folder + "/.pic.png.part")) << "no part file stays";
        EXPECT_FALSE(exists(root.file("msg_thumbnails/pic.png"))) << "nothing outside";
    }
}

// A link planted at the target or at the part file's place is replaced,
// never written through.
TEST(download_job, links_in_the_folder_are_never_followed) {
    ::test::temp_dir_t root;
    const std::string folder = root.file("in");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ::test::write_file(root.file("victim"), "keep");
    ::test::write_file(root.file("victim2"), "keep too");
    ASSERT_EQ(::symlink(root.file("victim").c_str(), (folder + "/pic.png").c_str()), 0);
    ASSERT_EQ(::symlink(root.file("victim2").c_str(), (folder + "/.pic.png.part").c_str()), 0);
    const std::string content = pattern(5000);
    scripted_transfer_t t(content, 1024);
    t.on_fetch = [&t](uint32_t i) { t.answer(i); };
    owner_t owner(&t);
    download_job_t job(&owner, nullptr);
    run_job(job, "pic.png", folder);
    EXPECT_EQ(job.state(), download_job_t::state_complete);
    EXPECT_EQ(::test::read_file(root.file("victim")), "keep");
    EXPECT_EQ(::test::read_file(root.file("victim2")), "keep too");
    struct stat st;
    ASSERT_EQ(::lstat((folder + "/pic.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(::test::read_file(folder + "/pic.png") == content);
}

// A folder named for another user: it must be theirs and no link, and it
// is never made for them.
TEST(download_job, a_folder_with_an_owner_must_be_theirs) {
    struct case_t {
        const char* what;
        bool same_owner;
        bool make_folder;
        bool folder_is_link;
        uint8_t state;
    };
    const case_t cases[] = {
        {"the owner's folder", true, true, false, download_job_t::state_complete},
        {"another user's folder", false, true, false, download_job_t::state_failed},
        {"a missing folder is not made", true, false, false, download_job_t::state_failed},
        {"a link to the owner's folder", true, true, true, download_job_t::state_failed},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.what);
        ::test::temp_dir_t root;
        const std::string real = root.file("real");
        const std::string folder = root.file("msg_thumbnails");
        if (c.make_folder) {
            ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
            if (c.folder_is_link) {
                ASSERT_EQ(::symlink(real.c_str(), folder.c_str()), 0);
            } else {
                ASSERT_EQ(::rename(real.c_str(), folder.c_str()), 0);
            }
        }
        scripted_transfer_t t(pattern(3000), 1024);
        t.on_fetch = [&t](uint32_t i) { t.answer(i); };
        owner_t owner(&t);
        download_job_t job(&owner, nullptr);
        job.set_folder_owner(c.same_owner ? ::getuid() : ::getuid() + 1, ::getgid());
        run_job(job, "pic.png", folder);
        EXPECT_EQ(job.state(), c.state);
        EXPECT_EQ(exists(folder + "/pic.png"), c.state == download_job_t::state_complete);
        EXPECT_FALSE(exists(real + "/pic.png"));
        EXPECT_EQ(exists(folder), c.make_folder);
    }
}

TEST(download_job, without_a_relay_connection_the_start_fails_at_once) {
    ::test::temp_dir_t root;
    owner_t owner(nullptr);
    record_t got;
    download_job_t job(&owner, &got);
    run_job(job, "pic.png", root.path());
    EXPECT_EQ(got.steps, (std::vector<step_t>{{download_job_t::state_failed, 0}}));
}

// A failed info request is reported (4 at 100), and the transfer, which asks
// again, still completes the job with the digest it was given then.
TEST(download_job, a_failed_info_request_still_lets_the_transfer_finish) {
    ::test::temp_dir_t root;
    const std::string content = pattern(3000);
    scripted_transfer_t t(content, 1024);
    t.query_result = vexnet_not_found;
    t.on_fetch = [&t](uint32_t i) { t.answer(i); };
    owner_t owner(&t);
    record_t got;
    download_job_t job(&owner, &got);
    ::ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        job.start("pic.png", root.path().c_str(), 1000, 3);
        t.query_result = result_success;  // the relay answers again
        EXPECT_TRUE(::test::fiber_wait_until([&] { return !job.is_downloading(); }));
    });
    EXPECT_EQ(got.infos, 0);
    EXPECT_EQ(got.steps, (std::vector<step_t>{{download_job_t::state_failed, 100},
                                              {download_job_t::state_downloading, 0},
                                              {download_job_t::state_complete, 100}}));
    EXPECT_TRUE(::test::read_file(root.file("pic.png")) == content);
}

TEST(download_job, a_second_start_while_downloading_changes_nothing) {
    ::test::temp_dir_t root;
    const std::string content = pattern(10 * 1024);
    scripted_transfer_t t(content, 1024);
    bool release = false;
    t.on_fetch = [&](uint32_t i) {
        if (release)
            t.answer(i);
    };
    owner_t owner(&t);
    record_t got;
    download_job_t job(&owner, &got);
    ::ipc::test::run_in_fiber([&](fiber::scheduler_t&) {
        job.start("pic.png", root.path().c_str(), 1000, 3);
        EXPECT_TRUE(::test::fiber_wait_until([&] { return t.requests.size() == 10; }));
        job.start("pic.png", root.path().c_str(), 1000, 3);
        EXPECT_EQ(owner.transfers, 1);
        EXPECT_EQ(got.steps.size(), 1u);
        // Quitting the fiber cancels the download.
        job.stop();
    });
    EXPECT_EQ(got.infos, 1);
    EXPECT_EQ(got.steps, (std::vector<step_t>{{download_job_t::state_downloading, 0},
                                              {download_job_t::state_cancelled, 0}}));
    EXPECT_FALSE(exists(root.file("pic.png")));
    EXPECT_FALSE(exists(root.file(".pic.png.part")));
}

// A clock that moves 300 ms with every chunk request: progress goes out at
// most once per second, stays at most 99 until the final check, and only
// the final check says 100.
class stepping_clock_t : public base::clock_source_t {
public:
    int64_t now_us() const override { return int64_t(base::monotonic_us()) + offset_us; }
    int64_t offset_us = 0;
};

TEST(download_job, progress_is_paced_and_stays_below_100_until_checked) {
    ::test::temp_dir_t root;
    const std::string content = pattern(100 * 1000);
    scripted_transfer_t t(content, 1000);
    stepping_clock_t clock;
    t.on_fetch = [&](uint32_t i) {
        clock.offset_us += 300 * 1000;
        t.answer(i);
    };
    owner_t owner(&t);
    record_t got;
    download_job_t job(&owner, &got, &clock);
    run_job(job, "pic.png", root.path());
    ASSERT_GE(got.steps.size(), 3u);
    EXPECT_EQ(got.steps.front(), (step_t{download_job_t::state_downloading, 0}));
    EXPECT_EQ(got.steps.back(), (step_t{download_job_t::state_complete, 100}));
    // 100 chunks at 300 ms each: about 30 s, so about 30 reports, never
    // one per chunk.
    EXPECT_LE(got.steps.size(), 40u);
    EXPECT_GE(got.steps.size(), 10u);
    int32_t last = 0;
    for (size_t i = 1; i + 1 < got.steps.size(); ++i) {
        EXPECT_EQ(got.steps[i].state, download_job_t::state_downloading);
        EXPECT_LE(got.steps[i].progress, 99);
        EXPECT_GE(got.steps[i].progress, last);
        last = got.steps[i].progress;
    }
    EXPECT_GE(last, 80);
}

}  // namespace
}  // namespace telemetry
