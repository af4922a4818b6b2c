// ui/panels/system_info.h: the peer's system information as the session
// status popover lists it: the rows a record gives (caption key, value,
// icon), built without any widget so that hostile records can be checked
// alone, and system_info_view_t, the section of info rows built from them.
// Texts from the peer are trimmed, cut to 256 characters and always shown
// as plain text.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "prot/controller_packets.h"
#include "ui/boxes.h"
#include "ui/info_row.h"

namespace ui {
class gui_app_t;
}

namespace ui::panels {

enum class info_icon_t : uint32_t { none, os, memory, monitor, network };

struct system_info_line_t {
    const char* caption_key = "";
    base::string_t value;  // empty: shown as the n/a text
    info_icon_t icon = info_icon_t::none;
};

// Longest peer text shown; longer ones end in "…".
inline constexpr uint32_t max_peer_text = 256;

// Trimmed, then cut to max_peer_text characters (UTF-8 aware; malformed
// bytes count one each).
base::string_t peer_text(const base::string_t& text);
// Whether the record may be shown: the peer supports and allows it and
// neither low status bit (fill failed, feature off) is set.
bool system_info_available(bool supported, bool allowed, uint32_t flags);
// The rows of a record in the order the popover lists them.
std::vector<system_info_line_t> system_info_lines(const prot::sysinfo_record_t& record,
                                                  bool french);

class system_info_view_t : public box_t {
public:
    // The popover's window size for the two forms.
    static constexpr int width = 850;
    static constexpr int available_height = 540;
    static constexpr int unavailable_height = 300;

    // A vertical box, spacing 5, empty. `app` is borrowed.
    explicit system_info_view_t(gui_app_t& app);
    ~system_info_view_t() override;

    // Rebuilds the rows; `record` may be null (nothing to show). Returns
    // whether the information is shown; the box is hidden otherwise.
    bool fill(const prot::sysinfo_record_t* record, uint32_t flags, bool supported, bool allowed);
    // The version text for the popover's version row: the trimmed
    // version, or n/a when it is empty or the information is unavailable.
    const base::string_t& version_text() const { return version_; }
    int height() const { return shown_ ? available_height : unavailable_height; }

    uint32_t row_count() const { return uint32_t(rows_.size()); }
    info_row_t& row(uint32_t index) { return *rows_.at(index); }

private:
    void add_row(const system_info_line_t& line, const base::string_t& not_available);

    gui_app_t& app_;
    base::ref_ptr_t<widget_t> separator_;
    std::vector<base::ref_ptr_t<info_row_t>> rows_;
    base::string_t version_;
    bool shown_ = false;
};

}  // namespace ui::panels
