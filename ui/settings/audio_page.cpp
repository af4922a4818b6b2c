// ui/settings/audio_page.cpp
#include "ui/settings/audio_page.h"

#include <gtk/gtk.h>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "ui/gui_app.h"
#include "ui/settings/capture_page.h"
#include "ui/settings/placeholder_page.h"

namespace settings {
namespace {

GtkWidget* audio_kept(GtkWidget* w) { return GTK_WIDGET(g_object_ref_sink(w)); }

GtkWidget* audio_indented(GtkWidget* child) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* indent = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(indent, 20, -1);
    gtk_box_pack_start(GTK_BOX(row), indent, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), child, TRUE, TRUE, 0);
    return row;
}

}  // namespace

audio_page_t::audio_page_t(const page_context_t& context)
    : app_(*context.app),
      dispatcher_(context.app->executor(), this),
      transmit_key_(app_.config(), 7, base::string_t("qx.audio.transmit"),
                    [this] { update_state(); }),
      use_monitor_key_(app_.config(), 7, base::string_t("qx.audio.transmit_use_monitor"),
                       [this] { update_state(); }),
      source_key_(app_.config(), 7, base::string_t("qx.audio.transmit_source"),
                  [this] { update_state(); }),
      playback_key_(app_.config(), 7, base::string_t("qx.audio.playback"),
                    [this] { update_state(); }),
      device_key_(app_.config(), 7, base::string_t("qx.audio.playback_device"),
                  [this] { update_state(); }),
      mode_key_(app_.config(), 7, base::string_t("qx.audio.transmit_mode"),
                [this] { update_state(); }) {
    ui::ui_dispatcher_detach(dispatcher_);
}

audio_page_t::~audio_page_t() {
    ui::ui_dispatcher_detach(dispatcher_);
    // A read under way ends within its bound; its result is dropped.
    {
        std::lock_guard lock(worker_mutex_);
        stopping_ = true;
    }
    worker_wake_.notify_one();
    if (worker_.joinable())
        worker_.join();
    if (container_) {
        g_signal_handlers_disconnect_by_data(container_, this);
        g_object_unref(container_);
    }
    for (GtkWidget* w :
         {transmit_, monitor_, choose_, none_, source_combo_, playback_, playback_combo_, notice_,
          root_, transmit_card_, output_card_, source_row_, device_label_row_, playback_row_})
        if (w) {
            g_signal_handlers_disconnect_by_data(w, this);
            g_object_unref(w);
        }
}

bool audio_page_t::flag(const char* key, bool fallback, bool* locked) const {
    return settings_flag(app_.config(), log_, key, fallback, locked);
}

base::string_t audio_page_t::text(base::config_binding_t& binding) const {
    return binding.load_string();
}

