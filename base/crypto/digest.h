// base/crypto/digest.h: incremental SHA-256, SHA-1 and MD5 digests, and digests of
// whole files.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"  // returned by value

struct evp_md_ctx_st;

namespace base {

class file_t;
class string_t;

enum hash_algorithm_t : uint32_t {
    hash_sha256 = 0,  // 32 bytes
    hash_sha1 = 1,    // 20 bytes
    hash_md5 = 2,     // 16 bytes
};

// One running digest. Any other algorithm value makes a digest that does
// nothing: update ignores its bytes and finish gives an empty buffer with
// storage. One thread at a time.
class hash_t {
public:
    explicit hash_t(uint32_t algorithm);
    hash_t(const hash_t&) = delete;
    hash_t& operator=(const hash_t&) = delete;
    ~hash_t();

    // The digest starts over.
    void reset();
    void update(const void* bytes, uint32_t n);
    // A new buffer of size() bytes with the digest of everything fed since
    // construction or the last reset; the digest then starts over. Throws
    // out_of_memory_exception_t when the buffer cannot be allocated.
    shared_buffer_t finish();

    uint32_t algorithm() const { return algorithm_; }
    // 32, 20 or 16; 0 for an unknown algorithm.
    uint32_t size() const { return size_; }

private:
    uint32_t algorithm_;
    evp_md_ctx_st* context_ = nullptr;  // owned; null for an unknown algorithm
    uint32_t size_ = 0;
};

// The digest of `file` from its current offset to its end (a read error
// ends the reading like the end of the file). A buffer without storage
// when the file is not open.
shared_buffer_t hash_file(file_t& file, uint32_t algorithm);

// The digest of the file at `path`, opened read-only. A missing or
// unreadable file gives a buffer without storage; nothing is created.
shared_buffer_t hash_path(const string_t& path, uint32_t algorithm);

}  // namespace base
