#include "vexnet/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "base/crypto/crypto.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"

namespace vexnet {

namespace {

// The stream's requests to its own fiber. They do not hold the stream:
// they live in its own fiber's mailbox, which ends before the stream does.
class update_base_stream_msg_t : public fiber::msg_impl_t<update_base_stream_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "update_base_stream_msg_t";
    using msg_impl_t::msg_impl_t;
};

class start_handshake_msg_t : public fiber::msg_impl_t<start_handshake_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "start_handshake_msg_t";
    using msg_impl_t::msg_impl_t;
};

class start_readwrite_msg_t : public fiber::msg_impl_t<start_readwrite_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "start_readwrite_msg_t";
    using msg_impl_t::msg_impl_t;
};

}  // namespace

handshake_msg_t::~handshake_msg_t() = default;

tls_stream_t::tls_stream_t() : logger_("tls_stream"), plain_out_(0), plain_in_(0) {
    plain_out_ = base::prot::byte_buffer_t();
    plain_in_ = base::prot::byte_buffer_t();
    // A root fiber: it lives as long as the stream, which may pass from
    // the fiber that made it (a connector's) to another before that one
    // ends; a child fiber would be stopped with its parent.
    fiber_ = fiber::spawn(
                 *scheduler(), [this] { run(); }, "")
                 .load();
}

tls_stream_t::~tls_stream_t() {
    begin_destruction();
    if (fiber_ && fiber::current())
        fiber::join(fiber_.get());
    fiber_ = nullptr;
    if (network_bio_)
        BIO_free(network_bio_);
    if (internal_bio_)
        BIO_free(internal_bio_);
    if (ssl_)
        SSL_free(ssl_);
    if (ssl_ctx_)
        SSL_CTX_free(ssl_ctx_);
}

void tls_stream_t::own_context() {
    // Made only for a stream without a shared context: a server's streams
    // all take the shared one, and a context of their own would cost each
    // new link more than the rest of its setup.
    if (ssl_ctx_)
        return;
    ssl_ctx_ = SSL_CTX_new(TLS_method());
    if (!ssl_ctx_ || SSL_CTX_set_min_proto_version(ssl_ctx_, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ssl_ctx_, TLS1_2_VERSION) != 1)
        logger_.explode("no TLS 1.2 context (error %lu)", ERR_get_error());
}

void tls_stream_t::post_self(fiber::msg_t* message) {
    fiber::msg_ref_t m(message);
    static_cast<base_msg_t*>(message)->drop_hold();
    if (fiber_)
        fiber::post(fiber_.get(), m);
}

void tls_stream_t::set_context(const tls_context_t& context) {
    ssl_ctx_st* shared = context.shared_ssl_context();
    if (!shared) {
        own_context();
        context.apply(ssl_ctx_);
        return;
    }
    if (ssl_ctx_)
        SSL_CTX_free(ssl_ctx_);
    ssl_ctx_ = shared;
}

void tls_stream_t::attach(const byte_stream_ref_t& lower) {
    if (lower)
        lower->detach();
    lower_ = lower;
    post_self(new update_base_stream_msg_t(this));
}

byte_stream_t* tls_stream_t::bottom() { return lower_ ? lower_->bottom() : nullptr; }

result_t tls_stream_t::engine_error(const char* what, unsigned long code) {
    char text[1024] = {};
    ERR_error_string_n(code, text, sizeof text);
    logger_.error("%s (error %lx)", what, code);
    logger_.error("%s", text);
    return result_t::make_category(result_category_ssl, uint32_t(code));
}

// ---- the owner's side ----

result_t tls_stream_t::handshake(bool server, const deadline_t& deadline) {
    if (fiber::current() != fiber())
        logger_.explode("handshake off the owner fiber");
    if (ssl_) {
        SSL_free(ssl_);
        ssl_ = nullptr;
        if (network_bio_)
            BIO_free(network_bio_);
        network_bio_ = nullptr;
    }
    own_context();
    server_ = server;
    if (server) {
        // A server's engine waits for the client's first bytes: a link that
        // never says anything costs no engine and no BIO pair.
        post_self(new start_handshake_msg_t(this));
        return wait_for_outcome(this, handshake_msg_t::type_id(), deadline);
    }
    if (result_t r = make_engine(); !r.succeeded())
        return r;
    post_self(new start_handshake_msg_t(this));

    return wait_for_outcome(this, handshake_msg_t::type_id(), deadline);
}

