// base/system/folders.cpp: folder and file operations, path texts, word expansion,
// user folders and product names.
#include "base/system/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wordexp.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/system/file.h"
#include "base/system/sysinfo.h"
#include "base/text/string_containers.h"
#include "base/time/clock.h"

namespace base {
namespace {

io_code_t errno_code() { return io_code_from_errno(errno); }

// After mkdir failed with EEXIST: a folder is what the caller wanted;
// anything else in its place is not.
io_code_t existing_entry_code(const string_t& path) {
    return is_directory(path) ? io_ok : io_already_exists;
}

// Removes everything inside the open folder `dir_fd` without following a
// link: entries are examined with fstatat(AT_SYMLINK_NOFOLLOW) and folders
// are entered with O_NOFOLLOW, so a link planted during the walk fails to
// open instead of leading outside the tree.
void remove_contents(int dir_fd) {
    const int list_fd = dup(dir_fd);
    if (list_fd < 0)
        return;
    DIR* dir = fdopendir(list_fd);
    if (!dir) {
        close(list_fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            const int child =
                openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                remove_contents(child);
                close(child);
            }
            unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
        } else {
            unlinkat(dir_fd, name.c_str(), 0);
        }
    }
}

bool is_trim_char(char c) { return c == '\n' || c == '\r' || c == ' ' || c == '"'; }

bool is_part_space(char c) {
    return isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r';
}

// The process-wide folder caches.
struct folder_cache_t {
    std::mutex mutex;
    string_t config;
    string_t temp;
    bool user_folders_loaded = false;
    user_folders_t user;
};

folder_cache_t& cache() {
    static folder_cache_t* instance = new folder_cache_t;  // lives until exit
    return *instance;
}

const user_folders_t& user_folders() {
    folder_cache_t& c = cache();
    std::unique_lock<std::mutex> lock(c.mutex);
    if (!c.user_folders_loaded) {
        // The file is read without holding the mutex.
        lock.unlock();
        user_folders_t loaded;
        load_user_folders(home_folder(), loaded);
        lock.lock();
        if (!c.user_folders_loaded) {
            c.user = loaded;
            c.user_folders_loaded = true;
        }
    }
    return c.user;  // never changes once loaded
}

std::atomic<const char*> custom_prefix{nullptr};

}  // namespace

io_code_t make_directory(const string_t& path) {
    if (mkdir(path.c_str(), 0700) == 0)
        return io_ok;
    if (errno == EEXIST)
        return existing_entry_code(path);
    return errno_code();
}

io_code_t make_directories(const string_t& path) {
    if (is_directory(path))
        return io_ok;
    const int32_t slash = path.rfind(string_t("/"));
    if (slash <= 0)
        return io_invalid_path;
    const io_code_t parent = make_directories(path.substr(0, slash));
    if (parent != io_ok)
        return parent;
    if (mkdir(path.c_str(), 0700) == 0)
        return io_ok;
    if (errno == EEXIST)
        return existing_entry_code(path);
    return errno_code();
}

io_code_t remove_directory(const string_t& path) {
    return rmdir(path.c_str()) == 0 ? io_ok : errno_code();
}

void remove_tree(const string_t& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    remove_contents(fd);
    close(fd);
    rmdir(path.c_str());
}

io_code_t file_unlink(const string_t& path) {
    return unlink(path.c_str()) == 0 ? io_ok : errno_code();
}

io_code_t rename_no_replace(const string_t& source, const string_t& target) {
    if (access(target.c_str(), F_OK) == 0)
        return io_already_exists;
    return rename(source.c_str(), target.c_str()) == 0 ? io_ok : errno_code();
}

io_code_t copy_file(const string_t& source, const string_t& target, bool exclusive) {
    if (source == target)
        return io_invalid_parameter;
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno_code();
    // The target is opened without O_TRUNC and compared by device and inode
    // first: another spelling of the source ("./a", a link) would otherwise
    // be emptied before it is read.
    const int out =
        open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : 0), 0644);
    if (out < 0) {
        const io_code_t code = errno_code();
        close(in);
        return code;
    }
    struct stat in_st {
    }, out_st{};
    io_code_t code = io_ok;
    if (fstat(in, &in_st) != 0 || fstat(out, &out_st) != 0)
        code = errno_code();
    else if (in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino)
        code = io_invalid_parameter;
    else if (!exclusive && ftruncate(out, 0) != 0)
        code = errno_code();
    char block[8192];
    while (code == io_ok) {
        const ssize_t n = read(in, block, sizeof block);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno != EINTR)
                code = errno_code();
            continue;
        }
        if (!write_all(out, block, size_t(n)))
            code = errno_code();
    }
    close(in);
    close(out);
    return code;
}

