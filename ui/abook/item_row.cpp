#include "ui/abook/item_row.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <string>

#include "base/config/config_store.h"
#include "ui/abook/picture.h"
#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/images.h"

namespace ui {

namespace {

constexpr int32_t picture_width = 50;
constexpr int32_t picture_height = 36;
constexpr int32_t session_picture_side = 56;

GtkWidget* fixed_spacer(int width) {
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(spacer, width, -1);
    return spacer;
}

GtkWidget* column_label(const base::string_t& text) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    return label;
}

// The state icons, decoded once: a state change only picks one.
GdkPixbuf* state_icon(uint8_t state) {
    static GdkPixbuf* icons[4] = {};
    const embedded_image_t* image = nullptr;
    const char* key = nullptr;
    if (!online_state_look(state, &image, &key))
        return nullptr;
    if (icons[state] == nullptr) {
        pixbuf_holder_t holder;
        if (pixbuf_from_data(holder, *image, -1, -1))
            icons[state] = GDK_PIXBUF(g_object_ref(pixbuf_gdk(holder)));  // kept for good
    }
    return icons[state];
}

void pack_fixed(GtkWidget* box, GtkWidget* child) {
    gtk_box_pack_start(GTK_BOX(box), child, FALSE, FALSE, 0);
}

void pack_expanding(GtkWidget* box, GtkWidget* child) {
    gtk_box_pack_start(GTK_BOX(box), child, TRUE, TRUE, 0);
}

}  // namespace

bool online_state_look(uint8_t state, const embedded_image_t** icon, const char** tooltip_key) {
    static const embedded_image_t* const icons[4] = {
        &images::abook_online_na, &images::abook_online_off, &images::abook_online_on,
        &images::abook_unmonitored};
    static const char* const keys[4] = {"qx.abook.item.online.na", "qx.abook.item.online.off",
                                        "qx.abook.item.online.on",
                                        "qx.abook.item.online.unmonitored"};
    if (state > 3)
        return false;
    *icon = icons[state];
    *tooltip_key = keys[state];
    return true;
}

base::string_t strip_separators(const base::string_t& text) {
    std::string kept;
    for (const char* p = text.c_str(); *p != '\0'; ++p)
        if (*p != ',' && *p != ';')
            kept.push_back(*p);
    return base::string_t(kept.c_str());
}

abook_item_row_t::abook_item_row_t(selection_group_t& group, const abook_widget_context_t& context,
                                   i_abook_item_actions_t& host,
                                   const abook::abook_view_entry_t& entry, item_options_t options)
    : bordered_box_t(240, 240, 240, 203, 204, 201, 0),
      selectable_t(group),
      context_(context),
      host_(&host),
      entry_(entry),
      item_(entry.item),
      features_(item_features_t::read(context.app.config())),
      session_entry_(options.is_session_entry()),
      plain_look_(options.is_plain_look()),
      in_address_book_(options.is_in_address_book()) {
    build();
    // The entry's state at once, not only at the next update.
    set_online_state(abook::shown_online_state(entry.online_state));
    set_selected(options.is_selected(), true);
}

base::ref_ptr_t<abook_item_row_t> abook_item_row_t::from_item(selection_group_t& group,
                                                              const abook_widget_context_t& context,
                                                              i_abook_item_actions_t& host,
                                                              const abook::abook_item_t& item,
                                                              item_options_t options) {
    base::ref_ptr_t<abook_item_row_t> row(new abook_item_row_t(
        group, context, host, abook::abook_view_entry_t::from_item(item, false), options));
    // Nothing is known of a plain item's state.
    row->set_online_state(abook::online_not_monitored);
    return row;
}

abook_item_row_t::~abook_item_row_t() {
    // The rename field may be out of the tree: it goes with its wrapper.
    rename_entry_.focus_out_slot.disconnect();
    rename_entry_.key_press_slot.disconnect();
    if (plain_look_)
        g_object_unref(menu_box_);
}

