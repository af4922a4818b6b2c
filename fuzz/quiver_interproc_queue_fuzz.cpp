// The receiving end of a pair over bytes a peer wrote: the first byte picks
// the hello parser or the queue; for the queue the next 24 bytes are the
// control block and the rest the segment's records, looked at and popped
// until the queue is empty or breaks.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/memory/shared_buffer.h"
#include "base/system/folders.h"
#include "quiver/except.h"
#include "quiver/interproc/qipc_channel.h"
#include "quiver/interproc/qipc_handshake.h"

namespace {

const std::string& prefix() {
    static const std::string text = "qxfz" + std::to_string(getpid());
    return text;
}

void overwrite(const std::string& path, const uint8_t* bytes, size_t size) {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0)
        return;
    (void)!pwrite(fd, bytes, size, 0);
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    if (data[0] & 1) {
        quiver::qipc_hello_t hello;
        (void)quiver::parse_hello(data + 1, size - 1, hello);
        return 0;
    }
    if (size < 1 + sizeof(quiver::qipc_control_block_t))
        return 0;
    base::set_custom_prefix(prefix().c_str());
    quiver::qipc_channel_t owner(0, "fz");
    try {
        owner.create();
        // The queue's objects lie in this user's folder.
        const std::string shm = std::string(owner.folder_path().c_str()) + "/" + prefix();
        overwrite(shm + "_qipc_fz_ctrl", data + 1, sizeof(quiver::qipc_control_block_t));
        const size_t head = 1 + sizeof(quiver::qipc_control_block_t);
        overwrite(shm + "_qipc_fz_queue_0", data + head,
                  std::min<size_t>(size - head, quiver::qipc_channel_t::initial_capacity));
        base::shared_buffer_t buffer;
        // The look without the mutex reads the same hostile block.
        for (int i = 0; i < 64; ++i) {
            (void)owner.looks_pending();
            if (!owner.pop(buffer))
                break;
        }
    } catch (const quiver::except_t&) {}
    owner.close();
    return 0;
}
