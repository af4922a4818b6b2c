#include "base/crypto/digest.h"

#include <openssl/evp.h>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/system/file.h"
#include "base/text/string.h"

namespace base {

namespace {

const logger_t& digest_logger() {
    static const logger_t logger("digest");
    return logger;
}

// Fetched once: the built-in descriptions (EVP_sha256 ...) are looked up
// in the provider again at every start, which doubles the cost of a short
// digest.
const EVP_MD* fetched(const char* name, const EVP_MD* built_in) {
    const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    return md ? md : built_in;
}

const EVP_MD* digest_of(uint32_t algorithm) {
    static const EVP_MD* const sha256 = fetched("SHA256", EVP_sha256());
    static const EVP_MD* const sha1 = fetched("SHA1", EVP_sha1());
    static const EVP_MD* const md5 = fetched("MD5", EVP_md5());
    switch (algorithm) {
    case hash_sha256: return sha256;
    case hash_sha1: return sha1;
    case hash_md5: return md5;
    default: return nullptr;
    }
}

// The digest functions fail only when the library cannot allocate or the
// algorithm is missing from the provider; going on would hand out bytes
// that are not a digest.
void start(EVP_MD_CTX* context, const EVP_MD* md) {
    if (EVP_DigestInit_ex(context, md, nullptr) != 1)
        digest_logger().explode("cannot start the %s digest", EVP_MD_get0_name(md));
}

}  // namespace

hash_t::hash_t(uint32_t algorithm) : algorithm_(algorithm) {
    const EVP_MD* md = digest_of(algorithm);
    if (!md)
        return;
    context_ = EVP_MD_CTX_new();
    if (!context_)
        throw out_of_memory_exception_t();
    start(context_, md);
    size_ = uint32_t(EVP_MD_get_size(md));
}

hash_t::~hash_t() { EVP_MD_CTX_free(context_); }

void hash_t::reset() {
    if (context_)
        start(context_, digest_of(algorithm_));
}

void hash_t::update(const void* bytes, uint32_t n) {
    if (context_ && n && EVP_DigestUpdate(context_, bytes, n) != 1)
        digest_logger().explode("digest update of %u bytes failed", n);
}

shared_buffer_t hash_t::finish() {
    if (!context_)
        return shared_buffer_t::empty_buffer();
    shared_buffer_t out{size_};
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(context_, out.data(), &written) != 1 || written != size_)
        digest_logger().explode("digest final step failed");
    start(context_, digest_of(algorithm_));
    return out;
}

shared_buffer_t hash_file(file_t& file, uint32_t algorithm) {
    if (!file.is_open())
        return shared_buffer_t();
    hash_t hash(algorithm);
    static constexpr uint32_t chunk_bytes = 32767;
    uint8_t chunk[chunk_bytes];
    for (;;) {
        const uint32_t n = file.read(chunk, chunk_bytes);
        if (n == 0)
            break;
        hash.update(chunk, n);
    }
    return hash.finish();
}

shared_buffer_t hash_path(const string_t& path, uint32_t algorithm) {
    // Opened as an existing file only: a digest query must not create an
    // empty file, nor report a missing file as the digest of no bytes.
    file_t file(path, file_read, file_open_existing, 0, 0644);
    shared_buffer_t digest = hash_file(file, algorithm);
    file.reset();
    return digest;
}

}  // namespace base