void abook_item_row_t::build() {
    GtkWidget* row = widget_gtk(*this);
    set_inset(false);
    set_borders(true, true, false, false);

    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 1);
    gtk_container_set_border_width(GTK_CONTAINER(outer), 1);
    // The row's windows (picture, content, buttons) go under a window of
    // the row's own: GTK orders a container's windowed children by their
    // place among their window's siblings, a list walk each, so a page of
    // rows under one window cost the square of the page at every redraw.
    // Painted by nobody: the row's borders show through.
    GtkWidget* holder = gtk_event_box_new();
    gtk_widget_set_app_paintable(holder, TRUE);
    gtk_container_add(GTK_CONTAINER(holder), outer);
    pack_fixed(row, holder);

    picture_box_.attach_unnamed(gtk_event_box_new());
    GtkWidget* picture = widget_gtk(picture_box_);
    gtk_widget_set_size_request(picture, picture_width, picture_height);
    gtk_widget_set_app_paintable(picture, TRUE);
    picture_box_.draw_slot.connect(picture, "draw",
                                   draw_handler_t(this, &abook_item_row_t::draw_picture));
    pack_fixed(outer, picture);
    load_picture();

    content_.attach_unnamed(gtk_event_box_new());
    GtkWidget* content = widget_gtk(content_);
    pack_expanding(outer, content);
    GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    gtk_container_add(GTK_CONTAINER(content), line);
    pack_fixed(line, fixed_spacer(10));
    // Its own painting and a tooltip asked for on hover: a new state only
    // redraws 16 x 16 pixels, where a GtkImage (or a new tooltip text)
    // would lay the whole list out again or notify every time.
    state_image_ = gtk_drawing_area_new();
    // The widget map's name of the online state.
    gtk_widget_set_name(state_image_, "abook_item_state");
    gtk_widget_set_size_request(state_image_, 16, 16);
    g_signal_connect(state_image_, "draw",
                     G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer self) {
                         static_cast<abook_item_row_t*>(self)->draw_state(w, cr);
                         return FALSE;
                     }),
                     this);
    gtk_widget_set_has_tooltip(state_image_, TRUE);
    g_signal_connect(
        state_image_, "query-tooltip",
        G_CALLBACK(+[](GtkWidget*, gint, gint, gboolean, GtkTooltip* tooltip, gpointer self) {
            const base::string_t text = static_cast<abook_item_row_t*>(self)->state_tooltip();
            gtk_tooltip_set_text(tooltip, text.c_str());
            return TRUE;
        }),
        this);
    pack_fixed(line, state_image_);
    set_online_state(abook::online_not_monitored);
    pack_fixed(line, fixed_spacer(1));
    GtkWidget* columns = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 11);
    gtk_box_set_homogeneous(GTK_BOX(columns), TRUE);
    pack_expanding(line, columns);
    name_column_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    pack_expanding(columns, name_column_);
    name_label_.attach_unnamed(column_label(item_.display_name()));
    // The widget map's name for the entry's name.
    gtk_widget_set_name(widget_gtk(name_label_), "abook_item_name");
    pack_expanding(name_column_, widget_gtk(name_label_));
    alias_label_ = column_label(item_.alias.empty() ? item_.host : item_.alias);
    pack_expanding(columns, alias_label_);
    id_label_ =
        column_label(item_.client_id == 0 ? base::string_t()
                                          : base::string_t::format("%d", int(item_.client_id)));
    pack_expanding(columns, id_label_);
    GtkWidget* separator = gtk_event_box_new();
    gtk_widget_set_size_request(separator, 1, -1);
    apply_widget_css(separator, "* { background-color: rgb(204, 204, 204); }");
    pack_fixed(line, separator);

    if (!plain_look_ && features_.connect) {
        connect_button_ = base::ref_ptr_t<icon_widget_t>(
            new icon_widget_t(images::abook_connect, images::abook_connect, images::abook_connect,
                              240, 240, 240, false));
        connect_button_->flip(true);
        gtk_widget_set_size_request(widget_gtk(*connect_button_), 40, -1);
        connect_button_->on_clicked(icon_widget_t::click_handler_t([this] {
            connect_button_->set_selected(false);
            host_->connect_item(item_);
        }));
        pack_fixed(outer, widget_gtk(*connect_button_));
    }
    if (features_.file_manager && features_.connect) {
        browse_button_ = base::ref_ptr_t<icon_widget_t>(
            new icon_widget_t(images::abook_browse, images::abook_browse_hover,
                              images::abook_browse_hover, 240, 240, 240, false));
        gtk_widget_set_size_request(widget_gtk(*browse_button_), 40, 30);
        browse_button_->on_clicked(icon_widget_t::click_handler_t([this] {
            browse_button_->set_selected(false);
            host_->browse_files(item_);
        }));
        pack_fixed(outer, widget_gtk(*browse_button_));
    }
    menu_box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    menu_button_ = base::ref_ptr_t<icon_widget_t>(new icon_widget_t(
        images::abook_menu, images::abook_menu, images::abook_menu, 255, 255, 255, false));
    menu_button_->set_background(240, 240, 240);
    gtk_widget_set_size_request(widget_gtk(*menu_button_), 40, -1);
    menu_button_->on_clicked(icon_widget_t::click_handler_t([this] {
        menu_button_->set_selected(false);
        set_selected(true, !is_selected());
        prepare_menu();
        menu_.popup_below(menu_box_);
    }));
    pack_fixed(menu_box_, widget_gtk(*menu_button_));
    if (!plain_look_)
        pack_fixed(outer, menu_box_);
    else
        g_object_ref_sink(menu_box_);  // kept for the row's life, never shown

    if (plain_look_) {
        set_content_colour(255, 255, 255);
        content_.button_press_slot.connect(
            content, "button-press-event",
            event_handler_t(this, &abook_item_row_t::button_pressed));
        content_.button_release_slot.connect(
            content, "button-release-event",
            event_handler_t(this, &abook_item_row_t::button_released));
        content_.enter_notify_slot.connect(
            content, "enter-notify-event",
            event_handler_t(this, &abook_item_row_t::pointer_entered));
        content_.leave_notify_slot.connect(content, "leave-notify-event",
                                           event_handler_t(this, &abook_item_row_t::pointer_left));
    } else {
        set_content_colour(240, 240, 240);
        button_press_slot.connect(row, "button-press-event",
                                  event_handler_t(this, &abook_item_row_t::button_pressed));
        button_release_slot.connect(row, "button-release-event",
                                    event_handler_t(this, &abook_item_row_t::button_released));
    }

    gtk_widget_set_tooltip_text(row, item_tooltip(context_.app, item_).c_str());

    // The rename field: built now, shown by begin_rename.
    rename_entry_.attach_unnamed(gtk_entry_new());
    GtkWidget* field = widget_gtk(rename_entry_);
    rename_entry_.set_transformer(entry_transformer_t(
        [](const base::string_t& inserted) { return strip_separators(inserted); }));
    rename_entry_.key_press_slot.connect(field, "key-press-event",
                                         event_handler_t(this, &abook_item_row_t::rename_key));
    rename_entry_.focus_out_slot.connect(
        field, "focus-out-event", event_handler_t(this, &abook_item_row_t::rename_focus_out));

    gtk_widget_show_all(row);
    if (plain_look_)
        gtk_widget_show_all(menu_box_);
}

