#include "ui/settings/page_plan.h"

#include "base/config/config_binding.h"
#include "base/config/config_store.h"
#include "base/log/log.h"
#include "base/text/string.h"

namespace settings {
namespace {

const base::logger_t& page_plan_logger() {
    static const base::logger_t log("settings_panel");
    return log;
}

bool read_flag(const base::config_store_t& config, const char* key) {
    base::string_t text;
    if (!config.get_from(base::config_store_t::all_layers, base::string_t(key), text, nullptr,
                         nullptr)) {
        page_plan_logger().error("%s is missing from every layer; it reads as true", key);
        return true;
    }
    bool value = true;
    if (!base::string_to_bool(text, value)) {
        page_plan_logger().error("%s holds \"%s\", not a flag; it reads as true", key,
                                 text.c_str());
        return true;
    }
    return value;
}

}  // namespace

panel_switches_t read_panel_switches(const base::config_store_t& config) {
    panel_switches_t s;
    s.cfg_enabled = read_flag(config, "qx.ui.cfg_enabled");
    s.enable_interface = read_flag(config, "qx.ui.cfg_enable_interface");
    s.enable_security = read_flag(config, "qx.ui.cfg_enable_security");
    s.enable_privacy = read_flag(config, "qx.ui.cfg_enable_privacy");
    s.enable_video = read_flag(config, "qx.ui.cfg_enable_video");
    s.enable_audio = read_flag(config, "qx.ui.cfg_enable_audio");
    s.enable_connection = read_flag(config, "qx.ui.cfg_enable_connection");
    s.enable_capture = read_flag(config, "qx.ui.cfg_enable_capture");
    s.enable_filetransfer = read_flag(config, "qx.ui.cfg_enable_filetransfer");
    s.enable_recording = read_flag(config, "qx.ui.cfg_enable_recording");
    s.sess_record = read_flag(config, "qx.features.sess_record");
    s.enable_vpn = read_flag(config, "qx.ui.cfg_enable_vpn");
    s.vpn = read_flag(config, "qx.features.vpn");
    s.enable_wol = read_flag(config, "qx.ui.cfg_enable_wol");
    s.wol = read_flag(config, "qx.features.wol");
    s.connect = read_flag(config, "qx.features.connect");
    s.accept = read_flag(config, "qx.features.accept");
    return s;
}

std::vector<planned_page_t> plan_pages(const panel_switches_t& s, bool global) {
    const bool main = !global;
    const bool on = s.cfg_enabled;
    struct row_t {
        uint32_t id;
        const char* key;
        bool present;
    };
    const row_t rows[] = {
        {page_interface, "qx.cfg.ui.title", main && s.enable_interface && on},
        {page_security, "qx.cfg.sec.title", s.enable_security && on},
        {page_privacy, "qx.cfg.priv.title", main && s.enable_privacy && on},
        {page_display, "qx.cfg.video.title", main && s.enable_video && on},
        {page_audio, "qx.cfg.audio.title", main && s.enable_audio && on},
        {page_vpn, "qx.cfg.vpn.title", main && s.enable_vpn && s.vpn && on},
        {page_connection, "qx.cfg.connection.title", s.enable_connection && on},
        {page_file_transfer, "qx.cfg.ft.title", main && s.enable_filetransfer && on && s.connect},
        {page_capture, "qx.cfg.capture.title", main && s.enable_capture && on && s.connect},
        {page_recording, "qx.cfg.recording.title",
         s.enable_recording && on && s.sess_record && (main || s.accept)},
        {page_wol, "qx.cfg.wol.title", s.enable_wol && s.wol && on && s.accept},
    };
    std::vector<planned_page_t> out;
    for (const row_t& r : rows)
        if (r.present)
            out.push_back({r.id, r.key, false});
    if (main)
        out.push_back({page_about, "qx.about.title", true});
    return out;
}

uint32_t page_target(uint32_t requested) {
    switch (requested) {
    case 2:   // "security"
    case 18:  // "permissions"
    case page_set_password: return page_security;
    case 20: return page_interface;  // "general"
    case 22: return page_display;    // "display"
    case 19:                         // "identity"
    case 16: return page_privacy;    // "privacy_telemetry"
    default: return requested;
    }
}

}  // namespace settings
