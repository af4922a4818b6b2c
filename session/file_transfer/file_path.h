// session/file_transfer/file_path.h: a location named by folder and name,
// as the viewer asks for a folder or file of the peer to be shown.
#pragma once

#include <cstdint>

#include "base/text/string.h"

namespace file_transfer {

class file_path_t {
public:
    // Bit 0 of the flags: the record names no path at all.
    static constexpr uint32_t flag_no_path = 1;

    explicit file_path_t(uint32_t flags = 0) : flags_(flags) {}

    // Splits at the last '/' or '\': the folder keeps the caller's
    // separators; a leading separator alone leaves the folder empty.
    void set_from_path(const base::string_t& path);
    // folder + "/" + name with every separator a '/'; the name alone when
    // either part is empty.
    base::string_t full_path() const;
    // By folder, then name, then extra text, byte-wise.
    bool less(const file_path_t& other) const;

    const base::string_t& name() const { return name_; }
    const base::string_t& folder() const { return folder_; }
    const base::string_t& extra() const { return extra_; }
    void set_extra(const base::string_t& text) { extra_ = text; }
    int32_t index() const { return index_; }
    void set_index(int32_t index) { index_ = index; }
    uint32_t flags() const { return flags_; }

private:
    base::string_t name_;
    base::string_t folder_;
    base::string_t extra_;
    int32_t index_ = -1;
    uint32_t flags_;
};

}  // namespace file_transfer