result_t tls_stream_t::make_engine() {
    ssl_ = SSL_new(ssl_ctx_);
    if (!ssl_)
        return engine_error("no SSL object", ERR_get_error());
    // Partial writes: plaintext leaves plain_out_ record by record as the
    // BIO pair takes it, so queued_out() does not count it twice. On this
    // engine only: the SSL context may be shared.
    SSL_set_mode(ssl_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_ENABLE_PARTIAL_WRITE);
    if (BIO_new_bio_pair(&internal_bio_, bio_buffer_bytes, &network_bio_, bio_buffer_bytes) != 1)
        return engine_error("no BIO pair", ERR_get_error());
    SSL_set_bio(ssl_, internal_bio_, internal_bio_);
    internal_bio_ = nullptr;
    if (!expected_host_.empty()) {
        // A certificate chain that verifies is not enough: it must name the
        // host asked for, else any certificate of a trusted issuer passes.
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
        ASN1_OCTET_STRING* ip = a2i_IPADDRESS(expected_host_.c_str());
        const int set = ip ? X509_VERIFY_PARAM_set1_ip(param, ASN1_STRING_get0_data(ip),
                                                       size_t(ASN1_STRING_length(ip)))
                           : X509_VERIFY_PARAM_set1_host(param, expected_host_.c_str(), 0);
        ASN1_OCTET_STRING_free(ip);
        if (set != 1)
            return engine_error("expected host not set", ERR_get_error());
    }
    if (server_)
        SSL_set_accept_state(ssl_);
    else
        SSL_set_connect_state(ssl_);
    return result_success;
}

result_t tls_stream_t::send_some(const void* data, uint32_t length, uint32_t& written) {
    written = 0;
    if (state_ != state_established)
        return result_invalid_state;
    const uint32_t held = queued_out();
    if (!length || held >= max_queued_plaintext)
        return result_success;
    written = std::min(length, max_queued_plaintext - held);
    bytes_sent_ += written;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t sealed = 0;
    if (pending_write_ == 0 && plain_out_.is_empty() && fiber_ &&
        fiber_->scheduler() == fiber::current_scheduler()) {
        // Nothing waits: the engine seals the caller's bytes record by
        // record straight into the BIO pair, without staging them in
        // plain_out_ first. Same thread as the stream's fiber, which only
        // runs between the owner's calls. What the pair does not take (or
        // a record the engine holds back) waits in plain_out_ as before:
        // a retried write starts with the same bytes.
        while (sealed < written) {
            ERR_clear_error();
            const int rc = SSL_write(ssl_, bytes + sealed, int(written - sealed));
            if (rc > 0) {
                sealed += std::min(uint32_t(rc), written - sealed);
                continue;
            }
            // The pair is full: while the socket takes bytes, its
            // ciphertext goes now, so a large write is sealed whole rather
            // than staged in plain_out_ for the fiber to seal later.
            if (!lower_writable_ || SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_WRITE ||
                pump_out() == 0 || state_ != state_established)
                break;
        }
    }
    if (sealed < written)
        plain_out_.append(bytes + sealed, written - sealed);
    // A write not yet tried may grow: the engine accepts a retry that
    // offers more than the failed call did, so the bytes appended here
    // share records with those before them.
    const bool idle = pending_write_ == 0;
    pending_write_ = plain_out_.readable();
    // One wake-up of the stream's fiber takes the ciphertext of every
    // write made before it runs.
    if (idle)
        post_pump();
    return result_success;
}

result_t tls_stream_t::recv_some(void* buffer, uint32_t length, uint32_t& read) {
    read = 0;
    // Bytes decrypted before a failure or the peer's close are still
    // handed out: the end of a session must not lose its last data.
    if (state_ != state_established && plain_in_.is_empty())
        return result_invalid_state;
    if (!length)
        return result_success;
    uint32_t n = std::min(length, plain_in_.readable());
    if (n) {
        std::memcpy(buffer, plain_in_.read_pointer(), n);
        plain_in_.consume(n);
        if (plain_in_.is_empty())
            plain_in_.reset();
    }
    // On the stream's own thread the engine decrypts into the caller's
    // buffer; the owner hears of more through notify_readable.
    const bool direct = n < length && plain_in_.is_empty() && pending_read_ == 0 &&
                        state_ == state_established && ssl_ && fiber_ &&
                        fiber_->scheduler() == fiber::current_scheduler();
    if (direct)
        n += open_into(static_cast<uint8_t*>(buffer) + n, length - n);
    read = n;
    bytes_received_ += n;
    if (!direct && n < length && pending_read_ == 0 && state_ == state_established) {
        pending_read_ = length - n;
        post_self(new start_readwrite_msg_t(this));
    }
    return result_success;
}

