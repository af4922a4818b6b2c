// ui/label.cpp: labels and the small holders.
#include "ui/label.h"

#include <gtk/gtk.h>

#include "base/log/log.h"
#include "ui/css.h"

namespace ui {
namespace {

const base::logger_t& label_log() {
    static const base::logger_t log("label");
    return log;
}

// The span around `inner` (already markup) when an attribute is set.
base::string_t span_markup(const label_t& label, const base::string_t& inner) {
    if (!label.foreground_set && !label.background_set)
        return inner;
    base::string_t open("<span");
    if (label.foreground_set)
        open.append(" ").append(label.foreground_attr);
    if (label.background_set)
        open.append(" ").append(label.background_attr);
    return base::string_t::format("%s>%s</span>", open.c_str(), inner.c_str());
}

// Shows plain text: literally without attributes, escaped inside the span.
void show_plain(label_t& label, const base::string_t& text) {
    GtkLabel* gtk = label_gtk(label);
    if (gtk == nullptr)
        return;
    if (label.foreground_set || label.background_set)
        gtk_label_set_markup(gtk, span_markup(label, markup_escape(text)).c_str());
    else
        gtk_label_set_text(gtk, text.c_str());
}

// The colour attribute for `colour`, or false (logged) for a text that is
// not a colour: a quote in it would break the span.
bool colour_attribute(const char* name, const base::string_t& colour, base::string_t& attr) {
    base::color_t parsed;
    if (!parse_colour_string(colour, parsed)) {
        label_log().error("label %s colour \"%s\" refused", name, colour.c_str());
        return false;
    }
    attr = base::string_t::format("%s=\"%s\"", name, colour.c_str());
    return true;
}

// Before the first attribute, keeps what the GtkLabel shows now.
void keep_current_text(label_t& label) {
    GtkLabel* gtk = label_gtk(label);
    if (label.text.empty() && !label.foreground_set && !label.background_set && gtk != nullptr)
        label.text = base::string_t(gtk_label_get_text(gtk));
}

}  // namespace

label_t::label_t(GtkWidget* label) : widget_t(label) {}
label_t::~label_t() = default;
text_label_t::~text_label_t() = default;

void text_label_t::attach_unnamed(GtkWidget* widget) {
    if (label_gtk(*this) != nullptr) {
        base::string_t new_text;
        if (widget != nullptr && GTK_IS_LABEL(widget))
            new_text = base::string_t(gtk_label_get_text(GTK_LABEL(widget)));
        show_plain(*this, new_text);
        text = new_text;
    }
    attach(widget, base::string_t());
}

base::string_t markup_escape(const base::string_t& text) {
    char* escaped = g_markup_escape_text(text.c_str(), -1);
    base::string_t result(escaped);
    g_free(escaped);
    return result;
}

GtkLabel* label_gtk(const label_t& label) {
    GtkWidget* w = widget_gtk(label);
    return w != nullptr && GTK_IS_LABEL(w) ? GTK_LABEL(w) : nullptr;
}

void label_create(label_t& label, const base::string_t& text) {
    label.attach(gtk_label_new(nullptr), base::string_t());
    show_plain(label, text);
    label.text = text;
}

void label_set_text(label_t& label, const base::string_t& text) {
    show_plain(label, text);
    label.text = text;
}

void label_set_markup(label_t& label, const base::string_t& markup) {
    if (GtkLabel* gtk = label_gtk(label))
        gtk_label_set_markup(gtk, span_markup(label, markup).c_str());
}

namespace {

// Sets one colour attribute and shows the stored text again inside the
// span; a text that is not a colour changes nothing.
void set_colour_attribute(label_t& label, const char* name, const base::string_t& colour,
                          bool& flag, base::string_t& attr) {
    base::string_t formatted;
    if (!colour_attribute(name, colour, formatted))
        return;
    keep_current_text(label);
    attr = formatted;
    flag = true;
    show_plain(label, label.text);
}

}  // namespace

void label_set_foreground(label_t& label, const base::string_t& colour) {
    set_colour_attribute(label, "foreground", colour, label.foreground_set, label.foreground_attr);
}

void label_set_background(label_t& label, const base::string_t& colour) {
    set_colour_attribute(label, "background", colour, label.background_set, label.background_attr);
}

void label_set_font(GtkWidget* label, const char* font) {
    PangoFontDescription* desc = pango_font_description_from_string(font);
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_font_desc_new(desc));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
    pango_font_description_free(desc);
}

void label_set_wrap(label_t& label, int mode, bool wrap) {
    GtkLabel* gtk = label_gtk(label);
    if (gtk == nullptr)
        return;
    gtk_label_set_line_wrap(gtk, wrap);
    if (!wrap)
        gtk_label_set_ellipsize(gtk, PANGO_ELLIPSIZE_END);
    gtk_label_set_line_wrap_mode(gtk, PangoWrapMode(mode));
}

void label_update_tooltip(label_t& label) {
    GtkLabel* gtk = label_gtk(label);
    if (gtk == nullptr)
        return;
    const bool ellipsized = gtk_label_get_ellipsize(gtk) != PANGO_ELLIPSIZE_NONE &&
                            pango_layout_is_ellipsized(gtk_label_get_layout(gtk));
    gtk_widget_set_tooltip_text(GTK_WIDGET(gtk), ellipsized ? gtk_label_get_text(gtk) : "");
}

// --- holders -----------------------------------------------------------

glist_holder_t::glist_holder_t(GList* list, free_fn_t free_fn) : list_(list), free_fn_(free_fn) {}

glist_holder_t::~glist_holder_t() { reset(); }

void glist_holder_t::reset(GList* list, free_fn_t free_fn) {
    if (list_ != nullptr) {
        if (free_fn_ != nullptr)
            free_fn_(list_);
        else
            g_list_free(list_);
    }
    list_ = list;
    free_fn_ = free_fn;
}

void glist_holder_reset(glist_holder_t& holder) { holder.reset(); }

adjustment_t::adjustment_t(GtkAdjustment* adjustment) { hold(adjustment); }

adjustment_t::~adjustment_t() {
    changed_slot.disconnect();
    reset();
}

GtkAdjustment* adjustment_gtk(const adjustment_t& adjustment) {
    GObject* o = adjustment.object();
    return o != nullptr && GTK_IS_ADJUSTMENT(o) ? GTK_ADJUSTMENT(o) : nullptr;
}

gobject_ref_t::~gobject_ref_t() = default;

settings_page_t::~settings_page_t() = default;
uint32_t settings_page_t::page_id() const { return 0; }
void settings_page_t::on_show() {}

}  // namespace ui
