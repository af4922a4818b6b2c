#include "base/log/log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/string.h"
#include "base/text/text_store.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using base::log_auth;
using base::log_error;
using base::log_explode;
using base::log_info;
using base::log_level_name;
using base::log_max_level;
using base::log_set_max_level;
using base::log_set_role_name;
using base::log_set_thread_number;
using base::log_sink_path;
using base::log_sink_set_path;
using base::log_verbose;
using base::log_warning;
using base::log_write_separator;
using base::logger_t;
using base::parse_log_size_limit;
using base::string_t;
using base::text_store_buffer;
using base::text_store_buffer_size;

void sink_write(base::log_sink_t& sink, uint32_t level, const char* name, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void sink_write(base::log_sink_t& sink, uint32_t level, const char* name, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    sink.write_line(level, name, fmt, args);
    va_end(args);
}

// For formats the compiler must not check ("%S" means a UTF-8 string here).
void sink_write_unchecked(base::log_sink_t& sink, uint32_t level, const char* name, const char* fmt,
                          ...) {
    va_list args;
    va_start(args, fmt);
    sink.write_line(level, name, fmt, args);
    va_end(args);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A whole line of the trace format, without its newline; group 1 is the
// message.
const std::regex line_pattern(
    "(explode|   auth|  crash|  error|warning|   info|  debug| intern|verbose|invalid) "
    "\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3} "
    "[ -~]{10,15} [ -~]{6,15} +\\d+ +\\d+ [ 0-9-]{4} [ -~]{32,}? - (.*)");

// Sets the calling thread's name for the scope.
class thread_name_scope_t {
public:
    explicit thread_name_scope_t(const char* name) {
        prctl(PR_GET_NAME, saved_, 0, 0, 0);
        prctl(PR_SET_NAME, name, 0, 0, 0);
    }
    ~thread_name_scope_t() { prctl(PR_SET_NAME, saved_, 0, 0, 0); }

private:
    char saved_[32] = {};
};

// The process-wide state a test may change, restored afterwards.
class log_state_scope_t {
public:
    log_state_scope_t() : max_level_(log_max_level()), path_(log_sink_path()) {}
    ~log_state_scope_t() {
        log_set_max_level(max_level_);
        log_sink_set_path(path_);
        log_set_role_name("");
        log_set_thread_number(0);
    }

private:
    uint32_t max_level_;
    string_t path_;
};

class log_sink_test : public testing::Test {
protected:
    test::temp_dir_t dir_;
    std::string path_ = dir_.file("app.trace");
    base::log_sink_t sink_;
    log_state_scope_t state_;

    void SetUp() override { sink_.set_path(string_t(path_.c_str())); }
};

// ---- line format ----

struct column_case_t {
    const char* name;
    uint32_t level;
    const char* role;
    const char* thread;
    int32_t context;
    const char* logger;
    // The columns after the time as they must read.
    const char* role_column;
    const char* thread_column;
    const char* context_column;
    const char* logger_column;
};

const column_case_t column_cases[] = {
    {"plain info", 6, "qx", "wrk3", 0, "sink", "qx", "wrk3", "", "sink"},
    {"context 12", 4, "svc", "x11", 12, "net", "svc", "x11", "12", "net"},
    {"negative context", 5, "svc", "x11", -3, "net", "svc", "x11", "-3", "net"},
    {"quenlix shown as main", 6, "qx", "quenlix", 0, "app", "qx", "main", "", "app"},
    {"role cut to 15", 7, "abcdefghijklmnopq", "t", 0, "l", "abcdefghijklmno", "t", "", "l"},
    {"null logger name", 3, "", "t", 0, nullptr, "", "t", "", ""},
    {"unknown level", 42, "", "t", 0, "x", "", "t", "", "x"},
};

TEST_F(log_sink_test, writes_each_column_in_its_width) {
    log_set_max_level(log_verbose + 40);
    for (const column_case_t& c : column_cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path_.c_str());
        log_set_role_name(c.role);
        log_set_thread_number(c.context);
        thread_name_scope_t thread_name(c.thread);
        timespec before;
        clock_gettime(CLOCK_REALTIME, &before);
        sink_write(sink_, c.level, c.logger, "hello %d", 7);

        const std::string text = test::read_file(path_);
        ASSERT_FALSE(text.empty());
        ASSERT_EQ(text.back(), '\n');
        const std::string line = text.substr(0, text.size() - 1);
        ASSERT_EQ(line.find('\n'), std::string::npos);
        EXPECT_TRUE(std::regex_match(line, line_pattern)) << line;

        const std::string level = log_level_name(c.level);
        EXPECT_EQ(line.substr(0, 8), std::string(7 - level.size(), ' ') + level + " ");
        // The time column is UTC and not older than the moment before.
        tm utc;
        gmtime_r(&before.tv_sec, &utc);
        char day[16];
        strftime(day, sizeof(day), "%Y-%m-%d", &utc);
        EXPECT_EQ(line.substr(8, 10), day);
        tm parsed = {};
        ASSERT_NE(strptime(line.substr(8, 19).c_str(), "%Y-%m-%d %H:%M:%S", &parsed), nullptr);
        const time_t stamp = timegm(&parsed);
        EXPECT_GE(stamp, before.tv_sec);
        EXPECT_LE(stamp, before.tv_sec + 5);
        EXPECT_EQ(line[31], ' ');

        char tail[512];
        snprintf(tail, sizeof(tail), "%10s %6s %6d %6d %4s %32s - hello 7", c.role_column,
                 c.thread_column, int(getpid()), int(gettid()), c.context_column, c.logger_column);
        EXPECT_EQ(line.substr(32), tail);
    }
}

TEST_F(log_sink_test, rewrites_string_conversions_and_cuts_long_texts) {
    string_t who("world");
    sink_write_unchecked(sink_, log_error, "n", "%S and %-6S|%.3S", who.c_str(), who.c_str(),
                         who.c_str());
    std::vector<std::string> lines = split_lines(test::read_file(path_));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].find(" - ") + 3), "world and world |wor");

    // The message alone is cut to 1023 bytes.
    ::unlink(path_.c_str());
    const std::string long_message(3000, 'm');
    sink_write(sink_, log_error, "n", "%s", long_message.c_str());
    std::string text = test::read_file(path_);
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(text.size() - text.find(" - ") - 3 - 1, 1023u);

    // A line over 1151 bytes (a long logger name) is cut to 1151 bytes and
    // still ends the line, so the next one starts on its own.
    ::unlink(path_.c_str());
    const std::string long_name(400, 'n');
    sink_write(sink_, log_error, long_name.c_str(), "%s", long_message.c_str());
    sink_write(sink_, log_error, "n", "next");
    text = test::read_file(path_);
    std::vector<std::string> cut = split_lines(text);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(cut[0].size() + 1, 1151u);
    EXPECT_TRUE(std::regex_match(cut[1], line_pattern)) << cut[1];
}

