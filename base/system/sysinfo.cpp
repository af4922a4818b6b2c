// base/system/sysinfo.cpp: os-release, kernel modules, system description,
// process snapshot and user database.
#include "base/system/sysinfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "base/system/folders.h"
#include "base/text/string_containers.h"

namespace base {
namespace {

const logger_t sysinfo_logger("sysinfo");

// The whole file, or false when it cannot be opened or read. `exact_size`:
// fewer bytes than the file's size is a failure (files whose size is
// known); otherwise reads until end of file (files under /proc).
bool read_whole_file(const char* path, bool exact_size, std::string& out) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    if (exact_size) {
        struct stat st {};
        ok = fstat(fd, &st) == 0 && st.st_size >= 0;
        if (ok) {
            out.resize(size_t(st.st_size));
            size_t got = 0;
            while (got < out.size()) {
                const ssize_t n = read(fd, out.data() + got, out.size() - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += size_t(n);
            }
            ok = got == out.size();
        }
    } else {
        char piece[1024];
        for (;;) {
            const ssize_t n = read(fd, piece, sizeof piece);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                ok = false;
            if (n <= 0)
                break;
            out.append(piece, size_t(n));
        }
    }
    close(fd);
    return ok;
}

// Calls `f` with every non-empty line of `text`, split at "\n".
template <typename F>
void for_each_line(std::string_view text, F&& f) {
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos)
            stop = text.size();
        if (stop > start)
            f(text.substr(start, stop - start));
        start = stop + 1;
    }
}

string_t to_string(std::string_view text) {
    return string_t::from_bytes(text.data(), uint32_t(text.size()));
}

string_t trim_blanks(std::string_view text) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    size_t a = 0, b = text.size();
    while (a < b && blank(text[a]))
        ++a;
    while (b > a && blank(text[b - 1]))
        --b;
    return to_string(text.substr(a, b - a));
}

// "lsb_release -d" once per process; concurrent first callers wait.
const string_t& distribution_description() {
    static string_t* description = [] {
        auto* text = new string_t;  // kept until exit
        if (FILE* pipe = popen("lsb_release -d 2>/dev/null", "re")) {
            char line[511];  // at most 510 characters of the line
            if (fgets(line, sizeof line, pipe))
                *text = lsb_description_from_line(string_t(line));
            pclose(pipe);
        }
        return text;
    }();
    return *description;
}

}  // namespace

os_release_t::os_release_t() : name_("unknown"), id_("unknown") {}

void os_release_t::apply_line(const string_t& line) {
    struct key_t {
        const char* prefix;
        string_t os_release_t::*field;
    };
    // "VERSION" has no "=": it also takes VERSION_CODENAME= and any other
    // VERSION key, which is how the file has always been read here.
    static const key_t keys[] = {
        {"NAME=", &os_release_t::name_},
        {"VERSION_ID=", &os_release_t::version_id_},
        {"VERSION", &os_release_t::version_},
        {"ID_LIKE=", &os_release_t::id_like_},
        {"ID=", &os_release_t::id_},
        {"PRETTY_NAME=", &os_release_t::pretty_name_},
        {"UBUNTU_CODENAME=", &os_release_t::codename_},
    };
    for (const key_t& key : keys) {
        if (!starts_with(line, string_t(key.prefix)))
            continue;
        const int32_t equals = line.find(string_t("="));
        string_t value = equals < 0 ? line : line.substr(uint32_t(equals) + 1);
        if (value.length() > 2 && value.c_str()[0] == '"' &&
            value.c_str()[value.length() - 1] == '"')
            value = value.substr(1, int32_t(value.length() - 2));
        this->*key.field = value;
        return;
    }
}

os_release_t os_release_parse(const char* bytes, uint32_t size) {
    os_release_t record;
    for_each_line(std::string_view(bytes, size),
                  [&](std::string_view line) { record.apply_line(to_string(line)); });
    return record;
}

os_release_t os_release_read_from(const string_t& path) {
    std::string text;
    if (!read_whole_file(path.c_str(), true, text))
        return os_release_t();
    return os_release_parse(text.data(), uint32_t(text.size()));
}

os_release_t os_release_read() { return os_release_read_from(string_t("/etc/os-release")); }

string_array_t kernel_modules_parse(const char* bytes, uint32_t size) {
    string_array_t names;
    for_each_line(std::string_view(bytes, size), [&](std::string_view line) {
        const size_t blank = line.find_first_of(" \t");
        names.append(to_string(line.substr(0, blank)));
    });
    return names;
}

string_array_t kernel_modules_from(const string_t& path) {
    std::string text;
    read_whole_file(path.c_str(), false, text);
    return kernel_modules_parse(text.data(), uint32_t(text.size()));
}

string_array_t kernel_modules() { return kernel_modules_from(string_t("/proc/modules")); }

bool array_contains(const string_array_t& array, const string_t& text) {
    for (uint32_t i = 0; i < array.count(); ++i)
        if (array[i].equals(text))
            return true;
    return false;
}

const char* os_family_name() { return "Linux"; }

const char* os_kind_name(uint32_t kind) {
    switch (kind) {
    case os_windows: return "Windows";
    case os_linux: return "Linux";
    case os_freebsd: return "FreeBSD";
    case os_macos: return "macOS";
    case os_ios: return "iOS";
    case os_android: return "Android";
    case os_tvos: return "tvOS";
    default: return "Unknown";
    }
}

uint32_t os_kind() { return os_linux; }

string_t lsb_description_from_line(const string_t& line) {
    const std::string_view text(line.c_str(), line.length());
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return string_t();
    return trim_blanks(text.substr(colon + 1));
}

