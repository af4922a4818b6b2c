#include "ui/session/chat_model.h"

namespace ui::session {

chat_model_t::chat_model_t() = default;
chat_model_t::~chat_model_t() = default;

void chat_model_t::add_status_line(uint32_t code, uint32_t, const base::string_t& display_name,
                                   bool flag) {
    std::lock_guard lock(mutex_);
    entries_.push_back({kind_t::status, code, base::string_t(), display_name, flag});
}

void chat_model_t::add_received(const base::string_t& text) {
    std::lock_guard lock(mutex_);
    entries_.push_back({kind_t::received, 0, text, base::string_t(), false});
}

void chat_model_t::add_sent(const base::string_t& text) {
    std::lock_guard lock(mutex_);
    entries_.push_back({kind_t::sent, 0, text, base::string_t(), true});
}

base::string_t chat_model_t::transcript() const {
    std::lock_guard lock(mutex_);
    base::string_t out;
    for (const entry_t& e : entries_) {
        if (e.kind == kind_t::status)
            continue;
        out += e.own ? "> " : "< ";
        out += e.text;
        out += "\n";
    }
    return out;
}

void chat_model_t::bind(service::backend_session_t* session) {
    std::lock_guard lock(mutex_);
    session_ = session;
}

std::vector<chat_model_t::entry_t> chat_model_t::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

uint32_t chat_model_t::item_count() const {
    std::lock_guard lock(mutex_);
    return uint32_t(entries_.size());
}

}  // namespace ui::session
