#include "service/sessions/accept_item.h"

#include <cctype>

#include "base/config/config_store.h"
#include "base/time/time_format.h"

namespace service {

namespace {

constexpr uint32_t group_a_mask = 0xa;
constexpr uint32_t group_b_mask = 0xc8;

}  // namespace

base::string_t peer_descriptor_t::display_name() const {
    if (!second_text.empty())
        return second_text;
    if (!text.empty())
        return text;
    if (client_id != 0)
        return base::string_t::format("%u", client_id);
    return "-";
}

backend_session_t::~backend_session_t() = default;

feature_state_t backend_session_t::permission_state(uint32_t) const {
    feature_state_t state;
    state.set_allowed(false);
    return state;
}

peer_identity_t backend_session_t::peer_identity() const {
    const peer_descriptor_t first = first_descriptor();
    peer_identity_t identity;
    identity.client_id = first.client_id;
    identity.address = first.text;
    identity.user_name = first.second_text;
    return identity;
}
session_chat_t::~session_chat_t() = default;
accept_item_listener_t::~accept_item_listener_t() = default;

accept_item_t::accept_item_t(const base::config_store_t& config, backend_session_t* session,
                             session_chat_t& chat, accept_item_listener_t* listener)
    : config_(config), session_(session), chat_(chat), listener_(listener) {
    if (session_) {
        first_ = session_->first_descriptor();
        second_ = session_->second_descriptor();
        const uint32_t flags = session_->flag_word();
        group_flag_a_ = (flags & group_a_mask) == group_a_mask;
        group_flag_b_ = (flags & group_b_mask) == group_b_mask;
        item_value_ = session_->item_value();
    }
    chat_.bind(session_);
    chat_.attach();
}

accept_item_t::~accept_item_t() = default;

bool accept_item_t::read_warning_setting(const base::config_store_t& config, uint64_t& out) {
    base::string_t text;
    if (!config.get_from(base::config_store_t::all_layers, "qx.session_warning.show", text, nullptr,
                         nullptr) ||
        text.empty())
        return false;
    const char* s = text.c_str();
    const bool hex = s[0] == '#';
    if (hex)
        ++s;
    if (*s == 0)
        return false;
    // Only zero or not matters: any digit other than 0 makes it not zero,
    // however long the text.
    bool nonzero = false;
    for (; *s; ++s) {
        const uint8_t c = uint8_t(*s);
        if (hex ? !std::isxdigit(c) : !std::isdigit(c))
            return false;
        nonzero = nonzero || c != '0';
    }
    out = nonzero ? 1 : 0;
    return true;
}

void accept_item_t::set_flag(bool on) {
    if (flag_ != uint8_t(on))
        flag_ = on;
    if (listener_)
        listener_->on_switch_sides_changed(*this);
}

void accept_item_t::set_time_mark(uint64_t mark, uint64_t v) {
    if (session_)
        elapsed_ = session_->elapsed_time(mark, v);
    time_mark_ = mark;
    if (listener_)
        listener_->on_session_time(*this);
}

void accept_item_t::set_value(int32_t v) {
    value_ = v;
    if (listener_)
        listener_->on_connection_kind_changed(*this);
}

void accept_item_t::close_chat() {
    chat_.detach();
    chat_.bind(nullptr);
}

void accept_item_t::on_session_event(int32_t kind, bool forced) {
    const int32_t s = state_;
    int32_t next = kind;
    if (kind == session_event_request_again && s == accept_state_new) {
        kind = session_event_request;  // a request as any first one
    }
    if (kind == session_event_request_again) {
        if (s == accept_state_requested)
            warning_mode_ = warning_none;
        next = accept_state_requested;
    } else if (kind == session_event_started_again) {
        if (s == accept_state_requested) {
            warning_mode_ = warning_none;
            status_shown_ = 1;
            chat_.add_status_line(chat_session_started, first_.client_id, first_.display_name(),
                                  false);
        }
        next = accept_state_running;
    } else if (kind == session_event_request_kept) {
        if (s == accept_state_requested)
            warning_mode_ = warning_none;
        next = s == accept_state_requested ? accept_state_requested : s;
    } else if (s == accept_state_requested && kind == session_event_request) {
        warning_mode_ = warning_none;
        next = accept_state_requested;
    } else if (s == accept_state_requested && kind == session_event_started) {
        warning_mode_ = warning_none;
        status_shown_ = 1;
        chat_.add_status_line(chat_session_started, first_.client_id, first_.display_name(), false);
        next = accept_state_running;
    } else if ((s == accept_state_requested || s == accept_state_running) &&
               kind == session_event_closed) {
        warning_mode_ = s == accept_state_requested ? warning_closed_early : warning_none;
        status_shown_ = 1;
        chat_.add_status_line(chat_session_closed, second_.client_id, second_.display_name(), true);
        close_chat();
        next = accept_state_closed;
    } else if (s == accept_state_new && kind == session_event_request) {
        uint64_t setting = 0;
        if (!read_warning_setting(config_, setting)) {
            warning_mode_ = forced ? warning_forced_by_event : warning_none;
        } else if (forced) {
            warning_mode_ = warning_forced_by_event;
        } else {
            warning_mode_ = setting != 0 ? warning_by_setting : warning_none;
        }
        if (forced)
            warning_forced_ = 1;
        status_shown_ = 1;
        chat_.add_status_line(chat_request_received, first_.client_id, first_.display_name(),
                              false);
        next = accept_state_requested;
    }
    state_ = next;
    if (listener_)
        listener_->on_state_changed(*this);
}

void accept_item_t::set_names(const base::string_t& first, const base::string_t& second) {
    name_ = first;
    second_name_ = second;
    if (listener_)
        listener_->on_cipher_changed(*this);
}

void accept_item_t::notify(uint32_t which) {
    if (!listener_)
        return;
    switch (which) {
    case 0: listener_->on_raise_1(*this); break;
    case 1: listener_->on_minimise(*this); break;
    case 2: listener_->on_raise_2(*this); break;
    case 3: listener_->on_raise_3(*this); break;
    case 4: listener_->on_session_mark(*this); break;
    default: break;  // no such notification
    }
}

uint64_t accept_item_t::query() { return listener_ ? listener_->query_decision(*this) : 0; }

std::vector<uint64_t> accept_item_t::query_list() {
    return listener_ ? listener_->list_own_windows(*this) : std::vector<uint64_t>();
}

void accept_item_t::chat_received(const base::string_t& text) {
    chat_active_ = 1;
    chat_.add_received(text);
    if (listener_)
        listener_->on_chat_changed(*this, true);
}

void accept_item_t::chat_sent(const base::string_t& text) {
    if (!session_)
        return;
    chat_active_ = 1;
    chat_.add_sent(text);
    if (listener_)
        listener_->on_chat_changed(*this, false);
}

void accept_item_t::set_toggle(bool on) {
    if (listener_)
        listener_->on_tab_mark(*this, on);
}

void accept_item_t::report_profiles(const std::vector<base::string_t>& ids,
                                    const permission_profile_t& profile, const base::string_t& id,
                                    const std::vector<uint32_t>& fixed_states) {
    if (listener_)
        listener_->on_profiles_changed(*this, ids, profile, id, fixed_states);
}

void accept_item_t::report_permissions(const permission_profile_t& profile,
                                       const base::string_t& id,
                                       const std::vector<uint32_t>& fixed_states) {
    if (listener_)
        listener_->on_permissions_changed(*this, profile, id, fixed_states);
}

void accept_item_t::clipboard_files(bool offered, uint64_t handle) {
    if (listener_)
        listener_->on_clipboard_files(*this, offered, handle);
}

void accept_item_t::transfer_progress(uint32_t value, uint64_t handle) {
    if (listener_)
        listener_->on_transfer_progress(*this, value, handle);
}

void accept_item_t::packet(const prot::packet_ref_t& p, uint64_t v) {
    chat_active_ = 1;
    if (listener_) {
        const prot::packet_ref_t hold = p;
        listener_->on_transfer_added(*this, hold, v);
    }
}

void accept_item_t::report_vpn(bool started) {
    chat_.add_status_line(started ? chat_vpn_started : chat_vpn_stopped, second_.client_id,
                          second_.display_name(), true);
    if (listener_) {
        listener_->on_state_changed(*this);
        listener_->on_chat_changed(*this, true);
    }
}

base::string_t accept_item_t::elapsed_text(bool with_hours) {
    if (session_)
        elapsed_ = session_->elapsed_time(time_mark_, 0);
    return base::format_duration(elapsed_, with_hours);
}

}  // namespace service
