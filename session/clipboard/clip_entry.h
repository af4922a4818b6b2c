// session/clipboard/clip_entry.h: the copied files and folders the
// clipboard offers to the peer. clip_entry_t is one of them (the copied
// item or anything found inside a copied folder); clip_entry_list_t the
// ordered list, whose order is an entry's identity on both sides: a file
// is asked for by its index. The sending side keeps full local paths
// until relativize; the wire and the receiving side hold paths relative
// to the copied items, with '/' separators.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"

namespace prot {
struct clip_file_entry_t;
}  // namespace prot

namespace clipboard {

// Attribute bits of file_transfer's entries; only these two are set here,
// every other bit passes unchanged.
inline constexpr uint32_t clip_flag_folder = 0x02;
inline constexpr uint32_t clip_flag_hidden = 0x10;

class clip_entry_t {
public:
    // Size 0, flags 0, name start -1, extras 0.
    explicit clip_entry_t(const base::string_t& path = base::string_t());

    // stat(2) of the path, links followed: the size, and the flags become
    // 0x02 for a folder plus 0x10 when the path text begins with '.'. On
    // failure a line with the path and errno is logged and nothing
    // changes.
    void stat();
    // Cuts the path after the name start (whole when negative) and turns
    // every '\' into '/'.
    void relativize();

    // The index in the full path of the separator in front of the copied
    // item this entry belongs to; -1 when there is none.
    void set_name_start(int32_t index) { name_start_ = index; }
    int32_t name_start() const { return name_start_; }
    const base::string_t& path() const { return path_; }
    uint64_t size() const { return size_; }
    uint32_t flags() const { return flags_; }
    bool is_dir() const { return (flags_ & clip_flag_folder) != 0; }
    // Three values carried along: 0 from this side, a peer's passed on.
    const std::array<uint64_t, 3>& extra() const { return extra_; }

    // The entry as prot's file list carries it, and back (name start -1).
    prot::clip_file_entry_t to_wire() const;
    static clip_entry_t from_wire(const prot::clip_file_entry_t& wire);

private:
    base::string_t path_;
    uint64_t size_ = 0;
    uint32_t flags_ = 0;
    int32_t name_start_ = -1;
    std::array<uint64_t, 3> extra_{};
};

// The name start of a copied item's path: the last '/' or '\' before the
// final character, the final character itself when it is a separator, -1
// when there is none ("/home/u/docs" 7, "docs" -1, "/home/u/docs/" 12).
int32_t top_level_name_start(const base::string_t& path);

// Held by the lister, the source, the list message, the sink and the
// paste job through base::locked_ref_ptr_t.
class clip_entry_list_t : public base::ref_counted_t {
public:
    uint32_t count() const { return uint32_t(entries.size()); }

    std::vector<clip_entry_t> entries;
};

// Appends copies of `other`'s entries to `into`, in order; `other` being
// `into` throws base::invalid_argument_exception_t ("other").
void clip_entry_list_copy(clip_entry_list_t& into, const clip_entry_list_t& other);

}  // namespace clipboard
