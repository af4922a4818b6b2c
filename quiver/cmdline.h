// quiver/cmdline.h: command-line arguments of a child of this program, and
// starting, stopping and testing such children.
#pragma once

#include <cstdint>
#include <vector>

#include "base/system/process.h"
#include "base/text/string.h"

namespace quiver {

// Arguments split from one text or taken from an argument vector.
class cmdline_t {
public:
    // Thrown for an index beyond the list.
    class index_ex_t {};

    class iterator_t {
    public:
        explicit iterator_t(const cmdline_t& list) : list_(list) {}
        // The argument at the index; base::invalid_argument_exception_t
        // ("index") past the end.
        base::string_t current() const;
        // Moves on; whether the index is still inside the list.
        bool next();
        bool valid() const { return index_ < list_.size(); }

    private:
        const cmdline_t& list_;
        uint32_t index_ = 0;
    };

    // Splits `text`: spaces separate arguments outside double quotes,
    // quotes group and are dropped, there is no escape character, and a
    // closing quote ends its argument. Without `keep_first` the first
    // argument (the program) is dropped.
    cmdline_t(const base::string_t& text, bool keep_first);
    // argv[0] on with `keep_first`, else argv[1] on; empty when argc has
    // fewer strings than that.
    cmdline_t(int argc, const char* const* argv, bool keep_first);

    uint32_t size() const { return uint32_t(arguments_.size()); }
    // index_ex_t for an index not below size().
    base::string_t at(uint32_t index) const;

private:
    std::vector<base::string_t> arguments_;
};

// Starts this same executable with the arguments of `text` (split with the
// first kept). except_t e_fail when no process can be made; a child whose
// exec fails ends with status 255.
base::process_handle_t spawn_process(const base::string_t& text);
// SIGTERM, then SIGKILL at once, then reaps the child (at most 1 s). A
// handle whose pid is not positive signals nothing.
void kill_process(const base::process_handle_t& handle);
// Signal 0 reaches the process (EPERM counts) and it is neither a zombie
// nor exiting. False for a pid that is not positive.
bool is_process_alive(int32_t pid);

}  // namespace quiver
