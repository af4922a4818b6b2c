// abook/roster_ipc_packets.h: the roster request a GUI process sends the
// service (IPC 0x1f) and the result the service sends back (IPC 0x20).
// Big-endian, no revision byte, the kind as one byte; neither carries a
// request number: the service pairs answers through the relay request id,
// the front end by kind.
#pragma once

#include <cstdint>

#include "abook/records.h"
#include "abook/roster_kinds.h"
#include "base/errors/exception.h"
#include "base/errors/result.h"
#include "base/memory/array.h"
#include "base/memory/list.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "prot/packet.h"

namespace vexnet {

// A server answer that cannot become the result of the request it answers.
class invalid_roster_operation_t : public base::exception_t {
public:
    invalid_roster_operation_t(const base::string_t& message, uint8_t expected, uint8_t received);
    ~invalid_roster_operation_t() override;
    uint8_t expected_kind() const { return expected_; }
    uint8_t received_kind() const { return received_; }

private:
    uint8_t expected_;
    uint8_t received_;
};

}  // namespace vexnet

namespace abook {

class roster_server_response_t;

using roster_batch_t = base::array_t<roster_batch_entry_t>;

// GUI process to service. Every count is checked against the bytes left
// before anything is reserved for it.
class roster_ipc_request_t : public prot::packet_t, public roster_request_fields_t {
public:
    static constexpr uint8_t type_code = 0x1f;

    roster_ipc_request_t();
    explicit roster_ipc_request_t(uint32_t request_kind);
    ~roster_ipc_request_t() override;
    // u8 kind, u64 value, the token (u32 length and bytes), then the body
    // of the kind; kinds with no body and kinds above 24 end there.
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    roster_batch_t batch;         // kind 24
    base::shared_buffer_t token;  // the account token of the sender
};

// Service to GUI process. Only a successful result (category 0 or 1, code
// 1) carries its body.
class roster_ipc_result_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x20;

    roster_ipc_result_t();
    explicit roster_ipc_result_t(uint32_t request_kind);
    // Kind 24, success, the entries copied.
    explicit roster_ipc_result_t(const roster_batch_t& entries);
    // The service's side: throws vexnet::invalid_roster_operation_t when
    // the answer's kind is not `expected`, or is 0 or above 20. The
    // answer's lists (and a page's kept bytes) move into the result (a page
    // is only passed on).
    roster_ipc_result_t(roster_server_response_t&& answer, uint32_t expected);
    ~roster_ipc_result_t() override;

    // Kind 2 without an address book, or kind 6 without an item, throws
    // base::invalid_state_exception_t "Get first on empty container.".
    void serialise(base::prot::data_writer_t& writer) const override;
    void deserialise(base::prot::data_reader_t& reader) override;

    bool has_body() const { return result.succeeded() && kind < roster_kind_count; }

    uint32_t kind = 0;
    result_t result;
    uint64_t value = 0;
    uint32_t item_word = 0;
    uint32_t item_flags = 0;
    base::list_t<abook_roster_t> rosters;
    base::list_t<abook_item_t> items;
    // A page the service passes on as the relay sent its entries (u32 count
    // and the entries, see roster_server_response_t::item_bytes): written
    // instead of `items`. Never filled by deserialise.
    base::shared_buffer_t item_bytes;
    roster_items_query_t query;
    base::list_t<abook_tag_t> tags;
    uint64_t tags_item_id = 0;
    base::list_t<roster_item_result_t> item_results;
    roster_batch_t batch;
    uint64_t roster_id = 0;

private:
    void read_body(base::prot::data_reader_t& reader);
};

// u32 count, then per entry u32 op, u32 status, and the previous and the
// requested address book as u64 id and name.
void write_roster_batch(base::prot::data_writer_t& writer, const roster_batch_t& batch);
void read_roster_batch(base::prot::data_reader_t& reader, roster_batch_t& batch);

}  // namespace abook
