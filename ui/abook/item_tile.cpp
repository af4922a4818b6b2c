#include "ui/abook/item_tile.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include "ui/abook/item_row.h"
#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/images.h"

namespace ui {

abook_item_tile_t::abook_item_tile_t(selection_group_t& group,
                                     const abook::abook_view_entry_t& entry,
                                     const abook_widget_context_t& context,
                                     i_abook_item_actions_t& host, item_options_t options)
    : selectable_t(group),
      context_(context),
      host_(&host),
      features_(item_features_t::read(context.app.config())),
      item_(entry.item),
      entry_(entry),
      small_(options.is_small()),
      in_address_book_(options.is_in_address_book()),
      session_entry_(options.is_session_entry()) {
    build();
    set_selected(options.is_selected(), true);
}

base::ref_ptr_t<abook_item_tile_t> abook_item_tile_t::from_item(
    selection_group_t& group, const abook::abook_item_t& item,
    const abook_widget_context_t& context, i_abook_item_actions_t& host, item_options_t options) {
    return base::ref_ptr_t<abook_item_tile_t>(new abook_item_tile_t(
        group, abook::abook_view_entry_t::from_item(item, false), context, host, options));
}

abook_item_tile_t::~abook_item_tile_t() {
    rename_entry_.focus_out_slot.disconnect();
    rename_entry_.key_press_slot.disconnect();
}

void abook_item_tile_t::build() {
    attach_unnamed(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    GtkWidget* tile = widget_gtk(*this);
    // Centred in the tile's height by its alignment rather than by empty
    // boxes around it: a section shows a thousand tiles, and each widget
    // costs its share to build, show and destroy.
    event_box_.attach_unnamed(gtk_event_box_new());
    GtkWidget* event_box = widget_gtk(event_box_);
    gtk_container_set_border_width(GTK_CONTAINER(event_box), 1);
    gtk_widget_set_valign(event_box, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(tile), event_box, TRUE, FALSE, 0);

    if (session_entry_)
        picture_ = base::ref_ptr_t<thumbnail_tile_t>(
            new compact_tile_t(entry_, context_.app, *host_, small_));
    else
        picture_ = base::ref_ptr_t<thumbnail_tile_t>(new thumbnail_image_t(
            item_, context_.app, *host_, !small_ && !in_address_book_, small_));
    GtkWidget* picture = widget_gtk(*picture_);
    if (small_)
        gtk_widget_set_size_request(picture, 50, 40);

    name_label_ = gtk_label_new(item_.display_name().c_str());
    // The widget map's name for the entry's name.
    gtk_widget_set_name(name_label_, "abook_item_name");
    gtk_label_set_ellipsize(GTK_LABEL(name_label_), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(name_label_), 10);
    label_set_font(name_label_, small_ ? "DejaVu Sans 10" : "DejaVu Sans 12");
    if (small_)
        gtk_widget_set_size_request(name_label_, 120, -1);
    gtk_widget_set_tooltip_text(name_label_, item_tooltip(context_.app, item_).c_str());
    name_box_.attach_unnamed(gtk_box_new(GTK_ORIENTATION_VERTICAL, 1));
    GtkWidget* name_box = widget_gtk(name_box_);
    gtk_box_pack_start(GTK_BOX(name_box), name_label_, TRUE, TRUE, small_ ? 0 : 4);

    menu_button_ = base::ref_ptr_t<icon_widget_t>(new icon_widget_t(
        images::abook_menu, images::abook_menu, images::abook_menu_pressed, 255, 255, 255, true));
    menu_button_->on_clicked(
        icon_widget_t::click_handler_t(this, &abook_item_tile_t::menu_button_clicked));
    GtkWidget* menu_button = widget_gtk(*menu_button_);

    if (!small_) {
        GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
        gtk_container_add(GTK_CONTAINER(event_box), content);
        gtk_box_pack_start(GTK_BOX(content), picture, FALSE, FALSE, 0);
        name_row_.attach_unnamed(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5));
        GtkWidget* name_row = widget_gtk(name_row_);
        // Five pixels below the row, as the content box's spacing before
        // an empty last child gave.
        gtk_widget_set_margin_bottom(name_row, 5);
        gtk_box_pack_start(GTK_BOX(content), name_row, FALSE, FALSE, 0);
        gtk_container_set_border_width(GTK_CONTAINER(name_box), 4);
        gtk_box_pack_start(GTK_BOX(name_row), name_box, TRUE, TRUE, 0);
        gtk_box_pack_start(GTK_BOX(name_row), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE,
                           FALSE, 0);
        gtk_box_pack_start(GTK_BOX(name_row), menu_button, FALSE, FALSE, 0);
    } else {
        name_row_.attach_unnamed(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5));
        GtkWidget* name_row = widget_gtk(name_row_);
        gtk_container_add(GTK_CONTAINER(event_box), name_row);
        gtk_box_pack_start(GTK_BOX(name_row), picture, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(name_row), name_box, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(name_row), menu_button, FALSE, FALSE, 0);
    }
    // The background colour comes with the selection state the constructor
    // sets next.

