#include "base/errors/io_code.h"

#include <cerrno>

namespace base {

const char* io_error_name(int32_t code) {
    static const char* const names[] = {
        "io_ok",
        "io_invalid_handle",
        "io_no_such_directory",
        "io_file_not_found",
        "io_access_denied",
        "io_invalid_parameter",
        "io_invalid_path",
        "io_file_busy",
        "io_unknown_error",
        "io_not_implemented",
        "io_already_exists",
        "io_end_of_file",
        "io_async_operation",
        "io_dir_not_empty",
        "io_internal_error",
        "io_filename_too_long",
        "io_timed_out",
    };
    if (code < 0 || code > io_timed_out)
        return "unknown";
    return names[code];
}

io_code_t io_code_from_errno(int error_number) {
    // Only these differ from io_unknown_error; EBUSY, ENOSPC, EISDIR, EMFILE
    // and ENOTEMPTY deliberately stay unknown, and ENAMETOOLONG is a path
    // error, not io_filename_too_long.
    switch (error_number) {
    case EPERM: return io_access_denied;
    case ENOENT: return io_file_not_found;
    case EINTR: return io_file_busy;
    case EBADF: return io_invalid_handle;
    case EAGAIN: return io_file_busy;
    case EACCES: return io_access_denied;
    case EEXIST: return io_already_exists;
    case ENOTDIR: return io_no_such_directory;
    case EINVAL: return io_invalid_handle;
    case EFBIG: return io_invalid_parameter;
    case EROFS: return io_access_denied;
    case ENAMETOOLONG: return io_invalid_path;
    case EOPNOTSUPP: return io_not_implemented;
    default: return io_unknown_error;
    }
}

}  // namespace base
