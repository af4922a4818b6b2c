// The client statistics record as the front end sends it to the service:
// any bytes read without fault, and a record read whole writes again into
// bytes that read back to an equal record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "vexnet/client_stats.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    base::prot::data_reader_be_t reader(data, uint32_t(size));
    vexnet::client_stats_t stats;
    stats.read(reader);
    if (reader.failed())
        return 0;
    // At most eight monitors are written back.
    if (stats.monitors.size() > vexnet::client_stats_t::max_written_monitors)
        stats.monitors.resize(vexnet::client_stats_t::max_written_monitors);
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    stats.write(writer);
    base::prot::data_reader_be_t again(buffer);
    vexnet::client_stats_t back;
    back.read(again);
    if (again.failed() || back != stats || back.host_name != stats.host_name)
        abort();
    return 0;
}
