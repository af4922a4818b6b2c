// B's real tray ("quenlix --tray", as an unprivileged user on a display of
// its own) serves the file manager of a session between two real
// services: A's stand-in front end owns a real file channel and drives it
// line by line. Browsing, a folder made and renamed, trees both ways, a
// delete, names that leave B's folder, the tray killed in the middle of an
// upload, and B without a tray at all.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ftw.h>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/io_code.h"
#include "tests/app/cli_fixture.h"
#include "tests/service/helpers/files/job_line.h"
#include "tests/service/two_services.h"
#include "tests/support/child_process.h"
#include "tests/support/pseudo_random.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_contents.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
#include "tests/ui/e2e/gui_role.h"

namespace {

using service::two::line_child_t;
using service::two::side_t;
using service::two::two_services_t;
using standin::job_line_t;
using standin::parse_job;
using ::test::pseudo_random;

// The user every GUI role accepts; Xvfb without -auth lets it in.
constexpr uid_t nobody = 65534;
// What A's side waits for B's silence before its jobs fail.
constexpr const char* stall_command = "stall 3000";

int chown_entry(const char* path, const struct stat*, int, struct FTW*) {
    return ::lchown(path, nobody, nobody);
}

// What the test wrote into B's home belongs to B's user, as a user's own
// files do: the tray writes and deletes there with that user's rights.
void hand_to_b(const std::string& path) {
    ASSERT_EQ(::nftw(path.c_str(), chown_entry, 16, FTW_PHYS), 0) << path;
}

void make_tree(const std::string& root, uint32_t seed) {
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/empty").c_str(), 0755);
    ::mkdir((root + "/deep").c_str(), 0755);
    ::test::write_file(root + "/zero", "");
    ::test::write_file(root + "/one piece", pseudo_random(61439, seed + 1));
    ::test::write_file(root + "/deep/big", pseudo_random(3 << 20, seed + 2));
}

class tray_run_t {
public:
    // `b_settings`: lines of B's system.conf over the usual ones.
    tray_run_t(const ::test::temp_dir_t& logs, const std::string& display,
               const std::string& b_settings = "")
        : logs_(logs),
          display_(display),
          s_(false, true, false, "", b_settings, nobody, [](side_t& side) {
              // The stand-in backend leaves the file records to the tray.
              if (side.name() == "B")
                  side.add_env("QX_STANDIN_TRAY_FILES=1");
          }) {}
    ~tray_run_t() {
        if (fe_) {
            fe_->child().close_input();
            fe_->child().kill(SIGTERM);
            (void)fe_->child().wait_exit_for(::test::wait_ceiling_ms);
        }
        kill_tray();
    }

    two_services_t& s() { return s_; }
    std::string a_home() { return s_.a().home(); }
    std::string b_home() { return s_.b().home(); }

    // The stand-in tray that let B's service start makes room; with
    // `real_tray`, B's real tray starts and connects to B's service.
    bool start(bool real_tray) {
        if (!s_.ready())
            return false;
        s_.b().tray().child().close_input();
        if (s_.b().tray().child().wait_exit_for(::test::wait_ceiling_ms) != 0)
            return false;
        if (!real_tray)
            return true;
        const ::test::child_options_t o =
            ::test::e2e::gui_role_options(s_.b().options(), display_, logs_, "tray");
        tray_ = std::make_unique<::test::child_process_t>(
            s_.b().command({app::test::quenlix_path(), "--tray"}), o);
        // The tray's log lines go to B's trace.
        return s_.b().wait_for_trace("tray services - serving the sessions");
    }
    // A's front end in a session with B on the direct road, its file
    // manager ready.
    bool open() {
        const std::string address = "127.0.0.1:" + std::to_string(s_.b().port());
        ::test::child_options_t o = s_.a().options();
        o.error_file = a_home() + "/frontend.stderr";
        fe_ = std::make_unique<line_child_t>(
            std::vector<std::string>{
                ::test::helper_path("frontend_standin"), "--namespace=" + s_.a().prefix(),
                "--type=1", "--address=" + address, "--channels=61", "--timeout=600000",
                "--files=-", std::string("--password=") + service::two::b_password},
            o);
        return !fe_->wait_for("files ready", 60000).empty();
    }
    void kill_tray() {
        if (!tray_)
            return;
        tray_->kill(SIGKILL);
        (void)tray_->wait_exit_for(::test::wait_ceiling_ms);
        tray_.reset();
    }

