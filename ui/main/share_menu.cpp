// ui/main/share_menu.cpp
#include "ui/main/share_menu.h"

#include <gtk/gtk.h>

#include "ui/front_text.h"
#include "ui/gui_app.h"
#include "ui/main/bar_pictures.h"

namespace ui::main {
namespace {

struct item_row_t {
    const char* key;
    bar_picture_t picture;
    void (i_share_menu_listener_t::*call)();
};
// Menu order; the toggle starts with the invitation's text until the
// owner names it.
constexpr item_row_t rows[] = {
    {"qx.connect.share.clipboard", bar_picture_t::clipboard,
     &i_share_menu_listener_t::copy_address},
    {"qx.connect.share.invitation", bar_picture_t::chat, &i_share_menu_listener_t::copy_invitation},
    {"qx.connect.share.email", bar_picture_t::connect, &i_share_menu_listener_t::invite_by_email},
    {"qx.connect.share.choose_alias", bar_picture_t::star_outline,
     &i_share_menu_listener_t::choose_alias},
    {"qx.connect.share.invitation", bar_picture_t::display,
     &i_share_menu_listener_t::toggle_alias_or_id},
    {"qx.connect.share.userpicture", bar_picture_t::add_contact,
     &i_share_menu_listener_t::change_user_picture},
};

}  // namespace

share_menu_t::share_menu_t(gui_app_t& app, i_share_menu_listener_t* listener)
    : app_(app), listener_(listener) {
    ui_dispatcher_init(dispatcher_, app.executor(), this);
    alias_choice_allowed_ = alias_choice_available(&app_.config());
}

share_menu_t::~share_menu_t() {
    ui_dispatcher_detach(dispatcher_);
    if (watching_)
        app_.config().unwatch_keys(&watcher_);
}

void share_menu_t::build() {
    ui_dispatcher_attach(dispatcher_);
    attach(gtk_menu_new(), base::string_t());
    for (size_t i = 0; i < 6; ++i) {
        image_menu_item_t& entry = items_[i];
        entry.attach_item(gtk_menu_item_new_with_label(translate(app_, rows[i].key).c_str()), &app_,
                          0);
        entry.set_image(bar_picture(rows[i].picture));
        gtk_menu_shell_append(GTK_MENU_SHELL(widget_gtk(*this)), widget_gtk(entry));
        const auto call = rows[i].call;
        entry.on_activate(plain_handler_t([this, call](GObject*) {
            if (listener_)
                (listener_->*call)();
        }));
    }
    gtk_widget_show_all(widget_gtk(*this));
    apply_alias_choice();
    watcher_.menu = this;
    watching_ = app_.config().watch_keys(base::string_t("qx.vexnet.alias"), &watcher_);
    gtk_widget_hide(widget_gtk(items_[alias_toggle]));
}

void share_menu_t::alias_watcher_t::on_key_changed(const base::string_t&, int32_t) {
    menu->refresh();
}

void share_menu_t::refresh() {
    if (!app_.is_gui_thread()) {
        ui_dispatcher_post(dispatcher_, base::closure_t([this] { apply_alias_choice(); }), this);
        return;
    }
    apply_alias_choice();
}

void share_menu_t::apply_alias_choice() {
    alias_choice_allowed_ = alias_choice_available(&app_.config());
    show_alias_choice();
}

void share_menu_t::set_choose_alias_visible(bool wanted) {
    choose_alias_wanted_ = wanted;
    show_alias_choice();
}

void share_menu_t::show_alias_choice() {
    // Both must agree, whichever of the owner and the alias watch comes
    // last.
    if (GtkWidget* w = widget_gtk(items_[choose_alias])) {
        if (choose_alias_wanted_ && alias_choice_allowed_)
            gtk_widget_show_all(w);
        else
            gtk_widget_hide(w);
    }
}

void share_menu_t::set_alias_toggle_visible(bool visible) {
    if (GtkWidget* w = widget_gtk(items_[alias_toggle]))
        gtk_widget_set_visible(w, visible);
}

void share_menu_t::set_alias_toggle_text(const base::string_t& text) {
    items_[alias_toggle].set_text(text, &app_, 0);
}

}  // namespace ui::main