string_t os_description_compose(uint32_t flags, const uname_info_t& info,
                                const string_t& distribution) {
    string_t text;
    auto add = [&](const string_t& part) {
        if (part.empty())
            return;
        if (!text.empty())
            text.append("\n", 1);
        text.append(part);
    };
    if (flags & os_release_part)
        add(info.release);
    if (flags & os_distribution_part)
        add(distribution.empty() ? info.system : distribution);
    if (flags & os_version_part)
        add(info.version);
    if (flags & os_machine_part)
        add(info.machine);
    if (flags & os_system_part)
        add(info.system);
    return text;
}

string_t os_description(uint32_t flags) {
    utsname names{};
    if (uname(&names) != 0) {
        sysinfo_logger.error("uname failed: %s", strerror(errno));
        return string_t("Linux");
    }
    uname_info_t info;
    info.system = names.sysname;
    info.release = names.release;
    info.version = names.version;
    info.machine = names.machine;
    const string_t distribution =
        (flags & os_distribution_part) ? distribution_description() : string_t();
    return os_description_compose(flags, info, distribution);
}

string_t os_distribution() { return os_description(os_distribution_part); }

string_t system_id() { return string_t(); }

bool is_64bit_machine_name(const char* machine) {
    return strcmp(machine, "amd64") == 0 || strcmp(machine, "x86_64") == 0 ||
           strcmp(machine, "arm64") == 0;
}

bool is_64bit_machine() {
    utsname names{};
    return uname(&names) == 0 && is_64bit_machine_name(names.machine);
}

uint64_t total_ram() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return 0;
    return uint64_t(info.totalram);
}

bool has_hypervisor_in(const string_t& cpuinfo_path) {
    std::string text;
    if (!read_whole_file(cpuinfo_path.c_str(), false, text) && text.empty())
        return false;
    // The text matches "*\nflags*:*hypervisor*\n*": "\nflags", later a
    // ':', later "hypervisor", later a newline. Taking the earliest of
    // each in turn finds a match whenever one exists, in one pass.
    size_t at = text.find("\nflags");
    if (at == std::string::npos)
        return false;
    at = text.find(':', at + 6);
    if (at == std::string::npos)
        return false;
    at = text.find("hypervisor", at + 1);
    if (at == std::string::npos)
        return false;
    return text.find('\n', at + 10) != std::string::npos;
}

bool has_hypervisor() { return has_hypervisor_in(string_t("/proc/cpuinfo")); }

process_list_t::process_list_t() {
    const uid_t uid = getuid();
    DIR* proc = opendir("/proc");
    if (!proc)
        return;
    while (const dirent* entry = readdir(proc)) {
        uint32_t number = 0;
        if (!string_to_u32(string_t(entry->d_name), number))
            continue;
        const int32_t pid = int32_t(number);
        struct stat st {};
        const std::string folder = std::string("/proc/") + entry->d_name;
        if (stat(folder.c_str(), &st) != 0)
            continue;
        if (uid != 0 && st.st_uid != uid)
            continue;
        std::string path;
        char resolved[PATH_MAX];
        const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
        if (realpath(exe.c_str(), resolved)) {
            path = resolved;
        } else {
            // No link to read (another user's process, a kernel thread):
            // the first word of the command line.
            const std::string cmdline_path = "/proc/" + std::to_string(pid) + "/cmdline";
            const int fd = open(cmdline_path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            char buffer[4098];
            const ssize_t n = read(fd, buffer, 4097);
            close(fd);
            if (n < 0)
                continue;
            buffer[n] = '\0';
            const std::string_view first(buffer);  // up to the first NUL
            const std::string_view word = first.substr(0, first.find(' '));
            if (word.size() > 4096)
                continue;
            path = word;
        }
        const size_t separator = path.find_last_of("/\\");
        process_entry_t item;
        item.pid = pid;
        if (separator == std::string::npos) {
            item.name = to_string(path);
        } else {
            item.folder = to_string(std::string_view(path).substr(0, separator));
            item.name = to_string(std::string_view(path).substr(separator + 1));
        }
        entries_.push_back(std::move(item));
    }
    closedir(proc);
}

process_list_t::~process_list_t() = default;

user_info_t get_user_info(uint32_t uid) {
    user_info_t info;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 1024;
    std::string buffer;
    passwd record{};
    passwd* result = nullptr;
    int rc;
    // A record larger than the suggested size gives ERANGE: grow and ask
    // again rather than report an existing user as a failed lookup.
    for (;;) {
        buffer.resize(size_t(size));
        rc = getpwuid_r(uid_t(uid), &record, buffer.data(), buffer.size(), &result);
        if (rc != ERANGE || size >= (1 << 20))
            break;
        size *= 2;
    }
    if (rc != 0) {
        info.found = false;
        info.failed = true;
        info.error = rc;
        return info;
    }
    if (!result)
        return info;
    info.name = record.pw_name;
    info.password = record.pw_passwd;
    info.uid = record.pw_uid;
    info.gid = record.pw_gid;
    info.gecos = record.pw_gecos;
    info.home = record.pw_dir;
    info.shell = record.pw_shell;
    info.found = true;
    return info;
}

string_t user_data_folder() {
    static const string_t* folder = [] {
        const string_t home = home_folder();
        string_t path = home;
        path_append(path, ".quenlix_" + product_prefix());
        normalize_path(path);
        // Normalising drops the leading "/"; the folder must stay where
        // the home folder is, not move below the working folder.
        if (is_absolute_path(home))
            path = "/" + path;
        return new string_t(path);  // kept until exit
    }();
    return *folder;
}

int errno_get() { return errno; }

bool query_unsupported(string_t&) { return false; }

}  // namespace base
