// The file manager end to end: A's stand-in front end owns a real file
// channel, B's stand-in tray the real tray file channels; a session
// between two real services carries a tree each way, conflicts, a cancel,
// a delete with confirmations and the watch of B's folder. Every file is
// compared on disk.
#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/io_code.h"
#include "tests/service/helpers/files/job_line.h"
#include "tests/service/two_services.h"
#include "tests/support/pseudo_random.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace service {
namespace {

using standin::job_line_t;
using standin::parse_job;
using ::test::pseudo_random;
using two::line_child_t;
using two::two_services_t;

// MD5 of a file's bytes, read in pieces (files of a GiB are compared).
std::string digest_of(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "unreadable";
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_md5(), nullptr);
    // One buffer for all: 10,000 small files are digested several times.
    static std::vector<char> piece(1 << 20);
    for (ssize_t n; (n = ::read(fd, piece.data(), piece.size())) > 0;)
        EVP_DigestUpdate(md, piece.data(), size_t(n));
    ::close(fd);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(md, out, &length);
    EVP_MD_CTX_free(md);
    return std::string(reinterpret_cast<const char*>(out), length);
}

// Path -> digest of the content, permission bits and modification
// second; "/" for folders. Links are followed, as the copy follows them;
// a folder already on the way down (a link loop) is listed, not entered.
std::map<std::string, std::string> snapshot(const std::string& root, const std::string& rel = "",
                                            std::vector<std::pair<dev_t, ino_t>> path = {}) {
    std::map<std::string, std::string> out;
    struct stat self;
    if (::stat((root + rel).c_str(), &self) != 0)
        return out;
    for (const auto& [device, inode] : path)
        if (device == self.st_dev && inode == self.st_ino)
            return out;
    path.emplace_back(self.st_dev, self.st_ino);
    DIR* dir = ::opendir((root + rel).c_str());
    if (!dir)
        return out;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string entry = rel + "/" + name;
        struct stat st;
        if (::stat((root + entry).c_str(), &st) != 0) {
            out[entry] = "?";
        } else if (S_ISDIR(st.st_mode)) {
            out[entry] = "/";
            for (auto& [k, v] : snapshot(root, entry, path))
                out[k] = v;
        } else {
            out[entry] = digest_of(root + entry) + "|" + std::to_string(st.st_mode & 0777) + "|" +
                         std::to_string(st.st_mtim.tv_sec);
        }
    }
    ::closedir(dir);
    return out;
}

// Names in a folder (hidden ones too), sorted.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(e->d_name);
        ::closedir(dir);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A tree with the sizes that matter (empty, one reply, just over one
// reply, several MiB), names a shell trips on, an empty folder, a sparse
// file and links that lead out of the tree.
void make_tree(const std::string& root, const std::string& outside, uint32_t seed) {
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/empty").c_str(), 0755);
    ::mkdir((root + "/deep").c_str(), 0700);
    ::mkdir((root + "/deep/er").c_str(), 0755);
    ::test::write_file(root + "/zero", "");
    ::test::write_file(root + "/one piece", pseudo_random(61439, seed + 1));
    ::test::write_file(root + "/one more", pseudo_random(61440, seed + 2));
    ::test::write_file(root + "/deep/er/big", pseudo_random(5 << 20, seed + 3));
    ::test::write_file(root + "/-lead\ttab\nnewline \"q\" *?:", "odd");
    ::test::write_file(root + "/\xff\xfe not utf-8", "bytes");
    ::test::write_file(root + "/.hidden", "h");
    ::test::write_file(root + "/" + std::string(255, 'n'), "long name");
    ::chmod((root + "/zero").c_str(), 0640);
    // 8 MiB with two written bytes.
    const int fd = ::open((root + "/sparse").c_str(), O_CREAT | O_WRONLY, 0644);
    (void)::pwrite(fd, "a", 1, 1 << 20);
    (void)::pwrite(fd, "z", 1, (8 << 20) - 1);
    ::close(fd);
    ::mkdir(outside.c_str(), 0755);
    ::test::write_file(outside + "/target", "outside file");
    ::test::write_file(outside + "/inner", "outside folder's file");
    (void)::symlink((outside + "/target").c_str(), (root + "/file link").c_str());
    (void)::symlink(outside.c_str(), (root + "/deep/folder link").c_str());
}

// `size` random bytes, made quickly enough for hundreds of MiB.
void write_random(const std::string& path, size_t size) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    std::vector<unsigned char> piece(1 << 20);
    for (size_t done = 0; done < size; done += piece.size()) {
        RAND_bytes(piece.data(), int(piece.size()));
        (void)::write(fd, piece.data(), std::min(piece.size(), size - done));
    }
    ::close(fd);
}

