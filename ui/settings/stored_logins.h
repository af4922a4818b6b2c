// ui/settings/stored_logins.h: the logins this user's viewer keeps for
// other devices (the password dialog's "Log in automatically from now
// on"), kept in "qx.vexnet.auth_tokens" as the device's key and its token.
// The view lists one row per device with a button that forgets it, and a
// button that forgets them all; a forgotten device asks for its password
// again at the next connection.
//
// GUI thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ui/gtk_types.h"

namespace base {
class config_store_t;
}
namespace ui {
class gui_app_t;
}

namespace settings {

class stored_logins_t {
public:
    // The user's own layer: the logins belong to the user, never to the
    // machine, and stay editable on a read-only page.
    static constexpr int32_t logins_layer = 7;
    static constexpr const char* logins_key = "qx.vexnet.auth_tokens";
    // Hex digits of a device key that its row shows.
    static constexpr size_t shown_key_digits = 16;

    // `app` and `store` are borrowed for the view's life.
    stored_logins_t(ui::gui_app_t& app, base::config_store_t& store);
    stored_logins_t(const stored_logins_t&) = delete;
    stored_logins_t& operator=(const stored_logins_t&) = delete;
    ~stored_logins_t();

    // The box to pack (the view holds a reference).
    GtkWidget* widget() const { return box_; }
    // Re-reads the stored logins and rebuilds the rows.
    void refresh();
    // What each row names, in stored order: "a1b2 c3d4 e5f6 0708".
    const std::vector<std::string>& devices() const { return devices_; }
    // Forgets the login of row `index` (nothing for a row not shown).
    void forget(size_t index);
    void forget_all();
    // The row's forget button and the forget-all button, for tests.
    GtkWidget* forget_button(size_t index) const;
    GtkWidget* forget_all_button() const { return forget_all_; }
    // The short form of a device key.
    static std::string short_key(const std::string& hex);

private:
    static void forget_clicked(GtkWidget* button, void* self);
    void release_buttons();

    ui::gui_app_t& app_;
    base::config_store_t& store_;
    GtkWidget* box_ = nullptr;
    GtkWidget* heading_ = nullptr;
    GtkWidget* rows_ = nullptr;
    GtkWidget* forget_all_ = nullptr;
    std::vector<std::string> keys_;     // full device keys, stored order
    std::vector<std::string> devices_;  // their short forms
    std::vector<GtkWidget*> buttons_;   // one forget button per row, each held
};

}  // namespace settings
