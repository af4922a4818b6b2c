// base/system/folders.h: folders and files by path, path texts, shell-style word
// expansion, the user's folders and the product's name and prefix.
// File-system outcomes are io codes (base/errors/io_code.h); nothing here throws
// for them. Paths are UTF-8 with "/" as separator.
#pragma once

#include <cstdint>

#include "base/errors/io_code.h"
#include "base/text/string.h"

namespace base {

class string_array_t;

// mkdir with mode 0700. io_ok also when a folder already exists;
// io_already_exists when the path names something that is not a folder.
io_code_t make_directory(const string_t& path);
// The folder and every missing parent, each 0700. io_invalid_path when a
// missing part has no parent ("abc", "/x"); io_already_exists when some
// part names a non-folder.
io_code_t make_directories(const string_t& path);
io_code_t remove_directory(const string_t& path);
// Removes a folder with everything below it, failures ignored. Symbolic
// links are removed, never followed; a path that is not a folder (a link
// to one included) is left alone.
void remove_tree(const string_t& path);
io_code_t file_unlink(const string_t& path);
// io_already_exists when the target exists (both files left as they are).
io_code_t rename_no_replace(const string_t& source, const string_t& target);
// Copies the bytes of a file; the target is created 0644, exclusively
// (io_already_exists when it exists) or truncated. io_invalid_parameter
// when source and target are the same file, whatever their spelling.
io_code_t copy_file(const string_t& source, const string_t& target, bool exclusive);
// Every name readdir gives, "." and ".." included; empty when the folder
// cannot be opened.
string_array_t list_directory(const string_t& path);
// The paths of the files below `folder` (which ends in "/"), relative to
// it, depth first; links to folders are not followed; empty folders leave
// no trace.
string_array_t list_files_recursive(const string_t& folder);

bool is_directory(const string_t& path);
bool is_not_directory(const string_t& path);
// stat succeeds, not a folder, and access(F_OK) succeeds.
bool file_exists(const string_t& path);
bool is_regular_file(const string_t& path);

struct file_info_t {
    bool is_folder = false;
    uint64_t size = 0;         // bytes
    uint64_t modified_us = 0;  // microseconds since 1970
};
// The io code of stat; `info` is filled on success only.
io_code_t stat_info(const string_t& path, file_info_t& info);
// Read and write permission for the real user by the owner, group or
// other bits (the first class that applies by owner and group ids; the
// superuser gets no exception). False when stat fails.
bool can_read_write(const string_t& path);

// Appends `name` with one "/" before it unless the path ends in "/"; an
// empty path becomes "/" + name. Returns `path`.
string_t& path_append(string_t& path, const string_t& name);
// For paths from other systems: outer blanks, newlines and quotes go,
// "\\" becomes "/", parts are trimmed, empty, "." and ".." parts are
// dropped (not resolved); the result never begins with "/", and a
// trailing ":" gets a "/" ("C:" -> "C:/"). Returns `path`.
string_t& normalize_path(string_t& path);
string_t& to_generic_separators(string_t& path);  // nothing to do here
string_t& to_native_separators(string_t& path);   // nothing to do here
bool is_absolute_path(const string_t& path);
bool starts_with(const string_t& text, const string_t& prefix);
// Every space-separated word expanded as a shell would (tilde, variables,
// field splitting, file names) but never running commands: a word with a
// command substitution, or any word that fails, is kept as it stands.
// Runs of spaces survive.
string_t expand_words(const string_t& text);
string_t& expand_path(string_t& path);

// The real user's home folder: HOME when it is an absolute path, else the
// user database's entry (both read on every call), else HOME as it is.
// Work for another account takes that account's entry (get_user_info).
string_t home_folder();
string_t desktop_folder();
string_t download_folder();
string_t documents_folder();
string_t pictures_folder();
string_t videos_folder();
// "/etc" for the superuser, else the home folder.
string_t config_folder();
string_t temp_folder();  // "/tmp" unless set_temp_folder gave another
// The folder temp_folder() answers from now on (tests give each case its
// own); an empty path brings back "/tmp". Any thread.
void set_temp_folder(const string_t& path);

// The XDG user folders read from `home`/.config/user-dirs.dirs; a folder
// the file does not give (or gives unusable) is `home`, except that the
// desktop falls back to `home`/Desktop or `home`/desktop first.
struct user_folders_t {
    string_t desktop;
    string_t download;
    string_t documents;
    string_t pictures;
    string_t videos;
};
void load_user_folders(const string_t& home, user_folders_t& out);

// "qx" unless a custom prefix is set.
string_t product_prefix();
// "quenlix", or "quenlix_" + the prefix (at most 31 characters) for a
// custom prefix other than "qx".
string_t product_name();
bool has_custom_prefix();
// `prefix` is not copied and must outlive its use; null clears it. Set at
// start-up before other threads read it.
void set_custom_prefix(const char* prefix);

}  // namespace base
