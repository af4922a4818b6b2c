// ui/settings/page_plan.h: which pages a settings panel holds, in which
// order and under which titles, and which page a requested id selects.
// Plain functions over the configuration: any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace base {
class config_store_t;
}

namespace settings {

// Page ids the pages carry (the frame compares their low byte).
enum page_id_t : uint32_t {
    page_interface = 1,
    page_set_password = 3,  // a request: the security page with its dialog
    page_privacy = 4,
    page_display = 5,
    page_audio = 6,
    page_connection = 7,
    page_capture = 8,
    page_file_transfer = 9,
    page_recording = 10,
    page_about = 12,
    page_vpn = 14,
    page_wol = 15,
    page_security = 17,
};

// The seventeen switches the panel decides by, as read once when it builds.
struct panel_switches_t {
    bool cfg_enabled = true;
    bool enable_interface = true;
    bool enable_security = true;
    bool enable_privacy = true;
    bool enable_video = true;
    bool enable_audio = true;
    bool enable_connection = true;
    bool enable_capture = true;
    bool enable_filetransfer = true;
    bool enable_recording = true;
    bool sess_record = true;
    bool enable_vpn = true;
    bool vpn = true;
    bool enable_wol = true;
    bool wol = true;
    bool connect = true;
    bool accept = true;
};

// Reads the switches over every layer. A value that is not a flag is
// logged with its key and text and reads as its built-in default (true),
// so a write repairs it; the window never ends over one bad line.
panel_switches_t read_panel_switches(const base::config_store_t& config);

struct planned_page_t {
    uint32_t id;
    const char* title_key;
    bool gap_before;  // the 30-pixel gap before the about page
};

// The pages of a panel in list order; `global` is the standalone window of
// the machine's settings (no about page, only pages with global settings).
std::vector<planned_page_t> plan_pages(const panel_switches_t& switches, bool global);

// The page id a request selects. The command line's names carry ids no
// page has ("security" 2, "general" 20, ...): they map onto the pages
// that hold those settings. 3 (set-password) selects the security page.
// Every other id is returned unchanged.
uint32_t page_target(uint32_t requested);

}  // namespace settings
