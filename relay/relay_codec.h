// relay/relay_codec.h: the relay's own readers of the packets clients send
// and writers of the packets it sends. Written apart from the client's
// packet classes, so that a misread wire form on either side shows in the
// tests instead of cancelling out.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"
#include "vexnet/relay_wire.h"

namespace base::prot {
class data_reader_t;
}

namespace relay {

// Type codes of the packets the relay reads or writes.
enum packet_type_t : uint8_t {
    pkt_offer = 0x00,
    pkt_hello = 0x01,
    pkt_welcome = 0x02,
    pkt_close = 0x03,
    pkt_alias_request = 0x04,
    pkt_alias_answer = 0x05,
    pkt_lookup = 0x06,
    pkt_lookup_answer = 0x07,
    pkt_tunnel_request = 0x08,
    pkt_tunnel_answer = 0x09,
    pkt_tunnel_offer = 0x0a,
    pkt_tunnel_offer_answer = 0x0b,
    pkt_stream_close = 0x0d,
    pkt_stream_closed = 0x0e,
    pkt_stream_report = 0x0f,
    pkt_statistics = 0x10,
    pkt_echo = 0x11,
    pkt_alias_push = 0x12,
    pkt_device_push = 0x17,
    pkt_keep_alive = 0x29,
    pkt_notification = 0x2e,
    pkt_telemetry = 0x31,
    pkt_wake_request = 0x34,
    pkt_fingerprint = 0x35,
    pkt_fingerprint_answer = 0x36,
    pkt_notice = 0x39,
    pkt_client_notification = 0x3a,
    pkt_client_notification_answer = 0x3b,
    pkt_namespace_request = 0x44,
    pkt_namespace_answer = 0x45,
    pkt_prefix = 0xff,
};

// A link frame's length counts the stream id: 65534 bytes at most. Every
// frame the relay writes is built to fit.
inline constexpr uint32_t max_frame_bytes = 65534;

// The protocol versions the relay speaks.
inline constexpr uint16_t min_version = 2;
inline constexpr uint16_t max_version = 3;

// Readers: called with the reader after the type byte, like every packet
// reader of the project. A packet cut short or breaking a rule (another
// revision, an unknown kind) leaves the reader failed: callers read the
// packet and test reader.failed() once; `out` is then partly filled.

struct hello_t {
    uint16_t version = 0;
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;
    uint16_t flags = 0;
    base::string_t hello_text;  // flag 0x0020
    uint16_t platform = 0;      // flag 0x0040
    base::string_t os_description;
    base::string_t peer_text;  // flag 0x0100
};
// A count of entries of at least `entry_bytes` each that the bytes left
// can hold; false with the reader failed for a larger one, so that a
// hostile count never sizes an allocation.
bool read_count(base::prot::data_reader_t& reader, uint32_t entry_bytes, uint32_t& n);

void read_hello(base::prot::data_reader_t& reader, hello_t& out);

struct alias_request_t {
    uint32_t request_id = 0;
    base::string_t alias;
};
void read_alias_request(base::prot::data_reader_t& reader, alias_request_t& out);

// A client's registration in a namespace (an empty name removes it).
struct namespace_request_t {
    uint32_t request_id = 0;
    base::string_t name;
    uint8_t flags = 0;
    base::string_t namespace_id;
    base::string_t roster_id;
    base::string_t roster_tags;
};
void read_namespace_request(base::prot::data_reader_t& reader, namespace_request_t& out);
// Answer 0x45: the result and, on success, the registered name.
base::shared_buffer_t write_namespace_answer(uint32_t request_id, result_t result,
                                             const base::string_t& name);
// 0x10, revision 4: what the client tells of the machine it runs on. No
// answer goes back.
struct statistics_t {
    static constexpr uint8_t revision = 4;
    uint32_t flags = 0;  // bit 0 reserved, bit 1 installed
    base::string_t host_name;
    base::string_t user_name;
    base::string_t os_desc;
    uint8_t os_bits = 0;
    base::string_t cpu_desc;
    uint8_t cpu_cores = 0;
    uint32_t memory_mib = 0;
    base::string_t gpu_desc;
    uint8_t colour_depth = 0;
    struct monitor_t {
        uint8_t primary = 0;
        uint16_t width = 0;
        uint16_t height = 0;
    };
    std::vector<monitor_t> monitors;
    std::array<base::string_t, 6> reserved_texts;
    uint16_t platform = 0;
    // The record's bytes after the revision, as they came.
    base::shared_buffer_t bytes;
};
void read_statistics(base::prot::data_reader_t& reader, statistics_t& out);

struct lookup_request_t {
    static constexpr uint8_t by_id = 1;
    static constexpr uint8_t by_alias = 2;
    uint32_t request_id = 0;
    uint8_t kind = 0;
    uint32_t client_id = 0;
    base::string_t alias;
    uint32_t flags = 0;
};
void read_lookup(base::prot::data_reader_t& reader, lookup_request_t& out);

// 0x08: its revision byte is read but not checked, as the client reads
// the answer's; the IPv6 list only when bytes remain.
struct tunnel_request_t {
    uint32_t request_id = 0;
    uint8_t attributes = 0;
    uint32_t target_id = 0;
    uint16_t stream_id = 0;
    vexnet::candidate_list_t candidates;
};
void read_tunnel_request(base::prot::data_reader_t& reader, tunnel_request_t& out);

// 0x0b: the stream id and candidates only on success.
struct tunnel_offer_answer_t {
    uint32_t attempt_id = 0;
    result_t result;
    uint16_t stream_id = 0;
    vexnet::candidate_list_t candidates;
};
void read_tunnel_offer_answer(base::prot::data_reader_t& reader, tunnel_offer_answer_t& out);

void read_stream_close(base::prot::data_reader_t& reader, uint16_t& stream_id);

struct echo_t {
    static constexpr uint16_t kind_wanted = 0x01;
    static constexpr uint16_t kind_echo = 0x02;
    uint32_t value = 0;
    uint16_t kind = 0;
    base::shared_buffer_t block;
};
void read_echo(base::prot::data_reader_t& reader, echo_t& out);

// The head every service request shares: revision (any), u32 request id.
void read_request_head(base::prot::data_reader_t& reader, uint32_t& request_id);

// One frame of stream 0 under construction: the stream id, with an
// attached block first the prefix packet (0xff, inner type, flags 0x1,
// block, stream id again), then the packet's type byte. Writers append
// the rest through out().
class frame_builder_t {
public:
    explicit frame_builder_t(uint8_t type, const base::shared_buffer_t& attached = {});
    frame_builder_t(const frame_builder_t&) = delete;
    frame_builder_t& operator=(const frame_builder_t&) = delete;

