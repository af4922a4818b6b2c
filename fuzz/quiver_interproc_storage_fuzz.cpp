// The object storage over bytes other processes of the user wrote: a
// storage is made with one entry, then its table and its segment are
// overwritten with the input (table first, the rest into the segment) and
// ids are looked up, stored and the storage closed, which frees the slots
// of processes it takes for ended.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/crypto/guid.h"
#include "base/system/folders.h"
#include "quiver/except.h"
#include "quiver/interproc/qipc_handshake.h"
#include "quiver/interproc/qipc_object_storage.h"

namespace {

const std::string& prefix() {
    static const std::string text = "qxfs" + std::to_string(getpid());
    return text;
}

void overwrite(const std::string& path, const uint8_t* bytes, size_t size) {
    const int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW);
    if (fd < 0)
        return;
    (void)!pwrite(fd, bytes, size, 0);
    close(fd);
}

base::guid_t id_of(uint64_t n) { return base::guid_t::make(0x5157, n); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using quiver::qipc_object_storage_t;
    base::set_custom_prefix(prefix().c_str());
    const std::string folder = quiver::qipc_folder_path(geteuid()).c_str();
    try {
        qipc_object_storage_t storage;
        quiver::rpc_stub_address_t stub;
        stub.owner.process_id = uint32_t(getpid());
        stub.owner.thread_id = 1;
        stub.object = 5;
        if (storage.store(id_of(1), stub)) {
            const size_t table_bytes =
                qipc_object_storage_t::process_slots * sizeof(quiver::qipc_process_slot_t);
            const std::string table =
                folder + "/" + prefix() + "_qipcststobjproc_" + std::to_string(geteuid()) + "_1024";
            const size_t head = std::min(size, table_bytes);
            overwrite(table, data, head);
            overwrite(
                folder + "/" +
                    qipc_object_storage_t::segment_system_name(uint32_t(getpid()), 32).c_str(),
                data + head, size - head);
            quiver::rpc_stub_address_t found;
            base::guid_t asked = id_of(2);
            if (size >= 16) {
                uint64_t halves[2];
                memcpy(halves, data, sizeof(halves));
                asked = base::guid_t::make(halves[0], halves[1]);
            }
            (void)storage.lookup(id_of(1), found, false);
            (void)storage.lookup(asked, found, false);
            (void)storage.lookup(asked, found, true);
            if (asked.is_set())
                (void)storage.store(asked, stub);
            (void)storage.remove(id_of(1));
        }
    } catch (const quiver::except_t&) {}
    // Each input starts from nothing.
    base::remove_tree(folder.c_str());
    return 0;
}
