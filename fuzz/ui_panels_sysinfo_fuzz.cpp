// A peer's system information (0x1e bodies) through the packet into the
// rows the status popover lists: counts beyond the bytes must be refused
// before anything is allocated, and every row must be of bounded length
// whatever the texts hold (huge, empty, markup, malformed UTF-8).
//
// The first byte picks the unit names (bit 0: French); the rest is the
// packet body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/errors/exception.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/data_reader.h"
#include "prot/controller_packets.h"
#include "prot/dispatch.h"
#include "ui/panels/system_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    const bool french = (data[0] & 1) != 0;
    const base::shared_buffer_t body =
        base::shared_buffer_t::from_bytes(data + 1, uint32_t(size - 1));
    base::prot::data_reader_be_t reader(body);
    prot::packet_ref_t packet;
    try {
        packet = base::prot::decode_packet<prot::sess_sysinfo_pkt_t>(reader);
    } catch (const base::exception_t&) {
        return 0;  // another revision: refused as a whole
    }
    if (reader.failed())
        return 0;
    const auto& info = static_cast<const prot::sess_sysinfo_pkt_t&>(*packet);
    if (!info.record)
        return 0;
    if (!ui::panels::system_info_available(true, true, info.status))
        return 0;
    const prot::sysinfo_record_t& record = *info.record;
    const std::vector<ui::panels::system_info_line_t> lines =
        ui::panels::system_info_lines(record, french);
    // Six fixed rows, then at least one per list.
    const size_t least = 6 + 5;
    const size_t most = 6 + record.processors.size() + record.graphics.size() +
                        record.disks.size() + 3 * record.monitors.size() +
                        7 * record.adapters.size() + 5;
    if (lines.size() < least || lines.size() > most)
        abort();
    for (const ui::panels::system_info_line_t& line : lines) {
        // A peer text is cut at 256 characters (4 bytes each at most) and
        // the row adds a bounded suffix.
        if (line.value.length() > ui::panels::max_peer_text * 4 + 64)
            abort();
        if (line.caption_key == nullptr || *line.caption_key == 0)
            abort();
    }
    return 0;
}
