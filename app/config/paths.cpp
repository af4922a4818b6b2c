#include "app/config/paths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/system/sysinfo.h"
#include "base/text/encoding.h"

namespace app {
namespace {

struct state_t {
    std::mutex mutex;
    bool ready = false;
    role_paths_t paths;
};

state_t& state() {
    static state_t* s = new state_t;  // kept until exit: read by late threads
    return *s;
}

// A copy of the paths, or false before they are set.
bool snapshot(role_paths_t& out) {
    state_t& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.ready)
        return false;
    out = s.paths;
    return true;
}

const base::logger_t& paths_logger() {
    static const base::logger_t log("paths");
    return log;
}

// mkdir 0700; a folder made for another user (root working for the
// session user) is handed to that user, or its own processes could not
// use it.
bool make_owned_dir(const base::string_t& path, const role_paths_t& p) {
    if (mkdir(path.c_str(), 0700) != 0) {
        if (errno == EEXIST)
            return base::is_directory(path);
        return false;
    }
    if (p.owner_uid >= 0 && geteuid() == 0 &&
        chown(path.c_str(), uid_t(p.owner_uid), gid_t(p.owner_gid)) != 0)
        paths_logger().warning("%s cannot be given to uid %lld: errno %d", path.c_str(),
                               static_cast<long long>(p.owner_uid), errno);
    return true;
}

base::string_t join_parts(base::string_t path, std::initializer_list<base::string_t> parts) {
    for (const base::string_t& part : parts)
        if (!part.empty())
            base::path_append(path, part);
    return path;
}

bool documents_is_missing(const role_paths_t& p) {
    return p.user_folders.documents.empty() || p.user_folders.documents == p.home;
}

}  // namespace

base::string_t installed_global_folder() { return "/etc/" + base::product_name(); }

role_paths_t compute_role_paths(bool installed, uint32_t session_uid) {
    role_paths_t p;
    p.home = base::home_folder();
    if (geteuid() == 0 && session_uid != 0) {
        base::user_info_t user = base::get_user_info(session_uid);
        if (user.found && base::is_absolute_path(user.home)) {
            p.home = user.home;
            p.owner_uid = user.uid;
            p.owner_gid = user.gid;
        }
    }
    p.data_folder = p.home;
    base::path_append(p.data_folder, ".quenlix_" + base::product_prefix());
    p.global_folder = installed ? installed_global_folder() : p.data_folder;
    base::load_user_folders(p.home, p.user_folders);
    return p;
}

void role_paths_set(const role_paths_t& paths, bool make_folder) {
    if (make_folder && !make_owned_dir(paths.data_folder, paths))
        paths_logger().error("data folder %s cannot be created: errno %d",
                             paths.data_folder.c_str(), errno);
    state_t& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.paths = paths;
    s.ready = true;
}

void role_paths_clear() {
    state_t& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    s.paths = role_paths_t();
    s.ready = false;
}

bool role_paths_ready() {
    state_t& s = state();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.ready;
}

base::string_t data_folder() {
    role_paths_t p;
    return snapshot(p) ? p.data_folder : base::string_t();
}

base::string_t global_config_path(const base::string_t& name) {
    role_paths_t p;
    return snapshot(p) ? path_join(p.global_folder, name) : base::string_t();
}

base::string_t user_path() { return data_folder(); }

base::string_t user_path(const base::string_t& file) {
    role_paths_t p;
    return snapshot(p) ? path_join(p.data_folder, file) : base::string_t();
}

base::string_t user_path(const base::string_t& folder, const base::string_t& file) {
    role_paths_t p;
    if (!snapshot(p))
        return base::string_t();
    base::string_t dir = path_join(p.data_folder, folder);
    make_owned_dir(dir, p);
    return path_join(dir, file);
}

base::string_t recordings_dir() {
    role_paths_t p;
    if (!snapshot(p))
        return base::string_t();
    base::string_t dir = path_join(p.user_folders.videos, "Quenlix");
    make_owned_dir(dir, p);
    return dir;
}

base::string_t global_recordings_dir() {
    role_paths_t p;
    if (!snapshot(p))
        return base::string_t();
    base::string_t dir = path_join(p.global_folder, "recordings");
    make_owned_dir(dir, p);
    return dir;
}

base::string_t default_screenshot_folder(std::initializer_list<base::string_t> parts) {
    role_paths_t p;
    if (!snapshot(p))
        return base::string_t();
    return join_parts(p.user_folders.pictures, parts);
}

base::string_t documents_folder() {
    role_paths_t p;
    if (!snapshot(p))
        return base::string_t();
    return documents_is_missing(p) ? p.data_folder : p.user_folders.documents;
}

base::string_t default_chat_folder(std::initializer_list<base::string_t> parts) {
    role_paths_t p;
    if (!snapshot(p))
        return base::string_t();
    base::string_t dir =
        path_join(documents_is_missing(p) ? p.data_folder : p.user_folders.documents, "Quenlix");
    make_owned_dir(dir, p);
    return join_parts(dir, parts);
}

base::string_t pictures_folder_path(const base::string_t& name) {
    role_paths_t p;
    if (!snapshot(p) || p.user_folders.pictures.empty())
        throw base::file_not_found_exception_t("pictures folder");
    return path_join(p.user_folders.pictures, name);
}

base::string_t desktop_path(const base::string_t& file) {
    role_paths_t p;
    return snapshot(p) ? path_join(p.user_folders.desktop, file) : base::string_t();
}

