// ui/main/alias_panel.h: the main window's alias set-up page (tab kind 4)
// and the alias requests it makes. claim_alias_panel_t checks what the user
// types (form at once, availability half a second after the last change),
// registers the alias with one button and follows the relay connection and
// the registered alias through "qx.vexnet.relay.state" and
// "qx.vexnet.alias". alias_client_t sends the look-ups (0x1b op 0) and the
// registrations (0x2f) over the front end's account manager and hands the
// answers (0x1c, 0x30) to its alias_listener_t's. Widgets on the GTK main
// thread; answers and setting changes from other threads post themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/config/config_binding.h"
#include "base/errors/result.h"
#include "base/text/string.h"
#include "ui/account/account_manager.h"
#include "ui/boxes.h"
#include "ui/executor.h"
#include "vexnet/address.h"
#include "vexnet/peer_info.h"

namespace ui {
class gui_app_t;
class label_t;
class push_button_t;
class image_button_t;
}  // namespace ui

namespace ui::main {

class alias_listener_t {
public:
    virtual ~alias_listener_t();
    // Any thread.
    virtual void on_alias_lookup(result_t result, const vexnet::peer_info_t& peer,
                                 const vexnet::address_t& address) = 0;
    virtual void on_alias_registered(result_t result, const base::string_t& alias) = 0;
};

// Whether a look-up's answer means the name belongs to someone: found
// online, or known to the relay but offline (registering would be refused).
bool alias_taken(result_t result, const vexnet::peer_info_t& peer);

// `alias` with "@qx" appended unless it ends with it already.
base::string_t alias_with_suffix(const base::string_t& alias);

// The translation key of an alias form error ("" for a valid form).
const char* alias_format_error_key(uint32_t format);

class alias_client_t : private account::peer_observer_t {
public:
    struct senders_t {
        std::function<void(const base::string_t& alias)> lookup;
        std::function<void(const base::string_t& alias)> registration;
    };

    // Sends through `manager` and hears its answers until destroyed; a null
    // manager drops every request.
    explicit alias_client_t(account::account_manager_t* manager);
    // Sends through `senders`; answers come through deliver_*.
    explicit alias_client_t(senders_t senders);
    alias_client_t(const alias_client_t&) = delete;
    alias_client_t& operator=(const alias_client_t&) = delete;
    ~alias_client_t() override;

    // A listener is added once however often it asks; after removal no
    // answer reaches it (removal waits for a delivery under way).
    void add_alias_listener(alias_listener_t* listener);
    void remove_alias_listener(alias_listener_t* listener);

    // `alias` as typed by the caller (the suffix is the caller's).
    void check_alias(const base::string_t& alias);
    void register_alias(const base::string_t& alias);

    // The answers, from the channel's thread.
    void deliver_lookup(result_t result, const vexnet::peer_info_t& peer,
                        const vexnet::address_t& address);
    void deliver_registration(result_t result, const base::string_t& alias);

private:
    void on_peer_info(result_t result, const vexnet::peer_info_t& peer,
                      const vexnet::address_t& address) override;
    void on_peer_text(result_t result, const base::string_t& text) override;

    account::account_manager_t* manager_ = nullptr;
    senders_t senders_;
    std::recursive_mutex lock_;
    std::vector<alias_listener_t*> listeners_;
};

class claim_alias_panel_t : public event_box_layout_t, private alias_listener_t {
public:
    static constexpr uint32_t panel_kind = 4;
    static constexpr uint32_t check_delay_ms = 500;
    static constexpr int content_width = 600;
    static constexpr int button_width = 120;

    enum class tone_t { neutral, error, success };

    struct options_t {
        // The text the entry starts with, before its first '@'; empty by
        // default means this machine's suggestion.
        std::function<base::string_t()> suggestion;
        // The close button's action.
        std::function<void()> close;
    };

    // Builds the whole page on the GUI thread. `app` and `client` are
    // borrowed and outlive the panel; a null client sends nothing.
    claim_alias_panel_t(gui_app_t& app, alias_client_t* client, options_t options);
    claim_alias_panel_t(const claim_alias_panel_t&) = delete;
    claim_alias_panel_t& operator=(const claim_alias_panel_t&) = delete;
    ~claim_alias_panel_t() override;

    // Seen by tests and screenshots.
    GtkWidget* entry() const { return entry_; }
    GtkWidget* register_button() const;
    GtkWidget* close_button() const;
    base::string_t status_text() const;
    tone_t tone() const { return tone_; }
    bool check_armed() const { return check_timer_ != 0; }

private:
    void build();
    void on_text_changed();
    void check_availability();
    void on_lookup_answer(result_t result, const vexnet::peer_info_t& peer,
                          const vexnet::address_t& address);
    void on_registration_answer(result_t result, const base::string_t& alias);
    void claim();
    void update_state();
    void on_gui(const std::function<void()>& job);

    void show_status(tone_t tone, const base::string_t& text);
    void set_register_enabled(bool enabled);
    void stop_timer();
    base::string_t typed() const;

    void on_alias_lookup(result_t result, const vexnet::peer_info_t& peer,
                         const vexnet::address_t& address) override;
    void on_alias_registered(result_t result, const base::string_t& alias) override;

    gui_app_t& app_;
    alias_client_t* client_;
    options_t options_;
    ui_dispatcher_t dispatcher_;
    base::config_binding_t relay_state_;
    base::config_binding_t alias_;
    bool registered_ = false;
    bool claiming_ = false;  // a registration is out
    bool register_enabled_ = false;
    tone_t tone_ = tone_t::neutral;
    unsigned check_timer_ = 0;

    std::vector<base::ref_ptr_t<widget_t>> parts_;
    base::ref_ptr_t<event_box_layout_t> strip_;
    base::ref_ptr_t<label_t> status_;
    base::ref_ptr_t<push_button_t> register_;
    base::ref_ptr_t<image_button_t> close_;
    GtkWidget* entry_ = nullptr;
};

}  // namespace ui::main
