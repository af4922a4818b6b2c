// base/errors/io_code.h: the outcome codes of every file operation.
#pragma once

#include <cstdint>

namespace base {

enum io_code_t : int32_t {
    io_ok = 0,
    io_invalid_handle = 1,
    io_no_such_directory = 2,
    io_file_not_found = 3,
    io_access_denied = 4,
    io_invalid_parameter = 5,
    io_invalid_path = 6,
    io_file_busy = 7,
    io_unknown_error = 8,
    io_not_implemented = 9,
    io_already_exists = 10,
    io_end_of_file = 11,
    io_async_operation = 12,
    io_dir_not_empty = 13,
    io_internal_error = 14,
    io_filename_too_long = 15,
    // The peer stopped answering a transfer; no errno maps to it.
    io_timed_out = 16,
};

// "io_ok" ... "io_timed_out"; "unknown" for any other value.
const char* io_error_name(int32_t code);

// The io code of an errno value by the one fixed table of the system:
// errno 0, values above 95 and unlisted ones give io_unknown_error.
io_code_t io_code_from_errno(int error_number);

}  // namespace base