// ---- level filter, logger flags ----

struct filter_case_t {
    const char* name;
    uint32_t max_level;
    bool enabled;
    bool verbose;
    void (*emit)(const logger_t&);
    bool written;
};

const filter_case_t filter_cases[] = {
    {"debug above max 6", 6, true, false, [](const logger_t& l) { l.debug("x"); }, false},
    {"info at max 6", 6, true, false, [](const logger_t& l) { l.info("x"); }, true},
    {"intern at max 8", 8, true, false, [](const logger_t& l) { l.intern("x"); }, true},
    {"log(7) at max 6", 6, true, false, [](const logger_t& l) { l.log(7, "x"); }, false},
    {"verbose logger, max 1", 1, true, true, [](const logger_t& l) { l.verbose("x"); }, true},
    {"log(9) verbose logger, max 1", 1, true, true, [](const logger_t& l) { l.log(9, "x"); }, true},
    {"not verbose, max 9", 9, true, false, [](const logger_t& l) { l.verbose("x"); }, false},
    {"log(9) not verbose, max 9", 9, true, false, [](const logger_t& l) { l.log(9, "x"); }, false},
    {"disabled error", 6, false, false, [](const logger_t& l) { l.error("x"); }, false},
    {"disabled verbose", 9, false, true, [](const logger_t& l) { l.verbose("x"); }, false},
    {"auth at max 2", 2, true, false, [](const logger_t& l) { l.auth("x"); }, true},
};