// The tree a user's home may hold at its worst: make_tree's names and
// links plus a 1 GiB sparse file, 256 MiB of random bytes, 10,000 files
// of 0 to 4 KiB, a link loop, and a name with '\\', which the wire turns
// into '/' and so cannot arrive (its path is returned).
std::string make_stress_tree(const std::string& root, const std::string& outside, uint32_t seed) {
    make_tree(root, outside, seed);
    const int fd = ::open((root + "/sparse 1 GiB").c_str(), O_CREAT | O_WRONLY, 0600);
    (void)::pwrite(fd, "s", 1, 12345);
    (void)::pwrite(fd, "e", 1, (1ull << 30) - 1);
    ::close(fd);
    write_random(root + "/random 256 MiB", 256u << 20);
    ::mkdir((root + "/many").c_str(), 0755);
    ::mkdir((root + "/many/empty too").c_str(), 0755);
    for (uint32_t i = 0; i < 10000; ++i)
        ::test::write_file(root + "/many/f" + std::to_string(i), pseudo_random(i * 37 % 4097, i));
    (void)::symlink("..", (root + "/deep/loop").c_str());
    ::test::write_file(root + "/back\\slash", "never arrives");
    return "/back\\slash";
}

class file_manager_run_t {
public:
    // `b_settings`: lines of B's system.conf over the usual ones.
    explicit file_manager_run_t(bool direct, const std::string& b_settings = "")
        : s_(false, direct, true, "", b_settings) {}

    two_services_t& s() { return s_; }
    std::string a_home() { return s_.a().home(); }
    std::string b_home() { return s_.b().home(); }

    // A's front end in a running session with B, its file manager ready.
    // `session_ms`: how long the front end's session may last.
    bool open(bool direct, uint32_t session_ms = 600000) {
        if (!s_.ready())
            return false;
        const std::string address =
            direct ? "127.0.0.1:" + std::to_string(s_.b().port()) : std::to_string(s_.b().id());
        ::test::child_options_t o = s_.a().options();
        o.error_file = a_home() + "/frontend.stderr";
        fe_ = std::make_unique<line_child_t>(
            std::vector<std::string>{::test::helper_path("frontend_standin"),
                                     "--namespace=" + s_.a().prefix(), "--type=1",
                                     "--address=" + address, "--channels=61",
                                     "--timeout=" + std::to_string(session_ms), "--files=-",
                                     std::string("--password=") + two::b_password},
            o);
        return !fe_->wait_for("files ready", 60000).empty();
    }

    void command(const std::string& line) { fe_->write_line(line); }
    line_child_t& fe() { return *fe_; }

    // The next job line of `kind` that ends the job (state 4 to 6), or
    // that asks (state 3 with a current entry) when `asking`; a question
    // printed again (the same job and entry) is passed over.
    job_line_t wait_job(int32_t kind, bool asking = false, uint32_t ms = 120000) {
        for (;;) {
            const std::string line = fe_->wait_for("job ", ms);
            if (line.empty())
                return {};
            const job_line_t job = parse_job(line);
            if (job.kind != kind)
                continue;
            if (job.state >= 4)
                return job;
            const std::string key = std::to_string(job.id) + " " + job.current;
            if (asking && job.state == 3 && !job.current.empty() && key != last_question_) {
                last_question_ = key;
                return job;
            }
        }
    }

    std::string why() {
        return fe_->lines() + "--- front end's standard error:\n" +
               ::test::read_file(a_home() + "/frontend.stderr") + s_.traces();
    }

    std::string outside() const { return outside_.path() + "/away"; }

private:
    two_services_t s_;
    ::test::temp_dir_t outside_;
    std::unique_ptr<line_child_t> fe_;
    std::string last_question_;
};

class file_manager_e2e : public testing::TestWithParam<bool> {};

