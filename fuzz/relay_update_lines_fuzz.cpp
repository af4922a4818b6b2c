// Reads text of any bytes as the relay's update list. A list that reads
// holds only lines with a channel, a plain file name and numbers in their
// ranges; the update check over it answers a version of the asked channel
// or "nothing newer", and never more than one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "relay/relay_services.h"
#include "vexnet/relay_requests.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<relay::update_line_t> lines;
    size_t bad = 0;
    if (!relay::parse_update_lines(text, lines, bad)) {
        if (bad == 0 || !lines.empty())
            abort();
        return 0;
    }
    for (const relay::update_line_t& line : lines)
        if (line.channel.empty() || line.file.empty() || line.file[0] == '.' ||
            line.file.find('/') != std::string::npos || line.platform > 0xff)
            abort();
    if (lines.empty())
        return 0;
    const std::string channel = lines.front().channel;
    const uint32_t platform = lines.front().platform;
    relay::service_desk_t desk([](uint32_t) { return false; }, "");
    desk.set_updates(lines);
    // The request as a client writes it, read the way the relay reads it.
    vexnet::relay_pkt_21_t request(1, uint8_t(platform), channel.c_str());
    request.request_id = 5;
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    request.serialise(writer);
    base::prot::data_reader_be_t reader(bytes);
    base::shared_buffer_t answer;
    if (!desk.answer(1, 7, 0x21, reader, answer) || answer.size() == 0)
        abort();
    return 0;
}
