#include "ui/settings/recording_page.h"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ui/css.h"
#include "ui/gui_app.h"
#include "ui/settings/capture_page.h"
#include "ui/settings/file_chooser.h"
#include "ui/settings/placeholder_page.h"
#include "ui/settings/settings_host.h"

namespace settings {
namespace {

constexpr int32_t recording_user_layer = 7;
constexpr int32_t recording_machine_layer = 6;

const char* const path_cfg_key = "qx.recording.path_cfg";
const char* const path_key = "qx.recording.path";
const char* const incoming_user_key = "qx.recording.auto_start.incoming";
const char* const incoming_admin_key = "qx.recording.auto_start.incoming.admin";
const char* const outgoing_key = "qx.recording.auto_start.outgoing";

bool recording_is_directory(const base::string_t& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A number key as the page shows it: a text that does not convert counts
// as 0 (logged), so one bad line never ends the window.
uint32_t recording_number(const base::config_store_t& config, const base::logger_t& log,
                          const char* key, bool* locked) {
    base::string_t text;
    uint8_t lock = 0;
    uint32_t value = 0;
    if (config.get_from(base::config_store_t::all_layers, base::string_t(key), text, &lock,
                        nullptr) &&
        !base::string_to_u32(text, value)) {
        log.error("%s holds \"%s\", not a number; read as 0", key, text.c_str());
        value = 0;
    }
    if (locked)
        *locked = lock != 0;
    return value;
}

}  // namespace

recording_page_t::recording_page_t(const page_context_t& context)
    : app_(*context.app),
      dispatcher_(context.app->executor(), this),
      host_(context.host),
      chooser_(context.chooser ? *context.chooser : file_chooser_t::standard()),
      paths_(context.paths),
      admin_mode_(context.host == nullptr && geteuid() == 0),
      uid_(uint32_t(geteuid())),
      path_cfg_(app_.config(), recording_user_layer, base::string_t(path_cfg_key),
                [this] { show_path(); }),
      path_(app_.config(), recording_user_layer, base::string_t(path_key), [this] { show_path(); }),
      incoming_key_(app_.config(), admin_mode_ ? recording_machine_layer : recording_user_layer,
                    base::string_t(admin_mode_ ? incoming_admin_key : incoming_user_key),
                    [this] { show_path(); }),
      outgoing_key_(app_.config(), recording_user_layer, base::string_t(outgoing_key),
                    [this] { show_path(); }) {
    ui::ui_dispatcher_detach(dispatcher_);
}

recording_page_t::~recording_page_t() {
    ui::ui_dispatcher_detach(dispatcher_);
    for (uint32_t i = 0; i < kept_count_; ++i) {
        g_signal_handlers_disconnect_by_data(kept_[i], this);
        g_object_unref(kept_[i]);
    }
}

bool recording_page_t::flag(const char* key) const {
    return settings_flag(app_.config(), log_, key, true);
}

GtkWidget* recording_page_t::keep(GtkWidget* w, const char* name) {
    gtk_widget_set_name(w, name);
    if (kept_count_ < sizeof kept_ / sizeof kept_[0])
        kept_[kept_count_++] = GTK_WIDGET(g_object_ref(w));
    else
        log_.explode("the recording page keeps more widgets than it holds");
    return w;
}

void recording_page_t::build(ui::settings_page_holder_t& holder) {
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_set_border_width(GTK_CONTAINER(root), 15);
    const bool accept = flag("qx.features.accept");
    const bool connect = flag("qx.features.connect");
    if (host_ && host_->read_only() && accept) {
        unlock_ = keep(gtk_button_new(), "unlock_button");
        GtkWidget* label = gtk_label_new(nullptr);
        char* markup = g_markup_printf_escaped(
            "<b>%s</b>", ui::translate(app_, "qx.cfg.recording.unlock").c_str());
        gtk_label_set_markup(GTK_LABEL(label), markup);
        g_free(markup);
        gtk_container_add(GTK_CONTAINER(unlock_), label);
        ui::apply_widget_css(unlock_, "* { background: rgb(236,28,36); color: #ffffff; }");
        gtk_widget_set_size_request(unlock_, 565, 50);
        gtk_widget_set_halign(unlock_, GTK_ALIGN_START);
        gtk_box_pack_start(GTK_BOX(root), unlock_, FALSE, FALSE, 8);
        g_signal_connect(unlock_, "clicked", G_CALLBACK(&recording_page_t::clicked_trampoline),
                         this);
    }

    GtkWidget* recording = section_card(root, ui::translate(app_, "qx.cfg.recording.title"));
    if (accept) {
        base::string_t text;
        if (admin_mode_) {
            // The text's one "%s" names the operating system.
            std::string line = ui::translate(app_, "qx.cfg.recording.incoming.admin").c_str();
            const size_t at = line.find("%s");
            if (at != std::string::npos)
                line.replace(at, 2, "Linux");
            text = base::string_t(line.c_str());
        } else {
            text = ui::translate(app_, "qx.cfg.recording.incoming");
        }
        incoming_ = keep(gtk_check_button_new_with_label(text.c_str()), "incoming");
        gtk_box_pack_start(GTK_BOX(recording), incoming_, FALSE, FALSE, 0);
    }
    if (connect && !admin_mode_) {
        outgoing_ = keep(gtk_check_button_new_with_label(
                             ui::translate(app_, "qx.cfg.recording.outgoing").c_str()),
                         "outgoing");
        gtk_box_pack_start(GTK_BOX(recording), outgoing_, FALSE, FALSE, 0);
    }
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_size_request(spacer, -1, 10);
    gtk_box_pack_start(GTK_BOX(root), spacer, FALSE, FALSE, 0);

    GtkWidget* path = section_card(root, ui::translate(app_, "qx.cfg.recording.path"));
    path_section_ = keep(gtk_widget_get_parent(gtk_widget_get_parent(path)), "path_section");
    if (!admin_mode_) {
        default_row_ = keep(gtk_radio_button_new_with_label(
                                nullptr, ui::translate(app_, "qx.cfg.recording.path.auto").c_str()),
                            "path_default");
        custom_row_ = keep(gtk_radio_button_new_with_label_from_widget(
                               GTK_RADIO_BUTTON(default_row_),
                               ui::translate(app_, "qx.cfg.recording.path.user").c_str()),
                           "path_custom");
        gtk_box_pack_start(GTK_BOX(path), default_row_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(path), custom_row_, FALSE, FALSE, 0);
        GtkWidget* browse_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        GtkWidget* indent = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_widget_set_size_request(indent, 20, -1);
        gtk_box_pack_start(GTK_BOX(browse_row), indent, FALSE, FALSE, 0);
        browse_ = keep(
            gtk_button_new_with_label(ui::translate(app_, "qx.cfg.recording.path.button").c_str()),
            "browse");
        ui::apply_widget_css(browse_,
                             "* { background: rgb(204,208,196); color: #000000; }"
                             " *:disabled { color: #6E6E6E; }");
        gtk_widget_set_size_request(browse_, 60, 30);
        gtk_box_pack_start(GTK_BOX(browse_row), browse_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(path), browse_row, FALSE, FALSE, 0);
    }
    GtkWidget* link_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    link_label_ = keep(gtk_label_new(""), "folder_label");
    gtk_label_set_selectable(GTK_LABEL(link_label_), FALSE);
    if (admin_mode_) {
        // The machine's folder is shown, never opened: this process is root.
        gtk_box_pack_start(GTK_BOX(link_row), link_label_, FALSE, FALSE, 0);
    } else {
        link_ = keep(gtk_event_box_new(), "folder_link");
        ui::apply_widget_css(link_, "* { background-color: rgba(255,255,255,1); }");
        gtk_widget_add_events(link_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                         GDK_FOCUS_CHANGE_MASK | GDK_ENTER_NOTIFY_MASK |
                                         GDK_LEAVE_NOTIFY_MASK);
        gtk_container_add(GTK_CONTAINER(link_), link_label_);
        gtk_box_pack_start(GTK_BOX(link_row), link_, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(link_row), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0), TRUE, TRUE,
                       0);
    gtk_box_pack_start(GTK_BOX(path), link_row, FALSE, FALSE, 0);
    bool path_locked = false;
    (void)recording_number(app_.config(), log_, path_cfg_key, &path_locked);
    gtk_widget_set_sensitive(path_section_, !path_locked);

    gtk_box_pack_start(GTK_BOX(ui::widget_gtk(holder.inner())), root, TRUE, TRUE, 0);
    ui::ui_dispatcher_attach(dispatcher_);
    for (GtkWidget* w : {incoming_, outgoing_, default_row_, custom_row_})
        if (w)
            g_signal_connect(w, "toggled", G_CALLBACK(&recording_page_t::toggled_trampoline), this);
    if (browse_)
        g_signal_connect(browse_, "clicked", G_CALLBACK(&recording_page_t::clicked_trampoline),
                         this);
    if (link_) {
        g_signal_connect(link_, "button-release-event",
                         G_CALLBACK(&recording_page_t::released_trampoline), this);
        g_signal_connect(link_, "enter-notify-event",
                         G_CALLBACK(&recording_page_t::crossing_trampoline), this);
        g_signal_connect(link_, "leave-notify-event",
                         G_CALLBACK(&recording_page_t::crossing_trampoline), this);
    }
    gtk_widget_show_all(root);
    show_path();
}

void recording_page_t::show_path() {
    if (!link_label_)
        return;
    if (!app_.is_gui_thread()) {
        ui::ui_dispatcher_post(
            dispatcher_, [this] { show_path(); }, this);
        return;
    }
    bool path_locked = false;
    const uint32_t cfg = recording_number(app_.config(), log_, path_cfg_key, &path_locked);
    gtk_widget_set_sensitive(path_section_, !path_locked);
    ++filling_;
    if (admin_mode_) {
        folder_ = paths_.global_recordings_dir;
    } else if (cfg == 2) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(custom_row_), TRUE);
        gtk_widget_set_sensitive(browse_, TRUE);
        folder_ = path_.load_string();
    } else {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(default_row_), TRUE);
        gtk_widget_set_sensitive(browse_, FALSE);
        folder_ = paths_.recordings_dir;
    }
    --filling_;
    if (admin_mode_) {
        gtk_label_set_text(GTK_LABEL(link_label_), folder_.c_str());
    } else {
        char* markup = g_markup_printf_escaped("<u>%s</u>", folder_.c_str());
        gtk_label_set_markup(GTK_LABEL(link_label_), markup);
        g_free(markup);
    }
    show_auto_start();
}