    void command(const std::string& line) { fe_->write_line(line); }
    std::string wait_for(const std::string& prefix, uint32_t ms = ::test::wait_ceiling_ms) {
        return fe_->wait_for(prefix, ms);
    }
    std::string lines() const { return fe_->lines(); }
    // The next job line of `kind` that ends the job (state 4 to 6), or that
    // runs (state 2) when `running`, or that asks (state 3 with a current
    // entry) when `asking`; a question printed again is passed over.
    job_line_t wait_job(int32_t kind, bool asking = false, bool running = false) {
        for (;;) {
            const std::string line = fe_->wait_for("job ", 120000);
            if (line.empty())
                return {};
            const job_line_t job = parse_job(line);
            if (job.kind != kind)
                continue;
            if (job.state >= 4 || (running && job.state == 2))
                return job;
            const std::string key = std::to_string(job.id) + " " + job.current;
            if (asking && job.state == 3 && !job.current.empty() && key != last_question_) {
                last_question_ = key;
                return job;
            }
        }
    }
    std::string tray_log() const { return ::test::read_file(logs_.file("tray.err")); }
    std::string why() {
        return fe_->lines() + "--- front end's standard error:\n" +
               ::test::read_file(a_home() + "/frontend.stderr") + "--- B's tray:\n" + tray_log() +
               s_.traces();
    }

private:
    const ::test::temp_dir_t& logs_;
    std::string display_;
    two_services_t s_;
    std::unique_ptr<::test::child_process_t> tray_;
    std::unique_ptr<line_child_t> fe_;
    std::string last_question_;
};

class tray_files_e2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "B runs as another user, which needs root";
        QX_REQUIRE_XVFB(c_);
        chmod(logs_.path().c_str(), 0755);
    }

    ::test::xvfb_server_t c_{640, 480};
    ::test::temp_dir_t logs_;
};