// A downloads B's tree and uploads its own; both arrive equal, links as
// the content they lead to; B's service writes a "File Manager" line.
TEST_P(file_manager_e2e, trees_go_both_ways_equal) {
    const bool direct = GetParam();
    file_manager_run_t run(direct);
    make_tree(run.b_home() + "/tree", run.outside(), 10);
    ASSERT_TRUE(run.open(direct)) << run.why();

    run.command("get tree");
    job_line_t down = run.wait_job(1);
    ASSERT_EQ(down.state, 4) << run.why();
    EXPECT_EQ(down.failed, 0) << run.why();
    EXPECT_EQ(snapshot(run.a_home() + "/tree"), snapshot(run.b_home() + "/tree"));
    // Both services trace the finished files.
    for (two::side_t* side : {&run.s().a(), &run.s().b()})
        EXPECT_TRUE(::test::wait_until([&] {
            const std::string trace = side->file("file_transfer_trace.txt");
            return trace.find("File Manager\t") != std::string::npos &&
                   trace.find("big") != std::string::npos;
        })) << side->name()
            << ": " << side->file("file_transfer_trace.txt");

    make_tree(run.a_home() + "/up", run.a_home() + "/up-outside", 20);
    run.command("put up");
    job_line_t up = run.wait_job(2);
    ASSERT_EQ(up.state, 4) << run.why();
    EXPECT_GE(up.id, 1000000);
    EXPECT_EQ(snapshot(run.b_home() + "/up"), snapshot(run.a_home() + "/up"));
    // No temporary file is left beside what arrived.
    for (const std::string& name : names_in(run.b_home() + "/up"))
        EXPECT_EQ(name.find(".qx"), std::string::npos) << name;
}

// The whole stress tree down and up: every file equal in content, mode
// and time, links arriving as what they lead to, the loop once (as an
// empty folder); the name with '\\' fails visibly and arrives nowhere.
TEST_P(file_manager_e2e, the_stress_tree_goes_both_ways) {
    // Its own ctest entry sets this and gives it the time it takes.
    if (!std::getenv("QX_STRESS_TESTS"))
        GTEST_SKIP() << "runs as file_manager_stress_tree (QX_STRESS_TESTS=1)";
    const bool direct = GetParam();
    file_manager_run_t run(direct);
    // Four trees on one disk (each side's own and what it receives), holes
    // kept: the random file, 10,000 small files in blocks of their own, the
    // rest, and room for the services' logs.
    constexpr uint64_t mib = 1 << 20;
    constexpr uint64_t needed = 4 * (256 + 40 + 24) * mib + 256 * mib;
    struct statvfs disk {};
    ASSERT_EQ(::statvfs(run.a_home().c_str(), &disk), 0);
    const uint64_t free_bytes = uint64_t(disk.f_bavail) * disk.f_frsize;
    if (free_bytes < needed)
        GTEST_SKIP() << "needs " << needed / mib << " MiB free in " << run.a_home() << ", found "
                     << free_bytes / mib << " MiB";
    const std::string slash = make_stress_tree(run.b_home() + "/tree", run.outside(), 40);
    make_stress_tree(run.a_home() + "/up", run.a_home() + "/up-outside", 50);
    // Gigabytes through a sanitized build on a loaded machine: an hour.
    ASSERT_TRUE(run.open(direct, 3600000)) << run.why();

    auto expected_of = [&](const std::string& root) {
        std::map<std::string, std::string> expected = snapshot(root);
        EXPECT_EQ(expected.erase(slash), 1u);
        return expected;
    };
    run.command("get tree");
    const job_line_t down = run.wait_job(1, false, 900000);
    EXPECT_EQ(down.state, 5) << run.why();
    EXPECT_EQ(down.failed, 1) << run.why();
    EXPECT_EQ(down.error, base::io_file_not_found) << run.why();
    EXPECT_EQ(snapshot(run.a_home() + "/tree"), expected_of(run.b_home() + "/tree"));
    EXPECT_EQ(snapshot(run.a_home() + "/tree/deep/loop"), (std::map<std::string, std::string>{}));
    EXPECT_NE(::access((run.a_home() + "/tree/back").c_str(), F_OK), 0);

    run.command("put up");
    const job_line_t up = run.wait_job(2, false, 900000);
    EXPECT_EQ(up.state, 5) << run.why();
    EXPECT_EQ(up.failed, 1) << run.why();
    EXPECT_EQ(snapshot(run.b_home() + "/up"), expected_of(run.a_home() + "/up"));
    EXPECT_NE(::access((run.b_home() + "/up/back").c_str(), F_OK), 0);
    for (const std::string& name : names_in(run.b_home() + "/up"))
        EXPECT_EQ(name.find(".qx"), std::string::npos) << name;
}