    gtk_widget_set_app_paintable(tile, TRUE);
    draw_slot.connect(tile, "draw", draw_handler_t(this, &abook_item_tile_t::draw_outline));
    button_press_slot.connect(tile, "button-press-event",
                              event_handler_t(this, &abook_item_tile_t::button_pressed));
    button_release_slot.connect(tile, "button-release-event",
                                event_handler_t(this, &abook_item_tile_t::button_released));

    gtk_widget_show_all(tile);
}

GtkWidget* abook_item_tile_t::make_rename_field() {
    // Made at the first rename: a text field is among the dearest widgets
    // to create, and most tiles are never renamed.
    if (GtkWidget* field = widget_gtk(rename_entry_))
        return field;
    rename_entry_.attach_unnamed(gtk_entry_new());
    GtkWidget* field = widget_gtk(rename_entry_);
    rename_entry_.set_transformer(entry_transformer_t(
        [](const base::string_t& inserted) { return strip_separators(inserted); }));
    rename_entry_.key_press_slot.connect(field, "key-press-event",
                                         event_handler_t(this, &abook_item_tile_t::rename_key));
    rename_entry_.focus_out_slot.connect(
        field, "focus-out-event", event_handler_t(this, &abook_item_tile_t::rename_focus_out));
    return field;
}

abook_item_menu_t& abook_item_tile_t::menu() {
    if (!menu_built_) {
        menu_built_ = true;
        menu_.build(context_, features_, in_address_book_, session_entry_, item_form_t::tile,
                    abook_item_menu_t::entry_handler_t(this, &abook_item_tile_t::menu_entry));
        menu_.set_wake_visible(wake_visible_);
    }
    return menu_;
}

void abook_item_tile_t::set_event_box_colour(uint8_t r, uint8_t g, uint8_t b) {
    widget_apply_css(event_box_);
    if (event_box_.css_provider() != nullptr)
        css_set_background_rgba(*event_box_.css_provider(), base::color_t::make(r, g, b, 255));
}

bool abook_item_tile_t::draw_outline(GtkWidget* widget, cairo_t* cr) {
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_set_line_width(cr, 1);
    cairo_set_source_rgb(cr, 230 / 255.0, 230 / 255.0, 230 / 255.0);
    cairo_move_to(cr, 1, 7);
    cairo_line_to(cr, w, 7);
    cairo_line_to(cr, w, h - 7);
    cairo_line_to(cr, 1, h - 7);
    cairo_line_to(cr, 1, 7);
    cairo_stroke(cr);
    cairo_restore(cr);
    return false;
}

void abook_item_tile_t::on_selection_changed(bool selected) {
    if (selected) {
        if (on_select_.is_set()) {
            address_handler_t run = on_select_;
            run(item_.address());
        }
        set_event_box_colour(204, 208, 196);
        menu_button_->set_colour(204, 208, 196);
        menu_button_->set_background(204, 208, 196);
        menu_button_->set_selected(true);
    } else {
        set_event_box_colour(255, 255, 255);
        menu_button_->set_colour(255, 255, 255);
        menu_button_->set_background(255, 255, 255);
        menu_button_->set_selected(false);
    }
}

