#include "telemetry/spine/file_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/crypto/xxh32.h"
#include "base/system/file.h"
#include "base/system/folders.h"

namespace telemetry {

namespace {
constexpr uint32_t digest_bytes = 4;
// Items hold secrets (the device identity's token): the service's user
// alone reads them.
constexpr uint32_t item_mode = 0600;
}  // namespace

uint32_t cache_digest(const void* bytes, uint32_t count) {
    return base::xxh32(bytes, count, base::hash_map_seed);
}

file_cache_t::file_cache_t(int32_t type, const base::string_t& folder, const base::string_t& name)
    : type_(type), name_(name), path_(folder) {
    base::path_append(path_, name + ".cache");
}

quiver::i_base_t* file_cache_t::query_interface(const quiver::iid_t& id) {
    if (id == spine::i_cache_t::iid || id == quiver::i_base_t::iid)
        return answer(static_cast<spine::i_cache_t*>(this));
    return nullptr;
}

base::shared_buffer_t file_cache_t::cache_read() {
    if (!base::file_exists(path_))
        return {};
    base::file_t file(path_, base::file_read, base::file_open_existing, 0, 0);
    if (!file.is_open())
        return {};
    uint8_t stored[digest_bytes];
    if (file.read(stored, digest_bytes) != digest_bytes)
        return {};
    if (!file.seek(0, 2))
        return {};
    const uint64_t size = file.tell();
    if (size < digest_bytes || !file.seek_to(digest_bytes))
        return {};
    // A shared buffer holds at most 4 GiB.
    if (size - digest_bytes > UINT32_MAX)
        return {};
    const uint32_t length = uint32_t(size - digest_bytes);
    base::shared_buffer_t data(length);
    if (file.read(data.data(), length) != length)
        return {};
    uint32_t digest;
    std::memcpy(&digest, stored, digest_bytes);
    if (cache_digest(data.data(), length) != digest)
        return {};
    return data;
}

bool file_cache_t::cache_write(const base::shared_buffer_t& bytes) {
    if (!bytes.has_storage()) {
        base::file_unlink(path_);
        return true;
    }
    const uint32_t digest = cache_digest(bytes.data(), bytes.size());
    base::file_t file(path_, base::file_read_write, base::file_create_or_truncate, 0, item_mode);
    const bool truncated = file.is_open();
    if (!truncated &&
        !file.reopen(path_, base::file_read_write, base::file_open_or_create, 0, item_mode))
        return false;
    // A file an earlier write left readable to others is closed first.
    bool whole = fchmod(file.fd(), item_mode) == 0;
    whole = whole && file.write(&digest, digest_bytes) == digest_bytes;
    if (whole && bytes.size())
        whole = file.write(bytes.data(), bytes.size()) == bytes.size();
    // The second open does not truncate: a longer old item's tail would
    // spoil the digest of the new one.
    if (whole && !truncated)
        whole = ftruncate(file.fd(), off_t(digest_bytes) + off_t(bytes.size())) == 0;
    file.reset();
    if (!whole)
        base::file_unlink(path_);
    return whole;
}

bool file_cache_t::cache_clear() {
    base::file_unlink(path_);
    return true;
}

}  // namespace telemetry
