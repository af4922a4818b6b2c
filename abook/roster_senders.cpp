#include "abook/roster_senders.h"

#include <mutex>
#include <unordered_set>

#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "prot/dispatch.h"
#include "vexnet/conn_sender.h"

namespace abook {

namespace {

const base::logger_t& sender_logger() {
    static const base::logger_t logger("roster_senders");
    return logger;
}

// The connections whose filter list holds a roster answer filter. An
// entry lives exactly as long as its filter, which the connection owns, so
// a connection made later at the same address starts without one.
struct filter_registry_t {
    std::mutex lock;
    std::unordered_set<const vexnet::relay_conn_t*> connections;
};

filter_registry_t& registry() {
    static filter_registry_t* r = new filter_registry_t();
    return *r;
}

using request_ref_t = base::ref_ptr_t<roster_server_request_t>;

// Step 1 of every sender: the kind and the roster id (0 where the id
// comes from a copied record or is set afterwards).
request_ref_t make_request(roster_kind_t kind, uint64_t roster_id = 0) {
    return request_ref_t(new roster_server_request_t(kind, roster_id));
}

// The senders that differ only in their kind: the same fields filled.
uint32_t send_roster(roster_server_link_t& link, roster_kind_t kind, const abook_roster_t& roster,
                     const base::shared_buffer_t& token) {
    request_ref_t r = make_request(kind);
    r->roster = roster;
    return link.send(*r, token);
}

uint32_t send_item(roster_server_link_t& link, roster_kind_t kind, uint64_t roster_id,
                   const abook_item_t& item, const base::shared_buffer_t& token) {
    request_ref_t r = make_request(kind, roster_id);
    r->item = item;
    return link.send(*r, token);
}

uint32_t send_item_tag(roster_server_link_t& link, roster_kind_t kind, uint64_t roster_id,
                       uint64_t item_id, const base::string_t& tag_name,
                       const base::shared_buffer_t& token) {
    request_ref_t r = make_request(kind, roster_id);
    r->item.item_id = item_id;
    r->tag.name = tag_name;
    return link.send(*r, token);
}

uint32_t send_items_tags(roster_server_link_t& link, roster_kind_t kind, uint64_t roster_id,
                         const roster_id_array_t& item_ids, const base::string_list_t& tag_names,
                         const base::shared_buffer_t& token) {
    request_ref_t r = make_request(kind);
    r->roster.roster_id = roster_id;
    roster_id_list_assign(r->item_ids, item_ids);
    r->tag_names = tag_names;
    return link.send(*r, token);
}

}  // namespace

roster_answer_filter_t::roster_answer_filter_t(const vexnet::relay_conn_t* owner,
                                               bool pass_pages_on)
    : owner_(owner), pass_pages_on_(pass_pages_on) {
    if (!owner_)
        return;
    filter_registry_t& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.connections.insert(owner_);
}

roster_answer_filter_t::~roster_answer_filter_t() {
    if (!owner_)
        return;
    filter_registry_t& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.connections.erase(owner_);
}

bool roster_answer_filter_t::is_registered(const vexnet::relay_conn_t* connection) {
    filter_registry_t& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.connections.count(connection) != 0;
}

void roster_answer_filter_t::install(vexnet::conn_sender_t& channel, bool pass_pages_on) {
    constexpr uint8_t code = roster_server_response_t::type_code;
    if (channel.wrappers[code])
        return;
    if (!channel.dispatcher().has_decoder(code))
        channel.dispatcher().register_decoder(
            code, pass_pages_on ? &roster_answer_parse_kept : &roster_answer_parse);
    channel.wrappers[code] = &roster_answer_wrap;
}

base::ref_ptr_t<roster_server_response_t> roster_answer_filter_t::extract(
    const vexnet::conn_sender_t* key, const fiber::msg_t* message) {
    return roster_answer_msg_t::from(message, key);
}

prot::packet_ref_t roster_answer_filter_t::translate(vexnet::conn_sender_t* channel,
                                                     const fiber::msg_ref_t& message) {
    return prot::packet_ref_t(extract(channel, message.get()).get());
}

void roster_answer_filter_t::on_new_link(vexnet::conn_sender_t* channel) {
    if (channel)
        install(*channel, pass_pages_on_);
}

prot::packet_ref_t roster_answer_parse(base::prot::data_reader_t& reader) {
    return base::prot::decode_packet<roster_server_response_t>(reader);
}

prot::packet_ref_t roster_answer_parse_kept(base::prot::data_reader_t& reader) {
    base::ref_ptr_t<roster_server_response_t> answer(new roster_server_response_t);
    answer->keep_item_bytes = true;
    answer->deserialise(reader);
    return prot::packet_ref_t(answer.get());
}

fiber::msg_ref_t roster_answer_wrap(vexnet::conn_sender_t* source, const prot::packet_ref_t& packet,
                                    uint16_t stream_id, uint8_t flag) {
    // A decoder of another class may hold the slot; a cast to the roster
    // answer would then read a packet of another layout.
    if (!dynamic_cast<roster_server_response_t*>(packet.get())) {
        sender_logger().error("packet 0x%02x is not a roster answer", packet->type_code());
        return nullptr;
    }
    return fiber::msg_ref_t(roster_answer_msg_t::make(source, packet, stream_id, flag));
}

roster_server_link_t::roster_server_link_t() = default;

roster_server_link_t::~roster_server_link_t() = default;

bool roster_server_link_t::register_answer_filter(vexnet::relay_conn_t* connection,
                                                  bool pass_pages_on) {
    connection_.assign(connection);
    if (!connection)
        return false;
    // One filter per connection: every further registration would only
    // lengthen the list each message of the relay fiber walks.
    if (roster_answer_filter_t::is_registered(connection))
        return false;
    const bool running = connection->is_running();
    connection->add_packet_filter(
        std::make_unique<roster_answer_filter_t>(connection, pass_pages_on));
    return running;
}

base::ref_ptr_t<vexnet::relay_conn_t> roster_server_link_t::connection() const {
    return connection_.load();
}

uint32_t roster_server_link_t::send(roster_server_request_t& request,
                                    const base::shared_buffer_t& token) {
    base::ref_ptr_t<vexnet::relay_conn_t> conn = connection_.load();
    if (!conn) {
        sender_logger().error("%s not sent: no relay connection",
                              roster_request_name(int32_t(request.kind)));
        return 0;
    }
    sender_logger().log_disabled("%s", roster_request_name(int32_t(request.kind)));
    return conn->request_async(prot::packet_ref_t(&request), token);
}

uint32_t roster_send_get_rosters(roster_server_link_t& link, const base::shared_buffer_t& token) {
    return link.send(*make_request(req_get_rosters), token);
}

uint32_t roster_send_add_roster(roster_server_link_t& link, const abook_roster_t& roster,
                                const base::shared_buffer_t& token) {
    return send_roster(link, req_add_roster, roster, token);
}

uint32_t roster_send_delete_roster(roster_server_link_t& link, uint64_t roster_id,
                                   const base::shared_buffer_t& token) {
    return link.send(*make_request(req_delete_roster, roster_id), token);
}

uint32_t roster_send_update_roster(roster_server_link_t& link, const abook_roster_t& roster,
                                   const base::shared_buffer_t& token) {
    return send_roster(link, req_update_roster, roster, token);
}

uint32_t roster_send_get_roster_items(roster_server_link_t& link, uint64_t roster_id,
                                      const roster_items_query_t& query,
                                      const base::shared_buffer_t& token) {
    request_ref_t r = make_request(req_get_roster_items, roster_id);
    r->query.flags = query.flags;
    r->query.filter_mode = query.filter_mode;
    r->query.filter_text = query.filter_text;
    r->query.tags = query.tags;
    r->query.byte1 = query.byte1;
    r->query.byte2 = query.byte2;
    r->query.offset = query.offset;
    r->query.limit = query.limit;
    return link.send(*r, token);
}

uint32_t roster_send_add_roster_item(roster_server_link_t& link, uint64_t roster_id,
                                     const abook_item_t& item, const base::shared_buffer_t& token) {
    return send_item(link, req_add_roster_item, roster_id, item, token);
}

uint32_t roster_send_delete_roster_item(roster_server_link_t& link, uint64_t roster_id,
                                        uint64_t item_id, const base::shared_buffer_t& token) {
    request_ref_t r = make_request(req_delete_roster_item, roster_id);
    r->item.item_id = item_id;
    return link.send(*r, token);
}

uint32_t roster_send_update_roster_item(roster_server_link_t& link, uint64_t roster_id,
                                        const abook_item_t& item,
                                        const base::shared_buffer_t& token) {
    return send_item(link, req_update_roster_item, roster_id, item, token);
}

uint32_t roster_send_tag_roster_item(roster_server_link_t& link, uint64_t roster_id,
                                     uint64_t item_id, const base::string_t& tag_name,
                                     const base::shared_buffer_t& token) {
    return send_item_tag(link, req_tag_roster_item, roster_id, item_id, tag_name, token);
}

uint32_t roster_send_untag_roster_item(roster_server_link_t& link, uint64_t roster_id,
                                       uint64_t item_id, const base::string_t& tag_name,
                                       const base::shared_buffer_t& token) {
    return send_item_tag(link, req_untag_roster_item, roster_id, item_id, tag_name, token);
}

uint32_t roster_send_get_roster_tags(roster_server_link_t& link, uint64_t roster_id,
                                     uint64_t item_id, const base::shared_buffer_t& token) {
    request_ref_t r = make_request(req_get_roster_tags, roster_id);
    r->tags_item_id = item_id;
    return link.send(*r, token);
}

uint32_t roster_send_delete_roster_tag(roster_server_link_t& link, uint64_t roster_id,
                                       const base::string_t& tag_name,
                                       const base::shared_buffer_t& token) {
    request_ref_t r = make_request(req_delete_roster_tag, roster_id);
    r->tag.name = tag_name;
    return link.send(*r, token);
}

uint32_t roster_send_rename_roster_tag(roster_server_link_t& link, uint64_t roster_id,
                                       const base::string_t& tag_name,
                                       const base::string_t& new_name,
                                       const base::shared_buffer_t& token) {
    request_ref_t r = make_request(req_rename_roster_tag, roster_id);
    r->tag.name = tag_name;
    r->new_tag_name = new_name;
    return link.send(*r, token);
}

uint32_t roster_send_add_multiple_roster_items(roster_server_link_t& link, uint64_t roster_id,
                                               const base::list_t<abook_item_t>& items,
                                               const base::shared_buffer_t& token) {
    request_ref_t r = make_request(req_add_multiple_roster_items);
    r->roster.roster_id = roster_id;
    r->items = items;
    return link.send(*r, token);
}

uint32_t roster_send_delete_multiple_roster_items(roster_server_link_t& link, uint64_t roster_id,
                                                  const roster_id_array_t& item_ids,
                                                  const base::shared_buffer_t& token) {
    request_ref_t r = make_request(req_delete_multiple_roster_items);
    r->roster.roster_id = roster_id;
    roster_id_list_assign(r->item_ids, item_ids);
    return link.send(*r, token);
}

uint32_t roster_send_move_multiple_roster_items(roster_server_link_t& link,
                                                uint64_t source_roster_id,
                                                uint64_t target_roster_id,
                                                const roster_id_array_t& item_ids,
                                                const base::shared_buffer_t& token) {
    request_ref_t r = make_request(req_move_multiple_roster_items);
    r->source_roster_id = source_roster_id;
    r->target_roster_id = target_roster_id;
    roster_id_list_assign(r->item_ids, item_ids);
    return link.send(*r, token);
}

uint32_t roster_send_tag_multiple_roster_items(roster_server_link_t& link, uint64_t roster_id,
                                               const roster_id_array_t& item_ids,
                                               const base::string_list_t& tag_names,
                                               const base::shared_buffer_t& token) {
    return send_items_tags(link, req_tag_multiple_roster_items, roster_id, item_ids, tag_names,
                           token);
}

uint32_t roster_send_untag_multiple_roster_items(roster_server_link_t& link, uint64_t roster_id,
                                                 const roster_id_array_t& item_ids,
                                                 const base::string_list_t& tag_names,
                                                 const base::shared_buffer_t& token) {
    return send_items_tags(link, req_untag_multiple_roster_items, roster_id, item_ids, tag_names,
                           token);
}

uint32_t roster_send_delete_multiple_roster_tags(roster_server_link_t& link, uint64_t roster_id,
                                                 const base::string_list_t& tag_names,
                                                 const base::shared_buffer_t& token) {
    request_ref_t r = make_request(req_delete_multiple_roster_tags);
    r->roster.roster_id = roster_id;
    r->tag_names = tag_names;
    return link.send(*r, token);
}

uint32_t roster_send_rename_multiple_roster_tags(roster_server_link_t& link, uint64_t roster_id,
                                                 const roster_id_array_t& item_ids,
                                                 const base::string_t& rename_from,
                                                 const base::string_t& rename_to,
                                                 const base::shared_buffer_t& token) {
    request_ref_t r = make_request(req_rename_multiple_roster_tags);
    r->roster.roster_id = roster_id;
    roster_id_list_assign(r->item_ids, item_ids);
    r->rename_from = rename_from;
    r->rename_to = rename_to;
    return link.send(*r, token);
}

}  // namespace abook