// Conflicts of a second download: folders merged for all, files first
// skipped for all (old content stays), then replaced for all.
TEST_P(file_manager_e2e, conflicts_skip_then_replace_for_all) {
    const bool direct = GetParam();
    file_manager_run_t run(direct);
    make_tree(run.b_home() + "/tree", run.outside(), 30);
    ASSERT_TRUE(run.open(direct)) << run.why();
    run.command("get tree");
    ASSERT_EQ(run.wait_job(1).state, 4) << run.why();
    ::test::write_file(run.b_home() + "/tree/zero", "changed on B");

    for (const uint32_t file_decision : {1u, 2u}) {
        run.command("get tree");
        job_line_t ask = run.wait_job(1, true);
        ASSERT_EQ(ask.state, 3) << run.why();
        EXPECT_EQ(ask.current, "tree");
        run.command("decide " + std::to_string(ask.id) + " " + std::to_string(ask.handle) + " 2 1");
        ask = run.wait_job(1, true);
        ASSERT_EQ(ask.state, 3) << run.why();
        run.command("decide " + std::to_string(ask.id) + " " + std::to_string(ask.handle) + " " +
                    std::to_string(file_decision) + " 1");
        const job_line_t end = run.wait_job(1);
        ASSERT_EQ(end.state, 4) << run.why();
        EXPECT_EQ(::test::read_file(run.a_home() + "/tree/zero"),
                  file_decision == 1 ? "" : "changed on B")
            << file_decision;
    }
}

// A cancelled download leaves no partial file; a delete of a folder on B
// asks for each file and the folder; B's changed folder reaches A's watch.
TEST_P(file_manager_e2e, cancel_delete_and_watch) {
    const bool direct = GetParam();
    file_manager_run_t run(direct);
    ::mkdir((run.b_home() + "/large").c_str(), 0755);
    ::test::write_file(run.b_home() + "/large/data", pseudo_random(256u << 20, 7));
    ::mkdir((run.b_home() + "/gone").c_str(), 0755);
    ::test::write_file(run.b_home() + "/gone/a", "a");
    ::test::write_file(run.b_home() + "/gone/b", "b");
    ASSERT_TRUE(run.open(direct)) << run.why();

    run.command("get large");
    // Cancelled once some bytes arrived.
    int32_t id = -1;
    for (int i = 0; i < 1000 && id < 0; ++i) {
        const std::string line = run.fe().wait_for("job ", 60000);
        ASSERT_FALSE(line.empty()) << run.why();
        const job_line_t job = parse_job(line);
        ASSERT_LT(job.state, 4) << "finished before the cancel\n" << run.why();
        if (job.kind == 1 && job.state == 2)
            id = job.id;
    }
    run.command("cancel " + std::to_string(id));
    EXPECT_EQ(run.wait_job(1).state, 6) << run.why();
    EXPECT_EQ(names_in(run.a_home() + "/large"), std::vector<std::string>{}) << run.why();

    run.command("delete gone");
    for (int asked = 0; asked < 3; ++asked) {
        const job_line_t ask = run.wait_job(3, true);
        ASSERT_EQ(ask.state, 3) << asked << run.why();
        run.command("confirm " + std::to_string(ask.id) + " 2 0");
    }
    EXPECT_EQ(run.wait_job(3).state, 4) << run.why();
    EXPECT_NE(::access((run.b_home() + "/gone").c_str(), F_OK), 0);

    // The watch of a quiet folder of B (its home holds the services'
    // growing logs).
    const std::string watched = run.b_home() + "/watched";
    ::mkdir(watched.c_str(), 0755);
    run.command("cd " + watched);
    EXPECT_EQ(run.fe().wait_for("folder "), "folder 0 " + watched) << run.why();
    run.command("watch");
    // Files keep coming until the watch reports one (it may start after
    // the first).
    std::string changed;
    for (int i = 0; i < 30 && changed.find("fresh") == std::string::npos; ++i) {
        ::test::write_file(watched + "/fresh" + std::to_string(i), "new");
        changed = run.fe().wait_for("changed ", 1000);
    }
    EXPECT_EQ(changed.rfind("changed 1 0 0 fresh", 0), 0u) << changed << run.why();
}

