// telemetry/spine/file_cache.h: one cache item kept in one file,
// "<folder>/<name>.cache": a 4-byte XXH32 digest (seed 19, host order) of
// the payload, then the payload, mode 0600. A damaged or foreign file reads
// as empty.
#pragma once

#include "quiver/object.h"
#include "spine/cache_service.h"

namespace telemetry {

class file_cache_t final : public quiver::object_t<spine::i_cache_t> {
public:
    // Builds the path only; the file is touched by the operations.
    file_cache_t(int32_t type, const base::string_t& folder, const base::string_t& name);

    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;
    int32_t cache_get_type() override { return type_; }
    base::string_t cache_get_name() override { return name_; }
    base::shared_buffer_t cache_read() override;
    bool cache_write(const base::shared_buffer_t& bytes) override;
    bool cache_clear() override;

    const base::string_t& path() const { return path_; }

private:
    int32_t type_;
    base::string_t name_;
    base::string_t path_;
};

// The digest a cache file starts with.
uint32_t cache_digest(const void* bytes, uint32_t count);

}  // namespace telemetry