uint32_t tls_stream_t::open_into(uint8_t* buffer, uint32_t length) {
    // The engine decrypts straight into the caller's buffer: a record's
    // plaintext is not staged in plain_in_ and copied out again. Only the
    // ciphertext the pair holds is read here: the fiber brings more from
    // below, so that one call hands out one batch and an owner reading in
    // a loop gets back control (to stop reading) between batches. What the
    // engine answers on its own (an alert) leaves through the fiber.
    uint32_t got = 0;
    while (got < length && state_ == state_established) {
        ERR_clear_error();
        const int rc = SSL_read(ssl_, buffer + got, int(length - got));
        if (rc > 0) {
            got += std::min(uint32_t(rc), length - got);
            continue;
        }
        if (!retry_after(rc, 0, "TLS read failed"))
            note_starved();
        break;
    }
    if (network_bio_ && BIO_ctrl_pending(network_bio_) > 0)
        post_pump();
    return got;
}

uint32_t tls_stream_t::queued_out() const {
    const size_t cipher = network_bio_ ? BIO_ctrl_pending(network_bio_) : 0;
    return plain_out_.readable() + uint32_t(cipher);
}

void tls_stream_t::notify_writable() {
    if (lower_writable_ && state_ == state_established && queued_out() < max_queued_plaintext)
        post_new<writable_msg_t>();
    else
        owner_wants_writable_ = true;
}

void tls_stream_t::notify_readable() {
    if (!plain_in_.is_empty() ||
        (state_ == state_established && pending_read_ == 0 && (readable_below() || record_ready())))
        post_new<readable_msg_t>();
    else
        owner_wants_readable_ = true;
}

base::shared_buffer_t tls_stream_t::peer_fingerprint() const {
    if (!ssl_)
        return base::shared_buffer_t();
    X509* peer = SSL_get1_peer_certificate(ssl_);
    if (!peer)
        return base::shared_buffer_t();
    base::shared_buffer_t digest = base::certificate_sha1_fingerprint(peer);
    X509_free(peer);
    return digest;
}

base::string_t tls_stream_t::cipher_description() const {
    const SSL_CIPHER* cipher = ssl_ ? SSL_get_current_cipher(ssl_) : nullptr;
    if (!cipher)
        return base::string_t();
    char text[256] = {};
    SSL_CIPHER_description(cipher, text, sizeof text);
    std::string line;
    for (const char* p = text; *p; ++p) {
        if (*p == '\r' || *p == '\n')
            continue;
        if (*p == ' ' && !line.empty() && line.back() == ' ')
            continue;
        line.push_back(*p);
    }
    return base::string_t(line.c_str());
}

// ---- the stream's fiber ----

void tls_stream_t::run() {
    fiber::throw_on_quit();
    try {
        while (fiber::msg_ref_t m = fiber::receive(true)) {
            if (m->is<update_base_stream_msg_t>()) {
                if (lower_ && lower_->fiber() != fiber::current())
                    lower_->attach();
                continue;
            }
            if (m->is<writable_msg_t>()) {
                write_armed_ = false;
                lower_writable_ = true;
                pump_out();
            } else if (m->is<readable_msg_t>()) {
                read_armed_ = false;
                lower_readable_ = true;
                if (!ssl_ && state_ == state_handshaking) {
                    if (result_t r = make_engine(); !r.succeeded()) {
                        fail(r);
                        continue;
                    }
                }
                pump_out();
            } else if (m->is<start_handshake_msg_t>()) {
                if (state_ != state_failed)
                    state_ = state_handshaking;
                if (!ssl_ && state_ == state_handshaking && lower_) {
                    // The engine comes with the first bytes.
                    if (!read_armed_) {
                        read_armed_ = true;
                        lower_->notify_readable();
                    }
                    continue;
                }
                pump_out();
            } else if (m->is<start_readwrite_msg_t>()) {
                pump_posted_ = false;
                pump_out();
            } else if (m->is<error_msg_t>()) {
                fail(static_cast<error_msg_t*>(m.get())->result());
                continue;
            } else if (m->is<close_msg_t>()) {
                post_new<close_msg_t>(result_closed);
                continue;
            } else {
                continue;
            }
            tail();
        }
    } catch (const fiber::quit_exception_t&) {}
    if (lower_ && lower_->fiber() == fiber::current())
        lower_->detach();
}

