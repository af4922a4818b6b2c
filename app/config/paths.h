// app/config/paths.h: the folders and files of a role (data folder, global
// folder, the user's XDG folders) and small path helpers for the roles.
//
// The role paths are computed once by main (role_paths_set); until then
// every function that depends on them returns the empty text. Any thread
// may read them afterwards.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "base/errors/io_code.h"
#include "base/math/color.h"
#include "base/system/folders.h"
#include "base/text/string.h"

namespace app {

struct role_paths_t {
    base::string_t home;           // home of the user the paths belong to
    base::string_t data_folder;    // absolute; "~/.quenlix_<prefix>"
    base::string_t global_folder;  // installed: "/etc/quenlix"; portable: the data folder
    base::user_folders_t user_folders;
    // Folders a root process creates for a session user are given to that
    // user; -1 keeps the creator's ownership.
    int64_t owner_uid = -1;
    int64_t owner_gid = -1;
};

// The global folder of an installed system, one place for the
// configuration, recordings and caches: "/etc/" + product name.
base::string_t installed_global_folder();

// The paths of a role. `installed`: the IPC namespace is the global one.
// A root process takes the home of `session_uid` (the active session's
// user; pass getuid() when none is known) and hands what it creates to
// that user. Does not create anything.
role_paths_t compute_role_paths(bool installed, uint32_t session_uid);

// Installs the paths (creating the data folder 0700 when missing, unless
// `make_folder` is false: a query that only reads) / forgets them again
// (tests).
void role_paths_set(const role_paths_t& paths, bool make_folder = true);
void role_paths_clear();
bool role_paths_ready();

// Role-path functions: "" before role_paths_set.
base::string_t data_folder();
base::string_t global_config_path(const base::string_t& name);
base::string_t user_path();
base::string_t user_path(const base::string_t& file);
// data/folder/file; creates data/folder 0700 (never for a bare file).
base::string_t user_path(const base::string_t& folder, const base::string_t& file);
// "Quenlix" under the videos folder, created 0700.
base::string_t recordings_dir();
// "recordings" under the global folder, created 0700.
base::string_t global_recordings_dir();
// The pictures folder joined with the non-empty parts.
base::string_t default_screenshot_folder(std::initializer_list<base::string_t> parts = {});
// "Quenlix" in the documents folder, created 0700, joined with the parts.
base::string_t default_chat_folder(std::initializer_list<base::string_t> parts = {});
// XDG documents folder; the data folder when the user has none.
base::string_t documents_folder();
// path_join(pictures folder, name); file_not_found_exception_t when no
// pictures folder is known.
base::string_t pictures_folder_path(const base::string_t& name);
base::string_t desktop_path(const base::string_t& file);
// The download folder (home when it does not exist) / name / sub.
base::string_t downloads_path(const base::string_t& name, const base::string_t& sub);
// /tmp when it is usable, else the data folder; / name / sub.
base::string_t temp_path(const base::string_t& name, const base::string_t& sub);
// The process user's home: account entry, else $HOME.
base::string_t home_folder();

// Pure helpers.
// folder + "/" + name [+ "/" + sub when sub is not empty].
base::string_t path_join(const base::string_t& folder, const base::string_t& name,
                         const base::string_t& sub = base::string_t());
// mkdir base/name, then base/name/sub (0700); existing counts as success;
// an empty name is success.
[[nodiscard]] bool path_make_dirs(const base::string_t& base, const base::string_t& name,
                                  const base::string_t& sub);
[[nodiscard]] bool make_dirs(const base::string_t& path);
[[nodiscard]] bool make_dir(const base::string_t& path);
// Creates the file (0755) when missing: io_ok; io_already_exists when it
// existed; else the error's io code.
base::io_code_t path_touch(const base::string_t& path);
void remove_tree(const base::string_t& path);
bool file_exists(const base::string_t& path);  // anything at the path
bool is_regular_file(const base::string_t& path);
// io_already_exists when the target exists (nothing moves); else rename.
base::io_code_t rename_path(const base::string_t& from, const base::string_t& to);
// The first folder/pattern(i), i = 0, 1, ..., that does not exist (the
// last one after 999999 tries). `pattern` holds exactly one integer
// conversion (%d, %i or %u with optional '0' flag and width) and otherwise
// only "%%"; anything else throws invalid_argument_exception_t.
base::string_t unique_file_path(const base::string_t& folder, const base::string_t& pattern);
// realpath(path + "/.."), or "/" when that fails.
base::string_t parent_folder(const base::string_t& path);
// Outer blanks, CR, LF and '"' go; '\' becomes '/'; trailing '/' go;
// empty gives "/".
base::string_t clean_path(const base::string_t& text);
// Each space-separated word expanded like a shell ("~", variables) but
// without running commands; a word that fails stays as it was.
base::string_t expand_path_words(const base::string_t& text);
base::string_t path_to_slashes(const base::string_t& path);
// The text after the last '/' or '\'.
base::string_t path_file_name(const base::string_t& path);
// "<prefix>-<random hex>-<suffix>".
base::string_t script_temp_name(const base::string_t& prefix, const base::string_t& suffix);

// Kept under the names this layer used before they moved to base.
using color_t = base::color_t;
using base::client_id_colour;

}  // namespace app
