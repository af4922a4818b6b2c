// vexnet/client_stats.h: what the client tells the relay about the machine
// it runs on: operating system, processor, memory, graphics adapter,
// colour depth and monitors. The front end gathers it where the X display
// is at hand; the service forwards it to the relay.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/text/string.h"

namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace vexnet {

struct monitor_info_t {
    uint8_t primary = 0;
    uint16_t width = 0;
    uint16_t height = 0;
};

// The host name, the user name and the reserved texts travel in the
// serialised form but are not part of the record's value: copies leave
// them empty, assignment keeps the target's own, equality ignores them.
class client_stats_t {
public:
    // At most this many monitors are serialised.
    static constexpr size_t max_written_monitors = 8;

    client_stats_t();
    client_stats_t(const client_stats_t& other);
    client_stats_t& operator=(const client_stats_t& other);
    ~client_stats_t();

    // Fills the record from the running system and marks it filled. The
    // colour depth and the monitors belong to the X display, which this
    // layer does not reach: the front end sets them after gathering.
    void gather();
    void write(base::prot::data_writer_t& writer) const;
    // Replaces the record; a short input leaves the reader failed (the
    // record is then unspecified).
    void read(base::prot::data_reader_t& reader);
    // The text form of the service's log line.
    base::string_t to_text() const;
    // Lower-case hex SHA-1 of the serialised form (40 characters).
    base::string_t hash_text() const;

    bool operator==(const client_stats_t& other) const;
    bool operator!=(const client_stats_t& other) const { return !(*this == other); }

    uint8_t filled = 0;
    base::string_t host_name;
    base::string_t user_name;
    base::string_t os_desc;
    uint8_t os_bits = 0;
    bool installed = false;
    base::string_t cpu_desc;
    uint8_t cpu_cores = 0;
    uint32_t memory_mib = 0;
    base::string_t gpu_desc;
    uint8_t reserved_flag = 0;
    uint8_t colour_depth = 0;
    std::vector<monitor_info_t> monitors;
    std::array<base::string_t, 6> reserved_texts;
    uint16_t platform;
};

// Parsers of the gathering commands' output, apart for their tests.
// "Description:\tDebian ..." -> "Debian ..." (after the last ':', trimmed);
// "" without a ':'.
base::string_t os_desc_from_lsb_line(const base::string_t& line);
// The first line containing "VGA" and a ':' -> the text after its last
// ':', trimmed; "" when no line qualifies.
base::string_t gpu_desc_from_lspci(const base::string_t& output);
// The first "model name" line with a ':' -> the text after its first ':',
// trimmed; "" when none.
base::string_t cpu_desc_from_cpuinfo(const base::string_t& text);

}  // namespace vexnet