void abook_item_row_t::load_picture() {
    GdkPixbuf* loaded = nullptr;
    const int32_t w = session_entry_ ? session_picture_side : picture_width;
    const int32_t h = session_entry_ ? session_picture_side : picture_height;
    const base::shared_buffer_t& bytes = entry_.peer.data;
    if (session_entry_ && bytes.has_storage() && bytes.size() != 0) {
        loaded = entry_picture_decode(bytes.data(), bytes.size(), w, h);
        // Bytes that do not decode leave the box empty, not the default.
        picture_loaded_ = true;
    } else {
        base::string_t path;
        if (entry_thumbnail_find(item_, path))
            loaded = entry_picture_load(path, w, h);
        picture_loaded_ = loaded != nullptr;
    }
    if (loaded == nullptr && !picture_loaded_)
        loaded = entry_default_picture(picture_width, picture_height, false);
    picture_.adopt(loaded);
}

bool abook_item_row_t::draw_picture(GtkWidget* widget, cairo_t* cr) {
    GdkPixbuf* picture = pixbuf_gdk(picture_);
    if (picture_loaded_) {
        if (picture != nullptr) {
            gdk_cairo_set_source_pixbuf(cr, picture, session_entry_ ? -2 : 0,
                                        session_entry_ ? -8 : 0);
            cairo_paint(cr);
        }
        return false;
    }
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    paint_client_gradient(cr, item_.client_id, w, h);
    if (picture != nullptr) {
        const int pw = gdk_pixbuf_get_width(picture), ph = gdk_pixbuf_get_height(picture);
        gdk_cairo_set_source_pixbuf(cr, picture, w / 2 - pw / 2, h / 2 - ph / 2);
        cairo_paint_with_alpha(cr, 0.5);
    }
    return false;
}

