// tests/ui/session/helpers/quiet_controller.h: a session controller that
// answers every page call with nothing and allows every feature, for
// benchmarks and fuzz targets that drive the page without a session.
#pragma once

#include <cstdint>

#include "frontend/session/session_window.h"

namespace test {

class quiet_controller_t : public session::i_session_controller_t {
public:
    void close(bool, bool) override {}
    void submit_password(const base::string_t&, bool) override {}
    void submit_two_factor_code(const base::string_t&) override {}
    void reconnect() override {}
    void wake_on_lan() override {}
    void message_action(uint32_t) override {}
    void set_comment_pending(bool) override {}
    void apply_tcp_tunnels(const session::tcp_tunnel_set_t&) override {}
    void submit_comment(uint64_t, const base::string_t&) override {}
    bool is_playback() override { return false; }
    uint32_t feature_state(uint32_t) override { return 1; }
    void notice_backlog(bool) override {}
    void notice_decoder_problem() override {}
    void notice_display_changed() override {}
    void notice_first_frame() override {}
};

}  // namespace test
