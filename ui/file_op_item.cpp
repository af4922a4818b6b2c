// ui/file_op_item.cpp
#include "ui/file_op_item.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/time/time_format.h"
#include "ui/file_icons.h"
#include "ui/gui_app.h"
#include "ui/images.h"
#include "ui/text_fill.h"

namespace ui {
namespace {

// File names are bytes and need not be UTF-8, which is all GTK shows (Pango
// warns and draws nothing else): each invalid byte shows as U+FFFD.
std::string shown_text(const std::string& bytes) {
    gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
    std::string out = valid;
    g_free(valid);
    return out;
}

std::string file_op_size(uint64_t bytes, bool french) {
    return base::format_byte_size(bytes, french, false).c_str();
}

std::string file_op_percent(double progress) {
    char text[32];
    snprintf(text, sizeof text, "%.1f%%", 100.0 * progress);
    return text;
}

void file_op_paint(cairo_t* cr, uint32_t rgb, double x, double y, double w, double h) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                         (rgb & 0xff) / 255.0);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
}

}  // namespace

double file_op_state_t::progress() const {
    if (type == file_op_download || type == file_op_upload)
        return total_bytes == 0 ? 1.0 : double(done_bytes) / double(total_bytes);
    if (type == file_op_delete) {
        const uint64_t all = uint64_t(files) + folders;
        return all == 0 ? 1.0 : double(done_count) / double(all);
    }
    return 0.0;
}

uint64_t file_op_state_t::speed() const {
    if (elapsed_ms == 0)
        return 0;
    return uint64_t(double(done_bytes) / (elapsed_ms / 1000.0));
}

file_op_source_t::~file_op_source_t() = default;
i_file_op_item_listener_t::~i_file_op_item_listener_t() = default;