void abook_item_row_t::set_online_state(uint8_t state) {
    if (state == state_ || state_icon(state) == nullptr)
        return;
    state_ = state;
    gtk_widget_queue_draw(state_image_);
}

void abook_item_row_t::draw_state(GtkWidget* widget, cairo_t* cr) const {
    GdkPixbuf* icon = state_icon(state_);
    if (icon == nullptr)
        return;
    const int x = (gtk_widget_get_allocated_width(widget) - gdk_pixbuf_get_width(icon)) / 2;
    const int y = (gtk_widget_get_allocated_height(widget) - gdk_pixbuf_get_height(icon)) / 2;
    gdk_cairo_set_source_pixbuf(cr, icon, x, y);
    cairo_paint(cr);
}

base::string_t abook_item_row_t::state_tooltip() const {
    const embedded_image_t* icon = nullptr;
    const char* key = nullptr;
    if (!online_state_look(state_, &icon, &key))
        return base::string_t();
    return translate(context_.app, key);
}

void abook_item_row_t::show_item(const abook::abook_item_t& item) {
    end_rename();
    if (is_selected())
        set_selected(false, false);
    item_ = item;
    entry_ = abook::abook_view_entry_t::from_item(item, false);
    woken_ = false;
    label_set_text(name_label_, item_.display_name());
    gtk_label_set_text(GTK_LABEL(alias_label_),
                       (item_.alias.empty() ? item_.host : item_.alias).c_str());
    gtk_label_set_text(
        GTK_LABEL(id_label_),
        item_.client_id == 0 ? "" : base::string_t::format("%d", int(item_.client_id)).c_str());
    gtk_widget_set_tooltip_text(widget_gtk(*this), item_tooltip(context_.app, item_).c_str());
    load_picture();
    gtk_widget_queue_draw(widget_gtk(picture_box_));
    set_online_state(abook::online_not_monitored);
}

void abook_item_row_t::set_content_colour(uint8_t r, uint8_t g, uint8_t b) {
    content_colour_ = base::color_t::make(r, g, b, 255);
    widget_apply_css(content_);
    if (content_.css_provider() != nullptr)
        css_set_background_rgba(*content_.css_provider(), content_colour_);
}

void abook_item_row_t::on_selection_changed(bool selected) {
    if (selected) {
        if (on_select_.is_set()) {
            address_handler_t run = on_select_;
            run(item_.address());
        }
        set_content_colour(204, 208, 196);
    } else {
        set_content_colour(240, 240, 240);
    }
}

