#include "ui/settings/two_factor_setup_dialog.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

#include "base/config/config_store.h"
#include "base/log/log.h"
#include "base/text/encoding.h"
#include "base/time/clock.h"
#include "prot/two_factor.h"
#include "service/admission/two_factor.h"
#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/settings/placeholder_page.h"

namespace settings {
namespace {

const base::logger_t& two_factor_setup_dialog_logger() {
    static const base::logger_t log("two_factor_setup");
    return log;
}

base::string_t read_text(const base::config_store_t& config, const char* key) {
    base::string_t text;
    (void)config.get_from(base::config_store_t::all_layers, base::string_t(key), text, nullptr,
                          nullptr);
    return text;
}

}  // namespace

two_factor_dialog_owner_t::~two_factor_dialog_owner_t() = default;

GdkPixbuf* pixbuf_from_pgm(const base::shared_buffer_t& pgm) {
    const uint32_t size = pgm.size();
    if (size < 3)
        return nullptr;
    std::string bytes(size, '\0');
    pgm.copy_to(bytes.data());
    int width = 0, height = 0, max = 0, used = 0;
    if (sscanf(bytes.c_str(), "P5\n%d %d\n%d\n%n", &width, &height, &max, &used) != 3 ||
        used == 0 || max != 255 || width <= 0 || height <= 0 || width > 4096 || height > 4096 ||
        uint64_t(used) + uint64_t(width) * uint64_t(height) > size)
        return nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!pixbuf)
        return nullptr;
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const unsigned char* grey = reinterpret_cast<const unsigned char*>(bytes.data()) + used;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            guchar* p = pixels + y * stride + x * 3;
            p[0] = p[1] = p[2] = grey[y * width + x];
        }
    return pixbuf;
}

two_factor_setup_dialog_t::two_factor_setup_dialog_t(ui::gui_app_t& app,
                                                     two_factor_dialog_owner_t* owner,
                                                     ui::server_time_source_t* time)
    : ui::box_t(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)),
      app_(app),
      owner_(owner),
      time_(time),
      key_(prot::new_two_factor_key()),
      dispatcher_(app.executor(), this) {
    const base::shared_buffer_t base32 = base::to_base32(key_);
    std::string secret(base32.size(), '\0');
    base32.copy_to(secret.data());
    secret_ = base::string_t(secret.c_str());
    std::fill(secret.begin(), secret.end(), '\0');
    label_ = two_factor_label(read_text(app.config(), "qx.vexnet.alias"),
                              read_text(app.config(), "qx.vexnet.id"));
    const service::two_factor_setup_t setup =
        service::make_two_factor_setup(label_, secret_, 4, true);
    uri_ = setup.uri;

    GtkWidget* root = ui::widget_gtk(*this);
    gtk_widget_set_name(root, "two_factor_dialog");
    GtkWidget* frame = centred_card(
        root, "* { background-color: #ffffff; border: 2px solid rgb(92,133,204); }", 550, 100);
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_container_set_border_width(GTK_CONTAINER(content), 15);
    gtk_container_add(GTK_CONTAINER(frame), content);

    GtkWidget* title =
        gtk_label_new(ui::translate(app_, "qx.dlg.two_factor_auth_enable.enable_title").c_str());
    ui::apply_widget_css(title, "* { font-family: \"DejaVu Sans\"; font-size: 20pt; }");
    gtk_widget_set_halign(title, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(content), title, FALSE, FALSE, 0);

    GtkWidget* middle = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 20);
    gtk_box_pack_start(GTK_BOX(content), middle, FALSE, FALSE, 0);
    GtkWidget* left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_box_pack_start(GTK_BOX(middle), left, FALSE, FALSE, 0);
    GtkWidget* text =
        gtk_label_new(ui::translate(app_, "qx.dlg.two_factor_auth_enable.enable_text").c_str());
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_widget_set_size_request(text, 350, -1);
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_box_pack_start(GTK_BOX(left), text, FALSE, FALSE, 0);
    GtkWidget* code_label =
        gtk_label_new(ui::translate(app_, "qx.dlg.two_factor_auth_enable.code").c_str());
    gtk_widget_set_halign(code_label, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(left), code_label, FALSE, FALSE, 0);
    code_ = gtk_entry_new();
    gtk_widget_set_name(code_, "two_factor_code");
    gtk_box_pack_start(GTK_BOX(left), code_, FALSE, FALSE, 0);

    if (GdkPixbuf* picture = pixbuf_from_pgm(setup.pgm)) {
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(picture, 150, 150, GDK_INTERP_NEAREST);
        g_object_unref(picture);
        GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
        qr_ = gtk_image_new_from_pixbuf(scaled);
        g_object_unref(scaled);
        gtk_widget_set_name(qr_, "two_factor_qr");
        gtk_widget_set_size_request(qr_, 150, 150);
        gtk_box_pack_start(GTK_BOX(column), qr_, FALSE, FALSE, 0);
        GtkWidget* secret_label = gtk_label_new(secret_.c_str());
        gtk_widget_set_name(secret_label, "two_factor_secret");
        ui::apply_widget_css(secret_label,
                             "* { font-family: \"DejaVu Sans Light\"; font-size: 6pt; }");
        gtk_label_set_selectable(GTK_LABEL(secret_label), TRUE);
        gtk_box_pack_start(GTK_BOX(column), secret_label, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(middle), column, FALSE, FALSE, 0);
    } else {
        // The secret text alone still enrols an app.
        GtkWidget* secret_label = gtk_label_new(secret_.c_str());
        gtk_widget_set_name(secret_label, "two_factor_secret");
        gtk_label_set_selectable(GTK_LABEL(secret_label), TRUE);
        gtk_box_pack_start(GTK_BOX(left), secret_label, FALSE, FALSE, 0);
    }

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 20);
    gtk_box_pack_start(GTK_BOX(content), buttons, FALSE, FALSE, 20);
    gtk_box_pack_start(GTK_BOX(buttons), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE, 0);
    enable_ = gtk_button_new_with_label(
        ui::translate(app_, "qx.dlg.two_factor_auth_enable.enable").c_str());
    gtk_widget_set_name(enable_, "two_factor_enable");
    ui::apply_widget_css(enable_, "* { background: rgb(46,151,62); color: #ffffff; }");
    gtk_widget_set_size_request(enable_, 200, 30);
    gtk_widget_set_sensitive(enable_, FALSE);
    cancel_ = gtk_button_new_with_label(ui::translate(app_, "qx.dlg.cancel").c_str());
    gtk_widget_set_name(cancel_, "two_factor_cancel");
    gtk_widget_set_size_request(cancel_, 150, 30);
    gtk_box_pack_start(GTK_BOX(buttons), enable_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(buttons), cancel_, FALSE, FALSE, 0);
    gtk_widget_show_all(root);

    for (GtkWidget* w : {enable_, cancel_, code_})
        g_object_ref(w);
    g_signal_connect(enable_, "clicked", G_CALLBACK(&two_factor_setup_dialog_t::on_click), this);
    g_signal_connect(cancel_, "clicked", G_CALLBACK(&two_factor_setup_dialog_t::on_click), this);
    g_signal_connect(code_, "changed", G_CALLBACK(&two_factor_setup_dialog_t::on_changed), this);
    g_signal_connect(code_, "activate", G_CALLBACK(&two_factor_setup_dialog_t::on_activate), this);
    ui::ui_dispatcher_attach(dispatcher_);
}