// A download (or an upload) of a 256 MiB file over an older one on the
// receiving side, running: the conflict answered "replace" and bytes
// flowing.
void start_large_transfer(file_manager_run_t& run, uint32_t seed, bool upload = false) {
    const std::string from = upload ? run.a_home() : run.b_home();
    const std::string into = upload ? run.b_home() : run.a_home();
    const int32_t kind = upload ? 2 : 1;
    ::mkdir((from + "/large").c_str(), 0755);
    ::test::write_file(from + "/large/data", pseudo_random(256u << 20, seed));
    ::mkdir((into + "/large").c_str(), 0755);
    ::test::write_file(into + "/large/data", "old content");
    run.command(upload ? "put large" : "get large");
    for (int asked = 0; asked < 2; ++asked) {
        const job_line_t ask = run.wait_job(kind, true);
        ASSERT_EQ(ask.state, 3) << run.why();
        run.command("decide " + std::to_string(ask.id) + " " + std::to_string(ask.handle) + " 2 1");
    }
    for (int i = 0; i < 1000; ++i) {
        const job_line_t job = parse_job(run.fe().wait_for("job ", 60000));
        ASSERT_LT(job.state, 4) << "finished too early\n" << run.why();
        if (job.kind == kind && job.state == 2)
            return;
    }
    FAIL() << "the transfer never ran\n" << run.why();
}

void start_large_download(file_manager_run_t& run, uint32_t seed) {
    start_large_transfer(run, seed);
}

// B's tray, then B's service killed in the middle of a download: A's job
// fails visibly and leaves no partial file, and the file it was replacing
// keeps its content.
TEST_P(file_manager_e2e, killed_tray_and_service_fail_the_download_cleanly) {
    const bool direct = GetParam();
    file_manager_run_t run(direct);
    ASSERT_TRUE(run.open(direct)) << run.why();
    ASSERT_NO_FATAL_FAILURE(start_large_download(run, 9));
    run.s().b().tray().child().kill(SIGKILL);
    EXPECT_NE(run.s().b().kill_service(), 0);
    const job_line_t end = run.wait_job(1);
    EXPECT_EQ(end.state, 5) << run.why();
    EXPECT_NE(end.error, 0) << run.why();
    EXPECT_EQ(names_in(run.a_home() + "/large"), std::vector<std::string>{"data"});
    EXPECT_EQ(::test::read_file(run.a_home() + "/large/data"), "old content");
}

// Only B's tray killed: B's service and the session live on, so nothing
// but the silence tells A. The job fails with the time-out's error once
// the stall time-out has passed, cleanly as above.
TEST_P(file_manager_e2e, a_killed_tray_alone_fails_the_download_after_the_stall_time_out) {
    const bool direct = GetParam();
    file_manager_run_t run(direct);
    ASSERT_TRUE(run.open(direct)) << run.why();
    run.command("stall 3000");
    ASSERT_NO_FATAL_FAILURE(start_large_download(run, 11));
    run.s().b().tray().child().kill(SIGKILL);
    const job_line_t end = run.wait_job(1);
    EXPECT_EQ(end.state, 5) << run.why();
    EXPECT_EQ(end.error, base::io_timed_out) << run.why();
    EXPECT_EQ(names_in(run.a_home() + "/large"), std::vector<std::string>{"data"});
    EXPECT_EQ(::test::read_file(run.a_home() + "/large/data"), "old content");
    // The session outlived the tray: the job did not end with it.
    EXPECT_EQ(run.fe().lines().find("closed"), std::string::npos) << run.why();
}