bool abook_item_row_t::button_pressed(GtkWidget*, GdkEvent* event) {
    if (event->type == GDK_2BUTTON_PRESS && event->button.button == 1 && on_activate_.is_set()) {
        address_handler_t run = on_activate_;
        run(item_.address());
    }
    return false;
}

bool abook_item_row_t::button_released(GtkWidget*, GdkEvent* event) {
    on_button_release(event);
    if (event->type == GDK_BUTTON_RELEASE && event->button.button == 3) {
        prepare_menu();
        menu_.popup_at_pointer(event);
    }
    return false;
}

bool abook_item_row_t::pointer_entered(GtkWidget*, GdkEvent*) {
    set_content_colour(125, 166, 237);
    return false;
}

bool abook_item_row_t::pointer_left(GtkWidget*, GdkEvent* event) {
    // Crossings into the row's own children are not leaving it.
    if (event->crossing.detail == GDK_NOTIFY_INFERIOR)
        return false;
    set_content_colour(255, 255, 255);
    return false;
}

void abook_item_row_t::ensure_menu() {
    if (widget_gtk(menu_) != nullptr)
        return;
    menu_.build(context_, features_, in_address_book_, session_entry_, item_form_t::row,
                abook_item_menu_t::entry_handler_t(this, &abook_item_row_t::menu_entry));
}

void abook_item_row_t::prepare_menu() {
    ensure_menu();
    menu_.prepare(host_->is_favourite(item_));
}

void abook_item_row_t::menu_entry(item_menu_entry_t entry) {
    if (entry == item_menu_entry_t::browse_files && browse_button_)
        browse_button_->set_selected(false);
    if (run_host_entry(entry, *host_, item_))
        return;
    if (entry == item_menu_entry_t::wake)
        wake();
    else if (entry == item_menu_entry_t::rename)
        begin_rename();
}

void abook_item_row_t::wake() {
    if (woken_ || context_.waker == nullptr)
        return;
    context_.waker->wake_client(item_.client_id);
    woken_ = true;
}

void abook_item_row_t::begin_rename() {
    if (renaming_)
        return;
    gtk_container_remove(GTK_CONTAINER(name_column_), widget_gtk(name_label_));
    GtkWidget* field = widget_gtk(rename_entry_);
    // Set before the transformer could see it: the stored name has no
    // separators to strip.
    gtk_entry_set_text(GTK_ENTRY(field), item_.name.c_str());
    pack_expanding(name_column_, field);
    renaming_ = true;
    gtk_widget_show(field);
    gtk_widget_grab_focus(field);
}

void abook_item_row_t::commit_rename() {
    if (!renaming_)
        return;
    renaming_ = false;
    const base::string_t text(gtk_entry_get_text(GTK_ENTRY(widget_gtk(rename_entry_))));
    const bool changed = !text.equals(item_.name);
    if (changed) {
        item_.name = text;
        label_set_text(name_label_, item_.display_name());
    }
    gtk_container_remove(GTK_CONTAINER(name_column_), widget_gtk(rename_entry_));
    pack_expanding(name_column_, widget_gtk(name_label_));
    if (changed)
        host_->rename_item(item_, text);
}

void abook_item_row_t::end_rename() {
    if (!renaming_)
        return;
    renaming_ = false;
    gtk_container_remove(GTK_CONTAINER(name_column_), widget_gtk(rename_entry_));
    pack_expanding(name_column_, widget_gtk(name_label_));
}

bool abook_item_row_t::rename_key(GtkWidget*, GdkEvent* event) {
    const guint key = event->key.keyval;
    if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter) {
        commit_rename();
        return true;
    }
    if (key == GDK_KEY_Escape) {
        end_rename();
        return true;
    }
    return false;
}

bool abook_item_row_t::rename_focus_out(GtkWidget*, GdkEvent*) {
    end_rename();
    return false;
}

}  // namespace ui