TEST_F(log_sink_test, logger_writes_only_admitted_levels) {
    log_sink_set_path(string_t(path_.c_str()));
    for (const filter_case_t& c : filter_cases) {
        SCOPED_TRACE(c.name);
        ::unlink(path_.c_str());
        log_set_max_level(c.max_level);
        logger_t logger("filter");
        logger.set_enabled(c.enabled);
        logger.set_verbose(c.verbose);
        c.emit(logger);
        EXPECT_EQ(!test::read_file(path_).empty(), c.written);
    }
}

TEST_F(log_sink_test, separator_is_37_bytes_and_follows_the_logger_flag) {
    log_sink_set_path(string_t(path_.c_str()));
    logger_t logger("sep");
    log_write_separator(logger);
    EXPECT_EQ(test::read_file(path_), " * * * * * * * * * * * * * * * * * *\n");
    logger.set_enabled(false);
    log_write_separator(logger);
    EXPECT_EQ(test::read_file(path_).size(), 37u);
}

TEST(logger_t, copies_own_their_names_and_reset_flags) {
    auto original = std::make_unique<logger_t>(string_t("owned name"));
    original->set_enabled(false);
    original->set_verbose(true);
    logger_t copy(*original);
    EXPECT_TRUE(copy.is_enabled());
    EXPECT_FALSE(copy.is_verbose());
    EXPECT_NE(copy.name(), original->name());

    logger_t assigned("static");
    assigned.set_enabled(false);
    assigned = *original;
    original.reset();  // the copies must not read the freed name
    EXPECT_STREQ(copy.name(), "owned name");
    EXPECT_STREQ(assigned.name(), "owned name");
    EXPECT_TRUE(assigned.is_enabled());

    logger_t& self = assigned;
    assigned = self;
    EXPECT_STREQ(assigned.name(), "owned name");

    EXPECT_EQ(logger_t().name(), nullptr);
}

std::atomic<int> callback_calls{0};

// Fetches like a text-store lookup: the result lives in the per-thread
// buffer, overwriting whatever was there.
const char* store_name_callback() {
    callback_calls.fetch_add(1);
    strcpy(text_store_buffer(), "fetched name");
    return text_store_buffer();
}

TEST(logger_t, fetches_the_name_once_and_keeps_the_callers_store_text) {
    ASSERT_EQ(text_store_buffer_size(), 1024u);
    callback_calls = 0;
    logger_t logger(store_name_callback);
    strcpy(text_store_buffer(), "caller's text");
    const char* first = logger.name();
    EXPECT_STREQ(first, "fetched name");
    EXPECT_STREQ(text_store_buffer(), "caller's text");
    EXPECT_EQ(logger.name(), first);
    EXPECT_EQ(callback_calls.load(), 1);

    // A copy of a fetched callback logger owns its own copy of the name.
    logger_t copy(logger);
    EXPECT_STREQ(copy.name(), "fetched name");
    EXPECT_NE(copy.name(), first);
    EXPECT_EQ(callback_calls.load(), 1);

    EXPECT_EQ(logger_t([]() -> const char* { return nullptr; }).name(), nullptr);
}

TEST(logger_t, threads_racing_on_the_first_fetch_see_one_name) {
    for (int round = 0; round < 20; ++round) {
        logger_t logger(store_name_callback);
        std::atomic<bool> go{false};
        std::vector<const char*> seen(8);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&, i] {
                while (!go.load()) {}
                seen[i] = logger.name();
            });
        go = true;
        for (std::thread& t : threads)
            t.join();
        for (const char* n : seen)
            EXPECT_EQ(n, seen[0]);
        EXPECT_STREQ(seen[0], "fetched name");
    }
}

// ---- QX_LOG_MAX / QX_ROTATE_LOG ----

struct size_case_t {
    const char* text;
    bool ok;
    uint32_t limit;
};

const size_case_t size_cases[] = {
    {"10K", true, 10240},
    {"2m", true, 2097152},
    {"1G", true, 1073741824},
    {"3g", true, 3221225472u},
    {"5", true, 5},
    {"0", true, 0},
    {"12X", false, 0},
    {"K", false, 0},
    {"", false, 0},
    {"5KB", false, 0},
    {"1.5M", false, 0},
    {"-5", false, 0},
    {"8G", true, 0xffffffffu},  // beyond 32 bits: no practical limit
    {"99999999999999999999", false, 0},
};

