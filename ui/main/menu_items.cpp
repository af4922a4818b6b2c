// ui/main/menu_items.cpp
#include "ui/main/menu_items.h"

#include <gtk/gtk.h>

#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/images.h"

namespace ui::main {
namespace {

// The picture and the label side by side in the entry's content box; the
// item's own label is replaced by it.
void install_row(menu_item_t& item, plain_widget_t& picture, plain_widget_t& label) {
    item.ensure_child();
    GtkWidget* box = widget_gtk(item.content());
    if (gtk_widget_get_parent(widget_gtk(picture)) == nullptr)
        gtk_box_pack_start(GTK_BOX(box), widget_gtk(picture), FALSE, FALSE, 10);
    if (gtk_widget_get_parent(widget_gtk(label)) == nullptr)
        gtk_box_pack_start(GTK_BOX(box), widget_gtk(label), FALSE, FALSE, 0);
    gtk_widget_show_all(box);
    gtk_widget_queue_draw(widget_gtk(item));
}

void show_label(plain_widget_t& label, const base::string_t& text) {
    if (GtkWidget* w = widget_gtk(label))
        gtk_label_set_text(GTK_LABEL(w), text.c_str());
}

bool is_menu_item(GtkWidget* item) { return item != nullptr && GTK_IS_MENU_ITEM(item); }

}  // namespace

// ---- check_menu_item_t ----

check_menu_item_t::check_menu_item_t(GtkWidget* item) : menu_item_t(nullptr) {
    attach_item(item, nullptr, 0);
}

check_menu_item_t::~check_menu_item_t() = default;

void check_menu_item_t::attach_item(GtkWidget* item, const gui_app_t* app, uint32_t feature_state) {
    if (!is_menu_item(item)) {
        attach_base(nullptr, app, feature_state);
        return;
    }
    picture_.attach(gtk_image_new(), base::string_t());
    label_.attach(gtk_label_new(""), base::string_t());
    // The label exists before attach_base gates the item's own text into it.
    attach_base(item, app, feature_state);
    install_row(*this, picture_, label_);
    update_picture();
}

void check_menu_item_t::populate(const base::string_t& text, const gui_app_t* app,
                                 uint32_t feature_state) {
    attach_item(gtk_menu_item_new_with_label(text.c_str()), app, feature_state);
}

void check_menu_item_t::set_label(const base::string_t& text) {
    label_text_ = text;
    show_label(label_, text);
}

base::string_t check_menu_item_t::text() const { return label_text_; }

void check_menu_item_t::activated() { toggle(); }

bool check_menu_item_t::toggle() {
    set_checked(!checked_);
    return checked_;
}

void check_menu_item_t::set_checked(bool checked) {
    checked_ = checked;
    update_picture();
}

void check_menu_item_t::update_picture() {
    if (widget_gtk(picture_) != nullptr)
        image_set_from_data(picture_, checked_ ? images::check_on : images::check_off, -1, -1, 0);
    if (GtkWidget* w = widget_gtk(*this))
        gtk_widget_queue_draw(w);
}

void check_menu_item_t::set_text_gated(const base::string_t& text, const gui_app_t* app,
                                       bool allowed, bool supported) {
    if ((allowed && supported) || app == nullptr) {
        set_label(text);
        return;
    }
    const char* reason = allowed ? "qx.menu.unsupported" : "qx.menu.disallowed";
    set_label(base::string_t::format("%s (%s)", text.c_str(), translate(*app, reason).c_str()));
}

// ---- radio_menu_item_t ----

radio_menu_item_t::radio_menu_item_t(GtkWidget* item,
                                     const base::locked_ref_ptr_t<toggle_group_t>& group)
    : menu_item_t(nullptr) {
    attach_with_group(item, group, nullptr, 0);
}

radio_menu_item_t::~radio_menu_item_t() { leave_group(); }

void radio_menu_item_t::leave_group() {
    if (base::ref_ptr_t<toggle_group_t> group = group_.load())
        group->remove(this);
    group_.reset();
}

void radio_menu_item_t::attach_item(GtkWidget* item, const gui_app_t* app, uint32_t feature_state) {
    attach_with_group(item, group_, app, feature_state);
}

void radio_menu_item_t::attach_with_group(GtkWidget* item,
                                          const base::locked_ref_ptr_t<toggle_group_t>& group,
                                          const gui_app_t* app, uint32_t feature_state) {
    if (!is_menu_item(item)) {
        attach_base(nullptr, app, feature_state);
        return;
    }
    base::ref_ptr_t<toggle_group_t> now = group_.load();
    base::ref_ptr_t<toggle_group_t> wanted = group.load();
    if (now.get() != wanted.get()) {
        leave_group();
        group_.assign(wanted.get());
        selected_ = false;
        if (wanted)
            wanted->add(this);
    }
    picture_.attach(gtk_image_new(), base::string_t());
    label_.attach(gtk_label_new(""), base::string_t());
    attach_base(item, app, feature_state);
    install_row(*this, picture_, label_);
    update_picture();
}

void radio_menu_item_t::set_label(const base::string_t& text) {
    label_text_ = text;
    show_label(label_, text);
}

base::string_t radio_menu_item_t::text() const { return label_text_; }

void radio_menu_item_t::activated() { set_selected(true); }

void radio_menu_item_t::set_selected(bool selected) {
    selected_ = selected;
    if (selected)
        if (base::ref_ptr_t<toggle_group_t> group = group_.load())
            group->select(this);
    update_picture();
}

void radio_menu_item_t::set_checked(bool checked) {
    // From the group: no further selection round.
    selected_ = checked;
    update_picture();
}

void radio_menu_item_t::update_picture() {
    if (widget_gtk(picture_) != nullptr)
        image_set_from_data(picture_, selected_ ? images::radio_on : images::radio_off, -1, -1, 0);
    if (GtkWidget* w = widget_gtk(*this))
        gtk_widget_queue_draw(w);
}

}  // namespace ui::main
