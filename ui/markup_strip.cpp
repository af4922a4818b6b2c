// ui/markup_strip.cpp
#include "ui/markup_strip.h"

#include <gtk/gtk.h>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/text/markup.h"
#include "base/text/string_view.h"
#include "ui/css.h"
#include "ui/front_text.h"
#include "ui/gui_app.h"

namespace ui {
namespace {

const base::logger_t& strip_log() {
    static const base::logger_t log("markup_strip");
    return log;
}

// The text of the first GtkLabel at or below `widget`.
std::string label_text_below(GtkWidget* widget) {
    if (GTK_IS_LABEL(widget))
        return gtk_label_get_text(GTK_LABEL(widget));
    std::string found;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c && found.empty(); c = c->next)
            found = label_text_below(GTK_WIDGET(c->data));
        g_list_free(children);
    }
    return found;
}

void set_font(label_t& label, const char* font) {
    widget_apply_css(label);
    if (css_provider_t* p = label.css_provider())
        (void)css_set_font(*p, base::string_t(font));
}

const char* font_for(bool bold, bool italic) {
    if (bold && italic)
        return "DejaVu Sans Bold Italic 10";
    if (bold)
        return "DejaVu Sans Bold 10";
    if (italic)
        return "DejaVu Sans Italic 10";
    return "DejaVu Sans 10";
}

}  // namespace

// ---- banner_link_label_t ----

banner_link_label_t::banner_link_label_t(gui_app_t& app) : app_(app) {}
banner_link_label_t::~banner_link_label_t() = default;

void banner_link_label_t::set_target(const base::string_t& address, bool tracked,
                                     const base::string_t& campaign) {
    address_ = address;
    tracked_ = tracked;
    campaign_ = campaign;
}

base::string_t banner_link_label_t::target() const {
    // A banner's text may come from a server: only web pages open, never a
    // local file or another scheme's handler.
    if (!is_web_link(address_))
        return base::string_t();
    if (!tracked_)
        return address_;
    try {
        return tracked_link(base::uri_t(address_), campaign_).to_string(base::string_t("/"));
    } catch (const base::exception_t&) {
        return base::string_t();
    }
}

bool banner_link_label_t::open() {
    const base::string_t uri = target();
    if (uri.empty()) {
        strip_log().warning("banner link refused: not a web address");
        return false;
    }
    return app_.launch_uri(uri);
}

// ---- markup_strip_t ----

markup_strip_t::markup_strip_t(gui_app_t& app) : app_(app) {
    attach(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), base::string_t());
}

markup_strip_t::~markup_strip_t() { clear(); }

void markup_strip_t::clear() {
    for (auto& link : links_)
        if (GtkWidget* w = widget_gtk(*link))
            gtk_widget_destroy(w);
    for (auto& label : labels_)
        if (GtkWidget* w = widget_gtk(*label))
            gtk_widget_destroy(w);
    links_.clear();
    labels_.clear();
    groups_.clear();
    if (widget_gtk(*this) != nullptr)
        remove_all();
}

void markup_strip_t::set_text(const base::string_t& text) {
    clear();
    GtkBox* box = GTK_BOX(widget_gtk(*this));
    const base::string_view_t view = base::string_view_t::from_string(text);
    for (base::markup_parser_t parser(view); parser.has_element(); parser.next()) {
        const base::ref_ptr_t<base::markup_node_t> node = parser.element();
        switch (node->kind) {
        case base::markup_invalid:
            strip_log().error("malformed markup in a banner text; the rest is not shown");
            break;
        case base::markup_text: {
            base::ref_ptr_t<label_t> label(new label_t());
            // label_set_text shows the run literally: '<' and '&' included.
            label_create(*label, base::string_t());
            label_set_text(*label, node->text);
            label_set_foreground(*label, base::string_t("#ffffff"));
            set_font(*label, font_for(node->bold, node->italic));
            gtk_box_pack_start(box, widget_gtk(*label), FALSE, FALSE, 0);
            gtk_widget_show(widget_gtk(*label));
            labels_.push_back(label);
            break;
        }
        case base::markup_link: {
            const base::markup_link_t* link = node->as_link();
            base::ref_ptr_t<banner_link_label_t> l(new banner_link_label_t(app_));
            l->set_text(node->text, base::string_t("#FFFFFF"), true, false);
            l->set_font(base::string_t("DejaVu Sans 10"));
            l->set_target(link->address, link->tracked, link->campaign);
            banner_link_label_t* raw = l.get();
            l->on_click(event_handler_t([raw](GtkWidget*, GdkEvent*) {
                raw->open();
                return true;
            }));
            gtk_widget_set_tooltip_text(widget_gtk(*l), link->title.c_str());
            gtk_widget_show_all(widget_gtk(*l));
            gtk_box_pack_start(box, widget_gtk(*l), FALSE, FALSE, 0);
            links_.push_back(l);
            break;
        }
        case base::markup_placeholder: {
            const base::markup_placeholder_t* placeholder = node->as_placeholder();
            base::ref_ptr_t<label_t> label(new label_t());
            label_create(*label, base::string_t());
            label_set_text(*label, node->text);
            label_set_foreground(*label, base::string_t("#ffffff"));
            set_font(*label, "DejaVu Sans 10");
            auto group = groups_.begin();
            while (group != groups_.end() && group->first != placeholder->name)
                ++group;
            if (group == groups_.end())
                groups_.push_back({placeholder->name, {label.get()}});
            else
                group->second.push_back(label.get());
            gtk_box_pack_start(box, widget_gtk(*label), FALSE, FALSE, 0);
            gtk_widget_show(widget_gtk(*label));
            labels_.push_back(label);
            break;
        }
        default: break;  // tags and spans show nothing
        }
    }
}

void markup_strip_t::set_placeholder(const base::string_t& name, const base::string_t& value) {
    for (auto& group : groups_) {
        if (group.first != name)
            continue;
        // Shown as plain text: a value is data, not markup.
        for (label_t* label : group.second)
            label_set_text(*label, value);
        return;
    }
}

std::vector<std::string> markup_strip_t::texts() const {
    std::vector<std::string> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget_gtk(*this)));
    for (GList* c = children; c; c = c->next) {
        GtkWidget* w = GTK_WIDGET(c->data);
        for (const auto& label : labels_)
            if (widget_gtk(*label) == w)
                out.push_back(gtk_label_get_text(GTK_LABEL(w)));
        for (const auto& link : links_)
            if (widget_gtk(*link) == w) {
                // Appended, not "[" + text: GCC 12 at -O3 warns falsely
                // (-Wrestrict, its bug 105329) on a literal before an rvalue.
                std::string text = "[";
                text += label_text_below(w);
                text += ']';
                out.push_back(std::move(text));
            }
    }
    g_list_free(children);
    return out;
}

}  // namespace ui
