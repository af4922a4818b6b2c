#include "app/frontend/frontend_session_seams.h"

#include <utility>
#include <vector>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "frontend/abook/roster_model.h"
#include "prot/session_channel.h"
#include "session/clipboard/clipboard.h"
#include "session/clipboard/clipboard_channel.h"
#include "ui/front_text.h"
#include "ui/gui_app.h"
#include "ui/main/main_window.h"
#include "ui/message_record.h"
#include "ui/message_source.h"
#include "ui/session/clipboard_port.h"
#include "ui/session/session_window.h"

namespace app {
namespace {

const base::logger_t& seams_logger() {
    static const base::logger_t log("frontend");
    return log;
}

// One session's clipboard channel.
class session_clipboard_t final : public ::session::i_session_clipboard_t {
public:
    session_clipboard_t(prot::session_channel_t& channel, clipboard::clipboard_port_t& port,
                        clipboard::clipboard_t& monitor, clipboard::clip_file_sink_t::hooks_t hooks)
        : channel_(channel, port, monitor, std::move(hooks)) {}

private:
    clipboard::clipboard_channel_t channel_;
};

}  // namespace

frontend_recent_sessions_t::frontend_recent_sessions_t(base::config_store_t& store)
    : roster_(std::make_unique<abook::roster_model_t>(nullptr, store)) {
    try {
        roster_->reload();
    } catch (const base::exception_t& e) {
        // A broken switch keeps the list empty; adding still follows the
        // switches as they read at that time.
        seams_logger().error("recent sessions not loaded: %s", e.what());
    }
}

frontend_recent_sessions_t::~frontend_recent_sessions_t() = default;

void frontend_recent_sessions_t::add(const base::string_t& address, uint32_t client_id) {
    try {
        roster_->add_session(address, client_id);
    } catch (const base::exception_t& e) {
        seams_logger().error("recent session not recorded: %s", e.what());
    }
}

// A listener that hears nothing it acts on.
class frontend_clipboard_service_t::keeper_t final : public clipboard::clipboard_listener_t {
public:
    void on_text(const clipboard::clipboard_content_t&) override {}
    void on_files(const std::vector<base::string_t>&) override {}
};

frontend_clipboard_service_t::frontend_clipboard_service_t(ui::gui_app_t& gui)
    : gui_(gui),
      port_(std::make_unique<ui::session::gtk_clipboard_port_t>(gui)),
      monitor_(std::make_unique<clipboard::clipboard_t>(
          *port_, clipboard::clipboard_text | clipboard::clipboard_files)),
      keeper_(std::make_unique<keeper_t>()) {}

frontend_clipboard_service_t::~frontend_clipboard_service_t() {
    monitor_->remove_listener(keeper_.get());
    monitor_.reset();
    port_.reset();
}

uint32_t frontend_clipboard_service_t::flags() const { return monitor_->flags(); }

void frontend_clipboard_service_t::set_text_flag(bool on) { set_flag(flag_text, on); }

void frontend_clipboard_service_t::set_file_flag(bool on) { set_flag(flag_files, on); }

void frontend_clipboard_service_t::set_flag(uint32_t bit, bool on) {
    const uint32_t now = monitor_->flags();
    const uint32_t next = on ? now | bit : now & ~bit;
    if (next != now)
        monitor_->set_flags(next);
}

std::unique_ptr<::session::i_session_clipboard_t>
frontend_clipboard_service_t::make_session_clipboard(prot::session_channel_t& channel) {
    // The desktop's clipboard is watched from the first session on.
    if (!keeping_.exchange(true))
        monitor_->add_listener(keeper_.get());
    clipboard::clip_file_sink_t::hooks_t hooks;
    ui::gui_app_t* gui = &gui_;
    // A finished paste shows its folder; the launcher runs on the GUI thread.
    hooks.open_uri = [gui](const base::string_t& uri) {
        (void)gui->post([gui, uri] { (void)gui->launch_uri(uri); });
    };
    return std::make_unique<session_clipboard_t>(channel, *port_, *monitor_, std::move(hooks));
}

bool page_layout_changed(ui::gui_app_t& gui, ui::main::main_window_t* window,
                         ::session::i_session_controller_t& controller, uint32_t& id) {
    if (window == nullptr || !gui.is_gui_thread())
        return false;
    ui::session::session_window_t* page = window->page_of(controller);
    return page != nullptr && page->local_layout_changed(id);
}

// Hands one channel's messages to one sink; a global observer of the
// source, since one registered for a channel hears a single notification.
class frontend_inapp_messages_t::relay_t final : public ui::channel_observer_t {
public:
    relay_t(uint32_t channel_of, ::session::i_inapp_message_sink& sink_of)
        : channel(channel_of), sink(&sink_of) {}
    void on_message(const ui::inapp_message_t& message) override {
        if (message.channel == channel)
            sink->send_inapp_message_state(session_message_of(message));
    }

    const uint32_t channel;
    ::session::i_inapp_message_sink* const sink;
};

frontend_inapp_messages_t::frontend_inapp_messages_t(ui::message_source_t& source)
    : source_(source) {}

frontend_inapp_messages_t::~frontend_inapp_messages_t() {
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::unique_ptr<relay_t>& relay : relays_)
        source_.remove_observer(relay.get());
}

::session::session_message_t frontend_inapp_messages_t::session_message_of(
    const ui::inapp_message_t& message) {
    ::session::session_message_t out;
    out.channel = message.channel;
    out.text = message.text;
    out.delay_s = message.delay_s;
    uint32_t a = 0, b = 0;
    if (ui::parse_bandwidth_limit(message.text, a, b)) {
        out.has_state = true;
        out.state_a = a;
        out.state_b = b;
    }
    return out;
}

bool frontend_inapp_messages_t::find_message(uint32_t channel, ::session::session_message_t& out) {
    ui::inapp_message_t message;
    if (!source_.find_message(channel, message))
        return false;
    out = session_message_of(message);
    return true;
}

void frontend_inapp_messages_t::subscribe(uint32_t channel, ::session::i_inapp_message_sink& sink) {
    auto relay = std::make_unique<relay_t>(channel, sink);
    std::lock_guard<std::mutex> hold(lock_);
    source_.add_observer(relay.get());
    relays_.push_back(std::move(relay));
}

void frontend_inapp_messages_t::unsubscribe(::session::i_inapp_message_sink& sink) {
    std::vector<std::unique_ptr<relay_t>> gone;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = relays_.begin(); it != relays_.end();) {
            if ((*it)->sink == &sink) {
                gone.push_back(std::move(*it));
                it = relays_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // The source waits for a call in progress; outside the lock, so that a
    // sink's call may subscribe another sink meanwhile.
    for (const std::unique_ptr<relay_t>& relay : gone)
        source_.remove_observer(relay.get());
}

}  // namespace app
