#include "ui/panels/foss_panel.h"

#include <gtk/gtk.h>

#include "ui/css.h"
#include "ui/gui_app.h"

namespace ui::panels {

foss_panel_t::foss_panel_t(gui_app_t& app) {
    attach(gtk_event_box_new(), base::string_t());
    widget_apply_css(*this);
    (void)css_set_background_rgba(*css_provider(), base::color_t::make(255, 255, 255, 255));
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(widget_gtk(*this)), row);

    // A fixed column between two fillers stays centred in any width.
    column_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(column_, column_width, -1);
    gtk_box_pack_start(GTK_BOX(row), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), column_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), TRUE, TRUE, 0);

    GtkWidget* title_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    title_ = new label_t();
    label_create(*title_, translate(app, "qx.foss.title"));
    widget_apply_css(*title_);
    (void)css_set_font(*title_->css_provider(), base::string_t("DejaVu Sans Light 18"));
    gtk_box_pack_start(GTK_BOX(title_row), widget_gtk(*title_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(title_row), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE,
                       0);

    GtkTextBuffer* buffer = gtk_text_buffer_new(nullptr);
    gtk_text_buffer_set_text(buffer, foss_notices_text(), int(foss_notices_size()));
    text_view_ = gtk_text_view_new_with_buffer(buffer);
    g_object_unref(buffer);
    gtk_text_view_set_editable(GTK_TEXT_VIEW(text_view_), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(text_view_), TRUE);
    apply_widget_css(text_view_, "textview { font: 10pt Monospace; }");
    scrolled_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled_), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scrolled_), text_view_);
    vertical_ = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled_));

    gtk_box_pack_start(GTK_BOX(column_), title_row, FALSE, FALSE, 10);
    gtk_box_pack_start(GTK_BOX(column_), scrolled_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(column_), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), FALSE, FALSE,
                       10);
    gtk_widget_show_all(widget_gtk(*this));
}

foss_panel_t::~foss_panel_t() = default;

void foss_panel_t::on_shown() {
    gtk_adjustment_set_value(vertical_, 0);
    gtk_scrolled_window_set_vadjustment(GTK_SCROLLED_WINDOW(scrolled_), vertical_);
    gtk_widget_queue_draw(widget_gtk(*this));
}

}  // namespace ui::panels
