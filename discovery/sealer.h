// discovery/sealer.h: the cipher work of discovery datagrams with the key
// set up once. A sealed body is a random 16-byte IV and the
// AES-128-CBC encryption of SHA-256(record) followed by the record.
//
// Every announcement is sealed and every datagram from the LAN opened, so
// the costs that do not depend on the bytes are paid once: the cipher
// contexts keep the key schedule, the digest context and the fetched
// algorithms are reused, and IVs come from a pool filled by one call to
// the random generator (each IV is used once; the pool is wiped when
// dropped). A process that forks must not seal in the child with the
// parent's sealer (the pool would repeat): the service forks only to
// start other programs.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"

struct evp_cipher_ctx_st;
struct evp_cipher_st;
struct evp_md_ctx_st;
struct evp_md_st;

namespace discovery {

class datagram_sealer_t {
public:
    static constexpr uint32_t iv_size = 16;
    static constexpr uint32_t digest_size = 32;
    static constexpr uint32_t key_size = 16;

    // Throws out_of_memory_exception_t when OpenSSL cannot make its
    // contexts.
    datagram_sealer_t();
    datagram_sealer_t(const datagram_sealer_t&) = delete;
    datagram_sealer_t& operator=(const datagram_sealer_t&) = delete;
    ~datagram_sealer_t();

    // A 16-byte AES key; false (and nothing can be sealed or opened) for
    // any other size or a failing set-up.
    bool set_key(const base::shared_buffer_t& key);
    bool keyed() const { return keyed_; }

    // `head` bytes left free for the caller, then IV and ciphertext; a
    // buffer without storage on failure (no key, no random bytes).
    base::shared_buffer_t seal(const uint8_t* record, uint32_t length, uint32_t head);
    // The record of a sealed body (a slice of a new block); false when it
    // does not decrypt or its digest does not match.
    [[nodiscard]] bool open(const base::shared_buffer_t& body, base::shared_buffer_t& record);

private:
    void release();
    bool next_iv(uint8_t* out);
    bool digest(const uint8_t* bytes, uint32_t length, uint8_t* out);

    static constexpr uint32_t pool_size = 64 * iv_size;

    evp_cipher_st* cipher_ = nullptr;
    evp_md_st* md_ = nullptr;
    evp_cipher_ctx_st* encrypt_ = nullptr;
    evp_cipher_ctx_st* decrypt_ = nullptr;
    evp_md_ctx_st* hash_ = nullptr;
    bool keyed_ = false;
    uint8_t pool_[pool_size];
    uint32_t pool_left_ = 0;
};

}  // namespace discovery
