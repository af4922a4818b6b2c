// ui/settings/vpn_page.h: the VPN page (id 14): whether the VPN configures
// itself, and the first address and subnet mask of the range it hands out.
// The check writes user.conf at once; an address entry writes on Enter or
// when it loses the focus, in the settings form, and a text that is not an
// IPv4 or IPv6 address puts the stored one back. A stored text that does
// not convert is logged and shown as the built-in default, so the next
// commit repairs it. GUI thread, except the change callbacks, which post
// themselves.
#pragma once

#include <cstdint>

#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "ui/executor.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/settings/config_ip_value.h"
#include "ui/settings/settings_panel.h"

namespace settings {

class vpn_page_t : public ui::settings_page_t {
public:
    explicit vpn_page_t(const page_context_t& context);
    ~vpn_page_t() override;

    void build(ui::settings_page_holder_t& holder) override;
    uint32_t page_id() const override { return 14; }

    // Sets the controls from the configuration; posts itself from another
    // thread. Nothing before build.
    void refresh();
    void commit_start_ip();
    void commit_netmask();

    GtkWidget* auto_config() const { return auto_check_; }
    GtkWidget* start_entry() const { return start_entry_; }
    GtkWidget* netmask_entry() const { return netmask_entry_; }
    GtkWidget* section() const { return section_; }

private:
    // The stored address as text, or the default's when it does not convert.
    base::string_t shown(config_ip_value_t& binding, const char* fallback);
    void commit(config_ip_value_t& binding, GtkWidget* entry, const char* fallback);
    GtkWidget* address_row(GtkWidget* column, const char* name, const char* caption_key);
    static void toggled_trampoline(GtkWidget* w, gpointer self);
    static void activate_trampoline(GtkWidget* w, gpointer self);
    static gboolean focus_out_trampoline(GtkWidget* w, GdkEvent*, gpointer self);

    ui::gui_app_t& app_;
    base::logger_t log_{"vpn_page"};
    ui::ui_dispatcher_t dispatcher_;
    base::config_entry_t auto_config_;
    config_ip_value_t start_ip_;
    config_ip_value_t netmask_;
    GtkWidget* section_ = nullptr;
    GtkWidget* auto_check_ = nullptr;
    GtkWidget* start_entry_ = nullptr;
    GtkWidget* netmask_entry_ = nullptr;
    uint32_t filling_ = 0;
};

}  // namespace settings