void audio_page_t::build(ui::settings_page_holder_t& holder) {
    ui::ui_dispatcher_attach(dispatcher_);
    libs_present_ = audio::pulse_libraries_present();
    root_ = audio_kept(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_container_set_border_width(GTK_CONTAINER(root_), 15);
    if (!libs_present_) {
        notice_ = audio_kept(gtk_label_new(nullptr));
        gchar* markup = g_markup_printf_escaped(
            "<i>%s</i>", ui::translate(app_, "qx.cfg.audio.nolibpulse").c_str());
        gtk_label_set_markup(GTK_LABEL(notice_), markup);
        g_free(markup);
        gtk_label_set_line_wrap(GTK_LABEL(notice_), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(notice_), 60);
        gtk_label_set_xalign(GTK_LABEL(notice_), 0.0f);
        gtk_widget_set_name(notice_, "audio_notice");
        gtk_box_pack_start(GTK_BOX(root_), notice_, FALSE, FALSE, 10);
    }

    // Cards are made in a scratch box and moved into the root as the
    // feature switches allow.
    GtkWidget* scratch = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_ref_sink(scratch);
    GtkWidget* column = section_card(scratch, ui::translate(app_, "qx.cfg.audio.transmission"));
    transmit_card_ = audio_kept(gtk_widget_get_parent(gtk_widget_get_parent(column)));
    transmit_ = audio_kept(gtk_check_button_new_with_label(
        ui::translate(app_, "qx.cfg.audio.transmission.active").c_str()));
    gtk_widget_set_name(transmit_, "audio_transmit");
    gtk_widget_set_tooltip_text(transmit_,
                                ui::translate(app_, "qx.cfg.audio.tooltip.active").c_str());
    gtk_box_pack_start(GTK_BOX(column), transmit_, FALSE, FALSE, 0);
    none_ = audio_kept(gtk_radio_button_new(nullptr));
    monitor_ = audio_kept(gtk_radio_button_new_with_label_from_widget(
        GTK_RADIO_BUTTON(none_), ui::translate(app_, "qx.cfg.audio.transmission.monitor").c_str()));
    gtk_widget_set_name(monitor_, "audio_monitor");
    choose_ = audio_kept(gtk_radio_button_new_with_label_from_widget(
        GTK_RADIO_BUTTON(none_), ui::translate(app_, "qx.cfg.audio.transmission.select").c_str()));
    gtk_widget_set_name(choose_, "audio_choose");
    gtk_box_pack_start(GTK_BOX(column), monitor_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), choose_, FALSE, FALSE, 0);
    source_combo_ = audio_kept(gtk_combo_box_text_new());
    gtk_widget_set_name(source_combo_, "audio_source");
    source_row_ = audio_kept(audio_indented(source_combo_));
    gtk_box_pack_start(GTK_BOX(column), source_row_, FALSE, FALSE, 0);

    column = section_card(scratch, ui::translate(app_, "qx.cfg.audio.output"));
    output_card_ = audio_kept(gtk_widget_get_parent(gtk_widget_get_parent(column)));
    playback_ = audio_kept(
        gtk_check_button_new_with_label(ui::translate(app_, "qx.cfg.audio.output.active").c_str()));
    gtk_widget_set_name(playback_, "audio_playback");
    gtk_box_pack_start(GTK_BOX(column), playback_, FALSE, FALSE, 0);
    device_label_row_ = audio_kept(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
    gtk_box_pack_start(GTK_BOX(device_label_row_),
                       gtk_label_new(ui::translate(app_, "qx.cfg.audio.output.device").c_str()),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), device_label_row_, FALSE, FALSE, 0);
    playback_combo_ = audio_kept(gtk_combo_box_text_new());
    gtk_widget_set_name(playback_combo_, "audio_device");
    playback_row_ = audio_kept(audio_indented(playback_combo_));
    gtk_box_pack_start(GTK_BOX(column), playback_row_, FALSE, FALSE, 0);

    for (GtkWidget* card : {transmit_card_, output_card_})
        gtk_container_remove(GTK_CONTAINER(scratch), card);
    g_object_unref(scratch);
    if (flag("qx.features.accept", true))
        gtk_box_pack_start(GTK_BOX(root_), transmit_card_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root_), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), FALSE, FALSE, 0);
    if (flag("qx.features.connect", true))
        gtk_box_pack_start(GTK_BOX(root_), output_card_, FALSE, FALSE, 0);
    GtkWidget* filler = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(filler, -1, 15);
    gtk_box_pack_start(GTK_BOX(root_), filler, TRUE, TRUE, 0);

    if (libs_present_) {
        for (GtkWidget* w : {transmit_, monitor_, choose_, playback_})
            g_signal_connect(w, "toggled", G_CALLBACK(&audio_page_t::toggled_trampoline), this);
        for (GtkWidget* w : {source_combo_, playback_combo_})
            g_signal_connect(w, "changed", G_CALLBACK(&audio_page_t::changed_trampoline), this);
    } else {
        // Without the libraries nothing here can take effect.
        for (GtkWidget* w : {transmit_card_, output_card_})
            gtk_widget_set_sensitive(w, FALSE);
    }
    // Held: the holder may go before the page, which still disconnects.
    container_ = GTK_WIDGET(g_object_ref(ui::widget_gtk(holder.inner())));
    gtk_box_pack_start(GTK_BOX(container_), root_, TRUE, TRUE, 0);
    g_signal_connect(container_, "show", G_CALLBACK(&audio_page_t::show_trampoline), this);

    ++filling_;
    gtk_widget_set_sensitive(transmit_, FALSE);
    gtk_combo_box_set_active(GTK_COMBO_BOX(source_combo_), 0);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(none_), TRUE);
    gtk_widget_set_sensitive(device_label_row_, FALSE);
    gtk_widget_set_sensitive(playback_row_, FALSE);
    --filling_;
    gtk_widget_show_all(root_);
    if (gtk_widget_get_visible(container_))
        refresh_devices();
}

