// prot/option_packets.h: the session packets of options and session
// control: the viewer's option and the answer to it, feature states,
// monitor choice, state notices, the privacy image, chat, input notices,
// the keyboard layout and the display size. No revision byte (0x4d writes
// one and never checks it), no sequence number.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "prot/packet.h"

namespace prot {

// The wire number of a feature by its permission index (input 4, audio 2,
// ... modify_forbidden_windows 19); 0 for an index above 16.
uint32_t feature_wire_number(uint32_t permission_index);
// The permission index of a wire number; -1 for a number no index sends.
int32_t feature_permission_index(uint32_t wire_number);

// 0x07 to the controlled side: one option and its value.
class sess_option_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x07;
    sess_option_pkt_t();
    sess_option_pkt_t(uint8_t option, int32_t value);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t option = 0;
    int32_t value = 0;
};

// 0x3f to the viewer: the answer to options 13, 17 and 20. `detail` is on
// the wire only for status 1 (failed) and 3 (not possible).
class sess_option_reply_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x3f;
    enum status_t : uint8_t { done = 0, failed = 1, not_permitted = 2, not_possible = 3 };
    sess_option_reply_pkt_t();
    sess_option_reply_pkt_t(uint8_t option, int32_t value, uint8_t status, uint32_t detail);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;
    bool has_detail() const { return (status & ~2u) == 1; }

    uint8_t option = 0;
    int32_t value = 0;
    uint8_t status = 0;
    uint32_t detail = 0;
};

// 0x06 to the viewer: a feature's state word (bit 0 allowed, 1 enabled,
// 2 disabled, 3 supported) under its wire number.
class sess_feature_state_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x06;
    sess_feature_state_pkt_t();
    sess_feature_state_pkt_t(uint32_t feature, uint32_t state);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t feature = 0;
    uint32_t state = 0;
};

// 0x09 to the controlled side: the index of the monitor to show.
class sess_select_monitor_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x09;
    sess_select_monitor_pkt_t();
    explicit sess_select_monitor_pkt_t(uint8_t monitor);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t monitor = 0;
};

// 0x49 to the viewer: the index of the monitor shown, 255 for none.
class sess_monitor_index_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x49;
    static constexpr uint8_t no_monitor = 255;
    sess_monitor_index_pkt_t();
    explicit sess_monitor_index_pkt_t(uint8_t monitor);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t monitor = no_monitor;
};

// 0x14 both ways (the controlled side's screen source, backend session and
// service to the viewer's controller, and back): a state flag by kind; kind 2
// adds two values.
class sess_state_notice_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x14;
    static constexpr uint8_t kind_with_pair = 2;
    sess_state_notice_pkt_t();
    sess_state_notice_pkt_t(uint8_t kind, bool state, int32_t first = 0, int32_t second = 0);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    bool state = false;
    int32_t first = 0;
    int32_t second = 0;
};

// 0x15 both ways: the privacy background image. Kind 0 asks for one of
// width x height (with the image the viewer has), 1 carries one, 2 says
// background images are off, 3 that there is none.
class sess_privacy_image_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x15;
    enum kind_t : uint8_t { request = 0, image_kind = 1, switched_off = 2, no_image = 3 };
    sess_privacy_image_pkt_t();
    explicit sess_privacy_image_pkt_t(uint8_t kind);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    base::shared_buffer_t image;
    bool has_current = false;
    base::shared_buffer_t current;
};

// 0x1b both ways, between the chat of the viewer's controller and of the
// controlled side's backend session: one chat text.
class sess_chat_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x1b;
    sess_chat_pkt_t();
    explicit sess_chat_pkt_t(const base::string_t& text);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::string_t text;
};

// 0x1c to the viewer: how injection of the viewer's input went (bit 1
// pointer input stopped, 2 works again, 3 a button press was lost, 4 a key
// was lost).
class sess_input_notice_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x1c;
    sess_input_notice_pkt_t();
    explicit sess_input_notice_pkt_t(uint32_t flags);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t flags = 0;
};

// 0x1d to the viewer: the controlled side's keyboard layout id (kind 1).
class sess_keyboard_layout_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x1d;
    // The only kind that carries a layout.
    static constexpr uint8_t kind_layout = 1;
    sess_keyboard_layout_pkt_t();
    explicit sess_keyboard_layout_pkt_t(uint32_t layout);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = kind_layout;
    uint32_t layout = 0;
};

// 0x52 to the viewer: a flag and the display size.
class sess_display_size_pkt_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x52;
    sess_display_size_pkt_t();
    // Width from the low 32 bits of `size`, height from the high 32 (each
    // kept to 16 bits).
    sess_display_size_pkt_t(bool flag, uint64_t size);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    bool flag = false;
    uint16_t width = 0;
    uint16_t height = 0;
};

// 0x4d to the viewing side's service: revision byte 0, then a value (1
// from the builder). The reader skips the revision byte unchecked.
class sess_pkt_4d_t : public packet_t {
public:
    static constexpr uint8_t type_code = 0x4d;
    sess_pkt_4d_t();
    explicit sess_pkt_4d_t(uint64_t value);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint64_t value = 0;
};

}  // namespace prot
