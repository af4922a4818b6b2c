#include "app/accept_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/log/log.h"

namespace app {
namespace {

const base::logger_t& accept_pipe_logger() {
    static const base::logger_t log("accept_pipe");
    return log;
}

// A line longer than this is no answer; the reader drops it.
constexpr size_t max_line = 256;

}  // namespace

std::unique_ptr<accept_pipe_t> accept_pipe_t::from_environment(answer_t answer) {
    const char* folder = std::getenv("QX_ACCEPT_PIPE");
    if (!folder || !*folder)
        return nullptr;
    const std::string path = std::string(folder) + "/answers";
    // Read-write: the FIFO never reports its end while writers come and go.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        accept_pipe_logger().warning("no answers FIFO at %s (errno %d)", path.c_str(), errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        accept_pipe_logger().warning("%s is not a FIFO only this user writes; nobody answers",
                                     path.c_str());
        ::close(fd);
        return nullptr;
    }
    accept_pipe_logger().info("the local user's answers come from %s", path.c_str());
    return std::make_unique<accept_pipe_t>(folder, fd, std::move(answer));
}

accept_pipe_t::accept_pipe_t(const std::string& folder, int fifo, answer_t answer)
    : folder_(folder), fifo_(fifo), answer_(std::move(answer)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        wake_[0] = wake_[1] = -1;
}

accept_pipe_t::~accept_pipe_t() {
    if (reader_.joinable()) {
        const char stop = 0;
        (void)!::write(wake_[1], &stop, 1);
        reader_.join();
    }
    for (int fd : {fifo_, wake_[0], wake_[1]})
        if (fd >= 0)
            ::close(fd);
}

void accept_pipe_t::start() {
    if (wake_[0] < 0) {
        accept_pipe_logger().error("no wake-up pipe; nobody answers");
        return;
    }
    reader_ = std::thread([this] { read_loop(); });
}

void accept_pipe_t::watch(service::accept_item_t& item, uint32_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[&item] = {number, false};
}

void accept_pipe_t::forget(service::accept_item_t& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(&item);
}

bool accept_pipe_t::parse_answer(const std::string& line, uint32_t& number, bool& accept) {
    std::string word;
    size_t at = line.find(' ');
    if (at == std::string::npos)
        return false;
    word = line.substr(0, at);
    if (word != "accept" && word != "refuse")
        return false;
    const std::string digits = line.substr(at + 1);
    if (digits.empty() || digits.size() > 10 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    if (value == 0 || value > UINT32_MAX)
        return false;
    number = uint32_t(value);
    accept = word == "accept";
    return true;
}

void accept_pipe_t::on_state_changed(service::accept_item_t& item) {
    if (item.state() != service::accept_state_requested)
        return;
    uint32_t number = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = entries_.find(&item);
        if (found == entries_.end() || found->second.second)
            return;
        found->second.second = true;
        number = found->second.first;
    }
    const std::string path = folder_ + "/requests";
    FILE* out = std::fopen(path.c_str(), "ae");
    if (!out) {
        accept_pipe_logger().warning("cannot announce session %u in %s", number, path.c_str());
        return;
    }
    std::fprintf(out, "waiting %u %u\n", number, item.first_descriptor().client_id);
    std::fclose(out);
}

void accept_pipe_t::read_loop() {
    std::string line;
    for (;;) {
        pollfd fds[2] = {{fifo_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            accept_pipe_logger().error("poll failed (errno %d); nobody answers", errno);
            return;
        }
        if (fds[1].revents)
            return;
        char bytes[128];
        const ssize_t n = ::read(fifo_, bytes, sizeof bytes);
        if (n <= 0)
            continue;
        for (ssize_t i = 0; i < n; ++i) {
            if (bytes[i] != '\n') {
                if (line.size() <= max_line)
                    line += bytes[i];
                continue;
            }
            uint32_t number = 0;
            bool accept = false;
            if (line.size() <= max_line && parse_answer(line, number, accept))
                answer_(number, accept);
            else
                accept_pipe_logger().warning("an answer line that is none is dropped");
            line.clear();
        }
    }
}

}  // namespace app
