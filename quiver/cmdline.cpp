#include "quiver/cmdline.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "base/errors/exception.h"
#include "base/system/exe_path.h"
#include "base/system/process.h"
#include "quiver/except.h"

namespace quiver {

namespace {

void sleep_ms(uint32_t ms) {
    timespec delay{0, long(ms) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {}
}

}  // namespace

cmdline_t::cmdline_t(const base::string_t& text, bool keep_first) {
    std::string token;
    bool quoted = false;
    auto finish = [&] {
        if (!token.empty())
            arguments_.emplace_back(token.c_str());
        token.clear();
    };
    for (const char* c = text.c_str(); *c; ++c) {
        if (*c == '"') {
            if (quoted)
                finish();
            quoted = !quoted;
        } else if (*c == ' ' && !quoted) {
            finish();
        } else {
            token.push_back(*c);
        }
    }
    finish();
    if (!keep_first && !arguments_.empty())
        arguments_.erase(arguments_.begin());
}

cmdline_t::cmdline_t(int argc, const char* const* argv, bool keep_first) {
    for (int i = keep_first ? 0 : 1; i < argc; ++i)
        arguments_.emplace_back(argv[i]);
}

base::string_t cmdline_t::at(uint32_t index) const {
    if (index >= size())
        throw index_ex_t();
    return arguments_[index];
}

base::string_t cmdline_t::iterator_t::current() const {
    if (!valid())
        throw base::invalid_argument_exception_t("index", index_);
    return list_.at(index_);
}

bool cmdline_t::iterator_t::next() {
    ++index_;
    return valid();
}

base::process_handle_t spawn_process(const base::string_t& text) {
    const cmdline_t arguments(text, true);
    base::executable_path_t executable;
    base::executable_path(executable);
    // Everything the child needs is built before fork: between fork and
    // exec only async-signal-safe calls run.
    std::vector<const char*> argv;
    argv.push_back(executable.full_path().c_str());
    std::vector<base::string_t> kept;
    kept.reserve(arguments.size());
    for (uint32_t i = 0; i < arguments.size(); ++i) {
        kept.push_back(arguments.at(i));
        argv.push_back(kept.back().c_str());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child < 0)
        throw except_t(e_fail);
    if (child == 0) {
        execv(argv[0], const_cast<char* const*>(argv.data()));
        // Never exit(): it would run the parent's exit handlers and flush
        // its buffers a second time.
        _exit(255);
    }
    return base::process_handle_from_pid(child);
}

void kill_process(const base::process_handle_t& handle) {
    const int32_t pid = base::process_handle_pid(handle);
    // kill(0) and kill(-1) would reach a process group or every process.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    kill(pid, SIGKILL);
    for (int waited = 0; waited < 1000; waited += 5) {
        const pid_t reaped = waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR))
            return;  // reaped, or not our child
        sleep_ms(5);
    }
}

bool is_process_alive(int32_t pid) {
    if (pid <= 0)
        return false;
    if (kill(pid, 0) != 0 && errno != EPERM)
        return false;
    return !base::process_has_ended(pid);
}

}  // namespace quiver