TEST_F(log_sink_test, parses_size_limit_texts) {
    for (const size_case_t& c : size_cases) {
        SCOPED_TRACE(c.text);
        uint32_t limit = 77;
        EXPECT_EQ(parse_log_size_limit(c.text, limit), c.ok);
        EXPECT_EQ(limit, c.ok ? c.limit : 77u);
    }
}

struct env_case_t {
    const char* max;     // null: unset
    const char* rotate;  // null: unset
    uint32_t limit;
    bool rotating;
    const char* error;
};

const env_case_t env_cases[] = {
    {nullptr, nullptr, 1048576, false, ""},
    {"10K", "1", 10240, true, ""},
    {"", "11", 1048576, false, ""},
    {"12X", "true", 1048576, false, "Could not parse envvar QX_LOG_MAX\n"},
    {"K", "0", 1048576, false, "Could not parse envvar QX_LOG_MAX\n"},
    {"5", "", 5, false, ""},
};

TEST_F(log_sink_test, reads_limit_and_rotation_from_the_environment) {
    for (const env_case_t& c : env_cases) {
        SCOPED_TRACE(std::string(c.max ? c.max : "(unset)") + " / " +
                     (c.rotate ? c.rotate : "(unset)"));
        c.max ? setenv("QX_LOG_MAX", c.max, 1) : unsetenv("QX_LOG_MAX");
        c.rotate ? setenv("QX_ROTATE_LOG", c.rotate, 1) : unsetenv("QX_ROTATE_LOG");
        base::log_sink_t sink;
        testing::internal::CaptureStderr();
        sink.read_environment();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
        EXPECT_EQ(sink.size_limit(), c.limit);
        EXPECT_EQ(sink.rotate(), c.rotating);
    }
    unsetenv("QX_LOG_MAX");
    unsetenv("QX_ROTATE_LOG");
}

// ---- size limit: truncation ----

// Numbered filler lines, so any shift of the kept tail shows.
std::string filler(size_t bytes) {
    std::string text;
    for (int i = 0; text.size() < bytes; ++i)
        text += "filler " + std::to_string(i) + "\n";
    return text.substr(0, bytes);
}

TEST_F(log_sink_test, keeps_the_newest_ninety_percent_above_the_limit) {
    struct truncation_case_t {
        const char* name;
        uint32_t limit;
        size_t prefill;
        size_t expected_size;  // 0: limit - limit / 10
    };
    const truncation_case_t cases[] = {
        {"1000 over by a line", 1000, 1400, 0},
        {"under the limit untouched", 100000, 1400, 1400},
        // The kept tail spans several copy chunks.
        {"large tail", 300001, 400000, 0},
    };
    for (const truncation_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = filler(c.prefill);
        test::write_file(path_, before);
        sink_.set_size_limit(c.limit);
        sink_write(sink_, log_warning, "trunc", "the newest line");

        const std::string after = test::read_file(path_);
        if (c.expected_size == c.prefill) {
            EXPECT_EQ(after.substr(0, before.size()), before);
            continue;
        }
        const size_t keep = c.limit - c.limit / 10;
        ASSERT_EQ(after.size(), keep);
        const size_t line_start = after.rfind("warning ");
        ASSERT_NE(line_start, std::string::npos);
        EXPECT_EQ(after.substr(line_start + 8).find('\n'), after.size() - line_start - 9);
        EXPECT_EQ(after.substr(0, line_start), before.substr(before.size() - line_start));
        EXPECT_TRUE(after.ends_with(" - the newest line\n"));
    }
}

// ---- size limit: rotation ----

struct rotation_case_t {
    const char* name;
    std::vector<std::string> present;
    const char* expected;
};

