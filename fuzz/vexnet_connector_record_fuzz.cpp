// The connector record another process sends: any bytes read without
// fault; a record that reads writes a form no longer than what it read
// (a text read drops a byte-order mark and a trailing NUL), which reads
// back whole with the same numbers and attempt count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "vexnet/connector_state.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    base::prot::data_reader_be_t reader(data, uint32_t(size));
    vexnet::connector_address_record_t record;
    record.read(reader);
    (void)record.connection_result();
    if (reader.failed())
        return 0;
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    record.serialise(writer);
    if (bytes.readable() > reader.position())
        abort();
    base::prot::data_reader_be_t again_reader(bytes);
    vexnet::connector_address_record_t again;
    again.read(again_reader);
    if (again_reader.failed() || again_reader.remaining() != 0)
        abort();
    if (again.state != record.state || !(again.result == record.result) ||
        again.flags != record.flags || again.stage != record.stage ||
        again.attempts.size() != record.attempts.size())
        abort();
    return 0;
}