// Browsing, a folder made and renamed, a tree down and a tree up, equal on
// both ends, and a delete confirmed: all served by B's real tray in B's
// home with B's user's rights.
TEST_F(tray_files_e2e, bs_real_tray_serves_browsing_transfers_and_changes) {
    tray_run_t run(logs_, c_.display());
    ASSERT_TRUE(run.start(true)) << run.s().traces() << run.tray_log();
    make_tree(run.b_home() + "/tree", 10);
    ASSERT_NO_FATAL_FAILURE(hand_to_b(run.b_home() + "/tree"));
    ASSERT_TRUE(run.open()) << run.why();

    run.command("cd " + run.b_home());
    EXPECT_EQ(run.wait_for("folder "), "folder 0 " + run.b_home()) << run.why();
    run.command("list");
    const std::string listed = run.wait_for("listed ");
    EXPECT_EQ(listed.rfind("listed 0 ", 0), 0u) << listed << run.why();
    run.command("mkdir made");
    EXPECT_EQ(run.wait_for("made "), "made 0") << run.why();
    run.command("rename made renamed");
    EXPECT_EQ(run.wait_for("renamed "), "renamed 0") << run.why();
    struct stat st;
    EXPECT_EQ(::stat((run.b_home() + "/renamed").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);

    run.command("lcd " + run.a_home());
    EXPECT_EQ(run.wait_for("local folder "), "local folder 0 " + run.a_home()) << run.why();
    run.command("get tree");
    const job_line_t down = run.wait_job(1);
    ASSERT_EQ(down.state, 4) << run.why();
    EXPECT_EQ(::test::tree_contents(run.a_home() + "/tree"),
              ::test::tree_contents(run.b_home() + "/tree"));
    // Both services trace the finished files.
    for (side_t* side : {&run.s().a(), &run.s().b()})
        EXPECT_TRUE(::test::wait_until([&] {
            const std::string trace = side->file("file_transfer_trace.txt");
            return trace.find("File Manager\t") != std::string::npos &&
                   trace.find("big") != std::string::npos;
        })) << side->name()
            << ": " << side->file("file_transfer_trace.txt");

    make_tree(run.a_home() + "/up", 20);
    run.command("put up");
    const job_line_t up = run.wait_job(2);
    ASSERT_EQ(up.state, 4) << run.why();
    EXPECT_GE(up.id, 1000000);
    EXPECT_EQ(::test::tree_contents(run.b_home() + "/up"),
              ::test::tree_contents(run.a_home() + "/up"));
    ASSERT_EQ(::stat((run.b_home() + "/up/deep/big").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);

    run.command("delete renamed");
    const job_line_t ask = run.wait_job(3, true);
    ASSERT_EQ(ask.state, 3) << run.why();
    run.command("confirm " + std::to_string(ask.id) + " 2 1");
    EXPECT_EQ(run.wait_job(3).state, 4) << run.why();
    EXPECT_NE(::access((run.b_home() + "/renamed").c_str(), F_OK), 0);
}

// Names that leave B's folder, by ".." or by a link out of it, are refused
// with "invalid path" before B's tray touches anything; the outside file
// stays as it was.
TEST_F(tray_files_e2e, bs_real_tray_refuses_names_leaving_its_folder) {
    tray_run_t run(logs_, c_.display());
    ASSERT_TRUE(run.start(true)) << run.s().traces() << run.tray_log();
    const ::test::temp_dir_t away;
    ::test::write_file(away.path() + "/secret", "outside");
    ASSERT_EQ(::symlink(away.path().c_str(), (run.b_home() + "/away").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(hand_to_b(run.b_home() + "/away"));
    ASSERT_TRUE(run.open()) << run.why();
    run.command("cd " + run.b_home());
    EXPECT_EQ(run.wait_for("folder "), "folder 0 " + run.b_home()) << run.why();

    const std::string invalid = std::to_string(base::io_invalid_path);
    for (const char* names : {"../x", "away", "away/secret"}) {
        run.command(std::string("expand ") + names);
        EXPECT_EQ(run.wait_for("expanded "), "expanded " + invalid + " 0") << names << run.why();
    }
    run.command("mkdir away/made");
    EXPECT_EQ(run.wait_for("made "), "made " + invalid) << run.why();
    run.command("delete away/secret");
    run.command("mkdir after");
    EXPECT_EQ(run.wait_for("made "), "made 0") << run.why();
    EXPECT_EQ(::test::read_file(away.path() + "/secret"), "outside");
    EXPECT_NE(::access((away.path() + "/made").c_str(), F_OK), 0);
    // The refused delete never became a job (its answer came before).
    EXPECT_EQ(run.lines().find("kind 3"), std::string::npos) << run.why();
}

// B's real tray killed in the middle of an upload: A's view of the job
// fails once B is silent for the stall time-out, and B keeps its old file
// with nothing partial beside it.
TEST_F(tray_files_e2e, a_killed_real_tray_leaves_no_partial_upload) {
    tray_run_t run(logs_, c_.display());
    ASSERT_TRUE(run.start(true)) << run.s().traces() << run.tray_log();
    ::mkdir((run.a_home() + "/large").c_str(), 0755);
    ::test::write_file(run.a_home() + "/large/data", pseudo_random(256u << 20, 13));
    ::mkdir((run.b_home() + "/large").c_str(), 0755);
    ::test::write_file(run.b_home() + "/large/data", "old content");
    ASSERT_NO_FATAL_FAILURE(hand_to_b(run.b_home() + "/large"));
    ASSERT_TRUE(run.open()) << run.why();
    run.command(stall_command);
    run.command("cd " + run.b_home());
    EXPECT_EQ(run.wait_for("folder "), "folder 0 " + run.b_home()) << run.why();
    run.command("lcd " + run.a_home());
    EXPECT_EQ(run.wait_for("local folder "), "local folder 0 " + run.a_home()) << run.why();
    run.command("put large");
    // The old folder and file: merged and replaced.
    for (int asked = 0; asked < 2; ++asked) {
        const job_line_t ask = run.wait_job(2, true);
        ASSERT_EQ(ask.state, 3) << run.why();
        run.command("decide " + std::to_string(ask.id) + " " + std::to_string(ask.handle) + " 2 1");
    }
    const job_line_t running = run.wait_job(2, false, true);
    ASSERT_EQ(running.state, 2) << run.why();
    run.kill_tray();

    const job_line_t end = run.wait_job(2);
    EXPECT_EQ(end.state, 5) << run.why();
    EXPECT_EQ(end.error, base::io_timed_out) << run.why();
    std::vector<std::string> names;
    for (const auto& [path, content] : ::test::tree_contents(run.b_home() + "/large"))
        names.push_back(path);
    EXPECT_EQ(names, std::vector<std::string>{"/data"});
    EXPECT_EQ(::test::read_file(run.b_home() + "/large/data"), "old content");
}

// No tray in B's desktop session: B's service answers each request that
// waits for a reply itself, "not implemented", instead of leaving A's
// file manager waiting for ever.
TEST_F(tray_files_e2e, without_a_tray_bs_service_answers_not_implemented) {
    tray_run_t run(logs_, c_.display());
    ASSERT_TRUE(run.start(false)) << run.s().traces();
    ASSERT_TRUE(run.open()) << run.why();
    const std::string code = std::to_string(base::io_not_implemented);
    run.command("cd " + run.b_home());
    EXPECT_EQ(run.wait_for("folder ").rfind("folder " + code, 0), 0u) << run.why();
    run.command("list");
    EXPECT_EQ(run.wait_for("listed "), "listed " + code + " 0") << run.why();
    run.command("expand anything");
    EXPECT_EQ(run.wait_for("expanded "), "expanded " + code + " 0") << run.why();
    EXPECT_TRUE(::test::wait_until([&] {
        return run.s().b().trace().find("no tray serves the files") != std::string::npos;
    })) << run.why();
}

// B's file manager switched off: B's real tray opens the session's
// channel switched off and answers none of the requests.
TEST_F(tray_files_e2e, bs_real_tray_with_the_file_manager_off_answers_nothing) {
    tray_run_t run(logs_, c_.display(), "qx.features.file_manager=false\n");
    ASSERT_TRUE(run.start(true)) << run.s().traces() << run.tray_log();
    ASSERT_TRUE(run.open()) << run.why();
    run.command("cd " + run.b_home());
    run.command("list");
    EXPECT_TRUE(run.s().b().wait_for_trace("the file manager is off")) << run.why();
    // No reply was ever sent; a short look for one that went astray.
    EXPECT_EQ(run.wait_for("folder ", 2000), "") << run.why();
    EXPECT_EQ(run.lines().find("listed "), std::string::npos) << run.why();
}

}  // namespace