string_array_t list_directory(const string_t& path) {
    string_array_t names;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir))
        names.append(string_t(entry->d_name));
    closedir(dir);
    return names;
}

string_array_t list_files_recursive(const string_t& folder) {
    string_array_t files;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return files;
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            entries.emplace_back(entry->d_name, entry->d_type == DT_DIR);
    }
    closedir(dir);
    for (const auto& [name, is_folder] : entries) {
        if (!is_folder) {
            files.append(string_t(name.c_str()));
            continue;
        }
        const string_t sub = string_t::format("%s%s/", folder.c_str(), name.c_str());
        const string_array_t below = list_files_recursive(sub);
        for (uint32_t i = 0; i < below.count(); ++i)
            files.append(string_t::format("%s/%s", name.c_str(), below[i].c_str()));
    }
    return files;
}

bool is_directory(const string_t& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_not_directory(const string_t& path) { return !is_directory(path); }

bool file_exists(const string_t& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && access(path.c_str(), F_OK) == 0;
}

bool is_regular_file(const string_t& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

io_code_t stat_info(const string_t& path, file_info_t& info) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno_code();
    info.is_folder = S_ISDIR(st.st_mode);
    info.size = uint64_t(st.st_size);
    info.modified_us = timespec_to_us(st.st_mtim);
    return io_ok;
}

bool can_read_write(const string_t& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    if ((st.st_mode & 0600) == 0600 && st.st_uid == getuid())
        return true;
    if ((st.st_mode & 060) == 060 && st.st_gid == getgid())
        return true;
    return (st.st_mode & 06) == 06;
}

string_t& path_append(string_t& path, const string_t& name) {
    if (path.empty() || path.c_str()[path.length() - 1] != '/')
        path.append("/", 1);
    path.append(name);
    return path;
}

string_t& normalize_path(string_t& path) {
    std::string text(path.c_str(), path.length());
    size_t begin = 0, end = text.size();
    while (begin < end && is_trim_char(text[begin]))
        ++begin;
    while (end > begin && is_trim_char(text[end - 1]))
        --end;
    text = text.substr(begin, end - begin);
    for (char& c : text)
        if (c == '\\')
            c = '/';
    std::string result;
    size_t start = 0;
    while (start <= text.size()) {
        size_t stop = text.find('/', start);
        if (stop == std::string::npos)
            stop = text.size();
        size_t a = start, b = stop;
        while (a < b && is_part_space(text[a]))
            ++a;
        while (b > a && is_part_space(text[b - 1]))
            --b;
        const std::string part = text.substr(a, b - a);
        if (!part.empty() && part != "." && part != "..") {
            if (!result.empty())
                result += '/';
            result += part;
        }
        start = stop + 1;
    }
    if (!result.empty() && result.back() == ':')
        result += '/';
    path = string_t::from_bytes(result.data(), uint32_t(result.size()));
    return path;
}

string_t& to_generic_separators(string_t& path) { return path; }

string_t& to_native_separators(string_t& path) { return path; }

bool is_absolute_path(const string_t& path) { return path.c_str()[0] == '/'; }

bool starts_with(const string_t& text, const string_t& prefix) {
    return prefix.length() <= text.length() &&
           memcmp(text.c_str(), prefix.c_str(), prefix.length()) == 0;
}

string_t expand_words(const string_t& text) {
    const std::string whole(text.c_str(), text.length());
    std::string result;
    size_t start = 0;
    for (;;) {
        size_t stop = whole.find(' ', start);
        const bool last = stop == std::string::npos;
        if (last)
            stop = whole.size();
        std::string word = whole.substr(start, stop - start);
        if (!word.empty()) {
            wordexp_t expanded{};
            // WRDE_NOCMD: text from files and callers must never run a
            // command; such a word fails and is kept as written.
            const int rc = wordexp(word.c_str(), &expanded, WRDE_NOCMD);
            if (rc == 0) {
                std::string joined;
                for (size_t i = 0; i < expanded.we_wordc; ++i) {
                    if (i > 0)
                        joined += ' ';
                    joined += expanded.we_wordv[i];
                }
                word = joined;
            }
            if (rc == 0 || rc == WRDE_NOSPACE)
                wordfree(&expanded);
        }
        result += word;
        if (last)
            break;
        result += ' ';
        start = stop + 1;
    }
    return string_t::from_bytes(result.data(), uint32_t(result.size()));
}

string_t& expand_path(string_t& path) {
    path = expand_words(path);
    return path;
}

string_t home_folder() {
    // HOME first, as GLib and most programs do: a user (or a test, or a
    // second installation on one account) who points HOME elsewhere means
    // it. A relative or empty HOME is not a place to keep data in.
    if (const char* home = getenv("HOME"); home && home[0] == '/')
        return string_t(home);
    const user_info_t user = get_user_info(getuid());
    if (user.found)
        return user.home;
    return string_t(getenv("HOME"));
}

string_t desktop_folder() { return user_folders().desktop; }
string_t download_folder() { return user_folders().download; }
string_t documents_folder() { return user_folders().documents; }
string_t pictures_folder() { return user_folders().pictures; }
string_t videos_folder() { return user_folders().videos; }

string_t config_folder() {
    folder_cache_t& c = cache();
    {
        std::lock_guard<std::mutex> guard(c.mutex);
        if (!c.config.empty())
            return c.config;
    }
    const string_t folder = getuid() == 0 ? string_t("/etc") : home_folder();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (c.config.empty())
        c.config = folder;
    return c.config;
}

string_t temp_folder() {
    folder_cache_t& c = cache();
    std::lock_guard<std::mutex> guard(c.mutex);
    if (c.temp.empty())
        c.temp = "/tmp";
    return c.temp;
}

void set_temp_folder(const string_t& path) {
    folder_cache_t& c = cache();
    std::lock_guard<std::mutex> guard(c.mutex);
    c.temp = path;
}

void load_user_folders(const string_t& home, user_folders_t& out) {
    struct key_t {
        const char* prefix;
        string_t user_folders_t::*folder;
    };
    static const key_t keys[] = {
        {"XDG_DESKTOP_DIR=", &user_folders_t::desktop},
        {"XDG_DOWNLOAD_DIR=", &user_folders_t::download},
        {"XDG_DOCUMENTS_DIR=", &user_folders_t::documents},
        {"XDG_PICTURES_DIR=", &user_folders_t::pictures},
        {"XDG_VIDEOS_DIR=", &user_folders_t::videos},
    };
    out = user_folders_t();
    const string_t file_path = string_t::format("%s%s", home.c_str(), "/.config/user-dirs.dirs");
    if (FILE* file = fopen(file_path.c_str(), "re")) {
        char line[1025];
        while (fgets(line, sizeof line, file)) {
            size_t length = strlen(line);
            if (length > 0 && line[length - 1] == '\n')
                line[--length] = '\0';
            for (const key_t& key : keys) {
                const size_t prefix_length = strlen(key.prefix);
                if (strncmp(line, key.prefix, prefix_length) != 0 || !(out.*key.folder).empty())
                    continue;
                string_t value = expand_words(string_t(line + prefix_length));
                if (value.length() > 2 && value.c_str()[0] == '"' &&
                    value.c_str()[value.length() - 1] == '"')
                    value = value.substr(1, int32_t(value.length() - 2));
                if (can_read_write(value))
                    out.*key.folder = value;
                break;
            }
        }
        fclose(file);
    }
    if (out.desktop.empty()) {
        for (const char* name : {"/Desktop", "/desktop"}) {
            const string_t candidate = home + name;
            if (can_read_write(candidate)) {
                out.desktop = candidate;
                break;
            }
        }
    }
    for (const key_t& key : keys)
        if ((out.*key.folder).empty())
            out.*key.folder = home;
}

string_t product_prefix() {
    const char* prefix = custom_prefix.load(std::memory_order_acquire);
    return string_t(prefix ? prefix : "qx");
}

string_t product_name() {
    const char* prefix = custom_prefix.load(std::memory_order_acquire);
    if (!prefix || strcmp(prefix, "qx") == 0)
        return string_t("quenlix");
    const string_t name = string_t::format("quenlix_%s", prefix);
    return name.length() > 31 ? name.substr(0, 31) : name;
}

bool has_custom_prefix() { return custom_prefix.load(std::memory_order_acquire) != nullptr; }

void set_custom_prefix(const char* prefix) {
    custom_prefix.store(prefix, std::memory_order_release);
}

}  // namespace base