void audio_page_t::show_trampoline(GtkWidget*, gpointer self) {
    static_cast<audio_page_t*>(self)->refresh_devices();
}

audio_page_t::devices_t audio_page_t::read_devices() {
    devices_t out;
    try {
        audio::pulse_context_t pulse;
        if (pulse.connect(server_bound_ms) && pulse.ready() && pulse.query(server_bound_ms)) {
            out.default_sink = pulse.default_sink_name();
            out.default_source = pulse.default_source_name();
            out.sinks = pulse.sinks();
            out.sources = pulse.sources();
        }
        pulse.disconnect();
    } catch (const base::exception_t& e) {
        out.failed = true;
        out.default_sink = base::string_t(e.what());  // the reason, for the log
    }
    return out;
}

void audio_page_t::refresh_devices() {
    {
        std::lock_guard lock(worker_mutex_);
        if (refreshing_ || stopping_)
            return;  // the running one answers for this show too
        refreshing_ = true;
        if (!worker_.joinable()) {
            ++workers_started_;
            worker_ = std::thread([this] { worker_loop(); });
            return;  // it finds the request as it starts
        }
    }
    worker_wake_.notify_one();
}

uint32_t audio_page_t::workers_started() const {
    std::lock_guard lock(worker_mutex_);
    return workers_started_;
}

void audio_page_t::worker_loop() {
    std::unique_lock lock(worker_mutex_);
    for (;;) {
        worker_wake_.wait(lock, [this] { return refreshing_ || stopping_; });
        if (stopping_)
            return;
        lock.unlock();
        devices_t devices = read_devices();
        ui::ui_dispatcher_post(
            dispatcher_, [this, devices = std::move(devices)] { apply_devices(devices); }, this);
        lock.lock();
        refreshing_ = false;
    }
}

void audio_page_t::apply_devices(const devices_t& devices) {
    if (devices.failed) {
        if (!missing_logged_)
            log_.error("%s", devices.default_sink.c_str());
        missing_logged_ = true;
        server_available_ = false;
    } else if (devices.default_sink.c_str()[0] != '\0') {
        server_available_ = true;
        if (source_key_.load_string().c_str()[0] == '\0')
            source_key_.set(devices.default_source);
        if (device_key_.load_string().c_str()[0] == '\0')
            device_key_.set(devices.default_sink);
        sinks_ = devices.sinks;
        sources_ = devices.sources;
    } else {
        // No server, or one without a default sink: nothing to choose from.
        server_available_ = false;
    }
    ++filling_;
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(playback_combo_));
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(source_combo_));
    for (const audio::pulse_device_info_t& d : sinks_)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(playback_combo_), d.description.c_str());
    for (const audio::pulse_device_info_t& d : sources_)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(source_combo_), d.description.c_str());
    --filling_;
    ++refreshes_;
    update_state();
}

