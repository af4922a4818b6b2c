// tests/support/child_process.h: child processes of the tests, started
// with posix_spawn (never a bare fork in a threaded test), with their
// standard input and output through pipes when asked for.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test {

struct child_options_t {
    bool capture_output = false;  // standard output into read_line / read_all
    bool feed_input = false;      // standard input from write_line
    std::string output_file;      // else standard output into this file (created)
    std::string error_file;       // standard error into this file (created)
    bool own_group = false;       // the child leads a new process group
    // Appended to this process's environment, or the whole environment
    // with `replace_env`.
    std::vector<std::string> env;
    bool replace_env = false;
};

class child_process_t {
public:
    // Exit value of a child that did not start, or of a wait that timed out.
    static constexpr int not_started = -1000;
    static constexpr int timed_out = -1001;

    // Starts `argv` (argv[0] is the program's path). started() tells
    // whether it ran.
    explicit child_process_t(const std::vector<std::string>& argv,
                             const child_options_t& options = {});
    child_process_t(const child_process_t&) = delete;
    child_process_t& operator=(const child_process_t&) = delete;
    // A child still running is killed (SIGKILL) and reaped.
    ~child_process_t();

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // One line of captured output without its newline; "" on time-out or
    // at the end of the output. The default ceiling is the tests' generous
    // one: a sanitised child starting on a loaded machine is slow.
    std::string read_line(int timeout_ms = 30000);
    // The captured output up to its end.
    std::string read_all();
    void write_line(const std::string& line);
    // The child reads the end of its input.
    void close_input();

    void kill(int signal);
    // Reaps the child: its exit code, -signal when a signal ended it,
    // not_started. Later calls give the same value.
    int wait_exit();
    // The same, or timed_out (the child keeps running) after `timeout_ms`.
    int wait_exit_for(uint32_t timeout_ms);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    bool reaped_ = false;
    int exit_ = not_started;
};

// The tests' helper program `helper` (see helper_path) with `args`, its
// output captured and its input fed.
child_process_t helper_process(const std::string& helper, const std::vector<std::string>& args);

// Runs `argv` to its end: its standard output; *exit as wait_exit gives.
std::string run(const std::vector<std::string>& argv, int* exit);

// A pid no process has: that of a child that ended and was reaped.
pid_t ended_pid();

}  // namespace test
