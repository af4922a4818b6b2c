// base/ipc/private_folder.h: a folder that belongs to one user with an exact
// mode, opened by descriptor so that files inside it are reached relative
// to the folder that was checked, never through a path someone could swap.
#pragma once

#include <cstdint>

#include "base/log/log.h"
#include "base/text/string.h"

namespace base {

class private_folder_t {
public:
    private_folder_t();
    private_folder_t(const private_folder_t&) = delete;
    private_folder_t& operator=(const private_folder_t&) = delete;
    ~private_folder_t();  // close()

    // Makes `path` (mkdir; a folder this call made gets `uid` and exactly
    // `mode`, whatever the umask) or opens it, O_DIRECTORY and O_NOFOLLOW,
    // and accepts it only when fstat shows a folder of `uid` with exactly
    // `mode`. Something else at the path (a link, a file, a folder of
    // another owner or mode) is squatted: with `replace_squatted` it is
    // removed without following links, with a line naming its owner, and
    // the folder made anew; without, it is refused. False, with one error
    // line, when no such folder can be had.
    [[nodiscard]] bool open(const string_t& path, uint32_t uid, uint32_t mode,
                            bool replace_squatted);
    void close();
    bool is_open() const { return fd_ >= 0; }
    // The folder's descriptor (-1 when closed): for openat and the like.
    int fd() const { return fd_; }
    const string_t& path() const { return path_; }
    // The owner of what squatted the path at the last open; -1 when
    // nothing did.
    int64_t squatter_uid() const { return squatter_uid_; }
    // Removes the folder when nothing is left in it (another process may
    // still put something there: then it stays). Closes either way.
    bool remove_if_empty();

private:
    logger_t logger_;
    string_t path_;
    int fd_ = -1;
    int64_t squatter_uid_ = -1;
};

}  // namespace base