void tls_stream_t::tail() {
    pump_in();
    switch (state_) {
    case state_handshaking:
        handshake_step();
        notify_owner();
        break;
    case state_established:
        read_step();
        write_step();
        // A write pulls in what the peer sent meanwhile; the socket is then
        // drained and announces nothing more, so decrypt it now.
        for (int i = 0; i < 8 && pending_read_ > 0 && undecrypted_bytes() > 0; ++i) {
            read_step();
            write_step();
        }
        notify_owner();
        break;
    default: break;
    }
}

uint32_t tls_stream_t::pump_out() {
    if (!network_bio_ || !lower_ || state_ == state_failed)
        return 0;
    // Ciphertext leaves the BIO pair only as far as the lower stream takes
    // it. The rest stays in the pair, whose fill stops the engine's writes
    // and counts against what send_some accepts: a peer that reads nothing
    // cannot make this stream hold more than max_queued_plaintext.
    uint32_t moved = 0;
    while (BIO_ctrl_pending(network_bio_) > 0) {
        char* p = nullptr;
        const int ready = BIO_nread0(network_bio_, &p);
        if (ready <= 0)
            break;
        uint32_t written = 0;
        const result_t r = lower_->send_some(p, uint32_t(ready), written);
        if (!r.succeeded()) {
            fail(r);
            return moved;
        }
        written = std::min(written, uint32_t(ready));
        if (written && BIO_nread(network_bio_, &p, int(written)) != int(written))
            logger_.explode("the BIO pair lost %u bytes it had offered", written);
        moved += written;
        if (written < uint32_t(ready)) {
            lower_writable_ = false;
            if (!write_armed_) {
                write_armed_ = true;
                lower_->notify_writable();
            }
            break;
        }
    }
    return moved;
}

uint32_t tls_stream_t::pump_in() {
    if (!network_bio_ || !lower_ || state_ == state_failed)
        return 0;
    // The engine asks for a record's header, then its body: reading only
    // that would cost two reads from below per record. Once it waits for
    // bytes, everything the lower stream holds goes straight into the BIO
    // pair's free space; the engine takes it from there record by record.
    if (BIO_ctrl_get_read_request(network_bio_) == 0 && !engine_starved_)
        return 0;
    char* p = nullptr;
    const int room = BIO_nwrite0(network_bio_, &p);
    if (room <= 0)
        return 0;
    uint32_t got = 0;
    result_t r = lower_->recv_some(p, uint32_t(room), got);
    if (!r.succeeded()) {
        fail(r);
        return 0;
    }
    got = std::min(got, uint32_t(room));
    if (got && BIO_nwrite(network_bio_, &p, int(got)) != int(got))
        logger_.explode("the BIO pair refused %u bytes it had offered room for", got);
    if (got)
        engine_starved_ = false;
    lower_readable_ = false;
    if (!read_armed_) {
        read_armed_ = true;
        lower_->notify_readable();
    }
    return got;
}

void tls_stream_t::handshake_step() {
    while (state_ == state_handshaking && ssl_) {
        ERR_clear_error();
        const int rc = SSL_do_handshake(ssl_);
        const uint32_t moved = pump_out() + pump_in();
        if (state_ == state_failed)
            return;
        if (rc > 0) {
            state_ = state_established;
            post_new<handshake_msg_t>();
            lower_readable_ = false;
            if (!read_armed_) {
                read_armed_ = true;
                lower_->notify_readable();
            }
            lower_writable_ = false;
            if (!write_armed_) {
                write_armed_ = true;
                lower_->notify_writable();
            }
            return;
        }
        if (!retry_after(rc, moved, "TLS handshake failed"))
            return;
    }
}

