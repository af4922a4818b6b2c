// bench/ui_settings_kinds.h: the plain-GTK baseline of a built page: every
// widget the page shows, read from its tree, made again bare from GTK's own
// type it is (or derives from) and packed into one GtkBox. What makes GTK's
// own cost is copied (texts, wrapping, checked states, combo items, spin
// ranges, list sizes, picture sizes, size requests); what the page adds
// (nesting, its own code, its reads of the store) is not.
#pragma once

#include <gtk/gtk.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace bench {

// One shown widget of a page as the baseline makes it again.
struct widget_spec_t {
    GType kind = G_TYPE_INVALID;
    int width_request = -1;
    int height_request = -1;
    bool orientable = false;
    GtkOrientation orientation = GTK_ORIENTATION_HORIZONTAL;
    // Labels.
    std::string text;
    bool markup = false;
    bool wrap = false;
    PangoWrapMode wrap_mode = PANGO_WRAP_WORD;
    PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_NONE;
    int width_chars = -1;
    int max_width_chars = -1;
    bool selectable = false;
    float xalign = 0.5f;
    // Buttons with a label of their own.
    std::string button_text;
    // Toggles; radio buttons of one group share `group`.
    bool active = false;
    bool indicator = true;
    int group = -1;
    // Combo boxes.
    int items = 0;
    int active_item = -1;
    bool has_entry = false;
    // Spin buttons and scales.
    double lower = 0, upper = 0, step = 1, value = 0;
    guint digits = 0;
    // Entries.
    bool visible_text = true;
    // List and tree views.
    int columns = 0;
    int rows = 0;
    bool headers = true;
    // Pictures.
    int picture_width = 0;
    int picture_height = 0;
    std::string icon;
    int icon_size = GTK_ICON_SIZE_BUTTON;
    int pixel_size = -1;
};

// GTK's own type `t` is or derives from, one that can be made bare.
inline GType gtk_kind(GType t) {
    const bool container = g_type_is_a(t, GTK_TYPE_CONTAINER);
    for (GType k = t; k != G_TYPE_INVALID && k != GTK_TYPE_WIDGET; k = g_type_parent(k))
        if (strncmp(g_type_name(k), "Gtk", 3) == 0 && !G_TYPE_IS_ABSTRACT(k))
            return k;
    return container ? GTK_TYPE_EVENT_BOX : GTK_TYPE_DRAWING_AREA;
}

class page_widgets_t {
public:
    // The shown widgets under `root` (not `root` itself, which the box
    // stands for).
    explicit page_widgets_t(GtkWidget* root)
        : width_(gtk_widget_get_allocated_width(root)),
          height_(gtk_widget_get_allocated_height(root)) {
        add_children(root);
    }

    const std::vector<widget_spec_t>& widgets() const { return specs_; }

    // How many of each kind, by GTK's type name.
    std::map<std::string, int> kinds() const {
        std::map<std::string, int> counts;
        for (const widget_spec_t& s : specs_)
            ++counts[g_type_name(s.kind)];
        return counts;
    }

    // The page's size as laid out: the baseline's window takes it, so that
    // wrapping texts wrap alike and both draw the same area.
    int width() const { return width_; }
    int height() const { return height_; }

