#include "collab/installation_id.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/config/config_store.h"
#include "base/crypto/crypto.h"
#include "base/memory/shared_buffer.h"
#include "base/system/file.h"
#include "base/system/folders.h"
#include "base/text/encoding.h"

namespace collab {

namespace {

constexpr int32_t id_random_bytes = 16;

// Closes the descriptor (dropping its flock) on every road out.
class fd_guard_t {
public:
    explicit fd_guard_t(int fd) : fd_(fd) {}
    fd_guard_t(const fd_guard_t&) = delete;
    fd_guard_t& operator=(const fd_guard_t&) = delete;
    ~fd_guard_t() {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

bool lock_file(int fd, int operation) {
    while (flock(fd, operation) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

base::string_t id_from_bytes(const uint8_t* bytes, size_t n) {
    static const uint8_t bom[] = {0xef, 0xbb, 0xbf};
    if (n >= sizeof bom && std::memcmp(bytes, bom, sizeof bom) == 0) {
        bytes += sizeof bom;
        n -= sizeof bom;
    }
    if (n > 0 && bytes[n - 1] == 0)
        --n;
    return base::string_t::from_bytes(reinterpret_cast<const char*>(bytes), uint32_t(n));
}

base::string_t stored_key(base::config_store_t& store) {
    base::string_t value;
    if (!store.get_from(uint32_t(installation_id_layer), installation_id_key, value, nullptr,
                        nullptr))
        return base::string_t();
    return value;
}

}  // namespace

base::string_t installation_id_path(const base::string_t& global_folder) {
    if (global_folder.empty())
        return base::string_t();
    base::string_t path = global_folder;
    return base::path_append(path, ".iid");
}

bool installation_id_file_read(const base::string_t& path, base::string_t& out) {
    if (path.empty())
        return false;
    fd_guard_t fd(open(path.c_str(), O_RDONLY | O_CLOEXEC, 0644));
    if (fd.get() < 0 || !lock_file(fd.get(), LOCK_SH))
        return false;
    struct stat info = {};
    if (fstat(fd.get(), &info) != 0 || info.st_size < 0 || uint64_t(info.st_size) > UINT32_MAX)
        return false;
    std::vector<uint8_t> bytes(size_t(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    out = id_from_bytes(bytes.data(), bytes.size());
    return true;
}

bool installation_id_file_write(const base::string_t& path, const base::string_t& text) {
    if (path.empty())
        return false;
    fd_guard_t fd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0 || !lock_file(fd.get(), LOCK_EX))
        return false;
    // The text and its NUL in one piece.
    std::vector<char> bytes(text.c_str(), text.c_str() + text.length() + 1);
    return base::write_all(fd.get(), bytes.data(), bytes.size());
}

base::string_t installation_id_get(base::config_store_t* store,
                                   const base::string_t& global_folder) {
    const base::string_t path = installation_id_path(global_folder);
    base::string_t id;
    if (!installation_id_file_read(path, id)) {
        if (store)
            id = stored_key(*store);
        if (id.empty()) {
            const base::shared_buffer_t bytes = base::try_random_bytes(id_random_bytes);
            if (bytes.size() != uint32_t(id_random_bytes))
                return base::string_t();
            id = base::to_hex(bytes);
        }
        (void)installation_id_file_write(path, id);
    }
    if (store && stored_key(*store) != id)
        (void)store->set_text(installation_id_layer, installation_id_key, id);
    return id;
}

base::string_t ensure_installation_id(base::config_store_t* store,
                                      const base::string_t& global_folder) {
    return installation_id_get(store, global_folder);
}

}  // namespace collab
