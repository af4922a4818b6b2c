// frontend/session/auth_exchange.cpp: the viewer's authentication dialogue.
#include "frontend/session/auth_exchange.h"

#include <array>

#include "base/config/config_binding.h"
#include "base/crypto/crypto.h"
#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/text/encoding.h"
#include "frontend/session/session_settings.h"
#include "ipc/session_packets.h"
#include "prot/capability_record.h"

namespace session {
namespace {

constexpr const char* tokens_key = "qx.vexnet.auth_tokens";
constexpr const char* volatile_key = "qx.vexnet.connect_volatile_tokens";
constexpr uint32_t challenge_bytes = 16;
constexpr uint32_t salt_bytes = 8;
constexpr uint32_t nonce_bytes = 8;

const base::logger_t& auth_exchange_logger() {
    static const base::logger_t logger("session.auth");
    return logger;
}

base::shared_buffer_t text_bytes(const base::string_t& text) {
    return base::shared_buffer_t::from_bytes(text.c_str(), text.length());
}

}  // namespace

i_auth_sink_t::~i_auth_sink_t() = default;

auth_exchange_t::auth_exchange_t(base::config_store_t& store, i_auth_sink_t& sink,
                                 const base::string_t& password,
                                 const base::shared_buffer_t& connect_blob)
    : store_(store), sink_(sink), password_(password), connect_blob_(connect_blob) {}

auth_exchange_t::~auth_exchange_t() {
    password_.wipe();
    restart_password_.wipe();
}

void auth_exchange_t::set_peer_caps(uint64_t caps) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    peer_caps_ = caps;
}

void auth_exchange_t::set_restart_mode(uint32_t mode, const base::string_t& user,
                                       const base::string_t& password) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    restart_mode_ = mode;
    if (mode == 0)
        pending_key_ = base::string_t();
    restart_password_.wipe();
    restart_user_ = mode == 3 ? user : base::string_t();
    restart_password_ = mode == 3 ? password : base::string_t();
}

uint32_t auth_exchange_t::restart_mode() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return restart_mode_;
}

base::string_t auth_exchange_t::pending_token_key() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return pending_key_;
}

bool auth_exchange_t::forget_pending_token() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (restart_mode_ == 0 || pending_key_.empty())
        return false;
    auth_exchange_logger().info("the restart's volatile token is dropped");
    base::config_list_t volatiles(store_, user_conf_layer, volatile_key);
    volatiles.remove(pending_key_);
    pending_key_ = base::string_t();
    return true;
}

uint32_t auth_exchange_t::state() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return state_;
}

bool auth_exchange_t::password_refused() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return password_refused_;
}

