// base/system/exe_path.h: where the running program lives.
#pragma once

#include "base/text/string.h"

namespace base {

class executable_path_t {
public:
    // Everything before the last separator ('/' or '\\').
    const string_t& folder() const { return folder_; }
    // Everything after it ("" for a path that ends in a separator).
    const string_t& file_name() const { return file_name_; }
    const string_t& full_path() const { return full_path_; }

    // Sets the full path and splits it.
    void assign(const string_t& full_path);

private:
    string_t folder_;
    string_t file_name_;
    string_t full_path_;
};

// The running executable, resolved on every call (a program started
// through a link reports the link's target). A path of 1024 bytes or more,
// or one that is not readable and executable, is logged at level explode.
void executable_path(executable_path_t& out);

}  // namespace base
