#include "x11/session_environment.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "base/log/log.h"
#include "base/time/clock.h"

namespace x11 {

namespace {

struct tally_node_t {
    base::string_t name;
    std::vector<std::pair<base::string_t, int32_t>> votes;
};

// One or more decimal digits, or "#" and hexadecimal digits.
bool is_number(const char* name) {
    if (!*name)
        return false;
    if (name[0] == '#') {
        if (!name[1])
            return false;
        for (const char* p = name + 1; *p; ++p)
            if (!isxdigit(uint8_t(*p)))
                return false;
        return true;
    }
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// The whole file, in chunks of 4096 bytes; false when it cannot be read.
bool read_whole(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        out.append(chunk, size_t(n));
        if (n < ssize_t(sizeof chunk))
            break;
    }
    ::close(fd);
    return true;
}

const base::string_t* value_of(const environment_t& env, const char* name) {
    for (const auto& [n, v] : env)
        if (n == base::string_t(name))
            return &v;
    return nullptr;
}

}  // namespace

void parse_environ(const uint8_t* bytes, size_t length, environment_t& out) {
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && bytes[end] != 0)
            ++end;
        const char* text = reinterpret_cast<const char*>(bytes + start);
        const size_t size = end - start;
        start = end + 1;
        if (size == 0)
            continue;
        const char* equals = static_cast<const char*>(std::memchr(text, '=', size));
        const size_t name_size = equals ? size_t(equals - text) : size;
        base::string_t name = base::string_t::from_bytes(text, uint32_t(name_size));
        base::string_t value =
            equals ? base::string_t::from_bytes(equals + 1, uint32_t(size - name_size - 1))
                   : base::string_t();
        auto it = std::find_if(out.begin(), out.end(),
                               [&](const auto& pair) { return pair.first == name; });
        if (it != out.end())
            it->second = value;
        else
            out.emplace_back(std::move(name), std::move(value));
    }
}

environment_t find_session_environment(uint32_t uid, const base::string_t& seat,
                                       const base::string_t& session, const session_scan_t& scan) {
    environment_t result;
    std::vector<tally_node_t> tally;
    if (DIR* dir = ::opendir(scan.proc_root.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (!is_number(entry->d_name))
                continue;
            const std::string path =
                std::string(scan.proc_root.c_str()) + "/" + entry->d_name + "/environ";
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0 || info.st_uid != uid)
                continue;
            std::string content;
            if (!read_whole(path, content))
                continue;
            environment_t env;
            parse_environ(reinterpret_cast<const uint8_t*>(content.data()), content.size(), env);
            const base::string_t* its_seat = value_of(env, "XDG_SEAT");
            const base::string_t* its_session = value_of(env, "XDG_SESSION_ID");
            const bool in_session = (its_seat ? *its_seat : base::string_t()) == seat &&
                                    (its_session ? *its_session : base::string_t()) == session;
            const bool votes = in_session || (seat.length() == 0 && session.length() == 0);
            if (!votes)
                continue;
            for (const auto& pair : env) {
                const base::string_t& name = pair.first;
                const base::string_t& value = pair.second;
                auto node = std::find_if(tally.begin(), tally.end(),
                                         [&](const tally_node_t& t) { return t.name == name; });
                if (node == tally.end()) {
                    tally.push_back(tally_node_t{name, {}});
                    node = tally.end() - 1;
                }
                auto slot = std::find_if(node->votes.begin(), node->votes.end(),
                                         [&](const auto& v) { return v.first == value; });
                if (slot == node->votes.end())
                    node->votes.emplace_back(value, 0);
                if (value.length() != 0) {
                    slot = std::find_if(node->votes.begin(), node->votes.end(),
                                        [&](const auto& v) { return v.first == value; });
                    ++slot->second;
                }
            }
        }
        ::closedir(dir);
    }
    for (const tally_node_t& node : tally) {
        const std::pair<base::string_t, int32_t>* best = nullptr;
        for (const auto& v : node.votes)
            if (v.second >= 1 && (!best || v.second > best->second))
                best = &v;
        result.emplace_back(node.name, best ? best->first : base::string_t());
    }

    auto xauthority = std::find_if(result.begin(), result.end(), [](const auto& pair) {
        return pair.first == base::string_t("XAUTHORITY");
    });
    if (xauthority != result.end() && xauthority->second.length() != 0)
        return result;
    base::logger_t logger("session_environment");
    logger.warning("no process of user %u gives XAUTHORITY: trying the home folder", uid);
    base::string_t path;
    const base::user_info_t user = scan.user_lookup(uid);
    if (!user.found) {
        logger.error("no user entry for %u (error %d)", uid, int(user.error));
    } else {
        const base::string_t candidate =
            base::string_t::format("%s/.Xauthority", user.home.c_str());
        if (::access(candidate.c_str(), R_OK) == 0)
            path = candidate;
    }
    if (path.length() == 0) {
        logger.error("no readable authority file for user %u", uid);
        return result;
    }
    logger.info("XAUTHORITY from %s", path.c_str());
    if (xauthority != result.end())
        xauthority->second = path;
    else
        result.emplace_back(base::string_t("XAUTHORITY"), path);
    return result;
}

bool find_session_display(base::string_t& xauthority, base::string_t& display, uint32_t uid,
                          const base::string_t& seat, const base::string_t& session,
                          const session_wait_t& wait, const session_scan_t& scan) {
    base::stopwatch_t waited(wait.clock);
    for (;;) {
        xauthority = base::string_t();
        display = base::string_t();
        const environment_t env = find_session_environment(uid, seat, session, scan);
        if (const base::string_t* v = value_of(env, "DISPLAY"))
            display = *v;
        if (const base::string_t* v = value_of(env, "XAUTHORITY"))
            xauthority = *v;
        if (xauthority.length() != 0)
            return true;
        if (wait.cancelled && wait.cancelled->load())
            return false;
        if (waited.elapsed_us() + wait.retry_us > wait.deadline_us)
            return false;
        if (wait.sleep_us)
            wait.sleep_us(wait.retry_us);
        else
            std::this_thread::sleep_for(std::chrono::microseconds(wait.retry_us));
        if (wait.cancelled && wait.cancelled->load())
            return false;
    }
}

}  // namespace x11
