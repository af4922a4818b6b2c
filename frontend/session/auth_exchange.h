// frontend/session/auth_exchange.h: the viewer's side of a session's
// authentication with its local service: logon tokens (kept per peer key
// in "qx.vexnet.auth_tokens"), volatile tokens of a remote restart
// ("qx.vexnet.connect_volatile_tokens"), the password challenge, two-factor
// codes and the wait for the remote user's acceptance.
//
// A password proof, per 16-byte challenge c of the request:
//   d        = SHA-256(password bytes ‖ 0x00 ‖ c)
//   response = SHA-256(d ‖ salt (8 bytes) ‖ client nonce (8 bytes))
// the 32-byte responses joined in the challenges' order. Passwords and
// the challenge material are never logged, and every copy of a password
// is wiped once the responses are built.
//
// Any thread: one lock serialises the state and the token stores; the
// sink's prompts are called after it is released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"

namespace base {
class config_store_t;
}
namespace ipc {
class ipc_auth_request_pkt_t;
class ipc_auth_pkt_t;
}  // namespace ipc
namespace prot {
class packet_t;
}

namespace session {

// What the exchange needs of its controller.
class i_auth_sink_t {
public:
    virtual ~i_auth_sink_t();
    // One packet to the service on the session's own channel.
    virtual void send_to_service(const prot::packet_t& packet) = 0;
    // The password dialog with the request's prompt flag and value.
    virtual void ask_password(bool prompt_flag, uint32_t prompt_value) = 0;
    virtual void ask_two_factor_code() = 0;
    // The remote user is asked to accept the session.
    virtual void show_wait_for_accept() = 0;
    // A password to answer the challenge with, as if the user had typed it
    // (the controller posts it to the GUI thread, which calls
    // answer_password). The sink wipes its copies after use.
    virtual void submit_password(const base::string_t& password, bool remember) = 0;
};

class auth_exchange_t {
public:
    // auth_state values.
    enum state_t : uint32_t {
        state_none = 0,
        state_asked = 2,
        state_prompted = 3,
        state_token_sent = 4,
        state_two_factor = 5,
    };

    // `store` and `sink` are borrowed. `password` answers the first
    // challenge only; `connect_blob` is sent (as a supplied token) with the
    // first request only.
    auth_exchange_t(base::config_store_t& store, i_auth_sink_t& sink,
                    const base::string_t& password, const base::shared_buffer_t& connect_blob);
    ~auth_exchange_t();
    auth_exchange_t(const auth_exchange_t&) = delete;
    auth_exchange_t& operator=(const auth_exchange_t&) = delete;

    // The peer's capability word (bit 15: it takes volatile tokens).
    void set_peer_caps(uint64_t caps);
    // Pending remote-restart mode (0 none, 1 normal, 2 safe, 3 restart and
    // log in as `user` with `password`); a volatile token is kept only
    // while one is pending. The credentials go with the restart request
    // once and are wiped then, or when the mode changes.
    void set_restart_mode(uint32_t mode, const base::string_t& user = {},
                          const base::string_t& password = {});
    uint32_t restart_mode() const;
    // The peer key whose volatile token this restart stored (empty until
    // the token arrived; cleared with the mode).
    base::string_t pending_token_key() const;
    // The user gave up a pending restart: its stored volatile token goes,
    // so no later session logs in with it. False when none was stored.
    bool forget_pending_token();

    // IPC 0x09.
    void on_auth_request(const ipc::ipc_auth_request_pkt_t& request);
    // IPC 0x15 from the service: kind 0 a logon token to remember, kind 1
    // a volatile token for a pending restart.
    void on_credential(const ipc::ipc_auth_pkt_t& credential);
    // Builds and sends IPC 0x0a for the last challenge. False (logged,
    // nothing sent, the material kept) when the challenge material is not
    // usable. `password` is wiped before this returns. An empty
    // `client_nonce` draws 8 random bytes.
    bool answer_password(base::string_t password, bool remember,
                         base::shared_buffer_t client_nonce = {});
    // Draws the client nonce of the next answer now (any thread). A
    // process's first random draw instantiates the generator, which takes
    // milliseconds: the controller prepares while its request travels, so
    // the first answer does not wait for it. A prepared nonce goes with
    // one answer only.
    void prepare_nonce();
    // The same draw as a job for another thread; it holds only the place
    // the nonce goes to, so it may outlive the exchange.
    std::function<void()> nonce_job() const;
    // IPC 0x51.
    void submit_two_factor_code(const base::string_t& code);

    uint32_t state() const;
    // The peer asked for a password again after this side answered one:
    // the password it was sent was wrong. Read while the prompt is built;
    // it stays until the next answer.
    bool password_refused() const;

    // The responses for one challenge set; false when the salt is not 8
    // bytes or the challenges are not a non-zero multiple of 16 bytes.
    [[nodiscard]] static bool password_responses(const base::shared_buffer_t& password,
                                                 const base::shared_buffer_t& salt,
                                                 const base::shared_buffer_t& challenges,
                                                 const base::shared_buffer_t& client_nonce,
                                                 base::shared_buffer_t& out);

private:
    base::config_store_t& store_;
    i_auth_sink_t& sink_;
    mutable std::recursive_mutex lock_;
    uint32_t state_ = state_none;
    bool password_answered_ = false;  // an answer went since the last prompt
    bool password_refused_ = false;
    uint64_t peer_caps_ = 0;
    uint32_t restart_mode_ = 0;
    base::string_t restart_user_;
    base::string_t restart_password_;
    base::string_t pending_key_;
    base::string_t password_;
    base::shared_buffer_t connect_blob_;
    base::shared_buffer_t salt_;
    base::shared_buffer_t challenges_;
    // The prepared nonce: shared with the jobs that draw it.
    struct prepared_nonce_t {
        std::mutex lock;
        base::shared_buffer_t nonce;
    };
    std::shared_ptr<prepared_nonce_t> prepared_ = std::make_shared<prepared_nonce_t>();
};

}  // namespace session
