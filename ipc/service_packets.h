// ipc/service_packets.h: the small packets between the service and its
// local processes outside a session: the front end's three requests and
// their answers, the capability record handed to a viewer's controller,
// file-browser channel notices, the service hub's values, lists and
// notices, and the command-line request to drop the configuration cache.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "ipc/ipc_packets.h"
#include "prot/packet.h"

namespace ipc {

// The three request operations of the front end carry the signed-in user's
// account information (empty when nobody is signed in).

// 0x31, front end to service.
class ipc_pkt_31_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x31;
    ipc_pkt_31_t();
    explicit ipc_pkt_31_t(const base::shared_buffer_t& account);
    ~ipc_pkt_31_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    uint32_t number = 0;
    uint8_t flag_byte = 0;
    base::shared_buffer_t account_block;
};

// One entry of the answer 0x32 (the entry form of the relay answer 0x26).
struct ipc_pkt_32_entry_t {
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);
    bool operator==(const ipc_pkt_32_entry_t& other) const = default;

    uint64_t id = 0;
    uint32_t value_a = 0;
    base::string_t name;
    uint32_t value_b = 0;
    base::string_t text;
    uint64_t time_a = 0;
    uint64_t time_b = 0;
};

// 0x32, service to front end: the answer to 0x31. The entries travel only
// with a succeeded result; their count is 16 bits (a longer list is cut).
class ipc_pkt_32_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x32;
    ipc_pkt_32_t();
    ~ipc_pkt_32_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    uint32_t number = 0;
    result_t result;
    std::vector<ipc_pkt_32_entry_t> entries;
};

// 0x33, front end to service: an operation on one 64-bit id.
class ipc_pkt_33_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x33;
    ipc_pkt_33_t();
    explicit ipc_pkt_33_t(uint64_t id);
    ~ipc_pkt_33_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    uint32_t number = 0;
    uint64_t id = 0;
};

// 0x34, service to front end: the answer to 0x33.
class ipc_pkt_34_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x34;
    ipc_pkt_34_t();
    ~ipc_pkt_34_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    uint32_t number = 0;
    result_t result;
};

// 0x23, front end to service: reads (kind_get) or stores (kind_set) a
// value that the relay keeps for the client; the service asks the relay
// and answers with 0x24. Both kinds add a number and an id, kind_set a
// text as well.
class ipc_pkt_23_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x23;
    static constexpr uint8_t kind_get = 1;
    static constexpr uint8_t kind_set = 2;
    ipc_pkt_23_t();
    // The front end's request: kind_set, number 0.
    ipc_pkt_23_t(uint64_t id, const base::string_t& text, const base::shared_buffer_t& account);
    ~ipc_pkt_23_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    base::shared_buffer_t account_block;
    uint32_t number = 0;
    uint64_t id = 0;
    base::string_t text;
};

// 0x24, service to front end: the relay's answer to 0x23, with the
// request's kind. `number` (both kinds) and `text` (kind_get) travel only
// with a succeeded result. The tray's own 0x24 is tray_pkt_24_t.
class ipc_pkt_24_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x24;
    static constexpr uint8_t kind_get = ipc_pkt_23_t::kind_get;
    static constexpr uint8_t kind_set = ipc_pkt_23_t::kind_set;
    ipc_pkt_24_t();
    ~ipc_pkt_24_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    result_t result;
    uint32_t number = 0;
    base::string_t text;
};

// 0x29, service to a viewer's session controller: the peer's capability
// record. Made by decoding or copying only.
class ipc_caps_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x29;
    ipc_caps_pkt_t();
    ipc_caps_pkt_t(const ipc_caps_pkt_t& other);
    ipc_caps_pkt_t& operator=(const ipc_caps_pkt_t&) = delete;
    ~ipc_caps_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint64_t caps = 0;
    uint16_t os_kind = 0;
    uint16_t major = 0, minor = 0, patch = 0;
    ipc_properties_t properties;
    uint32_t tail_flags = 0;
};

// Whether notice `sequence` is newer than the `last` one applied; the
// counter wraps, so 2 is newer than 0xfffffffe.
bool is_newer_file_channel_notice(uint32_t last, uint32_t sequence);

// A packet that is its type byte alone.
template <uint8_t Code>
class ipc_empty_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = Code;
    ipc_empty_pkt_t() : packet_t(make_type_word(Code, 0)) {}
    void serialise(base::prot::data_writer_t&) const override {}
};
// 0x76 from "--delete-config-cache" to the service.
using ipc_delete_config_cache_pkt_t = ipc_empty_pkt_t<0x76>;
// 0x75 to the service; no role of this system sends it.
using ipc_pkt_75_t = ipc_empty_pkt_t<0x75>;
// 0x53 from a viewer's controller: wake the peer.
using ipc_wake_pkt_t = ipc_empty_pkt_t<0x53>;
// 0x74 from the service to the GUI processes of a desktop session: the
// account in the user's file changed; reload that layer and read it again.
using ipc_account_changed_pkt_t = ipc_empty_pkt_t<0x74>;

// One unsigned 32-bit value: 0x2d of the service hub (the session record's
// 0x2d is ipc_session_end_pkt_t) and 0x67 to the account manager.
using svc_value_pkt_t = ipc_u32_pkt_t<0x2d>;
using svc_account_value_pkt_t = ipc_u32_pkt_t<0x67>;

