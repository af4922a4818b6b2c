// ui/main/share_menu.h: the popup beside the connect panel's own-ID field:
// copy the address or an invitation, invite by e-mail, choose an alias,
// switch between alias and ID, change the user picture. The owner (the
// connect panel) carries the commands out through
// i_share_menu_listener_t and decides which alias entry its state calls
// for. Built and shown on the GUI thread; the alias change and refresh
// may come from any thread and are posted there.
#pragma once

#include "base/config/config_store.h"
#include "ui/executor.h"
#include "ui/menu.h"

namespace ui {
class gui_app_t;
}

namespace ui::main {

class i_share_menu_listener_t {
public:
    virtual ~i_share_menu_listener_t() = default;
    virtual void copy_address() = 0;
    virtual void copy_invitation() = 0;
    virtual void invite_by_email() = 0;
    virtual void choose_alias() = 0;
    virtual void change_user_picture() = 0;
    virtual void toggle_alias_or_id() = 0;
};

class share_menu_t : public menu_t {
public:
    enum item_t { copy_address, copy_invitation, email, choose_alias, alias_toggle, picture };

    // `listener` is borrowed (may be null: the entries then do nothing).
    share_menu_t(gui_app_t& app, i_share_menu_listener_t* listener);
    ~share_menu_t() override;

    void build();
    // Shown only while choosing an alias is possible here (an installed
    // copy without a registered alias).
    void set_choose_alias_visible(bool wanted);
    void set_alias_toggle_visible(bool visible);
    void set_alias_toggle_text(const base::string_t& text);
    // Re-applies whether an alias may be chosen; any thread.
    void refresh();
    bool alias_choice_allowed() const { return alias_choice_allowed_; }
    image_menu_item_t& item(item_t which) { return items_[which]; }

private:
    struct alias_watcher_t : base::config_watcher_t {
        share_menu_t* menu = nullptr;
        void on_key_changed(const base::string_t& key, int32_t layer) override;
    };
    void apply_alias_choice();
    void show_alias_choice();

    gui_app_t& app_;
    i_share_menu_listener_t* listener_;
    ui_dispatcher_t dispatcher_;
    image_menu_item_t items_[6];
    alias_watcher_t watcher_;
    bool watching_ = false;
    bool alias_choice_allowed_ = false;
    // What the owner last asked for; shown only while also allowed.
    bool choose_alias_wanted_ = true;
};

}  // namespace ui::main
