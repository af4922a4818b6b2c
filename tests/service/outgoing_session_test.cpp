// Outgoing sessions of a local process: the stand-in front end (its own
// program, with its own proofs and codes) asks an in-process service A
// for a session; A dials an in-process service B by IP, relays B's
// challenge and the front end's answer, and runs the session, whose
// records B's stand-in backend echoes.
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "service/profile_store.h"
#include "service/service_session.h"
#include "service/two_factor.h"
#include "tests/service/served_service.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace service {
namespace {

using viewing::password;

// The stand-in front end, run against the namespace of `served`.
class frontend_t {
public:
    frontend_t(served_t& served, const std::vector<std::string>& args) {
        std::vector<std::string> argv{::test::helper_path("frontend_standin"),
                                      "--namespace=" + std::string(served.prefix().c_str())};
        argv.insert(argv.end(), args.begin(), args.end());
        ::test::child_options_t o;
        o.capture_output = true;
        child_ = std::make_unique<::test::child_process_t>(argv, o);
    }
    // Lines until one starts with `prefix` (included) or the output ends.
    bool until(const std::string& prefix, int ms = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            const std::string line = child_->read_line(ms);
            if (line.empty())
                return false;
            lines_.push_back(line);
            if (line.rfind(prefix, 0) == 0)
                return true;
        }
        return false;
    }
    int wait() { return child_->wait_exit_for(30000); }
    // Every line seen, one per row.
    std::string seen() const {
        std::string out;
        for (const std::string& l : lines_)
            out += l + "\n";
        return out;
    }
    size_t count(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& l : lines_)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }

private:
    std::unique_ptr<::test::child_process_t> child_;
    std::vector<std::string> lines_;
};

std::string by_ip(served_t& b) { return "--address=127.0.0.1:" + std::to_string(b.port()); }

// By IP with the access password: A announces the session once B admits
// the front end's proof, and the chat records go both ways.
TEST(outgoing_session, by_ip_the_password_road_runs_the_session) {
    served_t b(with_password);
    served_t a;
    frontend_t fe(a, {by_ip(b), std::string("--password=") + password, "--chat=3", "--records=3"});
    ASSERT_TRUE(fe.until("0x01")) << fe.seen() << a.trace.contents();
    EXPECT_TRUE(fe.until("record 1b 5 5 2")) << fe.seen() << b.trace.contents();
    EXPECT_EQ(fe.wait(), 0);
    const std::string seen = fe.seen();
    EXPECT_NE(seen.find("0x14 0\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("0x14 1\n0x09 0\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("0x01 6\n"), std::string::npos) << seen;
    // Both services share the process's trace folder: the last one set it.
    EXPECT_NE((a.trace_file() + b.trace_file()).find("Passwd"), std::string::npos);
    for (int i = 0; i < 500 && a.hub().session_count() != 0; ++i)
        pause_ms(10);
    EXPECT_EQ(a.hub().session_count(), 0u) << "the record left with the requester";
}

}  // namespace
}  // namespace service
