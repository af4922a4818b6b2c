// tests/service/auth_vectors.h: byte runs and the authentication figures
// computed outside the project (Python's hashlib): the password
// "Sesame-Open-42" with salt 00..0f, its proof for nonce 10..17 and client
// nonce 20..27, and its logon token for fingerprint 30..43 and token salt
// 50..5f.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/encoding.h"
#include "base/text/string.h"

namespace service::test {

inline base::shared_buffer_t hex(const char* text) { return base::from_hex(base::string_t(text)); }

// Bytes first, first + 1, ... (n of them).
inline base::shared_buffer_t run(uint8_t first, uint32_t n) {
    std::vector<uint8_t> bytes(n);
    for (uint32_t i = 0; i < n; ++i)
        bytes[i] = uint8_t(first + i);
    return base::shared_buffer_t::from_bytes(bytes.data(), n);
}

inline const char* const digest_hex =
    "9c002753db89d759272f02e79d54e90455855e5ddaf8a3ef9102d180bd0793cf";
inline const char* const proof_hex =
    "22df33ee15d894c44c48f735bd17146b8a487ce1e73305d0e5a5c82155ce3ec7";
inline const char* const token_hex =
    "8afcb5f2a48a2e57c7a5b7654412cc28ef7321ad252d88be5bf46c84908376e3";

}  // namespace service::test
