// ipc/ipc_packets.h: the packets every mailbox channel shares: the first
// packet of a GUI role's general channel and its refusal, the small
// packets GUI roles send to the service's general dispatcher, and the two
// field groups that IPC and session packets share. The session frame
// (0x03) is prot::session_frame_pkt_t.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/text/string_containers.h"
#include "prot/packet.h"
#include "prot/session_records.h"

namespace ipc {

// Whether `count` elements of at least `min_bytes` each fit in the bytes
// the reader has left; when not (or when the reader failed already) the
// reader is failed, so a hostile count never reaches an allocation.
[[nodiscard]] bool count_fits(base::prot::data_reader_t& reader, uint64_t count,
                              uint32_t min_bytes);

// Whether an optional trailing group is there: bytes remain (a reader that
// cannot tell reports plenty).
bool has_trailing_group(const base::prot::data_reader_t& reader);

// The two field groups IPC and session packets share live with the session
// records.
using prot::ipc_properties_t;
using prot::ipc_user_identity_t;

// The trailing group of capability records: a flags word, the version
// when bit 0 is set, a properties map when bit 1 is set.
namespace caps_tail {
inline constexpr uint32_t has_version = 1;
inline constexpr uint32_t has_properties = 2;

// Writes the flags word computed from `held` (bit 0 set exactly when
// `major` is not 0; `forced` bits set; `dropped` bits cleared) and what it
// announces.
void write(base::prot::data_writer_t& writer, uint32_t held, uint32_t forced, uint32_t dropped,
           uint16_t major, uint16_t minor, uint16_t patch, const ipc_properties_t& properties);
// Reads the group when bytes remain; otherwise `flags` is 0 and the rest
// keeps its values.
void read(base::prot::data_reader_t& reader, uint32_t& flags, uint16_t& major, uint16_t& minor,
          uint16_t& patch, ipc_properties_t& properties);
}  // namespace caps_tail

// 0x06: the first packet of a general channel (GUI role to service).
class ipc_hello_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x06;
    // Flag bit 0: refuse this connection when the service already serves
    // one of the same process kind and sub-id.
    static constexpr uint32_t flag_unique = 1;

    ipc_hello_pkt_t();
    ~ipc_hello_pkt_t() override;
    // The hello a role sends, flags 0: "client.language" is `ui_language`
    // (the role's qx.ui.lang), or the language of LANG when that is empty.
    static ipc_hello_pkt_t* for_language(const base::string_t& ui_language);
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    ipc_properties_t properties;  // "client.language" from every role
    uint32_t flags = 0;
};

// 0x2a from the service: status 1 refuses a duplicate hello.
class ipc_hello_reply_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x2a;
    ipc_hello_reply_pkt_t();
    explicit ipc_hello_reply_pkt_t(uint8_t status);
    ~ipc_hello_reply_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t status = 0;
};

// A packet of one unsigned value, T uint8_t or uint32_t.
template <uint8_t Code, typename T>
class ipc_value_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = Code;
    ipc_value_pkt_t() : packet_t(make_type_word(Code, 0)) {}
    explicit ipc_value_pkt_t(T v) : ipc_value_pkt_t() { value = v; }
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    T value = 0;
};
template <uint8_t Code>
using ipc_u8_pkt_t = ipc_value_pkt_t<Code, uint8_t>;
template <uint8_t Code>
using ipc_u32_pkt_t = ipc_value_pkt_t<Code, uint32_t>;

// One 8-bit value: 0x16 (every sender passes 0) and 0x2a towards the
// service (the front end's). Code 0x2a names ipc_hello_reply_pkt_t in the
// GUI receivers; the two never meet in one receiver.
using ipc_pkt_16_t = ipc_u8_pkt_t<0x16>;
using ipc_pkt_2a_t = ipc_u8_pkt_t<0x2a>;
// 0x28 to a backend: stop (the service sends 1).
using ipc_pkt_28_t = ipc_u32_pkt_t<0x28>;
extern template class ipc_value_pkt_t<0x14, uint8_t>;
extern template class ipc_value_pkt_t<0x16, uint8_t>;
extern template class ipc_value_pkt_t<0x2a, uint8_t>;
extern template class ipc_value_pkt_t<0x28, uint32_t>;
extern template class ipc_value_pkt_t<0x2d, uint32_t>;
extern template class ipc_value_pkt_t<0x67, uint32_t>;

// 0x25 from the tray and the front end: the identity the role keeps (sent
// only when its number is non-zero) and the active desktop session.
class ipc_user_identity_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x25;
    ipc_user_identity_pkt_t();
    ~ipc_user_identity_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    ipc_user_identity_t identity;
    uint32_t desktop_session = 0;
};

// 0x4a from the backend role: u32 count, then signed 32-bit values.
class ipc_value_list_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x4a;
    ipc_value_list_pkt_t();
    ~ipc_value_list_pkt_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;
    // A count above what the bytes left can hold fails the reader before
    // anything is allocated.
    void deserialise(base::prot::data_reader_t& reader) override;

    std::vector<int32_t> values;
};

}  // namespace ipc