void tls_stream_t::write_step() {
    while (state_ == state_established) {
        if (pending_write_ == 0) {
            // Bytes appended while an earlier write was under way go out
            // now, not only when the owner sends again.
            if (plain_out_.is_empty())
                return;
            pending_write_ = plain_out_.readable();
        }
        ERR_clear_error();
        const int rc = SSL_write(ssl_, plain_out_.read_pointer(), int(pending_write_));
        const uint32_t moved = pump_out() + pump_in();
        if (state_ == state_failed)
            return;
        if (rc > 0) {
            plain_out_.consume(uint32_t(rc));
            pending_write_ -= std::min<uint32_t>(uint32_t(rc), pending_write_);
            if (plain_out_.is_empty())
                plain_out_.reset();
            continue;
        }
        if (!retry_after(rc, moved, "TLS write failed"))
            return;
    }
}

void tls_stream_t::read_step() {
    while (state_ == state_established && pending_read_ > 0) {
        uint8_t* p = plain_in_.reserve(pending_read_);
        ERR_clear_error();
        const int rc = SSL_read(ssl_, p, int(pending_read_));
        const uint32_t moved = pump_out() + pump_in();
        if (state_ == state_failed)
            return;
        if (rc > 0) {
            plain_in_.commit(uint32_t(rc));
            pending_read_ -= std::min<uint32_t>(uint32_t(rc), pending_read_);
            const int held = SSL_pending(ssl_);
            if (held < 0) {
                logger_.error("the engine reports %d pending bytes", held);
                fail(result_invalid_state);
                return;
            }
            if (held > 0 && pending_read_ == 0)
                pending_read_ = uint32_t(held);
            continue;
        }
        if (!retry_after(rc, moved, "TLS read failed"))
            return;
    }
}

bool tls_stream_t::retry_after(int rc, uint32_t moved, const char* what) {
    const int kind = SSL_get_error(ssl_, rc);
    const unsigned long code = ERR_get_error();
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE)
        return moved != 0;  // nothing moved: wait for the next message
    if (kind == SSL_ERROR_ZERO_RETURN)
        fail(result_closed);  // the peer ended the session cleanly
    else
        fail(engine_error(what, code));
    return false;
}

void tls_stream_t::notify_owner() {
    if (state_ != state_established)
        return;
    if (owner_wants_readable_ &&
        (!plain_in_.is_empty() || ((readable_below() || record_ready()) && pending_read_ == 0))) {
        owner_wants_readable_ = false;
        post_new<readable_msg_t>();
    }
    if (owner_wants_writable_ && lower_writable_ && queued_out() < max_queued_plaintext) {
        owner_wants_writable_ = false;
        post_new<writable_msg_t>();
    }
}

void tls_stream_t::post_pump() {
    if (pump_posted_)
        return;
    pump_posted_ = true;
    post_self(new start_readwrite_msg_t(this));
}

void tls_stream_t::note_starved() {
    // Nobody else asks the engine again before bytes come (the fiber reads
    // only for plain_in_): the next bytes from below go to it whatever the
    // pair's read request says by then.
    if (state_ != state_established || !SSL_want_read(ssl_) || !lower_)
        return;
    engine_starved_ = true;
    if (lower_readable_) {
        post_pump();
    } else if (!read_armed_) {
        read_armed_ = true;
        lower_->notify_readable();
    }
}

bool tls_stream_t::record_ready() {
    if (!ssl_ || state_ != state_established)
        return false;
    if (SSL_pending(ssl_) > 0)
        return true;
    if (undecrypted_bytes() == 0)
        return false;
    // Off the stream's thread the engine is not touched: held ciphertext
    // is announced as it stands.
    if (!fiber_ || fiber_->scheduler() != fiber::current_scheduler())
        return true;
    uint8_t byte = 0;
    ERR_clear_error();
    const int rc = SSL_peek(ssl_, &byte, 1);
    if (rc > 0)
        return true;
    // A failure (the peer's close too) reaches the owner from fail().
    if (!retry_after(rc, 0, "TLS read failed"))
        note_starved();
    return false;
}

size_t tls_stream_t::undecrypted_bytes() const {
    BIO* in = ssl_ ? SSL_get_rbio(ssl_) : nullptr;
    return in ? BIO_ctrl_pending(in) : 0;
}

void tls_stream_t::fail(result_t result) {
    if (state_ == state_failed)
        return;
    state_ = state_failed;
    post_new<error_msg_t>(result);
}

}  // namespace vexnet
