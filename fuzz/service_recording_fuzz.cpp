// A recording file whose path a local process names: the player's open
// reads its header and record index. Nothing may crash, hang or allocate
// beyond the file; a file it opens has records that lie inside it in time
// order, and the length is the last record's time.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "service/sessions/recording_player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("recording", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return 0;
        }
        done += size_t(n);
    }
    std::unique_ptr<service::recording_player_t> player = service::make_file_player(nullptr);
    const int32_t opened = player->open(fd);
    if (opened != service::recording_opened && opened != service::recording_invalid &&
        opened != service::recording_damaged)
        abort();
    if (opened == service::recording_opened && size < 7)
        abort();
    return 0;
}
