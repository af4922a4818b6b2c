// vexnet/tls_stream.h: TLS 1.2 over a lower byte stream. The engine works
// on a BIO pair; a fiber of the stream's own moves ciphertext between the
// pair and the lower stream, driven by messages, so the owner only
// appends and takes plaintext and receives notifications.
#pragma once

#include <cstdint>

#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/text/string.h"
#include "fiber/fiber.h"
#include "vexnet/byte_stream.h"
#include "vexnet/socket_msgs.h"
#include "vexnet/tls_context.h"

struct bio_st;
struct ssl_st;
struct ssl_ctx_st;

namespace vexnet {

// The handshake of `sender` (a tls_stream_t) completed.
class handshake_msg_t : public fiber::msg_impl_t<handshake_msg_t, base_msg_t> {
public:
    static constexpr const char* class_name = "handshake_msg_t";
    using msg_impl_t::msg_impl_t;
    ~handshake_msg_t() override;
};

// Created on its owner fiber (which gets the notifications); every call
// but the stream's own fiber's runs there. Sequence: set_context, attach,
// handshake, then peer_fingerprint / cipher_description, then hand it to
// a buffered stream. After the handshake, failures reach the owner as
// error_msg_t (the stream then answers result_invalid_state) or, when the
// lower stream closed, close_msg_t naming this stream.
class tls_stream_t : public byte_stream_t {
public:
    static constexpr int32_t state_new = 0;
    static constexpr int32_t state_failed = 1;
    static constexpr int32_t state_handshaking = 2;
    static constexpr int32_t state_established = 3;
    // Each side of the BIO pair buffers this much ciphertext.
    static constexpr uint32_t bio_buffer_bytes = 0x28400;
    // send_some takes no more than brings what waits here (plaintext and
    // ciphertext the lower stream has not taken) to this much: an owner
    // that sends in a loop gets short counts and waits for writable_msg_t
    // instead of queueing without bound.
    static constexpr uint32_t max_queued_plaintext = 256u << 10;

    // Spawns the stream's fiber on the owner's scheduler.
    tls_stream_t();
    // Joins the stream's fiber, then frees the engine.
    ~tls_stream_t() override;

    // Takes the context's shared SSL context (settings changed later reach
    // only streams made afterwards); throws as tls_context_t::apply does.
    void set_context(const tls_context_t& context);
    // Takes over `lower` (detached from its fiber here, attached to the
    // stream's fiber there; its notifications in between are kept).
    void attach(const byte_stream_ref_t& lower);
    void set_base_stream(const byte_stream_ref_t& lower) { attach(lower); }
    // The host name (or IP literal) the peer certificate must be issued
    // for; checked in the handshake together with the chain. Empty: no
    // name check (peer links, whose identity is their fingerprint).
    void set_expected_host(const base::string_t& host) { expected_host_ = host; }
    // On the owner fiber (level explode elsewhere): waits until the
    // handshake ended. result_success; {3, code} when the engine refused
    // (a refused certificate too); result_closed; result_timeout;
    // result_quit; the lower stream's failure. Other messages are
    // delivered again afterwards, in order.
    [[nodiscard]] result_t handshake(bool server, const deadline_t& deadline);

    // SHA-1 of the peer certificate (20 bytes); empty without one.
    base::shared_buffer_t peer_fingerprint() const;
    // One line on the negotiated cipher; "" before there is one.
    base::string_t cipher_description() const;
    int32_t state() const { return state_; }

    // byte_stream_t
    [[nodiscard]] result_t send_some(const void* data, uint32_t length, uint32_t& written) override;
    [[nodiscard]] result_t recv_some(void* buffer, uint32_t length, uint32_t& read) override;
    void notify_writable() override;
    void notify_readable() override;
    uint64_t bytes_sent() const override { return bytes_sent_; }
    uint64_t bytes_received() const override { return bytes_received_; }
    byte_stream_t* bottom() override;

protected:
    byte_stream_t* lower() const override { return lower_.get(); }

private:
    void run();
    void tail();
    // On the owner's side, on the stream's own thread (where its fiber
    // runs only between the owner's calls) and while the fiber reads
    // nothing for the owner: decrypts up to `length` bytes into `buffer`
    // without staging them; the count.
    uint32_t open_into(uint8_t* buffer, uint32_t length);
    // Plaintext not yet encrypted plus ciphertext the lower stream has not
    // taken.
    uint32_t queued_out() const;
    // Hands ciphertext to the lower stream; the bytes it took.
    uint32_t pump_out();
    uint32_t pump_in();
    // Ciphertext taken from the lower stream that no read has consumed:
    // no readable event from below announces it again.
    size_t undecrypted_bytes() const;
    // Plaintext a read would get now: decrypted and held by the engine, or
    // a whole record among the ciphertext held, which the engine opens in
    // its own buffer (where the read takes it from) to find out. The start
    // of a record whose rest has not come is not announced: a read would
    // find nothing, and the owner would be woken for nothing.
    bool record_ready();
    // The lower stream announced bytes that may make a record. Not while
    // the engine is starved: the owner's read just found nothing, and only
    // the fiber's next pump brings the bytes (announcing them before would
    // wake the owner for nothing, again and again, ahead of the fiber).
    bool readable_below() const { return lower_readable_ && !engine_starved_; }
    // One start_readwrite_msg_t to the stream's fiber, unless one waits.
    void post_pump();
    // After a read or a look on the owner's side found the engine wanting
    // bytes: engine_starved_, and the fiber is woken once the lower stream
    // has some.
    void note_starved();
    void handshake_step();
    void write_step();
    void read_step();
    void notify_owner();
    // After an engine call that did not succeed: true to call again (it
    // wants bytes and some moved); false to stop, having failed the
    // stream unless the engine only waits for bytes.
    bool retry_after(int rc, uint32_t moved, const char* what);
    void fail(result_t result);
    // The default context when no shared one was set; the engine (SSL
    // object and BIO pair) for the side handshake() chose.
    void own_context();
    result_t make_engine();
    // Posts one of the stream's own requests to its fiber.
    void post_self(fiber::msg_t* message);
    result_t engine_error(const char* what, unsigned long code);

    base::logger_t logger_;
    base::string_t expected_host_;
    fiber::fiber_ref_t fiber_;
    byte_stream_ref_t lower_;
    ssl_st* ssl_ = nullptr;
    ssl_ctx_st* ssl_ctx_ = nullptr;
    bio_st* internal_bio_ = nullptr;  // owned until the SSL object takes it
    bio_st* network_bio_ = nullptr;
    int32_t state_ = state_new;
    bool server_ = false;
    uint64_t bytes_sent_ = 0;
    uint64_t bytes_received_ = 0;
    uint32_t pending_write_ = 0;
    uint32_t pending_read_ = 0;
    base::prot::byte_buffer_t plain_out_;
    base::prot::byte_buffer_t plain_in_;
    bool lower_writable_ = false;
    bool lower_readable_ = false;
    // A start_readwrite_msg_t from send_some waits for the fiber.
    bool pump_posted_ = false;
    bool write_armed_ = false;
    bool read_armed_ = false;
    bool owner_wants_writable_ = false;
    bool owner_wants_readable_ = false;
    // The engine wants ciphertext that the lower stream did not have;
    // cleared by the next bytes from below.
    bool engine_starved_ = false;
};

using tls_stream_ref_t = base::ref_ptr_t<tls_stream_t>;

}  // namespace vexnet