void auth_exchange_t::on_auth_request(const ipc::ipc_auth_request_pkt_t& request) {
    const base::logger_t& log = auth_exchange_logger();
    const uint8_t mode = request.kind;
    const bool waits = mode == ipc::ipc_auth_request_pkt_t::wait_for_accept;
    enum { prompt, ask_code, done } next = prompt;
    base::string_t given;  // the connect call's password, used once
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (mode == ipc::ipc_auth_request_pkt_t::two_factor)
            state_ = state_two_factor;
        log.info(waits ? "wait for accept" : "authentication");
        const base::string_t peer_key = base::to_hex(request.block_a);

        if (connect_blob_.size() != 0) {
            sink_.send_to_service(ipc::ipc_auth_pkt_t(2, connect_blob_, {}));
            connect_blob_.reset();
            log.info("supplied token sent");
            return;
        }

        base::config_list_t tokens(store_, user_conf_layer, tokens_key);
        base::string_t stored;
        bool stop = false;
        bool as_asked = false;
        switch (state_) {
        case state_none: {
            state_ = state_asked;
            base::config_list_t volatiles(store_, user_conf_layer, volatile_key);
            if ((peer_caps_ >> prot::cap_volatile_token & 1) && volatiles.get(peer_key, stored)) {
                log.info("volatile token sent");
                sink_.send_to_service(ipc::ipc_auth_pkt_t(1, base::from_hex(stored), {}));
                stop = true;
            } else if (waits && request.flag_b) {
                log.warning("the peer asks for acceptance while logons are refused");
                sink_.send_to_service(ipc::ipc_result_pkt_t(desk_rt_logon_disabled));
                stop = true;
            } else {
                as_asked = true;
            }
            break;
        }
        case state_asked: as_asked = true; break;
        case state_prompted:
        case state_token_sent:
            if (state_ == state_token_sent && tokens.get(peer_key, stored)) {
                log.warning("the stored logon token was refused: removed");
                tokens.remove(peer_key);
            } else {
                log.warning("authentication asked again");
            }
            break;
        case state_two_factor: {
            base::config_entry_t enabled(store_, user_conf_layer, "qx.features.two_factor_auth");
            if (enabled.get_bool_all()) {
                next = ask_code;
            } else {
                state_ = state_asked;
                next = done;
            }
            stop = next == done;
            break;
        }
        default: break;
        }
        if (stop)
            return;
        if (as_asked) {
            if (waits) {
                state_ = state_prompted;
            } else if (tokens.get(peer_key, stored)) {
                log.info("stored logon token sent");
                sink_.send_to_service(ipc::ipc_auth_pkt_t(0, base::from_hex(stored), {}));
                state_ = state_token_sent;
                return;
            } else {
                state_ = state_prompted;
            }
        }
        if (next == prompt && !waits) {
            salt_ = request.block_b;
            challenges_ = request.block_c;
            if (!password_.empty()) {
                log.info("answering with the password given to the connect call");
                given = password_;
                password_.wipe();
            }
        }
    }
    {
        // A password prompt that follows an answer tells that the answer
        // was wrong; a wait for acceptance or a code prompt says nothing.
        std::lock_guard<std::recursive_mutex> hold(lock_);
        const bool prompts = next == prompt && !waits && given.empty();
        password_refused_ = prompts && password_answered_;
        if (prompts)
            password_answered_ = false;
    }
    if (next == ask_code) {
        sink_.ask_two_factor_code();
    } else if (waits) {
        sink_.show_wait_for_accept();
    } else if (!given.empty()) {
        // Answered at once: a prompt now would stand over a connecting
        // session.
        sink_.submit_password(given, false);
        given.wipe();
    } else {
        sink_.ask_password(request.flag_a, request.value);
    }
}

bool auth_exchange_t::password_responses(const base::shared_buffer_t& password,
                                         const base::shared_buffer_t& salt,
                                         const base::shared_buffer_t& challenges,
                                         const base::shared_buffer_t& client_nonce,
                                         base::shared_buffer_t& out) {
    if (salt.size() != salt_bytes || challenges.size() == 0 ||
        challenges.size() % challenge_bytes != 0)
        return false;
    const uint8_t zero = 0;
    const base::shared_buffer_t separator = base::shared_buffer_t::from_bytes(&zero, 1);
    std::vector<base::shared_buffer_t> responses;
    for (uint32_t at = 0; at < challenges.size(); at += challenge_bytes) {
        base::shared_buffer_t secret = base::shared_buffer_t::concat3(
            password, separator, challenges.slice_range(at, challenge_bytes));
        base::shared_buffer_t digest = base::sha256(secret);
        secret.wipe();
        base::shared_buffer_t proof_input =
            base::shared_buffer_t::concat3(digest, salt, client_nonce);
        responses.push_back(base::sha256(proof_input));
        proof_input.wipe();
        digest.wipe();
    }
    out = base::shared_buffer_t::join(responses);
    return true;
}