    base::prot::data_writer_t& out() { return writer_; }
    // The frame's bytes (stream id first, no length prefix).
    base::shared_buffer_t take() const;

private:
    base::prot::byte_buffer_t buffer_;
    base::prot::data_writer_be_t writer_;
};

// A frame of stream id `stream_id` carrying `bytes` unchanged.
base::shared_buffer_t make_stream_frame(uint16_t stream_id, const void* bytes, uint32_t length);

base::shared_buffer_t write_offer(uint16_t min, uint16_t max);

struct version_row_t {
    uint16_t platform = 0;
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;
};

struct welcome_t {
    uint32_t client_id = 0;
    base::string_t alias;
    vexnet::ip_address_t address;  // the client's source address as seen
    uint16_t port = 0;
    base::string_t relay_name;
    std::vector<version_row_t> versions;
    base::string_t network_id;
};
// 0x02: identity, address (with 0x0100 for an IPv6 client), relay name,
// versions, network id, relay type 1.
base::shared_buffer_t write_welcome(const welcome_t& welcome);

// 0x03: result byte, u32 close value, the relay groups.
base::shared_buffer_t write_close(result_t result, uint32_t close_value,
                                  const std::vector<vexnet::relay_group_t>& groups);

base::shared_buffer_t write_alias_answer(uint32_t request_id, result_t result,
                                         const base::string_t& alias);
base::shared_buffer_t write_alias_push(const base::string_t& alias);

// The peer record of a successful look-up.
struct peer_record_t {
    static constexpr uint32_t flag_online = 0x01;
    static constexpr uint32_t flag_wakeable = 0x10;
    static constexpr uint32_t flag_ipv6 = 0x20;
    uint32_t flags = 0;
    uint32_t client_id = 0;
    base::string_t name;
    base::shared_buffer_t fingerprint;
    vexnet::relay_group_t group;  // with flag_online
    vexnet::ip_address_t address;
    uint16_t port = 0;
};
// 0x07: the record only on success; flag_ipv6 follows the address.
base::shared_buffer_t write_lookup_answer(uint32_t request_id, result_t result,
                                          const peer_record_t& peer);

// 0x0a, the offer to the target of a tunnel request, with the requester's
// payload attached: offer flags = its attributes, value = its client ID,
// short = its stream id, and with attributes 0x08 / 0x10 `token` and
// `options`.
struct tunnel_offer_t {
    uint32_t attempt_id = 0;
    uint8_t attributes = 0;
    uint32_t requester_id = 0;
    uint16_t requester_stream = 0;
    vexnet::candidate_list_t candidates;
    uint64_t token = 0;
    uint64_t options = 0;
};
base::shared_buffer_t write_tunnel_offer(const tunnel_offer_t& offer,
                                         const base::shared_buffer_t& payload);

// 0x09 to the requester; success carries the target's stream id and
// candidates and the attributes word with its values.
base::shared_buffer_t write_tunnel_answer(uint32_t request_id, result_t result, uint16_t stream_id,
                                          const vexnet::candidate_list_t& candidates,
                                          uint8_t attributes, uint64_t token, uint64_t options,
                                          const base::shared_buffer_t& payload);

base::shared_buffer_t write_stream_closed(uint16_t vconn_id, result_t result);
base::shared_buffer_t write_echo(const echo_t& echo);

// Pushes, sent on demand (test control).
struct device_entry_t {
    uint32_t ipv4 = 0;  // kind 1 only; host order
    std::array<uint8_t, 16> device{};
};
// 0x17: kind 1 entries {IPv4, id}, kind 2 entries {id}.
base::shared_buffer_t write_device_push(uint8_t kind, uint32_t value,
                                        const std::vector<device_entry_t>& entries);
// 0x2e: kind 1 carries `ids`.
base::shared_buffer_t write_notification(uint16_t kind, uint64_t value,
                                         const std::vector<uint64_t>& ids);
// 0x34: wake the machines of these MAC addresses.
base::shared_buffer_t write_wake_request(uint32_t value,
                                         const std::vector<std::array<uint8_t, 6>>& macs);
// 0x39: the message-of-the-day notice.
base::shared_buffer_t write_notice(uint64_t first, uint32_t second);

// 0x3a, a client notification: an envelope for a packet of the service
// protocol from one client to another.
struct client_notification_t {
    uint32_t request_id = 0;
    uint64_t origin = 0;  // the sender's client ID when the relay passes it on
    uint32_t target = 0;
    uint32_t packet_type = 0;
    base::shared_buffer_t packet;
};
void read_client_notification(base::prot::data_reader_t& reader, client_notification_t& out);
base::shared_buffer_t write_client_notification(const client_notification_t& n);

// A service answer that carries only the request id and its result
// (`type` the answer's code, `revision` its revision).
base::shared_buffer_t write_result_answer(uint8_t type, uint8_t revision, uint32_t request_id,
                                          result_t result);

}  // namespace relay
