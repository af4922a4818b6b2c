// abook/roster_senders.h: the service's address-book requests to the
// network's server over the main relay connection: the link that holds the
// connection, one sender per request kind, and the packet filter that turns
// the server's answers (0x1c) into answers of those requests.
//
// An answer reaches the fiber that called the sender as
// vexnet::conn::request_success_msg_t {connection, request id, the
// roster_server_response_t}; the connection's end reaches it as
// request_error_msg_t. Everything here runs on the service's scheduler
// thread: the senders on the asking fiber, the filter on the relay fiber.
#pragma once

#include <cstdint>

#include "abook/records.h"
#include "abook/roster_kinds.h"
#include "abook/roster_server_packets.h"
#include "base/memory/list.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "fiber/msg.h"
#include "prot/packet.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_msgs.h"

namespace base::prot {
class data_reader_t;
}

namespace abook {

// The message that carries one parsed roster answer on the relay fiber:
// {the channel that read it (a key only), the answer, stream id 0, flag}.
// Named "packet_msg_t" like every received relay packet, with a type id of
// its own, so only roster answers are taken for roster answers.
using roster_answer_msg_t = vexnet::packet_msg_t<roster_server_response_t>;

// The packet filter of a relay connection that reads roster answers. A
// connection needs one; roster_server_link_t::register_answer_filter adds
// no second.
class roster_answer_filter_t : public vexnet::packet_filter_t {
public:
    // `owner` is the connection whose list the filter joins (a key only:
    // the connection owns the filter and outlives it).
    // With `pass_pages_on` the filter's decoder keeps a page's entries as
    // they came where it can (roster_answer_parse_kept).
    explicit roster_answer_filter_t(const vexnet::relay_conn_t* owner, bool pass_pages_on = false);
    roster_answer_filter_t(const roster_answer_filter_t&) = delete;
    roster_answer_filter_t& operator=(const roster_answer_filter_t&) = delete;
    ~roster_answer_filter_t() override;

    // Enters roster_answer_parse and roster_answer_wrap for type 0x1c in
    // the channel's tables, unless a wrapper for 0x1c is there already
    // (a second installation changes nothing); a parse handler already
    // there is kept.
    static void install(vexnet::conn_sender_t& channel, bool pass_pages_on = false);
    // The answer `message` carries when it is a roster answer message read
    // by `key`; null otherwise (other channels, other classes, null).
    static base::ref_ptr_t<roster_server_response_t> extract(const vexnet::conn_sender_t* key,
                                                             const fiber::msg_t* message);

    // Whether a filter of this class is in `connection`'s list.
    static bool is_registered(const vexnet::relay_conn_t* connection);

    prot::packet_ref_t translate(vexnet::conn_sender_t* channel,
                                 const fiber::msg_ref_t& message) override;
    void on_new_link(vexnet::conn_sender_t* channel) override;

private:
    const vexnet::relay_conn_t* owner_;
    const bool pass_pages_on_;
};

// The decoder of type 0x1c: a new answer read from `reader` (revision and
// short bodies throw or fail the reader, and the dispatcher drops it).
prot::packet_ref_t roster_answer_parse(base::prot::data_reader_t& reader);
// The same for a reader that only passes pages on (the service): a page's
// entries stay as they came where the IPC result would write the same
// bytes (roster_server_response_t::keep_item_bytes).
prot::packet_ref_t roster_answer_parse_kept(base::prot::data_reader_t& reader);
// A new roster_answer_msg_t around `packet`; null when the packet is not a
// roster answer (another decoder took the slot first).
fiber::msg_ref_t roster_answer_wrap(vexnet::conn_sender_t* source, const prot::packet_ref_t& packet,
                                    uint16_t stream_id, uint8_t flag);

// The service's handle for roster requests: the relay connection, read and
// replaced under a spin lock. Lives for one request of a local process.
class roster_server_link_t {
public:
    roster_server_link_t();
    roster_server_link_t(const roster_server_link_t&) = delete;
    roster_server_link_t& operator=(const roster_server_link_t&) = delete;
    ~roster_server_link_t();

    // Holds `connection` and gives it the roster answer filter unless it
    // has one. True when a new filter was handed to the connection's
    // running fiber; false when nothing was posted: the connection had a
    // filter already, or its fiber does not run yet (it installs its
    // filters when it starts). Null: the link holds nothing, false.
    // `pass_pages_on`: see roster_answer_filter_t; the first filter of a
    // connection decides.
    bool register_answer_filter(vexnet::relay_conn_t* connection, bool pass_pages_on = false);
    base::ref_ptr_t<vexnet::relay_conn_t> connection() const;

