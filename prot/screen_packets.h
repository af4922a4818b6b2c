// prot/screen_packets.h: the screen stream's session packets besides the
// monitor size (0x0a) and the frames (0x0b), which the tile codec owns
// (codec/screen_packets.h): the monitor list, the cursor shape, the region
// notice, the remote pointer position and the stream acknowledgement.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "prot/session_packet.h"

namespace prot {

// One monitor of the list: the primary flag, its rectangle and its two
// scale factors times 1000000.
struct monitor_entry_t {
    static constexpr uint32_t unit_scale = 1000000;
    // A float scale factor on the wire: times 1000000, truncated.
    static uint32_t wire_scale(float scale);
    bool operator==(const monitor_entry_t& other) const = default;

    bool primary = false;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    uint32_t scale_x = unit_scale;
    uint32_t scale_y = unit_scale;
};

// 0x08 to the viewer: the controlled display's monitors. The scale block
// is written always and read only when bytes remain (1000000 otherwise).
class sess_monitor_list_pkt_t : public sequenced_packet_t {
public:
    static constexpr uint8_t type_code = 0x08;
    sess_monitor_list_pkt_t();
    sess_monitor_list_pkt_t(uint8_t sequence, const std::vector<monitor_entry_t>& monitors);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    std::vector<monitor_entry_t> monitors;  // at most 255 go on the wire
};

// A cursor shape as the screen source reports it: the one wire form of a
// pointer shape, in two halves around the packet's sequence byte. Flag bit
// 1: the shape (size, id, compressed image) is present; bit 2: the source
// had no cursor; bit 3: an extra image (a second plane) is present.
struct cursor_record_t {
    static constexpr uint32_t flag_shape = 2;
    static constexpr uint32_t flag_no_cursor = 4;
    static constexpr uint32_t flag_extra = 8;
    // Larger sides from a peer fail the reader before any image is read.
    static constexpr uint32_t max_side = 512;

    // First half: flags, hotspot and, with flag_shape, size, id and the
    // image (has image is 1 only for a non-empty one).
    void write_shape(base::prot::data_writer_t& writer) const;
    // Second half, with flag_extra: an extra image with a zero side goes
    // out as "no extra".
    void write_extra(base::prot::data_writer_t& writer) const;
    // The halves from a peer, replacing the fields of that half. Sides
    // above max_side and a has byte other than 0 or 1 fail the reader; a
    // field is stored only once it is known good, so a failed read keeps
    // the fields read before it. The extra image is kept only when both its
    // sides are non-zero; the block a sender wrote for one with a zero side
    // is skipped.
    void read_shape(base::prot::data_reader_t& reader);
    void read_extra(base::prot::data_reader_t& reader);

    uint32_t flags = 0;
    int16_t hot_x = 0;
    int16_t hot_y = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t shape_id = 0;
    base::shared_buffer_t image;
    bool has_extra = false;
    uint16_t extra_width = 0;
    uint16_t extra_height = 0;
    base::shared_buffer_t extra;
};

// 0x0c to the viewer: a cursor shape, with its own sequence in the middle
// of the body.
class sess_cursor_shape_pkt_t : public sequenced_packet_t {
public:
    static constexpr uint8_t type_code = 0x0c;
    sess_cursor_shape_pkt_t();
    sess_cursor_shape_pkt_t(uint8_t sequence, const cursor_record_t& cursor);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    cursor_record_t cursor;
};

// 0x0d to the viewer: the capture's region flag and, when set, its four
// values.
class sess_region_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x0d;
    sess_region_pkt_t();
    sess_region_pkt_t(bool active, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    bool active = false;
    uint32_t region[4] = {0, 0, 0, 0};
};

// 0x13 to the viewer: where the controlled side's pointer is.
class sess_pointer_position_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x13;
    sess_pointer_position_pkt_t();
    sess_pointer_position_pkt_t(int32_t x, int32_t y, bool flag);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    int32_t x = 0;
    int32_t y = 0;
    bool flag = false;
};

// 0x43 both ways, the receiver of a screen or audio stream to its sender:
// a stream acknowledgement. Kinds 0 and 1 screen streams,
// 2 audio; flags bit 0 restart, 1 pause, 2 resume.
class sess_stream_ack_pkt_t : public sequenced_packet_t {
public:
    static constexpr uint8_t type_code = 0x43;
    static constexpr uint64_t flag_restart = 1;
    static constexpr uint64_t flag_pause = 2;
    static constexpr uint64_t flag_resume = 4;
    sess_stream_ack_pkt_t();
    sess_stream_ack_pkt_t(uint8_t stream_kind, uint8_t sequence, uint64_t ack_flags);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t stream_kind = 0;
    uint64_t ack_flags = 0;
};

}  // namespace prot