base::string_t downloads_path(const base::string_t& name, const base::string_t& sub) {
    role_paths_t p;
    if (!snapshot(p))
        return base::string_t();
    const base::string_t& folder =
        base::is_directory(p.user_folders.download) ? p.user_folders.download : p.home;
    return path_join(folder, name, sub);
}

base::string_t temp_path(const base::string_t& name, const base::string_t& sub) {
    role_paths_t p;
    if (!snapshot(p))
        return base::string_t();
    const base::string_t tmp = base::temp_folder();
    const bool usable = base::is_directory(tmp) && access(tmp.c_str(), R_OK | W_OK) == 0;
    return path_join(usable ? tmp : p.data_folder, name, sub);
}

base::string_t home_folder() { return base::home_folder(); }

base::string_t path_join(const base::string_t& folder, const base::string_t& name,
                         const base::string_t& sub) {
    base::string_t path = folder + "/" + name;
    if (!sub.empty())
        path += "/" + sub;
    return path;
}

bool path_make_dirs(const base::string_t& base, const base::string_t& name,
                    const base::string_t& sub) {
    if (name.empty())
        return true;
    const base::string_t first = path_join(base, name);
    if (base::make_directory(first) != base::io_ok)
        return false;
    if (sub.empty())
        return true;
    return base::make_directory(path_join(first, sub)) == base::io_ok;
}

bool make_dirs(const base::string_t& path) { return base::make_directories(path) == base::io_ok; }

bool make_dir(const base::string_t& path) { return base::make_directory(path) == base::io_ok; }

base::io_code_t path_touch(const base::string_t& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755);
    if (fd < 0)
        return errno == EEXIST ? base::io_already_exists : base::io_code_from_errno(errno);
    close(fd);
    return base::io_ok;
}

void remove_tree(const base::string_t& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        base::remove_tree(path);
    else
        unlink(path.c_str());
}

bool file_exists(const base::string_t& path) { return access(path.c_str(), F_OK) == 0; }

bool is_regular_file(const base::string_t& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

base::io_code_t rename_path(const base::string_t& from, const base::string_t& to) {
    struct stat st;
    if (lstat(to.c_str(), &st) == 0)
        return base::io_already_exists;
    // No replace even when the target appears between the check and here.
    return base::rename_no_replace(from, to);
}

base::string_t unique_file_path(const base::string_t& folder, const base::string_t& pattern) {
    // Split the pattern around its one integer conversion.
    std::string before, after;
    bool zero = false, found = false;
    uint32_t width = 0;
    const char* s = pattern.c_str();
    for (size_t i = 0; s[i];) {
        if (s[i] != '%') {
            (found ? after : before) += s[i++];
            continue;
        }
        if (s[i + 1] == '%') {
            (found ? after : before) += '%';
            i += 2;
            continue;
        }
        if (found)
            throw base::invalid_argument_exception_t("pattern");
        size_t j = i + 1;
        if (s[j] == '0') {
            zero = true;
            ++j;
        }
        while (s[j] >= '0' && s[j] <= '9' && width < 100)
            width = width * 10 + uint32_t(s[j++] - '0');
        if (s[j] != 'd' && s[j] != 'i' && s[j] != 'u')
            throw base::invalid_argument_exception_t("pattern");
        found = true;
        i = j + 1;
    }
    if (!found)
        throw base::invalid_argument_exception_t("pattern");
    base::string_t candidate;
    for (uint32_t n = 0; n <= 999999; ++n) {
        std::string number = std::to_string(n);
        if (number.size() < width)
            number.insert(0, width - number.size(), zero ? '0' : ' ');
        candidate = path_join(folder, (before + number + after).c_str());
        if (!app::file_exists(candidate))
            break;
    }
    return candidate;
}

base::string_t parent_folder(const base::string_t& path) {
    const base::string_t up = path + "/..";
    char resolved[PATH_MAX];
    if (!realpath(up.c_str(), resolved))
        return "/";
    return resolved;
}

base::string_t clean_path(const base::string_t& text) {
    const char* s = text.c_str();
    auto strip = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"'; };
    uint32_t begin = 0, end = text.length();
    while (begin < end && strip(s[begin]))
        ++begin;
    while (end > begin && strip(s[end - 1]))
        --end;
    base::string_t out = text.substr(begin, int32_t(end - begin));
    out.replace_char('\\', '/');
    uint32_t n = out.length();
    while (n > 0 && out.c_str()[n - 1] == '/')
        --n;
    out = out.substr(0, int32_t(n));
    return out.empty() ? base::string_t("/") : out;
}

base::string_t expand_path_words(const base::string_t& text) { return base::expand_words(text); }

base::string_t path_to_slashes(const base::string_t& path) {
    base::string_t out = path;
    out.replace_char('\\', '/');
    return out;
}

base::string_t path_file_name(const base::string_t& path) {
    const char* s = path.c_str();
    int32_t cut = -1;
    for (uint32_t i = 0; i < path.length(); ++i)
        if (s[i] == '/' || s[i] == '\\')
            cut = int32_t(i);
    return path.substr(uint32_t(cut + 1));
}

base::string_t script_temp_name(const base::string_t& prefix, const base::string_t& suffix) {
    return base::string_t::format("%s-%llX-%s", prefix.c_str(),
                                  static_cast<unsigned long long>(base::random_u64()),
                                  suffix.c_str());
}

}  // namespace app
