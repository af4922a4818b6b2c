// ui/settings/set_password_dialog.h: the dialog that asks for a new access
// password of a permission profile: the profile, the password twice and a
// live strength line; OK only for a confirmed password that is at least
// medium and used by no profile yet. It stores nothing: it tells its
// owner. The typed bytes are wiped from the entries when it goes, and
// never logged. GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/text/string.h"
#include "ui/gtk_types.h"
#include "ui/settings/password_rating.h"
#include "ui/widget.h"

namespace ui {
class gui_app_t;
}

namespace settings {

// Implemented by the security page.
class password_dialog_owner_t {
public:
    virtual ~password_dialog_owner_t();
    // OK: (password, true); cancel: ("", false). The owner closes the dialog.
    virtual void on_password_set(const base::string_t& password, bool apply) = 0;
    // The profile chosen in the dialog (display text) becomes the current one.
    virtual void on_profile_chosen(const base::string_t& display) = 0;
    virtual std::vector<base::string_t> profile_names() = 0;
    virtual uint32_t current_profile_index() = 0;
};

class set_password_dialog_t : public ui::box_t {
public:
    // `owner` is borrowed and outlives the dialog (it owns it).
    set_password_dialog_t(ui::gui_app_t& app, password_dialog_owner_t* owner);
    ~set_password_dialog_t() override;

    void on_ok();
    void on_cancel();
    void on_enter();
    void update_strength();

    GtkWidget* password_entry() const { return password_; }
    GtkWidget* confirm_entry() const { return confirm_; }
    GtkWidget* ok_button() const { return ok_; }
    GtkWidget* cancel_button() const { return cancel_; }
    GtkWidget* strength_label() const { return strength_; }
    GtkWidget* profile_choice() const { return profiles_; }
    password_rating_t rating() const { return rating_; }

private:
    static void on_changed(GtkEditable*, gpointer self);
    static void on_activate(GtkEntry*, gpointer self);
    static void on_profile_changed(GtkComboBox*, gpointer self);
    static void on_click(GtkButton* button, gpointer self);

    ui::gui_app_t& app_;
    password_dialog_owner_t* owner_;
    profile_password_index_t in_use_;
    GtkWidget* password_ = nullptr;
    GtkWidget* confirm_ = nullptr;
    GtkWidget* ok_ = nullptr;
    GtkWidget* cancel_ = nullptr;
    GtkWidget* strength_ = nullptr;
    GtkWidget* profiles_ = nullptr;
    password_rating_t rating_ = password_rating_t::weak;
    bool filling_ = false;
};

}  // namespace settings
