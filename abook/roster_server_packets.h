// abook/roster_server_packets.h: the roster request the service sends the
// network's server over its relay connection (0x1b, revision 2) and the
// server's answer (0x1c, revision 2). Big-endian; the item block of a
// get-items body carries its own revision byte 1.
#pragma once

#include <cstdint>

#include "abook/records.h"
#include "abook/roster_kinds.h"
#include "base/errors/result.h"
#include "base/memory/list.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "prot/packet.h"
#include "vexnet/relay_request_base.h"

namespace vexnet {
class relay_packet_table_t;
}

namespace abook {

inline constexpr uint8_t roster_item_block_revision = 1;

// Sent only. Fields that the kind does not use stay as constructed and are
// not written. A relay request: the relay connection stamps request_id.
class roster_server_request_t : public vexnet::relay_request_t, public roster_request_fields_t {
public:
    static constexpr uint8_t type_code = 0x1b;
    static constexpr uint8_t packet_revision = 2;

    roster_server_request_t();
    roster_server_request_t(uint32_t request_kind, uint64_t roster_id);
    ~roster_server_request_t() override;
    // Revision, u32 request id, u8 kind, u64 value, then the body of kinds
    // 1 to 20. Counts are those of the lists themselves.
    void serialise(base::prot::data_writer_t& writer) const override;
};

// Received only (writing one ends the process through the base
// serialiser). A failed answer ends after its result byte: kind 0, no
// body. Every count is checked against the bytes left before anything is
// reserved for it; a failed count read counts as 0. A relay answer: its
// request_id completes the relay connection's pending request.
class roster_server_response_t : public vexnet::relay_response_t {
public:
    static constexpr uint8_t type_code = 0x1c;
    static constexpr uint8_t packet_revision = 2;
    static constexpr uint32_t item_flag_tags = 0x4;

    roster_server_response_t();
    ~roster_server_response_t() override;
    // Throws base::prot::invalid_revision_t for a packet revision other
    // than 2 ("Invalid packet revision") or an item block other than 1
    // ("Invalid roster item revision"); a short body fails the reader.
    void deserialise(base::prot::data_reader_t& reader) override;

    uint32_t kind = 0;
    uint64_t value = 0;
    uint32_t item_word = 0;
    uint32_t item_flags = 0;
    base::list_t<abook_roster_t> rosters;
    base::list_t<abook_item_t> items;
    base::list_t<abook_tag_t> tags;
    uint64_t tags_item_id = 0;
    // Never from the wire: the service restores the request's query here.
    roster_items_query_t query;
    base::list_t<roster_item_result_t> item_results;
    // Set before deserialise by the service, which only passes a page on:
    // a page whose entries the IPC result would write back in the same
    // bytes keeps them here as they came (u32 count, then the entries) and
    // `items` stays empty. Any other page is read into `items`.
    bool keep_item_bytes = false;
    base::shared_buffer_t item_bytes;

private:
    void read_body(base::prot::data_reader_t& reader);
    void read_item_block(base::prot::data_reader_t& reader);
};

// Teaches a relay connection's packet table the server's roster answer.
void register_roster_relay_packets(vexnet::relay_packet_table_t& table);

// The lists of the answer bodies, shared with the IPC result: address
// books, items with wire flags 3 (each followed by its tag names when
// `with_tags`), tags followed by the u64 item id they belong to.
void read_roster_list(base::prot::data_reader_t& reader, base::list_t<abook_roster_t>& list);
void read_item_list(base::prot::data_reader_t& reader, base::list_t<abook_item_t>& list,
                    bool with_tags);
// The bytes of the item list at the reader as read_item_list would read
// it, when writing its entries back (as the IPC result does) gives the
// same bytes: no text with a leading byte-order mark or a trailing NUL,
// which reading drops, and no "/" in a host, which reading splits off; the
// count must fit the bytes left. The reader then stands after the list.
// Otherwise false and the reader is untouched.
bool take_exact_item_list(base::prot::data_reader_t& reader, bool with_tags,
                          base::shared_buffer_t& bytes);
void read_tag_list(base::prot::data_reader_t& reader, base::list_t<abook_tag_t>& list,
                   uint64_t& tags_item_id);
// Element results: the server form has a one-byte result code, the IPC
// form the full result (category byte and code).
void write_item_results(base::prot::data_writer_t& writer,
                        const base::list_t<roster_item_result_t>& list, bool full_result);
void read_item_results(base::prot::data_reader_t& reader, base::list_t<roster_item_result_t>& list,
                       bool full_result);

}  // namespace abook
