#include "base/io_code.h"

namespace base {

const char* io_error_name(int32_t code) {
    static const char* const names[] = {
        "io_ok",           "io_invalid_handle",  "io_no_such_directory", "io_file_not_found",
        "io_access_denied", "io_invalid_parameter", "io_invalid_path",    "io_file_busy",
        "io_unknown_error", "io_not_implemented", "io_already_exists",    "io_end_of_file",
        "io_async_operation", "io_dir_not_empty", "io_internal_error",    "io_filename_too_long",
    };
    if (code < 0 || code > io_filename_too_long) return "unknown";
    return names[code];
}

}  // namespace base
