// frontend/session/frontend_clipboard.cpp: the session's clipboard.
#include "frontend/session/frontend_clipboard.h"

#include "base/log/log.h"
#include "frontend/session/frontend_app.h"
#include "frontend/session/session_features.h"
#include "frontend/session/session_link.h"
#include "frontend/session/session_settings.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/session_codes.h"

namespace session {

frontend_clipboard_t::frontend_clipboard_t(i_session_link_t& link, session_settings_t& settings,
                                           session_features_t& features,
                                           i_clipboard_service_t* service,
                                           prot::session_channel_t& channel,
                                           std::function<uint64_t()> caps)
    : link_(link),
      settings_(settings),
      features_(features),
      service_(service),
      channel_(channel),
      caps_(std::move(caps)) {}

frontend_clipboard_t::~frontend_clipboard_t() = default;

bool frontend_clipboard_t::split() const { return caps_() >> prot::cap_clipboard_split & 1; }

void frontend_clipboard_t::set_enabled(uint32_t kind, bool on) {
    service::feature_state_t state = features_.feature_state(kind);
    state.set_enabled(on);
    features_.set_feature_state(kind, state);
}

void frontend_clipboard_t::apply_sync() {
    const bool text = settings_.load_own_session_bool("qx.security.frontend_clipboard",
                                                      "qx.session.sync_clipbrd");
    const bool files =
        text && settings_.load_own_session_bool("qx.security.frontend_clipboard_files",
                                                "qx.session.sync_clipbrd_files");
    set_enabled(feature_clipboard, text);
    set_enabled(feature_clipboard_files, files);
}

void frontend_clipboard_t::start_channel() {
    {
        std::lock_guard<std::mutex> hold(clipboard_lock_);
        channel_started_ = true;
    }
    update_object();
}

void frontend_clipboard_t::stop() {
    std::unique_ptr<i_session_clipboard_t> clipboard;
    {
        std::lock_guard<std::mutex> hold(clipboard_lock_);
        channel_started_ = false;
        clipboard = std::move(clipboard_);
    }
    clipboard.reset();
}

void frontend_clipboard_t::merge_report(uint32_t kind, uint32_t word) {
    const bool files = kind == feature_clipboard_files;
    const service::feature_state_t before = features_.feature_state(kind);
    service::feature_state_t state;
    state.assign_bits(word);
    const bool peer_enabled = state.is_enabled();
    // The peer brings allowed and supported; the choice stays the user's.
    state.set_enabled(before.is_enabled());
    std::atomic<bool>& pending = files ? files_pending_ : text_pending_;
    if (pending.exchange(false)) {
        const bool wish =
            files ? settings_.load_own_session_bool("qx.security.frontend_clipboard_files",
                                                    "qx.session.sync_clipbrd_files")
                  : settings_.load_own_session_bool("qx.security.frontend_clipboard",
                                                    "qx.session.sync_clipbrd");
        state.set_enabled(wish);
        if (state.is_allowed() && peer_enabled != wish) {
            frontend_logger().info("%s clipboard%s", wish ? "enable" : "disable",
                                   files ? " files" : "");
            link_.send_option(files ? prot::option_clipboard_files : prot::option_clipboard,
                              wish ? 1 : 0);
        }
    }
    frontend_logger().info("clipboard%s: %s -> %s", files ? " files" : "",
                           before.to_string().c_str(), state.to_string().c_str());
    features_.set_feature_state(kind, state);
    const bool split = this->split();
    const bool text = features_.feature_state(feature_clipboard).is_active();
    const uint32_t file_kind = split ? feature_clipboard_files : feature_clipboard;
    pass_flags(text, features_.feature_state(file_kind).is_active());
    update_object();
}

void frontend_clipboard_t::update_object() {
    if (link_.playback())
        return;
    const bool split = this->split();
    const bool text = features_.feature_state(feature_clipboard).is_active();
    const bool files = features_.feature_state(feature_clipboard_files).is_active();
    if (service_) {
        const bool wish = settings_.load_own_session_bool("qx.security.frontend_clipboard",
                                                          "qx.session.sync_clipbrd");
        keep(wish || features_.feature_state(feature_clipboard).is_enabled());
        return;
    }
    uint32_t flags = 0;
    if (text)
        flags |= 1;
    if (text && (files || !split))
        flags |= 2;
    frontend_logger().info("clipboard directions %u", flags);
    ipc::ipc_pkt_17_t command(ipc::ipc_pkt_17_t::command_clipboard_gates);
    command.flags = flags;
    link_.send_to_service(command, i_session_link_t::service_class);
}

void frontend_clipboard_t::keep(bool wanted) {
    if (!service_)
        return;
    std::unique_ptr<i_session_clipboard_t> gone;
    {
        std::lock_guard<std::mutex> hold(clipboard_lock_);
        if (wanted) {
            if (clipboard_ || !channel_started_)
                return;
            frontend_logger().info("the session's clipboard starts");
            clipboard_ = service_->make_session_clipboard(channel_);
            return;
        }
        if (!clipboard_)
            return;
        frontend_logger().info("the session's clipboard ends");
        gone = std::move(clipboard_);
    }
    // Its end may wait for the threads that feed it.
    gone.reset();
}

void frontend_clipboard_t::pass_flags(bool text, bool files) {
    if (!service_)
        return;
    service_->set_text_flag(text);
    service_->set_file_flag(files);
}

void frontend_clipboard_t::set_sync(bool on) {
    if (link_.playback())
        return;
    set_enabled(feature_clipboard, on);
    const bool split = this->split();
    if (service_)
        service_->set_text_flag(features_.feature_state(feature_clipboard).is_active());
    settings_.store_session_bool("qx.session.sync_clipbrd", on);
    // Without the split the files go with the text.
    if (!split)
        set_sync_files(on);
    else
        update_object();
    link_.send_option(split ? prot::option_clipboard_split : prot::option_clipboard, on ? 1 : 0);
}

void frontend_clipboard_t::set_sync_files(bool on) {
    if (link_.playback())
        return;
    set_enabled(feature_clipboard_files, on);
    if (service_) {
        const bool split = this->split();
        service_->set_file_flag(
            features_.feature_state(split ? feature_clipboard_files : feature_clipboard)
                .is_active());
    }
    settings_.store_session_bool("qx.session.sync_clipbrd_files", on);
    update_object();
    link_.send_option(prot::option_clipboard_files, on ? 1 : 0);
}

}  // namespace session
