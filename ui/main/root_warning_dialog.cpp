#include "ui/main/root_warning_dialog.h"

#include <gtk/gtk.h>

#include "ui/executor.h"
#include "ui/gui_app.h"
#include "ui/image.h"
#include "ui/images.h"
#include "ui/widget.h"

namespace ui::main {
namespace {

void end_loop() { gui_quit_main_loop(); }

}  // namespace

root_warning_dialog_t::root_warning_dialog_t(gui_app_t& app) : app_(app) {}

root_warning_dialog_t::~root_warning_dialog_t() {
    if (!window_)
        return;
    g_signal_handlers_disconnect_by_func(window_, reinterpret_cast<gpointer>(&end_loop), nullptr);
    gtk_widget_destroy(window_);
    g_object_unref(window_);
}

void root_warning_dialog_t::show() {
    logger_.info("started as root: only the warning is shown");
    if (window_)
        return;
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    g_object_ref_sink(window_);
    gtk_window_set_default_size(GTK_WINDOW(window_), 300, 1);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_title(GTK_WINDOW(window_),
                         translate(app_, "qx.linux.root_dialog.title").c_str());
    {
        plain_widget_t wrapper(window_);
        window_set_icon_from_data(wrapper, images::logo);
    }
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #ffffff; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    GtkWidget* icon = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    plain_widget_t image(gtk_image_new());
    image_set_from_data(image, images::fm_warning, -1, -1, 0);
    gtk_box_pack_start(GTK_BOX(icon), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(icon), widget_gtk(image), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(icon), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), TRUE, TRUE, 0);
    label_ = gtk_label_new(translate(app_, "qx.linux.root_dialog.text").c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label_), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label_), PANGO_WRAP_WORD);
    gtk_label_set_max_width_chars(GTK_LABEL(label_), 40);
    GtkWidget* text = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(text), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(text), label_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(text), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(content), icon, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(content), text, TRUE, TRUE, 0);
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    ok_ = gtk_button_new_with_label(translate(app_, "qx.dlg.ok").c_str());
    gtk_widget_set_size_request(ok_, 150, -1);
    gtk_box_pack_start(GTK_BOX(buttons), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), ok_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(outer), content, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(outer), buttons, FALSE, FALSE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(outer), 10);
    gtk_container_add(GTK_CONTAINER(window_), outer);
    gtk_widget_show_all(window_);
    // Return or space answers OK, as the only button.
    gtk_widget_grab_focus(ok_);
    g_signal_connect(window_, "destroy", G_CALLBACK(&end_loop), nullptr);
    g_signal_connect(ok_, "clicked", G_CALLBACK(&end_loop), nullptr);
}

}  // namespace ui::main