file_op_item_t::file_op_item_t(gui_app_t& app, int32_t type, i_file_op_item_listener_t* listener,
                               bool swap_direction, bool closable, void* user_data)
    : app_(app),
      listener_(listener),
      swap_direction_(swap_direction),
      closable_(closable),
      user_data_(user_data),
      clipboard_(type == file_op_clipboard) {
    op_.type = type;
    attach_unnamed(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5));

    strip_.attach_unnamed(gtk_event_box_new());
    gtk_widget_set_size_request(widget_gtk(strip_), -1, 7);

    row_.attach_unnamed(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5));
    left_.attach_unnamed(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5));
    middle_.attach_unnamed(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5));
    right_.attach_unnamed(gtk_box_new(GTK_ORIENTATION_VERTICAL, 5));
    box_pack_start(row_, left_, false, false, 0);
    box_pack_start(row_, middle_, true, true, 0);
    box_pack_start(row_, right_, false, false, 0);

    icon_area_.attach_unnamed(gtk_event_box_new());
    gtk_widget_set_size_request(widget_gtk(icon_area_), 56, 56);
    box_pack_start(left_, icon_area_, false, false, 0);

    for (label_t* label : {&title_label_, &progress_label_, &state_label_}) {
        label_create(*label, base::string_t());
        gtk_label_set_ellipsize(label_gtk(*label), PANGO_ELLIPSIZE_END);
        gtk_label_set_xalign(label_gtk(*label), 0);
        box_pack_start(middle_, *label, false, false, 0);
    }

    cross_ = std::make_unique<icon_widget_t>(images::op_cross, images::op_cross_light,
                                             images::op_cross_red, 255, 255, 255, false);
    cross_->on_clicked(icon_widget_t::click_handler_t([this] {
        if (listener_ != nullptr)
            listener_->on_close_clicked(*this);
    }));
    if (closable_) {
        spacer_top_.attach_unnamed(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
        spacer_bottom_.attach_unnamed(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
        box_pack_start(right_, spacer_top_, true, true, 0);
        box_pack_start(right_, *cross_, false, false, 0);
        box_pack_start(right_, spacer_bottom_, true, true, 0);
    }

    separator_.attach_unnamed(gtk_event_box_new());
    gtk_widget_set_size_request(widget_gtk(separator_), -1, 2);

    for (widget_t* part : {static_cast<widget_t*>(&strip_), static_cast<widget_t*>(&row_),
                           static_cast<widget_t*>(&separator_)})
        gtk_box_pack_start(GTK_BOX(widget_gtk(*this)), widget_gtk(*part), TRUE, TRUE, 0);
    gtk_widget_show_all(widget_gtk(*this));

    for (bin_t* area : {&strip_, &icon_area_, &separator_})
        gtk_widget_set_app_paintable(widget_gtk(*area), TRUE);
    strip_.draw_slot.connect(widget_gtk(strip_), "draw",
                             draw_handler_t(this, &file_op_item_t::draw_progress));
    icon_area_.draw_slot.connect(widget_gtk(icon_area_), "draw",
                                 draw_handler_t(this, &file_op_item_t::draw_icon));
    separator_.draw_slot.connect(widget_gtk(separator_), "draw",
                                 draw_handler_t(this, &file_op_item_t::draw_separator));
}

file_op_item_t::~file_op_item_t() { cross_->on_clicked(icon_widget_t::click_handler_t()); }

base::string_t file_op_item_t::text(const char* key) const { return translate(app_, key); }

void file_op_item_t::update(const file_op_state_t& given) {
    file_op_state_t op = given;
    if (swap_direction_ && op.type == file_op_download)
        op.type = file_op_upload;
    else if (swap_direction_ && op.type == file_op_upload)
        op.type = file_op_download;
    progress_ = op.progress();
    if (&given == &op_)
        return;
    // The row keeps the type it was made with; the rest is the operation's.
    const int32_t own_type = op_.type;
    op_ = given;
    op_.type = own_type;

    if (!has_badge()) {
        set_badge(op.type == file_op_delete     ? images::op_cross_light
                  : op.type == file_op_download ? images::op_download
                                                : images::op_upload);
    }
    if (file_icon() == nullptr) {
        if (op.first && op.last)
            set_file_icon(generic_file_icon(false, 48), true);
        else if (op.first)
            set_file_icon(file_entry_icon(op.first->name, op.first->folder, 48), false);
    }

    const bool french = is_language_french(app_);
    const std::string byte_progress = file_op_size(op.done_bytes, french) + " / " +
                                      file_op_size(op.total_bytes, french) + " (" +
                                      file_op_percent(progress_) + ")";
    const std::string count_progress = std::to_string(op.done_count) + " / " +
                                       std::to_string(uint64_t(op.files) + op.folders) + " (" +
                                       file_op_percent(progress_) + ")";
    const char* menu_key = op.type == file_op_delete     ? "qx.file_browser.menu.delete"
                           : op.type == file_op_download ? "qx.file_browser.menu.download"
                                                         : "qx.file_browser.menu.upload";
    const std::string menu_word = text(menu_key).c_str();
    const bool deleting = op.type == file_op_delete;
    const std::string failed =
        fill_placeholders(text("qx.file_op_info.state.failed").c_str(), {menu_word}) + ": " +
        std::to_string(op.error_code);

    switch (op.state) {
    case file_op_waiting:
    case file_op_running:
    case file_op_ended:
    case file_op_failed:
    case file_op_cancelled:
        update_title(op);
        update_tooltip();
        break;
    default: break;
    }
    switch (op.state) {
    case file_op_waiting:
        progress_text_ = file_op_size(op.total_bytes, french).c_str();
        state_text_ = text("qx.file_op_info.state.waiting");
        break;
    case file_op_running:
        if (deleting) {
            progress_text_ = count_progress.c_str();
            state_text_ = text("qx.file_op_info.state.deleting");
        } else {
            progress_text_ = byte_progress.c_str();
            const char* key = op.type == file_op_download ? "qx.file_op_info.state.downloading"
                                                          : "qx.file_op_info.state.uploading";
            state_text_ =
                fill_placeholders(text(key).c_str(), {file_op_size(op.speed(), french) + "/s"})
                    .c_str();
        }
        break;
    case file_op_ended:
        if (op.error_code == 0)
            progress_ = 1;
        progress_text_ =
            deleting ? count_progress.c_str() : file_op_size(op.total_bytes, french).c_str();
        state_text_ = op.error_code == 0
                          ? (std::string(text("qx.file_op_info.state.finished").c_str()) + " (" +
                             menu_word + ")")
                                .c_str()
                          : failed.c_str();
        break;
    case file_op_failed:
        progress_text_ = deleting ? count_progress.c_str() : byte_progress.c_str();
        state_text_ = op.reason == 4 ? text("qx.file_manager.error.access_denied") : failed.c_str();
        break;
    case file_op_cancelled:
        progress_text_ = deleting ? count_progress.c_str() : byte_progress.c_str();
        state_text_ =
            (std::string(text("qx.file_op_info.state.cancelled").c_str()) + " (" + menu_word + ")")
                .c_str();
        break;
    default: break;
    }
    set_labels();
}

void file_op_item_t::update_title(const file_op_state_t& op) {
    if (clipboard_)
        return;
    std::string title;
    if (uint64_t(op.files) + op.folders == 1 && op.first) {
        title = shown_text(op.first->name.c_str());
        if (!title.empty()) {
            title_ = title.c_str();
            return;
        }
    }
    if (op.folders > 0) {
        const char* key =
            op.folders == 1 ? "qx.file_op_info.title.folder" : "qx.file_op_info.title.folders";
        title += fill_placeholders(text(key).c_str(), {std::to_string(op.folders)});
    }
    if (op.files > 0) {
        if (!title.empty())
            title += ", ";
        const char* key =
            op.files == 1 ? "qx.file_op_info.title.file" : "qx.file_op_info.title.files";
        title += fill_placeholders(text(key).c_str(), {std::to_string(op.files)});
    }
    title_ = title.c_str();
}

void file_op_item_t::update_tooltip() {
    if (clipboard_ || !op_.first)
        return;
    const char* key =
        op_.type == file_op_delete ? "qx.file_op_info.ttip.path" : "qx.file_op_info.ttip.dst_path";
    std::string lines =
        std::string(text(key).c_str()) + ": " + op_.folder.c_str() + "\n" + op_.first->name.c_str();
    if (op_.last)
        lines += std::string("\n ... \n") + op_.last->name.c_str();
    // A doubled separator shown once. A '\' stays: on this system it is
    // part of a name (the engine already turned a peer's into '/').
    std::string tip;
    for (char c : lines) {
        if (c == '/' && !tip.empty() && tip.back() == '/')
            continue;
        tip += c;
    }
    // Set again on every progress step it would make GTK look for a tooltip
    // to show each time.
    const std::string shown = shown_text(tip);
    gchar* current = gtk_widget_get_tooltip_text(widget_gtk(*this));
    if (!current || shown != current)
        gtk_widget_set_tooltip_text(widget_gtk(*this), shown.c_str());
    g_free(current);
}

void file_op_item_t::set_clipboard_progress(uint32_t percent) {
    if (title_.c_str()[0] == '\0')
        title_ = text("qx.accept.file_from_clipboard");
    progress_ = percent / 100.0;
    if (!has_badge())
        set_badge(images::op_download);
    if (file_icon() == nullptr)
        set_file_icon(generic_file_icon(false, 48), true);
    if (progress_ >= 1) {
        progress_ = 1;
        state_text_ = (std::string(text("qx.file_op_info.state.finished").c_str()) + " (" +
                       text("qx.file_browser.menu.download").c_str() + ")")
                          .c_str();
        progress_text_ = "100%";
    } else {
        char percent_text[32];
        snprintf(percent_text, sizeof percent_text, "%.02f%%", 100.0 * progress_);
        state_text_ =
            fill_placeholders(text("qx.file_op_info.state.downloading").c_str(), {percent_text})
                .c_str();
    }
    set_labels();
}

void file_op_item_t::set_labels() {
    // Only what changed: each new text lays the row out again.
    if (shown_title_ != title_ || !title_set_) {
        gchar* markup = g_markup_printf_escaped("<b>%s</b>", title_.c_str());
        label_set_markup(title_label_, markup);
        g_free(markup);
        shown_title_ = title_;
        title_set_ = true;
    }
    if (progress_label_.text != progress_text_)
        label_set_text(progress_label_, progress_text_);
    if (state_label_.text != state_text_)
        label_set_text(state_label_, state_text_);
    widget_queue_draw(strip_);
}

void file_op_item_t::set_badge(const embedded_image_t& image) {
    (void)pixbuf_from_data(badge_, image, -1, -1);
    widget_queue_draw(icon_area_);
}

void file_op_item_t::set_file_icon(GdkPixbuf* icon, bool several) {
    if (icon == nullptr)
        return;
    file_icon_.adopt(icon);
    several_ = several;
    widget_queue_draw(icon_area_);
}

uint32_t file_op_item_t::done_colour() const {
    return op_.state == file_op_ended && op_.error_code != 0 ? 0xEC1C24 : 0x58C268;
}

uint32_t file_op_item_t::rest_colour() const {
    return op_.state == file_op_ended && op_.error_code != 0 ? 0x865254 : 0x617C65;
}

bool file_op_item_t::draw_progress(GtkWidget* widget, cairo_t* cr) {
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    file_op_paint(cr, done_colour(), 0, 0, w, h);
    if (progress_ < 1) {
        const double x = progress_ * w;
        file_op_paint(cr, rest_colour(), x, 0, w - x, h);
    }
    return true;
}

bool file_op_item_t::draw_icon(GtkWidget* widget, cairo_t* cr) {
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    file_op_paint(cr, 0xFFFFFF, 0, 0, w, h);
    if (GdkPixbuf* icon = file_icon()) {
        const int iw = gdk_pixbuf_get_width(icon), ih = gdk_pixbuf_get_height(icon);
        const int x = w / 2 - iw / 2, y = h / 2 - ih / 2;
        auto put = [&](int px, int py) {
            gdk_cairo_set_source_pixbuf(cr, icon, px, py);
            cairo_paint(cr);
        };
        if (several_) {
            put(x + 4, y - 4);
            put(x, y);
            put(x - 4, y + 4);
        } else {
            put(x, y);
        }
    }
    if (GdkPixbuf* badge = pixbuf_gdk(badge_)) {
        const int bw = gdk_pixbuf_get_width(badge), bh = gdk_pixbuf_get_height(badge);
        gdk_cairo_set_source_pixbuf(cr, badge, w / 2 - bw / 2, h - bh);
        cairo_paint(cr);
    }
    return true;
}

bool file_op_item_t::draw_separator(GtkWidget* widget, cairo_t* cr) {
    file_op_paint(cr, 0xA0A0A0, 0, 0, gtk_widget_get_allocated_width(widget),
                  gtk_widget_get_allocated_height(widget));
    return true;
}

}  // namespace ui
