// Reads files of any bytes as cache items. An item reads back exactly when
// its first 4 bytes are the digest of the rest, and then as that rest; a
// write of what was read gives the same file again, mode 0600.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "quiver/object.h"
#include "telemetry/spine/file_cache.h"

namespace {

const std::string& folder() {
    static const std::string path = [] {
        char name[] = "/tmp/qx_cache_fuzz_XXXXXX";
        if (!mkdtemp(name))
            abort();
        return std::string(name);
    }();
    return path;
}

void put(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fchmod(fileno(f), 0644);
    if (size && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);
}

std::string get(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        out.append(chunk, n);
    fclose(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    quiver::iface_ptr_t<telemetry::file_cache_t> item(
        new telemetry::file_cache_t(1, folder().c_str(), "item"));
    const std::string path = folder() + "/item.cache";
    put(path, data, size);

    bool valid = false;
    if (size >= 4) {
        uint32_t stored;
        memcpy(&stored, data, 4);
        valid = telemetry::cache_digest(data + 4, uint32_t(size - 4)) == stored;
    }
    const base::shared_buffer_t read = item->cache_read();
    if (read.has_storage() != valid)
        abort();
    if (valid) {
        if (read.size() != size - 4 || (read.size() && memcmp(read.data(), data + 4, read.size())))
            abort();
        if (!item->cache_write(read))
            abort();
        const std::string again = get(path);
        if (again.size() != size || memcmp(again.data(), data, size))
            abort();
        // The file put there was open to others; the write closes it.
        struct stat st;
        if (stat(path.c_str(), &st) != 0 || (st.st_mode & 07777) != 0600)
            abort();
    }
    if (!item->cache_clear() || access(path.c_str(), F_OK) == 0)
        abort();
    return 0;
}