// Only B's tray killed in the middle of an upload: B's job dies with it
// and nothing tells A, whose view of that job would run for ever. A ends
// it failed with the time-out's error once B has been silent for the
// stall time-out; B's old file keeps its content and no partial file
// stays beside it.
TEST_P(file_manager_e2e, a_killed_tray_alone_fails_the_upload_after_the_stall_time_out) {
    const bool direct = GetParam();
    file_manager_run_t run(direct);
    ASSERT_TRUE(run.open(direct)) << run.why();
    run.command("stall 3000");
    ASSERT_NO_FATAL_FAILURE(start_large_transfer(run, 13, true));
    run.s().b().tray().child().kill(SIGKILL);
    (void)run.s().b().tray().child().wait_exit_for(::test::wait_ceiling_ms);
    const job_line_t end = run.wait_job(2);
    EXPECT_EQ(end.state, 5) << run.why();
    EXPECT_EQ(end.error, base::io_timed_out) << run.why();
    EXPECT_GE(end.id, 1000000);
    EXPECT_EQ(names_in(run.b_home() + "/large"), std::vector<std::string>{"data"});
    EXPECT_EQ(::test::read_file(run.b_home() + "/large/data"), "old content");
    EXPECT_EQ(run.fe().lines().find("closed"), std::string::npos) << run.why();
}

// B's file manager switched off: B's service still relays the requests,
// B's tray opens the session's channel switched off and answers none of
// them, so A's browsing gets no answer and nothing of B's changes.
TEST_P(file_manager_e2e, a_switched_off_file_manager_on_b_answers_nothing) {
    const bool direct = GetParam();
    file_manager_run_t run(direct, "qx.features.file_manager=false\n");
    ::mkdir((run.b_home() + "/kept").c_str(), 0755);
    ::test::write_file(run.b_home() + "/kept/f", "B's");
    ASSERT_TRUE(run.open(direct)) << run.why();
    run.command("cd " + run.b_home() + "/kept");
    const std::string opened = run.s().b().tray().wait_for("file channel ");
    ASSERT_NE(opened.find(" off"), std::string::npos) << opened << run.why();
    run.command("list");
    run.command("delete kept");
    EXPECT_TRUE(::test::wait_until([&] {
        return ::test::read_file(run.b_home() + "/tray.stderr").find("the file manager is off") !=
               std::string::npos;
    })) << run.why();
    // No reply was ever sent; a short look for one that went astray.
    EXPECT_EQ(run.fe().wait_for("folder ", 2000), "") << run.why();
    EXPECT_EQ(run.fe().lines().find("listed "), std::string::npos) << run.why();
    EXPECT_EQ(run.fe().lines().find("job "), std::string::npos) << run.why();
    EXPECT_EQ(::test::read_file(run.b_home() + "/kept/f"), "B's");
}

// A profile of B that denies the file manager: B's service drops the
// peer's file requests itself, with one line of its trace, and nothing
// of them reaches B's tray.
TEST_P(file_manager_e2e, a_profile_denying_the_file_manager_keeps_requests_from_bs_tray) {
    const bool direct = GetParam();
    file_manager_run_t run(
        direct, "qx.security.permission_profiles._unattended_access.permissions.file_manager=0\n");
    ::mkdir((run.b_home() + "/kept").c_str(), 0755);
    ::test::write_file(run.b_home() + "/kept/f", "B's");
    ASSERT_TRUE(run.open(direct)) << run.why();
    run.command("cd " + run.b_home() + "/kept");
    run.command("list");
    run.command("delete kept");
    EXPECT_TRUE(::test::wait_until([&] {
        return run.s().b().trace().find("its profile denies the file manager") != std::string::npos;
    })) << run.why();
    // One line of the service's trace for the whole burst.
    const std::string trace = run.s().b().file("quenlix_" + run.s().b().prefix() + ".trace");
    const size_t first = trace.find("its profile denies the file manager");
    EXPECT_EQ(trace.find("its profile denies the file manager", first + 1), std::string::npos);
    // Dropped before the tray: it never opened the session's channel.
    EXPECT_EQ(run.s().b().tray().wait_for("file channel ", 2000), "") << run.why();
    EXPECT_EQ(run.fe().lines().find("folder "), std::string::npos) << run.why();
    EXPECT_EQ(::test::read_file(run.b_home() + "/kept/f"), "B's");
}

INSTANTIATE_TEST_SUITE_P(roads, file_manager_e2e, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& road) {
                             return std::string(road.param ? "direct" : "relay");
                         });

}  // namespace
}  // namespace service
