// A recording file from anywhere (a user may be handed one to play): the
// header and every record through the reader, twice (after a rewind).
// Sizes the file names are checked against what it holds, so the run is
// memory-limited: a header or record length alone must not allocate.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "session/recording/recording_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("recording", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t at = 0;
    while (at < size) {
        const ssize_t n = write(fd, data + at, size - at);
        if (n <= 0) {
            close(fd);
            return 0;
        }
        at += size_t(n);
    }
    recording::recording_reader_t reader;
    if (reader.open(fd) != recording::recording_reader_t::opened)
        return 0;
    if (reader.first_record() > size)
        abort();
    uint64_t counts[2] = {0, 0};
    uint64_t bytes[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
        base::shared_buffer_t record;
        uint64_t time = 0;
        int32_t code = 0;
        while (reader.next(record, time, code) == recording::recording_reader_t::record) {
            ++counts[pass];
            bytes[pass] += record.size();
            if (record.size() > size)
                abort();
        }
        reader.rewind();
    }
    if (counts[0] != counts[1] || bytes[0] != bytes[1])
        abort();
    return 0;
}
