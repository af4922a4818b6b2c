#include "ui/panels/system_info.h"

#include <gtk/gtk.h>

#include "base/text/string_view.h"
#include "base/time/time_format.h"
#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/panels/panel_pictures.h"

namespace ui::panels {

namespace {

// The name alone without a size, else "name (size)".
base::string_t sized(const base::string_t& name, uint64_t size, bool french) {
    const base::string_t shown = peer_text(name);
    if (size == 0)
        return shown;
    return shown + base::string_t(" (") + base::format_byte_size(size, french, false) +
           base::string_t(")");
}

base::string_t number(uint64_t value) {
    return base::string_t::format("%llu", static_cast<unsigned long long>(value));
}

const embedded_image_t& icon_picture(info_icon_t icon) {
    switch (icon) {
    case info_icon_t::os: return panel_picture(panel_picture_t::info_os);
    case info_icon_t::memory: return panel_picture(panel_picture_t::info_memory);
    case info_icon_t::monitor: return panel_picture(panel_picture_t::info_monitor);
    default: return panel_picture(panel_picture_t::info_network);
    }
}

base::string_t trimmed(const base::string_t& text) {
    base::string_view_t view = base::string_view_t::from_string(text);
    view.trim();
    return base::string_t::from_bytes(view.data(), view.length());
}

}  // namespace

base::string_t peer_text(const base::string_t& text) {
    const base::string_t shown = trimmed(text);
    const char* bytes = shown.c_str();
    uint32_t characters = 0;
    for (uint32_t i = 0; i < shown.length(); ++i) {
        // A character starts at every byte that is no UTF-8 continuation.
        if ((static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80)
            continue;
        if (characters == max_peer_text)
            return base::string_t::from_bytes(bytes, i) + base::string_t("\xE2\x80\xA6");
        ++characters;
    }
    return shown;
}

bool system_info_available(bool supported, bool allowed, uint32_t flags) {
    return supported && allowed && (flags & 3) == 0;
}

std::vector<system_info_line_t> system_info_lines(const prot::sysinfo_record_t& r, bool french) {
    using record_t = prot::sysinfo_record_t;
    const auto text = [&r](size_t index) { return peer_text(r.texts[index]); };
    std::vector<system_info_line_t> lines;
    lines.push_back(
        {"qx.sys_info.os",
         text(record_t::os_name) + base::string_t::format(" (%u-bit)", unsigned(r.bit_width)),
         info_icon_t::os});
    lines.push_back({"qx.sys_info.comp_name", text(record_t::computer_name)});
    lines.push_back({"qx.sys_info.user_name", text(record_t::user_name)});
    lines.push_back({"qx.sys_info.domain", text(record_t::domain)});
    lines.push_back({"qx.sys_info.ram_total", base::format_byte_size(r.memory, french, false),
                     info_icon_t::memory});
    lines.push_back({"qx.sys_info.mainboard", text(record_t::mainboard)});

    for (const auto& cpu : r.processors)
        lines.push_back(
            {"qx.sys_info.cpu",
             peer_text(cpu.text) + base::string_t::format(" (x%u)", unsigned(cpu.value))});
    if (r.processors.empty())
        lines.push_back({"qx.sys_info.cpu", base::string_t()});
    for (const auto& card : r.graphics)
        lines.push_back({"qx.sys_info.graphics_card", sized(card.text, card.value, french)});
    if (r.graphics.empty())
        lines.push_back({"qx.sys_info.graphics_card", base::string_t()});
    for (const auto& disk : r.disks)
        lines.push_back({"qx.sys_info.hdd", sized(disk.text, disk.value, french)});
    if (r.disks.empty())
        lines.push_back({"qx.sys_info.hdd", base::string_t()});

    for (const auto& monitor : r.monitors) {
        lines.push_back(
            {"qx.tutorial.monitor.title", peer_text(monitor.text), info_icon_t::monitor});
        lines.push_back({"qx.cfg.priv.screen_frame.width", number(monitor.first)});
        lines.push_back({"qx.cfg.priv.screen_frame.height", number(monitor.second)});
    }
    if (r.monitors.empty())
        lines.push_back({"qx.tutorial.monitor.title", base::string_t(), info_icon_t::monitor});

    static const char* const adapter_keys[7] = {
        "qx.sys_info.net.nic",     "qx.sys_info.net.mac",     "qx.sys_info.net.ip",
        "qx.sys_info.net.netmask", "qx.sys_info.net.gateway", "qx.sys_info.net.dhcp",
        "qx.sys_info.net.dns"};
    for (const auto& adapter : r.adapters)
        for (size_t i = 0; i < 7; ++i)
            lines.push_back({adapter_keys[i], peer_text(adapter[i]),
                             i == 0 ? info_icon_t::network : info_icon_t::none});
    if (r.adapters.empty())
        lines.push_back({adapter_keys[0], base::string_t(), info_icon_t::network});
    return lines;
}

system_info_view_t::system_info_view_t(gui_app_t& app) : app_(app) {
    attach(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5), base::string_t());
    separator_ = new plain_widget_t(gtk_event_box_new());
    gtk_widget_set_size_request(widget_gtk(*separator_), -1, 1);
    widget_apply_css(*separator_);
    (void)css_set_background_rgba(*separator_->css_provider(),
                                  base::color_t::make(203, 204, 201, 255));
}

system_info_view_t::~system_info_view_t() { rows_.clear(); }

bool system_info_view_t::fill(const prot::sysinfo_record_t* record, uint32_t flags, bool supported,
                              bool allowed) {
    remove_all();
    rows_.clear();
    const base::string_t not_available = translate(app_, "qx.sys_info.not_available");
    shown_ = record != nullptr && system_info_available(supported, allowed, flags);
    if (!shown_) {
        version_ = not_available;
        gtk_widget_hide(widget_gtk(*this));
        return false;
    }
    const base::string_t version = trimmed(record->texts[prot::sysinfo_record_t::version]);
    version_ =
        record->texts[prot::sysinfo_record_t::version].empty() ? not_available : peer_text(version);
    gtk_box_pack_start(GTK_BOX(widget_gtk(*this)), widget_gtk(*separator_), FALSE, FALSE, 0);
    for (const system_info_line_t& line : system_info_lines(*record, is_language_french(app_)))
        add_row(line, not_available);
    gtk_widget_show_all(widget_gtk(*this));
    return true;
}

void system_info_view_t::add_row(const system_info_line_t& line,
                                 const base::string_t& not_available) {
    const bool with_icon = line.icon != info_icon_t::none;
    base::ref_ptr_t<info_row_t> row =
        with_icon ? new info_row_t(icon_picture(line.icon), icon_picture(line.icon))
                  : new info_row_t();
    row->set_text(info_row_t::first, translate(app_, line.caption_key));
    if (line.value.empty()) {
        row->set_text(info_row_t::second, not_available);
        row->set_colour(info_row_t::second, base::string_t("#999999"));
    } else {
        row->set_text(info_row_t::second, line.value);
    }
    row->set_spacer_size(info_row_t::first, with_icon ? 16 : 36, -1);
    row->set_spacer_size(info_row_t::second, 24, -1);
    row->set_label_size(info_row_t::first, 210, -1);
    row->set_label_size(info_row_t::second, 640, -1);
    // A peer's text without blanks would otherwise widen the popup past
    // the screen: it breaks anywhere within the column.
    GtkWidget* value = widget_gtk(row->value());
    gtk_label_set_line_wrap(GTK_LABEL(value), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(value), PANGO_WRAP_WORD_CHAR);
    // About the column's 640 pixels: the lines are measured at this width.
    gtk_label_set_max_width_chars(GTK_LABEL(value), 70);
    box_pack_start(*this, *row, false, false, 0);
    rows_.push_back(row);
}

}  // namespace ui::panels
