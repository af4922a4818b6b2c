// Recording playback into a local process: the stand-in front end asks an
// in-process service to play a recording file (request type 3); the
// service opens it with the requester's rights and plays it with the file
// player, or with a scripted player that records the commands it gets.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "service/sessions/recording_player.h"
#include "tests/service/served_service.h"
#include "tests/session/recording/file_bytes.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace service {
namespace {

// The stand-in front end asking for `path`; its printed lines.
class requester_t {
public:
    requester_t(served_t& served, const std::string& path, std::vector<std::string> more = {}) {
        std::vector<std::string> argv{::test::helper_path("frontend_standin"),
                                      "--namespace=" + std::string(served.prefix().c_str()),
                                      "--type=3", "--recording=" + path, "--timeout=10000"};
        argv.insert(argv.end(), more.begin(), more.end());
        ::test::child_options_t o;
        o.capture_output = true;
        child_ = std::make_unique<::test::child_process_t>(argv, o);
    }
    // Every line up to the end of its output.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (std::string l = child_->read_line(::test::wait_ceiling_ms); !l.empty();
             l = child_->read_line(::test::wait_ceiling_ms))
            out.push_back(l);
        return out;
    }

private:
    std::unique_ptr<::test::child_process_t> child_;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

// A recording of `records` pictures {0x0b, 0, 0, 0, n} 10 ms apart (the
// front end reads the last four bytes as the record's number).
std::string recording(uint32_t records) {
    using namespace recording::test_files;
    bytes_t out = file_head(header_body(1, 0, records ? (records - 1) * 10 : 0));
    for (uint32_t n = 0; n < records; ++n)
        add_record(out, 0, n * 10, {0x0b, 0, 0, 0, uint8_t(n)});
    return std::string(out.begin(), out.end());
}

// Each recording that cannot be played yields exactly one IPC 0x0b with
// its reason and nothing else; the record is gone afterwards.
TEST(playback_session, a_recording_that_cannot_be_played_is_answered_once) {
    ::test::temp_dir_t folder;
    ::test::write_file(folder.file("invalid.qxrec"), "not a recording at all");
    std::string damaged = recording(2);
    damaged.resize(14);  // the header cut short
    ::test::write_file(folder.file("damaged.qxrec"), damaged);
    ::test::write_file(folder.file("good.qxrec"), recording(1));
    ASSERT_EQ(symlink(folder.file("good.qxrec").c_str(), folder.file("link.qxrec").c_str()), 0);
    ASSERT_EQ(mkdir(folder.file("folder.qxrec").c_str(), 0700), 0);
    struct row_t {
        const char* name;
        std::string path;
        const char* answer;
    };
    const row_t rows[] = {
        {"missing", folder.file("missing.qxrec"), "0x0b 5 15"},
        {"invalid", folder.file("invalid.qxrec"), "0x0b 5 17"},
        {"damaged", folder.file("damaged.qxrec"), "0x0b 5 16"},
        {"a link is not followed", folder.file("link.qxrec"), "0x0b 5 15"},
        {"a folder is no file", folder.file("folder.qxrec"), "0x0b 5 15"},
    };
    served_t served;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.name);
        requester_t r(served, row.path);
        const std::vector<std::string> lines = r.lines();
        EXPECT_EQ(joined(lines), std::string(row.answer) + "\n") << served.trace.contents();
    }
    (void)::test::wait_until([&] { return served.hub().session_count() == 0; });
    EXPECT_EQ(served.hub().session_count(), 0u);
}

// A good recording plays: ready with the player's state, speed × 10000
// and length, then each record in order (time reports come at most every
// 200 ms).
TEST(playback_session, a_recording_plays_its_records_in_order) {
    ::test::temp_dir_t folder;
    ::test::write_file(folder.file("good.qxrec"), recording(3));
    served_t served;
    requester_t r(served, folder.file("good.qxrec"), {"--records=3"});
    const std::string seen = joined(r.lines());
    EXPECT_EQ(seen.find("0x2b 0 1 10000 20\nrecord 0b 0 5 0\nrecord 0b 0 5 1\nrecord 0b 0 5 2\n"),
              0u)
        << seen;
}

// What the scripted player was told.
struct told_t {
    double speed = 1.0;
    int seeks = 0;
    int restarts = 0;
    int pauses = 0;
};

class scripted_player_t : public recording_player_t {
public:
    scripted_player_t(fiber::fiber_t* owner, told_t& told) : owner_(owner), told_(told) {}
    int32_t open(int fd) override {
        close(fd);
        return recording_opened;
    }
    void start() override { fiber::post(owner_, fiber::msg_ref_t(new inject_status_msg_t(1, 0))); }
    void set_paused(bool) override { ++told_.pauses; }
    void set_speed(double factor) override { told_.speed = factor; }
    // A seek finds the stream broken.
    void seek(uint64_t) override {
        ++told_.seeks;
        fiber::post(owner_, fiber::msg_ref_t(new inject_status_msg_t(0, 14)));
    }
    void renderer_ready(bool) override {}
    void restart() override { ++told_.restarts; }
    uint64_t length() const override { return 500; }
    double speed() const override { return told_.speed; }
    bool state() const override { return true; }

private:
    fiber::fiber_t* owner_;
    told_t& told_;
};

// A speed command of 15000 sets 1.5; a 0x2b of kind 3 from the requester
// changes nothing; a stream that fails ends the playback with (5, 16).
TEST(playback_session, commands_reach_the_player_and_a_failed_stream_ends_it) {
    ::test::temp_dir_t folder;
    ::test::write_file(folder.file("any.qxrec"), "x");
    told_t told;
    set_recording_player_factory(
        [&](fiber::fiber_t* owner) { return std::make_unique<scripted_player_t>(owner, told); });
    served_t served;
    requester_t r(served, folder.file("any.qxrec"),
                  {"--option=2,0,15000,0", "--option=3,1,7,7", "--option=5,0,0,40"});
    const std::string seen = joined(r.lines());
    set_recording_player_factory(nullptr);
    EXPECT_EQ(seen, "0x2b 0 1 10000 500\n0x0b 5 16\n");
    EXPECT_DOUBLE_EQ(told.speed, 1.5);
    EXPECT_EQ(told.seeks, 1);
    EXPECT_EQ(told.restarts + told.pauses, 0) << "kind 3 is not a command";
}

// The recording is opened with the requester's rights: a requester that
// runs as nobody cannot have a root-only file played (answered as a
// missing one), but a file it may read plays.
TEST(playback_session, the_requester_s_rights_open_the_recording) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a requester as nobody";
    ::test::temp_dir_t folder;
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    ::test::write_file(folder.file("secret.qxrec"), recording(1));
    ASSERT_EQ(chmod(folder.file("secret.qxrec").c_str(), 0600), 0);
    ::test::write_file(folder.file("open.qxrec"), recording(1));
    ASSERT_EQ(chmod(folder.file("open.qxrec").c_str(), 0644), 0);
    // A system service: only the machine's namespace takes processes of
    // other users than its own.
    served_t served({}, "", [](service_options_t& options) { options.is_system = true; });
    {
        requester_t r(served, folder.file("secret.qxrec"), {"--nobody", "--global"});
        EXPECT_EQ(joined(r.lines()), "0x0b 5 15\n") << served.trace.contents();
    }
    requester_t r(served, folder.file("open.qxrec"), {"--nobody", "--global", "--records=1"});
    EXPECT_NE(joined(r.lines()).find("record 0b 0 5 0"), std::string::npos)
        << served.trace.contents();
}

}  // namespace
}  // namespace service
