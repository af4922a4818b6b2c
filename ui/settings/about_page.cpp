#include "ui/settings/about_page.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/system/version.h"
#include "base/text/uri.h"
#include "ui/css.h"
#include "ui/front_text.h"
#include "ui/gui_app.h"
#include "ui/settings/placeholder_page.h"

namespace settings {
namespace {

// The link's text; the empty text for a link without a scheme (a key
// missing from the link table).
base::string_t about_uri_text(const base::uri_t& uri) {
    try {
        return uri.to_string(base::string_t("/"));
    } catch (const base::exception_t&) {
        return base::string_t();
    }
}

}  // namespace

std::string fingerprint_text(const std::string& format, const std::string& fingerprint) {
    std::string out = format;
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, "%s") == 0)
        out.resize(out.size() - 2);
    out += "\n";
    for (size_t at = 0; at < fingerprint.size(); at += 4) {
        if (at)
            out += ' ';
        out += fingerprint.substr(at, 4);
    }
    return out;
}

uint32_t build_year(uint64_t stamp) {
    if (stamp < 10000000000000ull || stamp > 99999999999999ull)
        return 0;
    return uint32_t(stamp / 10000000000ull);
}

about_page_t::about_page_t(const page_context_t& context)
    : app_(*context.app),
      paths_(context.paths),
      show_panel_(context.show_panel),
      uid_(uint32_t(geteuid())) {}

about_page_t::~about_page_t() {
    for (const auto& w : widgets_) {
        g_signal_handlers_disconnect_by_data(w.second, this);
        g_object_unref(w.second);
    }
}

GtkWidget* about_page_t::widget(const std::string& name) const {
    auto it = widgets_.find(name);
    return it == widgets_.end() ? nullptr : it->second;
}

GtkWidget* about_page_t::add(GtkWidget* w, const char* name) {
    gtk_widget_set_name(w, name);
    widgets_[name] = GTK_WIDGET(g_object_ref(w));
    return w;
}

GtkWidget* about_page_t::text_label(const std::string& text, const char* css) {
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    ui::apply_widget_css(label, css);
    return label;
}

GtkWidget* about_page_t::link(const char* name, const char* text_key, const char* colour) {
    GtkWidget* button = add(gtk_button_new_with_label(ui::translate(app_, text_key).c_str()), name);
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    gtk_widget_set_halign(button, GTK_ALIGN_START);
    const std::string css = std::string("* { color: ") + colour +
                            "; font-family: \"DejaVu Sans Light\"; font-size: 10pt;"
                            " text-decoration: underline; padding: 0; }";
    ui::apply_widget_css(button, css.c_str());
    g_signal_connect(button, "clicked", G_CALLBACK(&about_page_t::clicked_trampoline), this);
    return button;
}

