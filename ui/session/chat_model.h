// ui/session/chat_model.h: the chat log of one incoming session as the
// accept window keeps it: status lines by code, the peer's lines and the
// local user's, in arrival order. The least form: the chat view reads it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "base/text/string.h"
#include "service/sessions/accept_item.h"

namespace ui::session {

class chat_model_t : public service::session_chat_t {
public:
    enum class kind_t : uint32_t { status, received, sent };
    struct entry_t {
        kind_t kind = kind_t::status;
        uint32_t code = 0;  // status lines: chat_status_t, translated by the view
        base::string_t text;
        base::string_t name;
        bool own = false;
    };

    chat_model_t();
    ~chat_model_t() override;

    void add_status_line(uint32_t code, uint32_t client_id, const base::string_t& display_name,
                         bool flag) override;
    void add_received(const base::string_t& text) override;
    void add_sent(const base::string_t& text) override;
    void request(uint64_t, uint64_t) override {}
    base::string_t transcript() const override;
    void bind(service::backend_session_t* session) override;
    void attach() override {}
    void detach() override {}

    // Copies; any thread.
    std::vector<entry_t> entries() const;
    uint32_t item_count() const;

private:
    mutable std::mutex mutex_;
    std::vector<entry_t> entries_;
    service::backend_session_t* session_ = nullptr;
};

}  // namespace ui::session