bool abook_item_tile_t::button_pressed(GtkWidget*, GdkEvent* event) {
    if (event->type == GDK_2BUTTON_PRESS && event->button.button == 1 && on_activate_.is_set()) {
        address_handler_t run = on_activate_;
        run(item_.address());
    }
    return false;
}

bool abook_item_tile_t::button_released(GtkWidget*, GdkEvent* event) {
    on_button_release(event);
    if (event->type == GDK_BUTTON_RELEASE && event->button.button == 3) {
        prepare_menu();
        menu().popup_at_pointer(event);
    }
    return false;
}

void abook_item_tile_t::menu_button_clicked() {
    set_selected(true, !is_selected());
    prepare_menu();
    menu().popup_below(widget_gtk(*menu_button_));
}

void abook_item_tile_t::prepare_menu() { menu().prepare(host_->is_favourite(item_)); }

void abook_item_tile_t::menu_entry(item_menu_entry_t entry) {
    if (run_host_entry(entry, *host_, item_))
        return;
    if (entry == item_menu_entry_t::wake)
        wake();
    else if (entry == item_menu_entry_t::rename)
        begin_rename();
}

void abook_item_tile_t::wake() {
    if (waking_ || context_.waker == nullptr)
        return;
    context_.waker->wake_client(item_.client_id);
    waking_ = true;
    picture_->set_waking(true);
}

void abook_item_tile_t::set_online_state(uint8_t state) {
    picture_->set_online_state(state);
    if (state == abook::online_unknown || state == abook::online_offline) {
        set_wake_visible(true);
    } else if (state == abook::online_online) {
        set_wake_visible(false);
        if (waking_) {
            if (context_.waker != nullptr)
                context_.waker->stop_wake(item_.client_id);
            waking_ = false;
            picture_->set_waking(false);
        }
    }
}

void abook_item_tile_t::set_wake_visible(bool visible) {
    wake_visible_ = visible;
    if (menu_built_)
        menu_.set_wake_visible(visible);
}

void abook_item_tile_t::set_thumbnail(const base::string_t& path) { picture_->reload(path); }

void abook_item_tile_t::begin_rename() {
    if (renaming_)
        return;
    const int position = small_ ? 1 : 0;
    name_row_.remove_child(widget_gtk(name_box_));
    GtkWidget* field = make_rename_field();
    gtk_entry_set_text(GTK_ENTRY(field), item_.name.c_str());
    if (small_)
        gtk_widget_set_size_request(field, 120, -1);
    box_insert_at(name_row_, rename_entry_, position, !small_, !small_, 0);
    renaming_ = true;
    gtk_widget_show_all(widget_gtk(*this));
    gtk_widget_grab_focus(field);
}

void abook_item_tile_t::finish_rename(bool discard) {
    if (!renaming_)
        return;
    renaming_ = false;
    GtkWidget* field = widget_gtk(rename_entry_);
    bool changed = false;
    base::string_t text;
    if (!discard) {
        text = base::string_t(gtk_entry_get_text(GTK_ENTRY(field)));
        changed = !text.equals(item_.name);
        if (changed) {
            item_.name = text;
            gtk_label_set_text(GTK_LABEL(name_label_), item_.display_name().c_str());
        }
    }
    name_row_.remove_child(field);
    box_insert_at(name_row_, name_box_, small_ ? 1 : 0, !small_, !small_, 0);
    if (small_)
        gtk_widget_set_size_request(name_label_, 120, -1);
    if (changed)
        host_->rename_item(item_, text);
}

bool abook_item_tile_t::rename_key(GtkWidget*, GdkEvent* event) {
    const guint key = event->key.keyval;
    if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter) {
        finish_rename(false);
        return true;
    }
    if (key == GDK_KEY_Escape) {
        finish_rename(true);
        return true;
    }
    return false;
}

bool abook_item_tile_t::rename_focus_out(GtkWidget*, GdkEvent*) {
    finish_rename(true);
    return false;
}

}  // namespace ui