void audio_page_t::update_state() {
    if (!transmit_)
        return;
    if (!app_.is_gui_thread()) {
        ui::ui_dispatcher_post(
            dispatcher_, [this] { update_state(); }, this);
        return;
    }
    if (!libs_present_)
        return;
    ++filling_;
    if (!server_available_) {
        gtk_widget_set_sensitive(transmit_, FALSE);
        gtk_combo_box_set_active(GTK_COMBO_BOX(source_combo_), 0);
        gtk_widget_set_sensitive(source_combo_, FALSE);
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(none_), TRUE);
        gtk_widget_set_sensitive(monitor_, FALSE);
        gtk_widget_set_sensitive(choose_, FALSE);
        gtk_widget_set_sensitive(playback_, FALSE);
        gtk_widget_set_sensitive(device_label_row_, FALSE);
        gtk_widget_set_sensitive(playback_row_, FALSE);
        --filling_;
        return;
    }
    bool locked = false;
    const bool transmit = flag("qx.audio.transmit", true, &locked);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(transmit_), transmit);
    gtk_widget_set_sensitive(transmit_, !locked);
    bool monitor_locked = false;
    const bool use_monitor = flag("qx.audio.transmit_use_monitor", true, &monitor_locked);
    if (transmit) {
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(use_monitor ? monitor_ : choose_), TRUE);
        gtk_widget_set_sensitive(monitor_, !monitor_locked);
        gtk_widget_set_sensitive(choose_, !monitor_locked);
    } else {
        gtk_widget_set_sensitive(monitor_, FALSE);
        gtk_widget_set_sensitive(choose_, FALSE);
    }
    bool playback_locked = false;
    const bool playback = flag("qx.audio.playback", true, &playback_locked);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(playback_), playback);
    gtk_widget_set_sensitive(playback_, !playback_locked);
    gtk_widget_set_sensitive(device_label_row_, TRUE);
    gtk_widget_set_sensitive(playback_row_, TRUE);
    select_transmit_source(transmit && !use_monitor);
    select_playback_device(playback);
    --filling_;
}

void audio_page_t::select_transmit_source(bool sensitive) {
    gtk_widget_set_sensitive(source_combo_, TRUE);
    const base::string_t wanted = text(source_key_);
    for (size_t i = 0; i < sources_.size(); ++i)
        if (sources_[i].name == wanted) {
            gtk_combo_box_set_active(GTK_COMBO_BOX(source_combo_), int(i));
            break;
        }
    gtk_widget_set_sensitive(source_combo_, sensitive);
}

void audio_page_t::select_playback_device(bool sensitive) {
    const base::string_t wanted = text(device_key_);
    for (size_t i = 0; i < sinks_.size(); ++i)
        if (sinks_[i].name == wanted) {
            gtk_combo_box_set_active(GTK_COMBO_BOX(playback_combo_), int(i));
            break;
        }
    gtk_widget_set_sensitive(playback_combo_, sensitive);
}

void audio_page_t::toggled_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<audio_page_t*>(self);
    if (page->filling_)
        return;
    if (w == page->transmit_)
        page->on_transmit_toggled();
    else if (w == page->monitor_ && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)))
        page->on_monitor_selected();
    else if (w == page->choose_ && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)))
        page->on_choose_selected();
    else if (w == page->playback_)
        page->on_playback_toggled();
}

void audio_page_t::changed_trampoline(GtkWidget* w, gpointer self) {
    auto* page = static_cast<audio_page_t*>(self);
    if (page->filling_)
        return;
    if (w == page->source_combo_)
        page->on_source_changed();
    else
        page->on_playback_device_changed();
}

void audio_page_t::store_transmit_mode() {
    const uint32_t mode = !flag("qx.audio.transmit", true)              ? 0
                          : flag("qx.audio.transmit_use_monitor", true) ? 2
                                                                        : 3;
    mode_key_.set_u32(mode);
}

void audio_page_t::on_transmit_toggled() {
    transmit_key_.set_bool(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(transmit_)));
    store_transmit_mode();
}

void audio_page_t::on_monitor_selected() {
    use_monitor_key_.set_bool(true);
    store_transmit_mode();
}

void audio_page_t::on_choose_selected() {
    use_monitor_key_.set_bool(false);
    store_transmit_mode();
}

void audio_page_t::on_playback_toggled() {
    playback_key_.set_bool(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(playback_)));
}

void audio_page_t::on_source_changed() {
    const int index = gtk_combo_box_get_active(GTK_COMBO_BOX(source_combo_));
    if (index < 0 || size_t(index) >= sources_.size())
        return;
    source_key_.set(sources_[size_t(index)].name);
}

void audio_page_t::on_playback_device_changed() {
    const int index = gtk_combo_box_get_active(GTK_COMBO_BOX(playback_combo_));
    if (index < 0 || size_t(index) >= sinks_.size())
        return;
    device_key_.set(sinks_[size_t(index)].name);
}

}  // namespace settings