    // The baseline: a vertical GtkBox holding the same widgets, bare.
    GtkWidget* make_box() const {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        std::map<int, GtkRadioButton*> groups;
        for (const widget_spec_t& s : specs_)
            gtk_box_pack_start(GTK_BOX(box), make(s, groups), FALSE, FALSE, 0);
        return box;
    }

private:
    void add_children(GtkWidget* w) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* l = children; l; l = l->next)
            add(GTK_WIDGET(l->data));
        g_list_free(children);
    }

    void add(GtkWidget* w) {
        if (!gtk_widget_get_visible(w) || GTK_IS_WINDOW(w))
            return;
        widget_spec_t s;
        s.kind = gtk_kind(G_OBJECT_TYPE(w));
        gtk_widget_get_size_request(w, &s.width_request, &s.height_request);
        if (GTK_IS_ORIENTABLE(w)) {
            s.orientable = true;
            s.orientation = gtk_orientable_get_orientation(GTK_ORIENTABLE(w));
        }
        bool descend = GTK_IS_CONTAINER(w);
        // A button with a text is made with it: GTK styles a button
        // without a child otherwise (a bare check button's mark costs far
        // more than a labelled one's).
        if (GTK_IS_BUTTON(w) && GTK_IS_LABEL(gtk_bin_get_child(GTK_BIN(w)))) {
            GtkLabel* l = GTK_LABEL(gtk_bin_get_child(GTK_BIN(w)));
            s.button_text = gtk_label_get_label(l);
            s.markup = gtk_label_get_use_markup(l);
            descend = false;
        }
        if (GTK_IS_LABEL(w)) {
            GtkLabel* l = GTK_LABEL(w);
            s.text = gtk_label_get_label(l);
            s.markup = gtk_label_get_use_markup(l);
            s.wrap = gtk_label_get_line_wrap(l);
            s.wrap_mode = gtk_label_get_line_wrap_mode(l);
            s.ellipsize = gtk_label_get_ellipsize(l);
            s.width_chars = gtk_label_get_width_chars(l);
            s.max_width_chars = gtk_label_get_max_width_chars(l);
            s.selectable = gtk_label_get_selectable(l);
            s.xalign = gtk_label_get_xalign(l);
        } else if (GTK_IS_TOGGLE_BUTTON(w)) {
            s.active = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
            s.indicator = gtk_toggle_button_get_mode(GTK_TOGGLE_BUTTON(w));
            if (GTK_IS_RADIO_BUTTON(w)) {
                GSList* group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(w));
                // The group's last member names it (GTK prepends).
                const void* key = g_slist_last(group)->data;
                auto it = group_ids_.emplace(key, int(group_ids_.size())).first;
                s.group = it->second;
            }
        } else if (GTK_IS_COMBO_BOX(w)) {
            GtkComboBox* c = GTK_COMBO_BOX(w);
            GtkTreeModel* model = gtk_combo_box_get_model(c);
            s.items = model ? gtk_tree_model_iter_n_children(model, nullptr) : 0;
            s.active_item = gtk_combo_box_get_active(c);
            s.has_entry = gtk_combo_box_get_has_entry(c);
            descend = false;  // its entry comes with it
        } else if (GTK_IS_SPIN_BUTTON(w) || GTK_IS_RANGE(w)) {
            GtkAdjustment* a = GTK_IS_SPIN_BUTTON(w)
                                   ? gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(w))
                                   : gtk_range_get_adjustment(GTK_RANGE(w));
            s.lower = gtk_adjustment_get_lower(a);
            s.upper = gtk_adjustment_get_upper(a);
            s.step = gtk_adjustment_get_step_increment(a);
            s.value = gtk_adjustment_get_value(a);
            if (GTK_IS_SPIN_BUTTON(w))
                s.digits = gtk_spin_button_get_digits(GTK_SPIN_BUTTON(w));
        } else if (GTK_IS_ENTRY(w)) {
            GtkEntry* e = GTK_ENTRY(w);
            s.text = gtk_entry_get_text(e);
            s.visible_text = gtk_entry_get_visibility(e);
            s.width_chars = gtk_entry_get_width_chars(e);
        } else if (GTK_IS_TREE_VIEW(w)) {
            GtkTreeView* t = GTK_TREE_VIEW(w);
            GtkTreeModel* model = gtk_tree_view_get_model(t);
            s.columns = int(gtk_tree_view_get_n_columns(t));
            s.rows = model ? gtk_tree_model_iter_n_children(model, nullptr) : 0;
            s.headers = gtk_tree_view_get_headers_visible(t);
            descend = false;
        } else if (GTK_IS_IMAGE(w)) {
            GtkImage* i = GTK_IMAGE(w);
            s.pixel_size = gtk_image_get_pixel_size(i);
            if (gtk_image_get_storage_type(i) == GTK_IMAGE_PIXBUF) {
                GdkPixbuf* p = gtk_image_get_pixbuf(i);
                s.picture_width = gdk_pixbuf_get_width(p);
                s.picture_height = gdk_pixbuf_get_height(p);
            } else if (gtk_image_get_storage_type(i) == GTK_IMAGE_ICON_NAME) {
                const gchar* name = nullptr;
                GtkIconSize size = GTK_ICON_SIZE_BUTTON;
                gtk_image_get_icon_name(i, &name, &size);
                s.icon = name ? name : "";
                s.icon_size = size;
            }
        }
        specs_.push_back(s);
        if (descend)
            add_children(w);
    }

    static GtkWidget* make(const widget_spec_t& s, std::map<int, GtkRadioButton*>& groups) {
        GtkWidget* w = nullptr;
        if (g_type_is_a(s.kind, GTK_TYPE_LABEL)) {
            w = gtk_label_new(nullptr);
            GtkLabel* l = GTK_LABEL(w);
            gtk_label_set_use_markup(l, s.markup);
            gtk_label_set_label(l, s.text.c_str());
            gtk_label_set_line_wrap(l, s.wrap);
            gtk_label_set_line_wrap_mode(l, s.wrap_mode);
            gtk_label_set_ellipsize(l, s.ellipsize);
            gtk_label_set_width_chars(l, s.width_chars);
            gtk_label_set_max_width_chars(l, s.max_width_chars);
            gtk_label_set_selectable(l, s.selectable);
            gtk_label_set_xalign(l, s.xalign);
        } else if (g_type_is_a(s.kind, GTK_TYPE_COMBO_BOX)) {
            w = s.has_entry ? gtk_combo_box_text_new_with_entry() : gtk_combo_box_text_new();
            for (int i = 0; i < s.items; ++i)
                gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(w), "An item");
            gtk_combo_box_set_active(GTK_COMBO_BOX(w), s.active_item);
        } else if (g_type_is_a(s.kind, GTK_TYPE_SPIN_BUTTON)) {
            w = gtk_spin_button_new_with_range(s.lower, std::max(s.lower, s.upper),
                                               s.step > 0 ? s.step : 1);
            gtk_spin_button_set_digits(GTK_SPIN_BUTTON(w), s.digits);
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(w), s.value);
        } else if (g_type_is_a(s.kind, GTK_TYPE_SCALE)) {
            w = gtk_scale_new_with_range(s.orientation, s.lower, std::max(s.lower + 1, s.upper),
                                         s.step > 0 ? s.step : 1);
            gtk_range_set_value(GTK_RANGE(w), s.value);
        } else if (g_type_is_a(s.kind, GTK_TYPE_ENTRY)) {
            w = GTK_WIDGET(g_object_new(s.kind, nullptr));
            gtk_entry_set_text(GTK_ENTRY(w), s.text.c_str());
            gtk_entry_set_visibility(GTK_ENTRY(w), s.visible_text);
            gtk_entry_set_width_chars(GTK_ENTRY(w), s.width_chars);
        } else if (g_type_is_a(s.kind, GTK_TYPE_TREE_VIEW)) {
            const int n = std::max(1, s.columns);
            std::vector<GType> types(size_t(n), G_TYPE_STRING);
            GtkListStore* store = gtk_list_store_newv(n, types.data());
            for (int r = 0; r < s.rows; ++r) {
                GtkTreeIter it;
                gtk_list_store_append(store, &it);
                for (int c = 0; c < n; ++c)
                    gtk_list_store_set(store, &it, c, "A row", -1);
            }
            w = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
            g_object_unref(store);
            for (int c = 0; c < s.columns; ++c)
                gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(w), -1, "A column",
                                                            gtk_cell_renderer_text_new(), "text", c,
                                                            nullptr);
            gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(w), s.headers);
        } else if (g_type_is_a(s.kind, GTK_TYPE_IMAGE)) {
            if (s.picture_width > 0 && s.picture_height > 0) {
                GdkPixbuf* p =
                    gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, s.picture_width, s.picture_height);
                gdk_pixbuf_fill(p, 0x808080ff);
                w = gtk_image_new_from_pixbuf(p);
                g_object_unref(p);
            } else if (!s.icon.empty()) {
                w = gtk_image_new_from_icon_name(s.icon.c_str(), GtkIconSize(s.icon_size));
            } else {
                w = gtk_image_new();
            }
            gtk_image_set_pixel_size(GTK_IMAGE(w), s.pixel_size);
        } else {
            w = GTK_WIDGET(g_object_new(s.kind, nullptr));
            if (GTK_IS_BUTTON(w) && !s.button_text.empty()) {
                gtk_button_set_label(GTK_BUTTON(w), s.button_text.c_str());
                if (s.markup)
                    gtk_label_set_use_markup(GTK_LABEL(gtk_bin_get_child(GTK_BIN(w))), TRUE);
            }
            if (GTK_IS_RADIO_BUTTON(w)) {
                auto it = groups.find(s.group);
                if (it != groups.end())
                    gtk_radio_button_join_group(GTK_RADIO_BUTTON(w), it->second);
                else
                    groups.emplace(s.group, GTK_RADIO_BUTTON(w));
            }
            if (GTK_IS_TOGGLE_BUTTON(w)) {
                gtk_toggle_button_set_mode(GTK_TOGGLE_BUTTON(w), s.indicator);
                gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), s.active);
            }
        }
        if (s.orientable && GTK_IS_ORIENTABLE(w))
            gtk_orientable_set_orientation(GTK_ORIENTABLE(w), s.orientation);
        gtk_widget_set_size_request(w, s.width_request, s.height_request);
        return w;
    }

    int width_;
    int height_;
    std::vector<widget_spec_t> specs_;
    std::map<const void*, int> group_ids_;
};

}  // namespace bench