void recording_page_t::show_auto_start() {
    const base::string_t overridden = ui::translate(app_, "qx.gen.feature.override");
    struct {
        GtkWidget* check;
        const char* key;
    } const rows[] = {{incoming_, admin_mode_ ? incoming_admin_key : incoming_user_key},
                      {outgoing_, outgoing_key}};
    for (const auto& row : rows) {
        if (!row.check)
            continue;
        bool locked = false;
        const uint32_t value = recording_number(app_.config(), log_, row.key, &locked);
        gtk_widget_set_sensitive(row.check, !locked);
        gtk_widget_set_tooltip_text(row.check, locked ? overridden.c_str() : nullptr);
        ++filling_;
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(row.check), value != 0);
        --filling_;
    }
}

void recording_page_t::choose_folder() {
    base::string_t chosen;
    if (chooser_.choose(file_chooser_t::kind_t::folder, "Select folder", browse_, chosen)) {
        path_.set(chosen);
        return;
    }
    path_cfg_.set_u32(1);
    ++filling_;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(default_row_), TRUE);
    --filling_;
}

void recording_page_t::on_toggled(GtkWidget* w) {
    const bool on = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) != FALSE;
    if (w == incoming_) {
        incoming_key_.set_u32(on ? 1 : 0);
    } else if (w == outgoing_) {
        outgoing_key_.set_u32(on ? 1 : 0);
    } else if (on && w == default_row_) {
        path_cfg_.set_u32(1);
    } else if (on && w == custom_row_) {
        path_cfg_.set_u32(2);
        if (!recording_is_directory(path_.load_string()))
            choose_folder();
    }
}