bool auth_exchange_t::answer_password(base::string_t password, bool remember,
                                      base::shared_buffer_t client_nonce) {
    const base::logger_t& log = auth_exchange_logger();
    std::lock_guard<std::recursive_mutex> hold(lock_);
    base::shared_buffer_t bytes = text_bytes(password);
    password.wipe();
    struct wipe_t {
        base::shared_buffer_t& b;
        ~wipe_t() {
            if (b.has_storage())
                b.wipe();
        }
    } wipe_bytes{bytes};

    if (!salt_.has_storage() || !challenges_.has_storage()) {
        salt_.reset();
        challenges_.reset();
        log.warning("a password came without a challenge");
        return false;
    }
    if (challenges_.size() == 0 || challenges_.size() % challenge_bytes != 0) {
        log.error("password challenge of %u bytes: not a multiple of %u", challenges_.size(),
                  challenge_bytes);
        return false;
    }
    if (salt_.size() != salt_bytes) {
        log.error("password challenge salt of %u bytes, not %u", salt_.size(), salt_bytes);
        return false;
    }
    bool prepared = false;
    if (client_nonce.size() == 0) {
        std::lock_guard<std::mutex> take(prepared_->lock);
        prepared = prepared_->nonce.size() == nonce_bytes;
        if (prepared)
            client_nonce = prepared_->nonce;
    }
    if (client_nonce.size() == 0)
        client_nonce = base::random_bytes(nonce_bytes);
    base::shared_buffer_t responses;
    if (!password_responses(bytes, salt_, challenges_, client_nonce, responses))
        return false;
    sink_.send_to_service(ipc::ipc_password_answer_pkt_t(client_nonce, responses, remember));
    password_answered_ = true;
    if (prepared) {
        std::lock_guard<std::mutex> take(prepared_->lock);
        prepared_->nonce.reset();
    }
    salt_.reset();
    challenges_.reset();
    return true;
}

void auth_exchange_t::prepare_nonce() { nonce_job()(); }

std::function<void()> auth_exchange_t::nonce_job() const {
    return [place = prepared_] {
        // Drawn outside the lock: an answer meanwhile draws its own.
        base::shared_buffer_t nonce = base::random_bytes(nonce_bytes);
        std::lock_guard<std::mutex> hold(place->lock);
        if (place->nonce.size() == 0)
            place->nonce = nonce;
    };
}

void auth_exchange_t::submit_two_factor_code(const base::string_t& code) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auth_exchange_logger().info("two-factor code sent");
    sink_.send_to_service(ipc::ipc_pkt_51_t(code));
}

void auth_exchange_t::on_credential(const ipc::ipc_auth_pkt_t& credential) {
    const base::logger_t& log = auth_exchange_logger();
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (credential.kind != 0 && credential.kind != 1)
        return;
    if (credential.extra.size() == 0 || credential.block.size() == 0) {
        // No key to file it under: it could never be found again.
        log.warning("credential of kind %u without a peer key or token: ignored", credential.kind);
        return;
    }
    const base::string_t peer_key = base::to_hex(credential.extra);
    const base::string_t token = base::to_hex(credential.block);
    if (credential.kind == 0) {
        log.info("logon token stored");
        base::config_list_t tokens(store_, user_conf_layer, tokens_key);
        (void)tokens.set(peer_key, token);
        return;
    }
    if (restart_mode_ == 0) {
        log.warning("volatile token without a pending restart: ignored");
        return;
    }
    log.info("volatile token stored for the restart");
    base::config_list_t volatiles(store_, user_conf_layer, volatile_key);
    (void)volatiles.set(peer_key, token);
    pending_key_ = peer_key;
    if (restart_mode_ == 3) {
        // The log-in after the restart travels once; no copy stays here.
        ipc::ipc_pkt_1e_t restart(restart_user_, restart_password_);
        sink_.send_to_service(restart);
        restart.text_b.wipe();
        restart_password_.wipe();
        restart_user_ = base::string_t();
        return;
    }
    sink_.send_to_service(ipc::ipc_pkt_1e_t(restart_mode_ == 1
                                                ? ipc::ipc_pkt_1e_t::code_restart_normal
                                                : ipc::ipc_pkt_1e_t::code_restart_safe));
}

}  // namespace session
