// ui/abook/chip_list.h: a wrapping row of tag chips in the order they were
// added, as the filter bar and the manage-tags page show them. A chip taken
// out may be the one whose own handler is running (its remove cross or its
// double click), so it is kept alive until the main loop is idle. GUI
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "ui/flow_list.h"
#include "ui/tag_row.h"

namespace ui {

class tag_chip_list_t {
public:
    // Lines at least 24 high.
    tag_chip_list_t();
    ~tag_chip_list_t();
    tag_chip_list_t(const tag_chip_list_t&) = delete;
    tag_chip_list_t& operator=(const tag_chip_list_t&) = delete;

    // A chip showing the last level of `tag` (the whole text as tooltip),
    // appended after the others.
    tag_row_t& add(const base::string_t& tag);
    // Takes `chip` out; false when it is not one of this list's.
    bool remove(const tag_row_t& chip);
    void clear();

    size_t size() const { return chips_.size(); }
    bool empty() const { return chips_.empty(); }
    tag_row_t& at(size_t index) const { return *chips_.at(index); }
    // The first chip of that whole text, or -1.
    int32_t find(const base::string_t& tag) const;
    std::vector<base::string_t> texts() const;
    wrap_list_t& list() { return list_; }
    // The widget-map name of every chip's text added from now on (none:
    // GTK's own).
    void set_chip_name(const char* name) { chip_name_ = name; }

private:
    void retire(base::ref_ptr_t<tag_row_t> chip);
    static int release_retired(void* self);

    wrap_list_t list_{24};
    std::vector<base::ref_ptr_t<tag_row_t>> chips_;
    std::vector<base::ref_ptr_t<tag_row_t>> retired_;
    unsigned retire_source_ = 0;
    std::string chip_name_;
};

}  // namespace ui