TEST_F(log_sink_test, rotates_to_the_next_free_number) {
    const rotation_case_t cases[] = {
        {"none present", {}, "app.0.trace"},
        {"0 and 3 present", {"app.0.trace", "app.3.trace"}, "app.4.trace"},
        {"names that do not count",
         {"app.x.trace", "app..trace", "app.3.log", "app.1x.trace", "apps.5.trace", "app.7"},
         "app.0.trace"},
        {"numbers compared as numbers", {"app.9.trace", "app.10.trace"}, "app.11.trace"},
    };
    for (const rotation_case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir_t dir;
        for (const std::string& name : c.present)
            test::write_file(dir.file(name), "old\n");
        const std::string path = dir.file("app.trace");
        const std::string before = filler(1500);
        test::write_file(path, before);

        base::log_sink_t sink;
        sink.set_path(string_t(path.c_str()));
        sink.set_rotate(true);
        sink.set_size_limit(1000);
        sink_write(sink, log_error, "rot", "closing line");

        // The whole old file, with the line that crossed the limit, moved.
        const std::string rotated = test::read_file(dir.file(c.expected));
        EXPECT_EQ(rotated.substr(0, before.size()), before);
        EXPECT_TRUE(rotated.ends_with(" - closing line\n"));
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(sink.descriptor(), -1);

        sink_write(sink, log_error, "rot", "first of the new file");
        const std::vector<std::string> fresh = split_lines(test::read_file(path));
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_TRUE(fresh[0].ends_with(" - first of the new file"));
    }
}