two_factor_setup_dialog_t::~two_factor_setup_dialog_t() {
    ui::ui_dispatcher_detach(dispatcher_);
    if (time_)
        time_->cancel_server_time(this);
    for (GtkWidget* w : {enable_, cancel_, code_}) {
        g_signal_handlers_disconnect_by_data(w, this);
        g_object_unref(w);
    }
    key_.wipe();
    secret_.wipe();
    uri_.wipe();
}

void two_factor_setup_dialog_t::on_server_time(uint64_t time_ms) {
    if (!app_.is_gui_thread()) {
        ui::ui_dispatcher_post(
            dispatcher_, [this, time_ms] { answer(time_ms); }, this);
        return;
    }
    answer(time_ms);
}

void two_factor_setup_dialog_t::answer(uint64_t time_ms) {
    if (time_ms == 0) {
        time_ms = base::now_us() / 1000;
        two_factor_setup_dialog_logger().info(
            "no server time: the code is checked against the local clock");
    }
    const base::string_t text(gtk_entry_get_text(GTK_ENTRY(code_)));
    switch (check_.on_time(time_ms, text)) {
    case two_factor_check_t::answer_t::enable: gtk_widget_set_sensitive(enable_, TRUE); break;
    case two_factor_check_t::answer_t::disable: gtk_widget_set_sensitive(enable_, FALSE); break;
    default: break;
    }
}

void two_factor_setup_dialog_t::on_changed(GtkEditable*, gpointer self) {
    auto* d = static_cast<two_factor_setup_dialog_t*>(self);
    const base::string_t text(gtk_entry_get_text(GTK_ENTRY(d->code_)));
    if (d->check_.on_edit(text) == two_factor_check_t::step_t::disable) {
        gtk_widget_set_sensitive(d->enable_, FALSE);
        return;
    }
    if (d->time_)
        d->time_->request_server_time(d);
    else
        d->answer(0);
}

void two_factor_setup_dialog_t::on_activate(GtkEntry*, gpointer self) {
    auto* d = static_cast<two_factor_setup_dialog_t*>(self);
    if (gtk_widget_get_sensitive(d->enable_) && d->owner_)
        d->owner_->finished(d->key_, true);
}

void two_factor_setup_dialog_t::on_click(GtkButton* button, gpointer self) {
    auto* d = static_cast<two_factor_setup_dialog_t*>(self);
    if (!d->owner_)
        return;
    if (GTK_WIDGET(button) == d->enable_)
        d->owner_->finished(d->key_, true);
    else
        d->owner_->finished(base::shared_buffer_t(), false);
}

}  // namespace settings
