// ui/settings/wol_page.h: the Wake-on-LAN page (id 15): how this machine
// answers wake requests ("qx.wol.mode" in system.conf: 0 off, 1 every
// client, 2 only the listed clients) and the list of the client IDs that
// may wake it, which the account's Wake-on-LAN group keeps. A typed ID is
// trimmed of every blank and read as decimal or "#" and hex; the group
// holds at most 25, and a 26th is refused with a message instead of
// vanishing later. GUI thread, except the change callbacks, which post
// themselves.
#pragma once

#include <cstdint>
#include <vector>

#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "base/text/string.h"
#include "ui/executor.h"
#include "ui/settings/page_plan.h"
#include "ui/settings/settings_panel.h"

namespace settings {

// The clients allowed to wake this machine, as the account keeps them.
class i_wol_group_t {
public:
    virtual ~i_wol_group_t() = default;
    // In stored order.
    virtual std::vector<uint32_t> group_ids() const = 0;
    virtual bool has_group_id(uint32_t id) const = 0;
    virtual void add_group_id(uint32_t id) = 0;
    virtual void remove_group_id(uint32_t id) = 0;
};

// A typed client ID with every blank removed: decimal, or "#" and hex.
// False for anything else (the empty text and numbers past 32 bits
// included).
bool parse_wol_id(const base::string_t& text, uint32_t& id);

class wol_page_t : public ui::settings_page_t {
public:
    static constexpr uint32_t max_ids = 25;

    explicit wol_page_t(const page_context_t& context);
    ~wol_page_t() override;

    void build(ui::settings_page_holder_t& holder) override;
    uint32_t page_id() const override { return page_wol; }

    // The mode's row selected, the list sensitive in mode 2 and filled
    // from the group; posts itself from another thread. Nothing before
    // build.
    void refresh();
    // As the option rows do: writes the mode.
    void choose_mode(uint32_t mode);
    // The list's buttons and the end of a cell's edit (`path`: the row's
    // index as text).
    void add_row();
    void remove_selected();
    void on_cell_edited(const char* path, const char* text);

    std::vector<std::string> rows() const;
    GtkWidget* mode_button(uint32_t mode) const { return modes_[mode % 3]; }
    GtkWidget* list_row() const { return list_row_; }
    GtkWidget* mode_section() const { return section_; }
    GtkWidget* tree() const { return tree_; }
    GtkWidget* error_label() const { return error_; }
    GtkWidget* unlock_button() const { return unlock_; }
    // The help link under the card; its click opens the page's help.
    GtkWidget* help_link() const { return help_link_; }
    // Opens the help address in the browser: false when there is none or
    // the desktop refuses it.
    bool on_help_clicked();

private:
    static void toggled_trampoline(GtkWidget* w, gpointer self);
    static void edited_trampoline(GtkWidget*, char* path, char* text, gpointer self);
    void show_error(const char* key);
    void build_help_row();
    void remove_row(GtkTreeIter& iter);

    ui::gui_app_t& app_;
    settings_host_t* host_;
    i_wol_group_t* group_;
    const bool read_only_;
    base::logger_t log_{"wol_page"};
    ui::ui_dispatcher_t dispatcher_;
    base::config_binding_t mode_;
    base::config_binding_t acl_list_;  // a change of the group's key
    GtkWidget* root_ = nullptr;
    GtkWidget* unlock_ = nullptr;
    GtkWidget* section_ = nullptr;
    GtkWidget* modes_[3] = {nullptr, nullptr, nullptr};
    GtkWidget* list_row_ = nullptr;
    GtkWidget* tree_ = nullptr;
    GtkListStore* store_ = nullptr;
    GtkWidget* error_ = nullptr;
    GtkWidget* help_link_ = nullptr;
    uint32_t filling_ = 0;
};

}  // namespace settings