TEST_F(log_sink_test, falls_back_to_truncation_when_the_name_has_no_dot) {
    test::temp_dir_t dir;
    const std::string path = dir.file("applog");
    test::write_file(path, filler(1500));
    base::log_sink_t sink;
    sink.set_path(string_t(path.c_str()));
    sink.set_rotate(true);
    sink.set_size_limit(1000);
    testing::internal::CaptureStderr();
    sink_write(sink, log_error, "rot", "line");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Malformed logfile name. Could not rotate.\n");
    EXPECT_EQ(test::read_file(path).size(), 900u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// ---- opening the file ----

TEST_F(log_sink_test, creates_the_file_without_write_access_for_others) {
    const mode_t old_mask = umask(0);
    sink_write(sink_, log_info, "mode", "x");
    umask(old_mask);
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Root roles write into a desktop user's data folder: the new file goes to
// the folder's owner, and a link planted at the path is not followed.
TEST_F(log_sink_test, privileged_writer_hands_the_file_over_and_follows_no_link) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const uid_t user = 65534;
    ASSERT_EQ(chown(dir_.path().c_str(), user, user), 0);
    sink_write(sink_, log_auth, "root", "created");
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    const std::string target = dir_.file("precious");
    test::write_file(target, "keep me\n");
    const std::string link = dir_.file("linked.trace");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    base::log_sink_t sink;
    sink.set_path(string_t(link.c_str()));
    sink.set_size_limit(4);  // a followed link would also be truncated
    testing::internal::CaptureStderr();
    sink_write(sink, log_error, "root", "not through the link");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(test::read_file(target), "keep me\n");
    EXPECT_NE(err.find("Error opening logfile"), std::string::npos);
    EXPECT_NE(err.find(" - not through the link\n"), std::string::npos);
}

TEST(file_lock_t, holds_an_exclusive_lock_until_released) {
    test::temp_dir_t dir;
    const std::string path = dir.file("locked");
    test::write_file(path, "x");
    const int fd = ::open(path.c_str(), O_RDWR);
    const int other = ::open(path.c_str(), O_RDWR);  // a second open file: another holder
    ASSERT_GE(fd, 0);
    ASSERT_GE(other, 0);
    {
        base::file_lock_t lock;
        lock.acquire(fd);
        EXPECT_EQ(lock.status(), 0);
        EXPECT_EQ(lock.error(), 0);
        lock.acquire(fd);  // again on the same descriptor: still one lock
        EXPECT_EQ(lock.status(), 0);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        lock.release();
        EXPECT_EQ(lock.status(), -1);
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::flock(other, LOCK_UN);
        lock.relock(fd);
        EXPECT_EQ(lock.status(), 0);
    }
    // The destructor released it.
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    base::file_lock_t bad;
    bad.acquire(-1);
    EXPECT_EQ(bad.status(), -1);
    EXPECT_EQ(bad.error(), EBADF);
    ::close(fd);
    ::close(other);
}

TEST_F(log_sink_test, failed_open_goes_to_stderr_and_retries_at_the_next_line) {
    const std::string folder = dir_.file("later");
    const std::string path = folder + "/app.trace";
    sink_.set_path(string_t(path.c_str()));
    testing::internal::CaptureStderr();
    sink_write(sink_, log_error, "open", "first");
    sink_write(sink_, log_error, "open", "second");
    const std::string err = testing::internal::GetCapturedStderr();
    // One report for the failing streak, and both lines kept on stderr.
    EXPECT_EQ(err.find("Error opening logfile (2)\n"), 0u);
    EXPECT_EQ(err.find("Error opening logfile", 1), std::string::npos);
    EXPECT_NE(err.find(" - first\n"), std::string::npos);
    EXPECT_NE(err.find(" - second\n"), std::string::npos);
    EXPECT_EQ(sink_.descriptor(), -1);

    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    sink_write(sink_, log_error, "open", "third");
    EXPECT_TRUE(test::read_file(path).ends_with(" - third\n"));
    EXPECT_GE(sink_.descriptor(), 0);
}

// Without a trace file the lines land on a terminal: only warnings and
// worse, never the info and debug story of a normal run.
TEST_F(log_sink_test, without_a_file_only_warnings_and_errors_reach_standard_error) {
    sink_.set_path(string_t());
    testing::internal::CaptureStderr();
    for (uint32_t level :
         {base::log_error, base::log_warning, base::log_info, base::log_debug, base::log_verbose})
        sink_write(sink_, level, "term", "%s", log_level_name(level));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" - error\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" - warning\n"), std::string::npos) << err;
    for (const char* hidden : {" - info\n", " - debug\n", " - verbose\n"})
        EXPECT_EQ(err.find(hidden), std::string::npos) << hidden << " in " << err;
    // With a file every level is kept there.
    sink_.set_path(string_t(path_.c_str()));
    sink_write(sink_, log_info, "term", "kept");
    EXPECT_NE(test::read_file(path_).find(" - kept\n"), std::string::npos);
}

TEST_F(log_sink_test, never_touches_a_reused_descriptor) {
    sink_write(sink_, log_error, "fd", "one");
    const int fd = sink_.descriptor();
    ASSERT_GE(fd, 0);
    // Someone closes the sink's descriptor and the number is reused for a
    // file the sink never opened; with a tiny limit any write there would
    // also truncate it.
    sink_.set_size_limit(10);
    ASSERT_EQ(::close(fd), 0);
    const std::string other = dir_.file("other.dat");
    const std::string contents = filler(5000);
    test::write_file(other, contents);
    const int reused = ::open(other.c_str(), O_RDWR);
    ASSERT_EQ(reused, fd);

    sink_write(sink_, log_error, "fd", "two");
    EXPECT_EQ(test::read_file(other), contents);
    EXPECT_NE(sink_.descriptor(), fd);
    EXPECT_NE(test::read_file(path_).find(" - two\n"), std::string::npos);
    ::close(reused);
}

// ---- several writers ----

void expect_intact_lines(const std::vector<std::string>& lines,
                         const std::vector<std::string>& tags, int per_tag) {
    std::map<std::string, int> next;
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, line_pattern)) << line;
        const std::string message = match[2];
        const size_t space = message.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        const std::string tag = message.substr(0, space);
        // Each writer's lines arrive whole and in its own order.
        EXPECT_EQ(message.substr(space + 1), std::to_string(next[tag]++)) << line;
    }
    for (const std::string& tag : tags)
        EXPECT_EQ(next[tag], per_tag) << tag;
}

TEST_F(log_sink_test, threads_of_one_process_write_whole_lines) {
    const int per_thread = 500;
    std::vector<std::string> tags;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        tags.push_back("thread" + std::to_string(t));
        threads.emplace_back([this, tag = tags.back()] {
            for (int i = 0; i < per_thread; ++i)
                sink_write(sink_, log_info, "mt", "%s %d", tag.c_str(), i);
        });
    }
    for (std::thread& t : threads)
        t.join();
    const std::vector<std::string> lines = split_lines(test::read_file(path_));
    EXPECT_EQ(lines.size(), 4u * per_thread);
    expect_intact_lines(lines, tags, per_thread);
}