    // Sends `request` on the held connection with `token` (the account
    // token a local process attached; empty sends the plain packet): the
    // request id the connection assigned, never 0. Without a connection
    // nothing is sent: 0 and an error line (callers drop such requests
    // before they reach a sender).
    uint32_t send(roster_server_request_t& request, const base::shared_buffer_t& token);

private:
    base::locked_ref_ptr_t<vexnet::relay_conn_t> connection_;
};

// One sender per request kind: builds the request, sends it through the
// link with `token` and returns the request id (as roster_server_link_t::
// send). Tags of an entry are copied but never written: the item wire form
// has none.
uint32_t roster_send_get_rosters(roster_server_link_t& link, const base::shared_buffer_t& token);
uint32_t roster_send_add_roster(roster_server_link_t& link, const abook_roster_t& roster,
                                const base::shared_buffer_t& token);
uint32_t roster_send_delete_roster(roster_server_link_t& link, uint64_t roster_id,
                                   const base::shared_buffer_t& token);
uint32_t roster_send_update_roster(roster_server_link_t& link, const abook_roster_t& roster,
                                   const base::shared_buffer_t& token);
uint32_t roster_send_get_roster_items(roster_server_link_t& link, uint64_t roster_id,
                                      const roster_items_query_t& query,
                                      const base::shared_buffer_t& token);
uint32_t roster_send_add_roster_item(roster_server_link_t& link, uint64_t roster_id,
                                     const abook_item_t& item, const base::shared_buffer_t& token);
uint32_t roster_send_delete_roster_item(roster_server_link_t& link, uint64_t roster_id,
                                        uint64_t item_id, const base::shared_buffer_t& token);
uint32_t roster_send_update_roster_item(roster_server_link_t& link, uint64_t roster_id,
                                        const abook_item_t& item,
                                        const base::shared_buffer_t& token);
uint32_t roster_send_tag_roster_item(roster_server_link_t& link, uint64_t roster_id,
                                     uint64_t item_id, const base::string_t& tag_name,
                                     const base::shared_buffer_t& token);
uint32_t roster_send_untag_roster_item(roster_server_link_t& link, uint64_t roster_id,
                                       uint64_t item_id, const base::string_t& tag_name,
                                       const base::shared_buffer_t& token);
// `item_id` 0 asks for the tags of the whole address book.
uint32_t roster_send_get_roster_tags(roster_server_link_t& link, uint64_t roster_id,
                                     uint64_t item_id, const base::shared_buffer_t& token);
uint32_t roster_send_delete_roster_tag(roster_server_link_t& link, uint64_t roster_id,
                                       const base::string_t& tag_name,
                                       const base::shared_buffer_t& token);
uint32_t roster_send_rename_roster_tag(roster_server_link_t& link, uint64_t roster_id,
                                       const base::string_t& tag_name,
                                       const base::string_t& new_name,
                                       const base::shared_buffer_t& token);
uint32_t roster_send_add_multiple_roster_items(roster_server_link_t& link, uint64_t roster_id,
                                               const base::list_t<abook_item_t>& items,
                                               const base::shared_buffer_t& token);
uint32_t roster_send_delete_multiple_roster_items(roster_server_link_t& link, uint64_t roster_id,
                                                  const roster_id_array_t& item_ids,
                                                  const base::shared_buffer_t& token);
uint32_t roster_send_move_multiple_roster_items(roster_server_link_t& link,
                                                uint64_t source_roster_id,
                                                uint64_t target_roster_id,
                                                const roster_id_array_t& item_ids,
                                                const base::shared_buffer_t& token);
uint32_t roster_send_tag_multiple_roster_items(roster_server_link_t& link, uint64_t roster_id,
                                               const roster_id_array_t& item_ids,
                                               const base::string_list_t& tag_names,
                                               const base::shared_buffer_t& token);
uint32_t roster_send_untag_multiple_roster_items(roster_server_link_t& link, uint64_t roster_id,
                                                 const roster_id_array_t& item_ids,
                                                 const base::string_list_t& tag_names,
                                                 const base::shared_buffer_t& token);
uint32_t roster_send_delete_multiple_roster_tags(roster_server_link_t& link, uint64_t roster_id,
                                                 const base::string_list_t& tag_names,
                                                 const base::shared_buffer_t& token);
uint32_t roster_send_rename_multiple_roster_tags(roster_server_link_t& link, uint64_t roster_id,
                                                 const roster_id_array_t& item_ids,
                                                 const base::string_t& rename_from,
                                                 const base::string_t& rename_to,
                                                 const base::shared_buffer_t& token);

}  // namespace abook
