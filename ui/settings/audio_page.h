// ui/settings/audio_page.h: the audio page (id 6): whether incoming
// sessions hear this machine (and which sound: what it plays, or a chosen
// source) and whether outgoing sessions play the peer's sound, and where.
// Writes user.conf at once and follows outside changes. The sound server's
// devices are read afresh each time the page shows, on the page's one
// worker thread (started by the first show, kept until the page goes) with
// a bound, so a server that hangs never freezes the window; without
// libpulse the page says so and every control is insensitive. GUI thread,
// except the change callbacks, which post themselves.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "session/audio/pulse.h"
#include "ui/executor.h"
#include "ui/gtk_types.h"
#include "ui/label.h"
#include "ui/settings/settings_panel.h"

namespace settings {

class audio_page_t : public ui::settings_page_t {
public:
    // How long one refresh may wait for the sound server.
    static constexpr uint32_t server_bound_ms = 3000;

    explicit audio_page_t(const page_context_t& context);
    ~audio_page_t() override;  // waits for a refresh under way

    void build(ui::settings_page_holder_t& holder) override;
    uint32_t page_id() const override { return 6; }

    // Reads the devices on the page's worker; the result is applied on the
    // GUI thread. A call while one runs joins it. Any thread.
    void refresh_devices();
    // The controls from the configuration and the last device lists; posts
    // itself from another thread.
    void update_state();

    bool libs_present() const { return libs_present_; }
    bool server_available() const { return server_available_; }
    // Refreshes applied so far (tests wait for the next one).
    uint32_t refreshes() const { return refreshes_; }
    // Worker threads started so far: one for the page's whole life.
    uint32_t workers_started() const;
    GtkWidget* notice() const { return notice_; }
    GtkWidget* transmit() const { return transmit_; }
    GtkWidget* monitor_row() const { return monitor_; }
    GtkWidget* choose_row() const { return choose_; }
    GtkWidget* source_combo() const { return source_combo_; }
    GtkWidget* playback() const { return playback_; }
    GtkWidget* playback_label_row() const { return device_label_row_; }
    GtkWidget* playback_combo() const { return playback_combo_; }
    const std::vector<audio::pulse_device_info_t>& sinks() const { return sinks_; }
    const std::vector<audio::pulse_device_info_t>& sources() const { return sources_; }

private:
    struct devices_t {
        bool failed = false;  // an exception: the server counts as unavailable
        base::string_t default_sink, default_source;
        std::vector<audio::pulse_device_info_t> sinks, sources;
    };
    static devices_t read_devices();
    void worker_loop();
    void apply_devices(const devices_t& devices);
    void select_transmit_source(bool sensitive);
    void select_playback_device(bool sensitive);
    void store_transmit_mode();
    void on_transmit_toggled();
    void on_monitor_selected();
    void on_choose_selected();
    void on_playback_toggled();
    void on_source_changed();
    void on_playback_device_changed();
    static void toggled_trampoline(GtkWidget* w, gpointer self);
    static void changed_trampoline(GtkWidget* w, gpointer self);
    static void show_trampoline(GtkWidget* w, gpointer self);
    bool flag(const char* key, bool fallback, bool* locked = nullptr) const;
    base::string_t text(base::config_binding_t& binding) const;

    ui::gui_app_t& app_;
    base::logger_t log_{"audio_page"};
    ui::ui_dispatcher_t dispatcher_;
    bool server_available_ = false;
    base::config_entry_t transmit_key_;
    base::config_entry_t use_monitor_key_;
    base::config_binding_t source_key_;
    base::config_entry_t playback_key_;
    base::config_binding_t device_key_;
    base::config_watch_t mode_key_;
    bool libs_present_ = true;
    bool missing_logged_ = false;
    std::vector<audio::pulse_device_info_t> sinks_, sources_;

    GtkWidget* root_ = nullptr;
    GtkWidget* notice_ = nullptr;
    GtkWidget* transmit_card_ = nullptr;
    GtkWidget* output_card_ = nullptr;
    GtkWidget* transmit_ = nullptr;
    GtkWidget* monitor_ = nullptr;
    GtkWidget* choose_ = nullptr;
    GtkWidget* none_ = nullptr;  // the hidden third radio: neither row selected
    GtkWidget* source_row_ = nullptr;
    GtkWidget* source_combo_ = nullptr;
    GtkWidget* playback_ = nullptr;
    GtkWidget* device_label_row_ = nullptr;
    GtkWidget* playback_row_ = nullptr;
    GtkWidget* playback_combo_ = nullptr;
    GtkWidget* container_ = nullptr;
    uint32_t filling_ = 0;
    uint32_t refreshes_ = 0;

    mutable std::mutex worker_mutex_;
    std::condition_variable worker_wake_;
    std::thread worker_;
    bool refreshing_ = false;  // asked for, or under way
    bool stopping_ = false;
    uint32_t workers_started_ = 0;
};

}  // namespace settings
