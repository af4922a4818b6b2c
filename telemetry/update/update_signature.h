// telemetry/update/update_signature.h: the check that an update file was
// signed by the operator: an Ed25519 signature of the file's SHA-256 under
// a public key the program trusts. The relay only carries the file; the
// digest it announces proves nothing about who made the file.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"

namespace telemetry {

// Sizes of the raw key, the signed digest and the signature.
constexpr uint32_t update_key_bytes = 32;
constexpr uint32_t update_digest_bytes = 32;
constexpr uint32_t update_signature_bytes = 64;

// The raw public key of `text` (standard base64 of 32 bytes, blanks around
// it ignored); a buffer without storage for anything else, the empty text
// (no trusted key) included.
base::shared_buffer_t parse_update_key(const base::string_t& text);

// True only when `signature` (the bytes of "<file>.sig": exactly 64) is
// `key`'s Ed25519 signature of `digest` (32 bytes). Any other size of
// either, or a key that is no Ed25519 point, gives false. Any thread.
[[nodiscard]] bool verify_update_signature(const base::shared_buffer_t& key,
                                           const base::shared_buffer_t& digest,
                                           const base::shared_buffer_t& signature);

}  // namespace telemetry
