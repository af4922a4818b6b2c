#include "prot/controller_packets.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "prot/session_packet.h"

namespace prot {

namespace {

// Reads a u32 count and `count` entries of at least `min_size` bytes; the
// list stays empty when they cannot fit.
template <typename T, typename F>
void read_list(base::prot::data_reader_t& reader, std::vector<T>& list, uint32_t min_size,
               F&& read_one) {
    uint32_t count = 0;
    reader.read_u32(count);
    if (!count_fits(reader, count, min_size))
        return;
    list.resize(count);
    for (T& entry : list)
        read_one(entry);
}

void write_entries(base::prot::data_writer_t& writer,
                   const std::vector<sysinfo_record_t::entry_t>& list) {
    writer.write_u32(uint32_t(list.size()));
    for (const auto& entry : list) {
        writer.write_string(entry.text);
        writer.write_u64(entry.value);
    }
}

void read_entries(base::prot::data_reader_t& reader, std::vector<sysinfo_record_t::entry_t>& list) {
    read_list(reader, list, 12, [&](sysinfo_record_t::entry_t& entry) {
        reader.read_sized_string(entry.text);
        reader.read_u64(entry.value);
    });
}

}  // namespace

sess_sysinfo_pkt_t::sess_sysinfo_pkt_t()
    : packet_t(make_type_word(type_code, 0)), record(std::make_shared<sysinfo_record_t>()) {}
sess_sysinfo_pkt_t::~sess_sysinfo_pkt_t() = default;

void sess_sysinfo_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    static const sysinfo_record_t empty;
    const sysinfo_record_t& r = record ? *record : empty;
    write_revision(writer);
    writer.write_u32(uint32_t(r.adapters.size()));
    for (const auto& texts : r.adapters)
        for (const base::string_t& text : texts)
            writer.write_string(text);
    writer.write_u32(uint32_t(r.processors.size()));
    for (const auto& entry : r.processors) {
        writer.write_string(entry.text);
        writer.write_u32(entry.value);
    }
    write_entries(writer, r.disks);
    write_entries(writer, r.other_items);
    write_entries(writer, r.graphics);
    writer.write_u32(uint32_t(r.monitors.size()));
    for (const auto& entry : r.monitors) {
        writer.write_string(entry.text);
        writer.write_u32(entry.first);
        writer.write_u32(entry.second);
    }
    for (const base::string_t& text : r.texts)
        writer.write_string(text);
    writer.write_u8(r.bit_width);
    writer.write_u64(r.memory);
    writer.write_u32(status);
}

void sess_sysinfo_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    auto r = std::make_shared<sysinfo_record_t>();
    read_list(reader, r->adapters, 28, [&](std::array<base::string_t, 7>& texts) {
        for (base::string_t& text : texts)
            reader.read_sized_string(text);
    });
    read_list(reader, r->processors, 8, [&](sysinfo_record_t::entry_b_t& entry) {
        reader.read_sized_string(entry.text);
        reader.read_u32(entry.value);
    });
    read_entries(reader, r->disks);
    read_entries(reader, r->other_items);
    read_entries(reader, r->graphics);
    read_list(reader, r->monitors, 12, [&](sysinfo_record_t::entry_f_t& entry) {
        reader.read_sized_string(entry.text);
        reader.read_u32(entry.first);
        reader.read_u32(entry.second);
    });
    for (base::string_t& text : r->texts)
        reader.read_sized_string(text);
    reader.read_u8(r->bit_width);
    reader.read_u64(r->memory);
    if (bytes_remain(reader))
        reader.read_u32(status);
    record = std::move(r);
}

void file_path_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u32(flag);
    writer.write_string(name);
    writer.write_string(folder);
    writer.write_string(third);
}

void file_path_t::read(base::prot::data_reader_t& reader) {
    reader.read_u32(flag);
    reader.read_sized_string(name);
    reader.read_sized_string(folder);
    reader.read_sized_string(third);
    index = -1;
}

namespace {

void write_paths(base::prot::data_writer_t& writer, const std::vector<file_path_t>& paths) {
    writer.write_u32(uint32_t(paths.size()));
    for (const file_path_t& path : paths)
        path.write(writer);
}

void read_paths(base::prot::data_reader_t& reader, std::vector<file_path_t>& paths) {
    read_list(reader, paths, 16, [&](file_path_t& path) { path.read(reader); });
}

}  // namespace

sess_file_paths_pkt_t::sess_file_paths_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_file_paths_pkt_t::sess_file_paths_pkt_t(uint32_t kind_, uint32_t value_, uint64_t id_)
    : sess_file_paths_pkt_t() {
    kind = kind_;
    value = value_;
    id = id_;
}
sess_file_paths_pkt_t::~sess_file_paths_pkt_t() = default;

void sess_file_paths_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(kind);
    writer.write_u32(value);
    if (kind == kind_count_path_list) {
        writer.write_u32(count_value);
        path.write(writer);
        write_paths(writer, paths);
    } else if (kind == kind_path_list) {
        write_paths(writer, paths);
    } else if (kind == kind_path_text) {
        path.write(writer);
        writer.write_string(text);
    }
    writer.write_u64(id);
}

void sess_file_paths_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(kind);
    reader.read_u32(value);
    if (kind == kind_count_path_list) {
        reader.read_u32(count_value);
        path.read(reader);
        read_paths(reader, paths);
    } else if (kind == kind_path_list) {
        read_paths(reader, paths);
    } else if (kind == kind_path_text) {
        path.read(reader);
        reader.read_sized_string(text);
    }
    reader.read_u64(id);
}

sess_wb_tool_pkt_t::sess_wb_tool_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_wb_tool_pkt_t::sess_wb_tool_pkt_t(uint8_t tool_) : sess_wb_tool_pkt_t() { tool = tool_; }

void sess_wb_tool_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(tool);
}

void sess_wb_tool_pkt_t::deserialise(base::prot::data_reader_t& reader) { reader.read_u8(tool); }

sess_wb_begin_pkt_t::sess_wb_begin_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_wb_begin_pkt_t::sess_wb_begin_pkt_t(const base::color_t& colour_, int32_t x_, int32_t y_)
    : sess_wb_begin_pkt_t() {
    colour = colour_;
    x = x_;
    y = y_;
}

void sess_wb_begin_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(colour.r);
    writer.write_u8(colour.g);
    writer.write_u8(colour.b);
    writer.write_u8(colour.a);
    writer.write_varint_i32(x);
    writer.write_varint_i32(y);
}

void sess_wb_begin_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(colour.r);
    reader.read_u8(colour.g);
    reader.read_u8(colour.b);
    reader.read_u8(colour.a);
    reader.read_varint_i32(x);
    reader.read_varint_i32(y);
}

sess_wb_end_pkt_t::sess_wb_end_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
sess_wb_end_pkt_t::sess_wb_end_pkt_t(int32_t x_, int32_t y_, bool alt_) : sess_wb_end_pkt_t() {
    x = x_;
    y = y_;
    alt = alt_;
}

void sess_wb_end_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_varint_i32(x);
    writer.write_varint_i32(y);
    writer.write_bool(alt);
}

void sess_wb_end_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_varint_i32(x);
    reader.read_varint_i32(y);
    reader.read_bool(alt);
}

}  // namespace prot