void about_page_t::build(ui::settings_page_holder_t& holder) {
    const base::version_t& version = base::program_version();
    GtkWidget* root = add(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), "about_root");
    gtk_container_set_border_width(GTK_CONTAINER(root), 15);
    const char* band_css = "* { background-color: rgb(251,64,55); }";

    // Header band.
    GtkWidget* header_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* header = gtk_event_box_new();
    ui::apply_widget_css(header, band_css);
    gtk_container_set_border_width(GTK_CONTAINER(header), 8);
    gtk_widget_set_size_request(header, 550, -1);
    GtkWidget* header_box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_container_set_border_width(GTK_CONTAINER(header_box), 15);
    gtk_box_pack_start(
        GTK_BOX(header_box),
        text_label("Quenlix", "* { font: bold 22pt \"DejaVu Sans\"; color: #FFFFFF; }"), FALSE,
        FALSE, 0);
    gtk_container_add(GTK_CONTAINER(header), header_box);
    gtk_box_pack_start(GTK_BOX(header_row), header, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root), header_row, FALSE, FALSE, 0);

    // Version card.
    GtkWidget* card = section_card(root, ui::translate(app_, "qx.about.ver.title"));
    char line[256];
    snprintf(line, sizeof line, "%s %u.%u.%u", ui::translate(app_, "qx.about.ver.prog").c_str(),
             version.major, version.minor, version.patch);
    gtk_box_pack_start(GTK_BOX(card), add(text_label(line, "* {}"), "version_line"), FALSE, FALSE,
                       0);
    const std::string commit = version.commit ? std::string(version.commit).substr(0, 8) : "";
    snprintf(line, sizeof line, "%s %s", ui::translate(app_, "qx.about.ver.commit").c_str(),
             commit.c_str());
    gtk_box_pack_start(GTK_BOX(card), add(text_label(line, "* {}"), "commit_line"), FALSE, FALSE,
                       0);
    GtkWidget* privacy = link("privacy_link", "qx.about.ver.privacy", "#7D7D7D");
    gtk_widget_set_halign(privacy, GTK_ALIGN_END);
    gtk_widget_set_tooltip_text(
        privacy, about_uri_text(link_lookup(app_, "qx.about.ver.privacy.href")).c_str());
    gtk_box_pack_start(GTK_BOX(card), privacy, FALSE, FALSE, 0);
    // The notices are a tab of the main window: without one (the settings
    // process) the link would lead nowhere.
    if (show_panel_.is_set()) {
        GtkWidget* components = link("components_link", "qx.about.ver.components", "#7D7D7D");
        gtk_widget_set_halign(components, GTK_ALIGN_END);
        gtk_box_pack_start(GTK_BOX(card), components, FALSE, FALSE, 0);
    }

    // Footer band: notice and motto.
    GtkWidget* footer_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* footer = gtk_event_box_new();
    ui::apply_widget_css(footer, band_css);
    gtk_container_set_border_width(GTK_CONTAINER(footer), 8);
    GtkWidget* footer_column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 20);
    gtk_container_set_border_width(GTK_CONTAINER(footer_column), 15);
    gtk_widget_set_size_request(footer_column, 550, -1);
    const uint32_t year = build_year(version.build_stamp);
    snprintf(line, sizeof line, "Copyright \u00a9 %u Quenlix", year);
    gtk_box_pack_start(GTK_BOX(footer_column),
                       add(text_label(year ? line : "Quenlix",
                                      "* { font: 10pt \"DejaVu Sans Light\"; color: #FFFFFF; }"),
                           "notice_line"),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(footer_column),
                       text_label(ui::translate(app_, "qx.about.ver.message").c_str(),
                                  "* { font: bold 10pt \"DejaVu Sans\"; color: #FFFFFF; }"),
                       FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(footer), footer_column);
    gtk_box_pack_start(GTK_BOX(footer_row), footer, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root), footer_row, FALSE, FALSE, 0);

    // Support and security cards side by side.
    GtkWidget* cards = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
    GtkWidget* support_holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* support =
        section_card(support_holder, ui::translate(app_, "qx.about.support.title"));
    gtk_widget_set_size_request(support, 260, -1);
    GtkWidget* help = link("help_link", "qx.about.support.web", "#0645AD");
    gtk_widget_set_tooltip_text(
        help, about_uri_text(link_lookup(app_, "qx.about.support.web.href")).c_str());
    gtk_box_pack_start(GTK_BOX(support), help, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(support), link("send_link", "qx.about.support.send", "#0645AD"),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(support),
                       link("trace_link", "qx.about.support.connection_trace", "#0645AD"), FALSE,
                       FALSE, 0);
    GtkWidget* security_holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* security =
        section_card(security_holder, ui::translate(app_, "qx.about.security.title"));
    gtk_widget_set_size_request(security, 260, -1);
    base::string_t fpr;
    (void)app_.config().get_from(base::config_store_t::all_layers, base::string_t("qx.vexnet.fpr"),
                                 fpr, nullptr, nullptr);
    GtkWidget* fingerprint = add(
        text_label(fingerprint_text(ui::translate(app_, "qx.about.security.fingerprint").c_str(),
                                    fpr.c_str()),
                   "* { font: 10pt \"DejaVu Sans Light\"; color: #000000; }"),
        "fingerprint");
    gtk_label_set_line_wrap(GTK_LABEL(fingerprint), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(fingerprint), 25);
    gtk_box_pack_start(GTK_BOX(security), fingerprint, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(cards), support_holder, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(cards), security_holder, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root), cards, FALSE, FALSE, 0);
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(spacer, -1, 20);
    gtk_box_pack_start(GTK_BOX(root), spacer, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(ui::widget_gtk(holder.inner())), root, TRUE, TRUE, 0);
    gtk_widget_show_all(root);
}

bool about_page_t::open(const base::string_t& uri) {
    if (uid_ == 0) {
        log_.warning("not opening %s: this process runs as root", uri.c_str());
        return false;
    }
    return app_.launch_uri(uri);
}

void about_page_t::on_link(GtkWidget* w) {
    if (w == widget("privacy_link") || w == widget("help_link")) {
        const char* key =
            w == widget("privacy_link") ? "qx.about.ver.privacy.href" : "qx.about.support.web.href";
        (void)open(about_uri_text(ui::tracked_link(link_lookup(app_, key), base::string_t())));
    } else if (w == widget("components_link")) {
        if (show_panel_.is_set())
            show_panel_(notices_panel);
    } else if (w == widget("send_link")) {
        if (!paths_.user_dir.empty())
            (void)open(base::string_t("file://") + paths_.user_dir);
    } else if (w == widget("trace_link")) {
        if (!paths_.connection_trace.empty())
            (void)open(base::string_t("file://") + paths_.connection_trace);
    }
}

void about_page_t::clicked_trampoline(GtkWidget* w, gpointer self) {
    static_cast<about_page_t*>(self)->on_link(w);
}

}  // namespace settings