// 0x2e to the service: each text travels when its flag bit is set; the
// writer sets the bit of a non-empty text.
class svc_text_pair_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x2e;
    static constexpr uint32_t flag_first = 1;
    static constexpr uint32_t flag_second = 2;
    svc_text_pair_pkt_t();
    ~svc_text_pair_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t flags = 0;
    base::string_t first;
    base::string_t second;
};

// 0x35, in-app message store to service.
class svc_message_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x35;
    svc_message_pkt_t();
    ~svc_message_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::string_t title;
    base::string_t body;
    uint16_t kind = 0;
    uint32_t value = 0;
    uint64_t id = 0;
    base::shared_buffer_t image;
};

// 0x3c: never sent alone; the body of 0x4f.
class svc_record_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x3c;
    svc_record_pkt_t();
    ~svc_record_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    uint16_t code = 0;
    uint8_t flag = 0;
    uint32_t value = 0;
    base::shared_buffer_t data;
};

// 0x47, in-app message store to service: a shown, accepted or declined
// message for the client-event recorder.
class svc_message_event_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x47;
    enum event_t : uint8_t { evt_show = 0, evt_accept = 1, evt_decline = 2 };
    svc_message_event_pkt_t();
    ~svc_message_event_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    uint32_t value = 0;  // the message's channel
    base::string_t text_a;
    base::string_t text_b;  // language
    base::string_t text_c;  // tracking id
};
using ipc_pkt_47_t = svc_message_event_pkt_t;

// 0x56, service to in-app message store.
class svc_message_state_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x56;
    svc_message_state_pkt_t();
    svc_message_state_pkt_t(uint64_t id, uint32_t value);
    ~svc_message_state_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint64_t id = 0;
    uint32_t value = 0;
};

// 0x66 to the service: a list of ids, each as eight raw bytes in host
// order (not big-endian).
class svc_id_list_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x66;
    svc_id_list_pkt_t();
    svc_id_list_pkt_t(uint32_t value, uint8_t flag, const std::vector<uint64_t>& ids);
    ~svc_id_list_pkt_t() override;
    // Replaces the list; passing the packet's own list throws
    // invalid_argument_exception_t ("other").
    void set_ids(const std::vector<uint64_t>& other);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t value = 0;
    uint8_t flag = 0;
    std::vector<uint64_t> ids;
};
using ipc_pkt_66_t = svc_id_list_pkt_t;

// 0x6a to the service; no role of this system sends it.
class svc_pair_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x6a;
    svc_pair_pkt_t();
    ~svc_pair_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t first = 0;
    uint32_t second = 0;
};

// 0x6b, the tray to the service and the service to the asking process:
// the answer to a 0x6a request, which the service passes to the tray of
// the asker's desktop session (and answers itself, with `flag` false,
// when no tray takes it). `flag` travels only when `second` is 1.
class svc_pair_flag_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x6b;
    svc_pair_flag_pkt_t();
    svc_pair_flag_pkt_t(uint32_t first, uint32_t second, bool flag);
    ~svc_pair_flag_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t first = 0;
    uint32_t second = 0;
    bool flag = false;
};
using ipc_pkt_6b_t = svc_pair_flag_pkt_t;

// 0x6e, between the service and its control (tray) connections: a
// session's clipboard changed (kind_clipboard adds the item,
// kind_clipboard_files the 64-bit transfer id; `first` the desktop
// session, `second` the session it came from), or the service tells that
// a session ended (kind_session_ended: `first` the desktop session,
// `second` the session's id). Other kinds end after `second`.
class svc_session_notice_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x6e;
    static constexpr uint8_t kind_clipboard = 1;
    static constexpr uint8_t kind_clipboard_files = 2;
    static constexpr uint8_t kind_session_ended = 3;
    svc_session_notice_pkt_t();
    svc_session_notice_pkt_t(uint8_t kind, uint32_t first, uint32_t second);
    ~svc_session_notice_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = 0;
    uint32_t first = 0xffffffff;
    uint32_t second = 0;
    prot::clipboard_item_t item;
    uint64_t value = 0xffffffff;
};

// 0x07, GUI process to service (and back to GUI processes): a
// configuration layer was rewritten; `layer` 13 stands for every layer.
class ipc_pkt_07_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x07;
    ipc_pkt_07_t();
    explicit ipc_pkt_07_t(uint32_t layer_id);
    ~ipc_pkt_07_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t layer = 0;
};

// 0x19, GUI process to service: a wake request that the service passes
// to the relay while woa is on: wake a peer (op_wake_peer, `value` its
// client id) or ask for the list of woa devices (op_device_list). The
// front end also sends op 3 with value 0, which the service ignores.
class ipc_pkt_19_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x19;
    static constexpr uint8_t op_wake_peer = 1;
    static constexpr uint8_t op_device_list = 2;
    static constexpr uint8_t op_action3 = 3;
    ipc_pkt_19_t();
    ipc_pkt_19_t(uint8_t op, uint32_t value);
    ~ipc_pkt_19_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t op = 0;
    uint32_t value = 0;
};

// 0x38, front end to service: follow (flags bit 0 clear) or stop following
// (bit 0 set) the relay's notifications under one key. The key is 16 bits
// on the wire: a larger value travels cut to its low 16 bits.
class ipc_pkt_38_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x38;
    static constexpr uint64_t flag_stop = 1;
    ipc_pkt_38_t();
    ipc_pkt_38_t(uint32_t value, uint64_t flags);
    ~ipc_pkt_38_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t value = 0;
    uint64_t flags = 0;
};

}  // namespace ipc