TEST_F(log_sink_test, two_processes_append_whole_lines) {
    const int per_process = 1000;
    const std::string helper = test::helper_path("log_writer");
    test::child_process_t a({helper, path_, std::to_string(per_process), "alpha"});
    test::child_process_t b({helper, path_, std::to_string(per_process), "beta"});
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(b.started());
    EXPECT_EQ(a.wait_exit(), 0);
    EXPECT_EQ(b.wait_exit(), 0);
    const std::vector<std::string> lines = split_lines(test::read_file(path_));
    EXPECT_EQ(lines.size(), 2u * per_process);
    expect_intact_lines(lines, {"alpha", "beta"}, per_process);
}

// A process waiting for the lock while the other rotates must continue in
// the new file at the path, not in the rotated copy.
TEST_F(log_sink_test, two_processes_rotating_lose_and_duplicate_nothing) {
    const int per_process = 1000;
    const std::string helper = test::helper_path("log_writer");
    test::child_options_t options;
    options.env = {"QX_ROTATE_LOG=1", "QX_LOG_MAX=4K"};
    test::child_process_t a({helper, path_, std::to_string(per_process), "alpha"}, options);
    test::child_process_t b({helper, path_, std::to_string(per_process), "beta"}, options);
    ASSERT_TRUE(a.started());
    ASSERT_TRUE(b.started());
    EXPECT_EQ(a.wait_exit(), 0);
    EXPECT_EQ(b.wait_exit(), 0);

    // Read the rotated files in number order, then the current one.
    std::map<int, std::string> rotated;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        const std::string name = entry.path().filename();
        int number = -1;
        if (sscanf(name.c_str(), "app.%d.trace", &number) == 1)
            rotated[number] = name;
    }
    EXPECT_GE(rotated.size(), 5u);
    std::vector<std::string> lines;
    for (const auto& [number, name] : rotated) {
        const std::vector<std::string> part = split_lines(test::read_file(dir_.file(name)));
        // A rotated file holds at most one line beyond the limit.
        EXPECT_LE(test::read_file(dir_.file(name)).size(), 4096u + 200u) << name;
        lines.insert(lines.end(), part.begin(), part.end());
    }
    const std::vector<std::string> current = split_lines(test::read_file(path_));
    lines.insert(lines.end(), current.begin(), current.end());
    EXPECT_EQ(lines.size(), 2u * per_process);
    expect_intact_lines(lines, {"alpha", "beta"}, per_process);
}

// ---- explode ----

struct explode_case_t {
    const char* name;
    void (*emit)(const logger_t&);
    const char* message;
};

const explode_case_t explode_cases[] = {
    {"explode", [](const logger_t& l) { l.explode("broken %d", 1); }, "broken 1"},
    {"log(1)", [](const logger_t& l) { l.log(1, "broken %d", 2); }, "broken 2"},
    {"disabled logger",
     [](const logger_t& l) {
         logger_t off(l);
         off.set_enabled(false);
         off.explode("broken %d", 3);
     },
     "broken 3"},
    {"max level 0",
     [](const logger_t& l) {
         log_set_max_level(0);
         l.explode("broken %d", 4);
     },
     "broken 4"},
};

TEST_F(log_sink_test, explode_aborts_after_the_line_is_in_the_file) {
    // The death test's child re-runs this body with a temporary folder of
    // its own: it keeps the parent's, inherited through the environment
    // (hence no overwrite). Children skip the death tests before theirs,
    // and the checks come after all of them, where no child gets.
    setenv("QX_EXPLODE_TEST_DIR", dir_.path().c_str(), 0);
    const std::string dir = getenv("QX_EXPLODE_TEST_DIR");
    auto trace_of = [&](size_t i) { return dir + "/explode" + std::to_string(i) + ".trace"; };
    const logger_t logger("boom");
    for (size_t i = 0; i < std::size(explode_cases); ++i) {
        const explode_case_t& c = explode_cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                log_sink_set_path(string_t(trace_of(i).c_str()));
                c.emit(logger);
            },
            testing::KilledBySignal(SIGABRT), std::string("explode .* boom - ") + c.message);
    }
    unsetenv("QX_EXPLODE_TEST_DIR");

    for (size_t i = 0; i < std::size(explode_cases); ++i) {
        const explode_case_t& c = explode_cases[i];
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = split_lines(test::read_file(trace_of(i)));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("explode "));
        EXPECT_TRUE(lines[0].ends_with(std::string(" boom - ") + c.message));
    }
}

}  // namespace
