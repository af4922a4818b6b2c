// prot/controller_packets.h: session packets between the two session
// controllers: system information for the viewer, path records of the file
// tools, and the viewer's whiteboard drawing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/math/color.h"
#include "base/text/string.h"
#include "prot/packet.h"

namespace prot {

// The controlled machine's system information as the collector fills it;
// the packet carries the members in this order.
struct sysinfo_record_t {
    struct entry_b_t {
        base::string_t text;
        uint32_t value = 0;
        std::vector<base::string_t> details;  // not carried: empty after decoding
    };
    struct entry_t {
        base::string_t text;
        uint64_t value = 0;
    };
    struct entry_f_t {
        base::string_t text;
        uint32_t first = 0;
        uint32_t second = 0;
    };

    // Where each text of `texts` stands (the seventh is not used).
    enum text_index_t : size_t {
        mainboard = 0,
        computer_name = 1,
        user_name = 2,
        domain = 3,
        os_name = 4,
        version = 5,
    };

    // Per adapter: name, MAC, IP, netmask, gateway, DHCP server, DNS server.
    std::vector<std::array<base::string_t, 7>> adapters;
    std::vector<entry_b_t> processors;  // model, count
    std::vector<entry_t> disks;         // name, size in bytes
    std::vector<entry_t> other_items;
    std::vector<entry_t> graphics;    // name, memory in bytes (0: not reported)
    std::vector<entry_f_t> monitors;  // name, width, height
    std::array<base::string_t, 7> texts;
    uint8_t bit_width = 0;  // of the operating system: 64 or 32
    uint64_t memory = 0;    // total, in bytes
};

// 0x1e, the controlled side's backend session to the viewer's controller:
// the controlled machine's system information, with revision byte 0.
class sess_sysinfo_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x1e;
    static constexpr uint32_t status_fill_failed = 1;
    static constexpr uint32_t status_feature_off = 2;

    // An empty record, status 0.
    sess_sysinfo_pkt_t();
    ~sess_sysinfo_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    // Throws base::prot::invalid_revision_t for a revision other than 0;
    // list counts beyond the bytes left fail the reader unallocated;
    // status when bytes remain.
    void deserialise(base::prot::data_reader_t& reader) override;

    std::shared_ptr<sysinfo_record_t> record;
    uint32_t status = 0;
};
using sys_info_pkt_t = sess_sysinfo_pkt_t;

// A path record of the file tools. On the wire: flag, name, folder, third
// text; `index` stays behind (-1 after decoding).
struct file_path_t {
    file_path_t() = default;
    explicit file_path_t(uint32_t flag_) : flag(flag_) {}
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);

    base::string_t name;
    base::string_t folder;
    base::string_t third;
    int32_t index = -1;
    uint32_t flag = 0;
};

// 0x32 between the controllers and from a front end to its service: path
// records by kind (kind_count_path_list, kind_empty, kind_path_list,
// kind_path_text name what the body holds), then the id.
class sess_file_paths_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x32;
    static constexpr uint32_t kind_count_path_list = 1;
    static constexpr uint32_t kind_empty = 2;
    static constexpr uint32_t kind_path_list = 3;
    static constexpr uint32_t kind_path_text = 4;
    sess_file_paths_pkt_t();
    sess_file_paths_pkt_t(uint32_t kind, uint32_t value, uint64_t id);
    ~sess_file_paths_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t kind = 0;
    uint32_t value = 0;
    uint32_t count_value = 0;
    file_path_t path;
    base::string_t text;
    std::vector<file_path_t> paths;
    uint64_t id = 0;
};

// 0x3e, viewer's controller to the controlled side's backend session: the
// whiteboard tool the viewer picked.
class sess_wb_tool_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x3e;
    sess_wb_tool_pkt_t();
    explicit sess_wb_tool_pkt_t(uint8_t tool);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t tool = 0;
};

// 0x3c, viewer's controller to the controlled side's backend session: a
// whiteboard shape begins: colour r, g, b, a, then the point as varints.
class sess_wb_begin_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x3c;
    sess_wb_begin_pkt_t();
    sess_wb_begin_pkt_t(const base::color_t& colour, int32_t x, int32_t y);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::color_t colour;
    int32_t x = 0;
    int32_t y = 0;
};

// 0x3d, viewer's controller to the controlled side's backend session: a
// whiteboard shape ends at the point, with its alternative end when
// `alt`.
class sess_wb_end_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x3d;
    sess_wb_end_pkt_t();
    sess_wb_end_pkt_t(int32_t x, int32_t y, bool alt);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    int32_t x = 0;
    int32_t y = 0;
    bool alt = false;
};

}  // namespace prot