void recording_page_t::open_link() {
    if (folder_.empty())
        return;
    if (uid_ == 0) {
        log_.warning("not opening %s: this process runs as root", folder_.c_str());
        return;
    }
    log_.info("opening %s", folder_.c_str());
    (void)app_.launch_uri(base::string_t("file://") + folder_);
}

void recording_page_t::toggled_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<recording_page_t*>(self);
    if (!page->filling_)
        page->on_toggled(w);
}

void recording_page_t::clicked_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<recording_page_t*>(self);
    if (w == page->unlock_) {
        if (page->host_)
            page->host_->unlock(page->page_id());
    } else if (w == page->browse_) {
        page->choose_folder();
    }
}

gboolean recording_page_t::released_trampoline(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<recording_page_t*>(self)->open_link();
    return TRUE;
}

gboolean recording_page_t::crossing_trampoline(GtkWidget* w, GdkEvent* event, gpointer) {
    GdkWindow* window = gtk_widget_get_window(w);
    if (!window)
        return FALSE;
    if (event->type == GDK_ENTER_NOTIFY) {
        GdkCursor* hand = gdk_cursor_new_for_display(gtk_widget_get_display(w), GDK_HAND2);
        gdk_window_set_cursor(window, hand);
        g_object_unref(hand);
    } else {
        gdk_window_set_cursor(window, nullptr);
    }
    return FALSE;
}

}  // namespace settings
