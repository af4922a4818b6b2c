#include "vexnet/relay_conn.h"

#include <algorithm>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/prot/data_writer.h"
#include "fiber/fiber.h"
#include "vexnet/address.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/conn_sender.h"
#include "vexnet/network_fingerprint.h"
#include "vexnet/network_monitor.h"
#include "vexnet/peer_info.h"
#include "vexnet/relay_answers.h"
#include "vexnet/relay_config.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_namespace.h"
#include "vexnet/relay_ntf_msgs.h"
#include "vexnet/relay_packets.h"
#include "vexnet/relay_reports.h"
#include "vexnet/relay_requests.h"
#include "vexnet/relay_services.h"
#include "vexnet/socket_msgs.h"

namespace vexnet {

namespace {

// This platform's kind in the welcome's version list.
constexpr uint32_t own_platform = 2;

base::string_t result_text(result_t r) {
    return base::string_t::format("%u.%u", r.category(), r.code());
}

// The look-up of an alias or a client ID (the packet's kinds are the
// reverse of the address kinds); null for any other address.
base::ref_ptr_t<relay_pkt_06_t> make_lookup(const address_t& address, bool for_connect) {
    base::ref_ptr_t<relay_pkt_06_t> packet;
    if (address.kind() == address_alias)
        packet = new relay_pkt_06_t(address.alias());
    else if (address.kind() == address_client_id)
        packet = new relay_pkt_06_t(address.client_id());
    else
        return packet;
    if (!for_connect)
        packet->lookup_flags |= relay_pkt_06_t::flag_not_connecting;
    return packet;
}

// The answers the dispatcher completes as they come, in its order.
template <typename... A>
prot::packet_ref_t take_answer(const fiber::msg_t* message, const conn_sender_t* channel) {
    prot::packet_ref_t found;
    ((found = found ? found : prot::packet_ref_t(packet_msg_t<A>::from(message, channel).get())),
     ...);
    return found;
}

// An answer built by a caller: revision 0, request id, the body as given.
class raw_answer_t : public prot::packet_t {
public:
    raw_answer_t(uint8_t code, uint32_t id, const base::shared_buffer_t& b)
        : packet_t(make_type_word(code, 0)), request_id(id), body(b) {}
    void serialise(base::prot::data_writer_t& writer) const override {
        write_revision(writer);
        writer.write_u32(request_id);
        writer.write_bytes(body.data(), body.size());
    }
    uint32_t request_id;
    base::shared_buffer_t body;
};

// The texts of woa device ids joined by ";".
template <typename T, typename F>
base::string_t join_devices(const std::vector<T>& list, F id_of) {
    base::string_t text;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i)
            text += ";";
        text += relay_pkt_02_t::woa_device_text(id_of(list[i]));
    }
    return text;
}

}  // namespace

connectivity_listener_t::~connectivity_listener_t() = default;

packet_filter_t::~packet_filter_t() = default;

relay_conn_t::relay_conn_t(connection_mgr_t* manager, base::config_store_t& store,
                           const tls_context_ref_t& tls_context, proxy_finder_t& finder,
                           const base::string_t& hello_text, const base::string_t& peer_text)
    : relay_link_t(manager, tls_context),
      logger_("relay_conn"),
      store_(store),
      connector_(finder, hello_text, peer_text) {
    state_watchers_.reserve(5);
    set_relay_state(offline);
    fatal_result_ = result_t(1, 0);
    write("qx.vexnet.relay.fatal_result", result_text(fatal_result_));
}

relay_conn_t::~relay_conn_t() {
    stop();
    std::lock_guard<std::recursive_mutex> lock(notification_lock_);
    notification_subscribers_.clear();
}

void relay_conn_t::start() {
    if (is_running())
        return;
    // The fiber borrows the connection: stop (which the destructor also
    // calls) joins it before the connection goes.
    base::locked_ref_ptr_t<fiber::fiber_t> f = fiber::spawn(
        *fiber::current_scheduler(), [this] { run(); }, "main_relay_conn");
    set_fiber(f.load().get());
}

void relay_conn_t::send_blob(uint16_t, uint16_t peer_port, const base::shared_buffer_t& bytes) {
    (void)post_blob(peer_port, bytes);
}

void relay_conn_t::request_reconnect() {
    if (fiber::fiber_ref_t f = own_fiber())
        fiber::post(f.get(), fiber::msg_ref_t(new relay_ntf::reconnect_msg_t()));
}

void relay_conn_t::watch_connect_state() {
    fiber::fiber_t* me = fiber::current();
    fiber::post(
        me, fiber::msg_ref_t(new relay_ntf::connect_state_changed_msg_t(this, connector_.state())));
    state_watchers_.push_back(me);
}

void relay_conn_t::unwatch_connect_state() {
    auto it = std::find(state_watchers_.begin(), state_watchers_.end(), fiber::current());
    if (it != state_watchers_.end())
        state_watchers_.erase(it);
}

void relay_conn_t::write(const char* key, const base::string_t& text) {
    if (!store_.set_text(state_layer, base::string_t(key), text))
        logger_.error("cannot write %s", key);
}

void relay_conn_t::set_relay_state(uint32_t state) {
    relay_state_ = state;
    write("qx.vexnet.relay.state", base::string_t::format("%u", state));
}

void relay_conn_t::set_relay_type(uint32_t type) {
    relay_type_ = type;
    write("qx.vexnet.relay.type", base::string_t::format("%u", type));
    for (const fiber::fiber_ref_t& f : observers())
        fiber::post(f.get(), fiber::msg_ref_t(new relay_ntf::relay_type_changed_msg_t(this)));
}

void relay_conn_t::notify_user_data(uint32_t id, const base::string_t& name) {
    for (const fiber::fiber_ref_t& f : observers())
        fiber::post(f.get(), fiber::msg_ref_t(new relay_ntf::user_data_msg_t(this, id, name)));
}

base::string_t relay_conn_t::read_text(const char* key) const {
    base::string_t text;
    if (!store_.get_from(base::config_store_t::all_layers, base::string_t(key), text, nullptr,
                         nullptr))
        return base::string_t();
    return text;
}

template <typename A>
result_t relay_conn_t::request_typed(const prot::packet_ref_t& packet, base::ref_ptr_t<A>& out,
                                     const base::shared_buffer_t& attachment, uint32_t timeout_ms) {
    prot::packet_ref_t answer;
    const result_t r = request_answer(packet, A::type_code, attachment, timeout_ms, answer);
    if (answer)
        out = static_cast<A*>(answer.get());
    return r;
}

template result_t relay_conn_t::request_typed<relay_pkt_19_t>(const prot::packet_ref_t&,
                                                              base::ref_ptr_t<relay_pkt_19_t>&,
                                                              const base::shared_buffer_t&,
                                                              uint32_t);
template result_t relay_conn_t::request_typed<relay_pkt_20_t>(const prot::packet_ref_t&,
                                                              base::ref_ptr_t<relay_pkt_20_t>&,
                                                              const base::shared_buffer_t&,
                                                              uint32_t);
template result_t relay_conn_t::request_typed<relay_pkt_24_t>(const prot::packet_ref_t&,
                                                              base::ref_ptr_t<relay_pkt_24_t>&,
                                                              const base::shared_buffer_t&,
                                                              uint32_t);
template result_t relay_conn_t::request_typed<relay_pkt_2d_t>(const prot::packet_ref_t&,
                                                              base::ref_ptr_t<relay_pkt_2d_t>&,
                                                              const base::shared_buffer_t&,
                                                              uint32_t);
template result_t relay_conn_t::request_typed<relay_pkt_33_t>(const prot::packet_ref_t&,
                                                              base::ref_ptr_t<relay_pkt_33_t>&,
                                                              const base::shared_buffer_t&,
                                                              uint32_t);

result_t relay_conn_t::request_answer(const prot::packet_ref_t& packet, uint8_t answer_code,
                                      const base::shared_buffer_t& attachment, uint32_t timeout_ms,
                                      prot::packet_ref_t& answer) {
    prot::packet_ref_t response;
    const result_t r = request(packet, response, attachment, timeout_ms);
    if (!response)
        return r;
    if (response->type_code() != answer_code) {
        logger_.warning("request 0x%02x answered by 0x%02x: dropped", packet->type_code(),
                        response->type_code());
        return result_protocol_error;
    }
    answer = response;
    return r;
}

result_t relay_conn_t::lookup_peer(const address_t& address, peer_info_t& peer,
                                   const base::shared_buffer_t& attachment, bool for_connect) {
    base::ref_ptr_t<relay_pkt_06_t> packet = make_lookup(address, for_connect);
    if (!packet)
        return result_invalid_address;
    prot::packet_ref_t answer;
    const result_t r = request_answer(prot::packet_ref_t(packet.get()), relay_pkt_07_t::type_code,
                                      attachment, request_timeout_ms_, answer);
    if (answer && r.succeeded())
        peer = static_cast<relay_pkt_07_t*>(answer.get())->peer;
    return r;
}

uint32_t relay_conn_t::lookup_peer_async(const address_t& address,
                                         const base::shared_buffer_t& attachment) {
    base::ref_ptr_t<relay_pkt_06_t> packet = make_lookup(address, false);
    if (!packet)
        return 0;
    return request_async(prot::packet_ref_t(packet.get()), attachment);
}

result_t relay_conn_t::register_alias(const base::string_t& alias, base::string_t& assigned) {
    prot::packet_ref_t answer;
    const result_t r = request_answer(new relay_pkt_04_t(alias), relay_pkt_05_t::type_code, {},
                                      request_timeout_ms_, answer);
    if (answer && r.succeeded())
        assigned = static_cast<relay_pkt_05_t*>(answer.get())->alias;
    return r;
}

uint32_t relay_conn_t::register_alias_async(const base::string_t& alias) {
    return request_async(new relay_pkt_04_t(alias));
}

result_t relay_conn_t::query_online_states(const std::vector<uint32_t>& client_ids,
                                           std::vector<uint8_t>& states) {
    base::ref_ptr_t<relay_pkt_1d_t> packet(new relay_pkt_1d_t());
    packet->client_ids = client_ids;
    prot::packet_ref_t answer;
    const result_t r = request_answer(prot::packet_ref_t(packet.get()), relay_pkt_1e_t::type_code,
                                      {}, request_timeout_ms_, answer);
    if (answer && r.succeeded())
        states = static_cast<relay_pkt_1e_t*>(answer.get())->online_states;
    return r;
}

result_t relay_conn_t::query_named_value(const base::string_t& name, base::string_t& text) {
    prot::packet_ref_t answer;
    const result_t r = request_answer(new relay_pkt_2c_t(0, name), relay_pkt_2d_t::type_code, {},
                                      request_timeout_ms_, answer);
    if (!answer || !r.succeeded()) {
        logger_.error("value %s not read: %s", name.c_str(), r.to_name().c_str());
        return r;
    }
    auto* value = static_cast<relay_pkt_2d_t*>(answer.get());
    if (value->value_kind != 0)
        logger_.error("value %s is of kind %u, not a text", name.c_str(), value->value_kind);
    else
        text = value->text;
    return r;
}

result_t relay_conn_t::request_23_get(uint64_t key, const base::shared_buffer_t& attachment,
                                      base::string_t& text) {
    prot::packet_ref_t answer;
    const result_t r =
        request_answer(new relay_pkt_23_t(relay_pkt_23_t::kind_get, key), relay_pkt_24_t::type_code,
                       attachment, request_timeout_ms_, answer);
    if (answer && r.succeeded())
        text = static_cast<relay_pkt_24_t*>(answer.get())->text;
    return r;
}

result_t relay_conn_t::request_23_set(uint64_t key, const base::string_t& text,
                                      const base::shared_buffer_t& attachment) {
    prot::packet_ref_t answer;
    return request_answer(new relay_pkt_23_t(relay_pkt_23_t::kind_set, key, text),
                          relay_pkt_24_t::type_code, attachment, request_timeout_ms_, answer);
}

bool relay_conn_t::woa_enabled() const {
    base::string_t text;
    bool on = false;
    if (!store_.get_from(base::config_store_t::all_layers, base::string_t("qx.features.woa"), text,
                         nullptr, nullptr))
        return false;
    return base::string_to_bool(text, on) && on;
}

result_t relay_conn_t::woa_wake_peer(uint32_t client_id) {
    if (!woa_enabled())
        return result_not_supported;
    logger_.info("waking the devices of %u", client_id);
    prot::packet_ref_t answer;
    return request_answer(new relay_pkt_15_t(client_id), relay_pkt_16_t::type_code, {},
                          request_timeout_ms_, answer);
}

result_t relay_conn_t::woa_devices_request() {
    if (!woa_enabled())
        return result_not_supported;
    prot::packet_ref_t answer;
    return request_answer(new relay_pkt_18_t(relay_pkt_18_t::kind_list), relay_pkt_19_t::type_code,
                          {}, request_timeout_ms_, answer);
}

result_t relay_conn_t::woa_report_device(const std::array<uint8_t, 16>& device,
                                         const std::vector<std::array<uint8_t, 6>>& macs) {
    if (!woa_enabled())
        return result_not_supported;
    std::vector<mac_octets_t> copy(macs);
    prot::packet_ref_t answer;
    return request_answer(new relay_pkt_18_t(relay_pkt_18_t::kind_report, device, std::move(copy)),
                          relay_pkt_19_t::type_code, {}, request_timeout_ms_, answer);
}

result_t relay_conn_t::request_value(const base::string_t& name, base::shared_buffer_t& out) {
    base::string_t text;
    const result_t r = query_named_value(name, text);
    if (r.succeeded())
        out = base::shared_buffer_t::from_bytes(text.c_str(), text.length());
    return r;
}

result_t relay_conn_t::query_value_1(uint64_t& value) {
    base::ref_ptr_t<relay_pkt_2d_t> answer;
    const result_t r = request_typed(new relay_pkt_2c_t(0, 1u), answer, {}, request_timeout_ms_);
    if (!answer || !r.succeeded()) {
        logger_.error("value 1 not read: %s", r.to_name().c_str());
        return r;
    }
    if (answer->value_kind != relay_pkt_2d_t::value_u64)
        logger_.error("value 1 is of kind %u, not a 64-bit number", answer->value_kind);
    else
        value = answer->number;
    return r;
}

void relay_conn_t::send_telemetry_event(uint32_t event_class, const base::string_t& text) {
    queue_packet(new relay_pkt_31_t(event_class, text));
}

uint32_t relay_conn_t::request_25_async(const base::shared_buffer_t& attachment) {
    return request_async(new relay_pkt_25_t(), attachment);
}

uint32_t relay_conn_t::request_27_async(uint64_t value) {
    return request_async(new relay_pkt_27_t(value));
}

uint32_t relay_conn_t::request_2f_async(const base::string_t& text_1, const base::string_t& text_2,
                                        uint16_t short_value, uint32_t number_value, uint64_t flags,
                                        const base::shared_buffer_t& attachment) {
    return request_async(new relay_pkt_2f_t(text_1, text_2, short_value, number_value, flags, 0),
                         attachment);
}

result_t relay_conn_t::transfer_query(const base::string_t& name, base::shared_buffer_t& info,
                                      uint32_t& total_size, uint32_t& chunk_size) {
    base::ref_ptr_t<relay_pkt_20_t> answer;
    const result_t r = request_typed(new relay_pkt_1f_t(relay_pkt_1f_t::kind_info, name, 0), answer,
                                     {}, request_timeout_ms_);
    if (answer && r.succeeded()) {
        info = answer->info_block;
        total_size = answer->total_size;
        chunk_size = answer->chunk_size;
    }
    return r;
}

result_t relay_conn_t::transfer_open(const base::string_t& name, uint32_t& transfer_id, bool wait) {
    base::ref_ptr_t<relay_pkt_20_t> answer;
    const result_t r =
        request_typed(new relay_pkt_1f_t(relay_pkt_1f_t::kind_open, name, wait ? 1 : 0), answer, {},
                      wait ? 0 : request_timeout_ms_);
    if (answer && r.succeeded())
        transfer_id = answer->transfer_handle;
    return r;
}

uint32_t relay_conn_t::transfer_fetch(uint32_t transfer_id, uint32_t chunk_index) {
    return request_async(new relay_pkt_1f_t(relay_pkt_1f_t::kind_chunk, transfer_id, chunk_index));
}

result_t relay_conn_t::transfer_close(uint32_t transfer_id) {
    base::ref_ptr_t<relay_pkt_20_t> answer;
    return request_typed(new relay_pkt_1f_t(relay_pkt_1f_t::kind_close, transfer_id), answer, {},
                         request_timeout_ms_);
}

result_t relay_conn_t::wol_request(const std::vector<std::array<uint8_t, 6>>& macs) {
    base::ref_ptr_t<relay_pkt_32_t> packet(new relay_pkt_32_t(relay_pkt_32_t::kind_macs));
    packet->macs = macs;
    base::ref_ptr_t<relay_pkt_33_t> answer;
    return request_typed(prot::packet_ref_t(packet.get()), answer, {}, wol_timeout_ms);
}

result_t relay_conn_t::wol_request(std::vector<uint32_t>& client_ids) {
    base::ref_ptr_t<relay_pkt_32_t> packet(new relay_pkt_32_t(relay_pkt_32_t::kind_client_ids));
    packet->client_ids.swap(client_ids);
    std::vector<uint32_t>& ids = packet->client_ids;
    ids.erase(std::remove(ids.begin(), ids.end(), 0u), ids.end());
    if (ids.size() > max_wol_clients)
        ids.resize(max_wol_clients);
    base::ref_ptr_t<relay_pkt_33_t> answer;
    return request_typed(prot::packet_ref_t(packet.get()), answer, {}, wol_timeout_ms);
}

result_t relay_conn_t::wol_request_value(uint32_t value) {
    base::ref_ptr_t<relay_pkt_32_t> packet(new relay_pkt_32_t(relay_pkt_32_t::kind_number));
    packet->number_value = value;
    base::ref_ptr_t<relay_pkt_33_t> answer;
    return request_typed(prot::packet_ref_t(packet.get()), answer, {}, wol_timeout_ms);
}

result_t relay_conn_t::wol_request_byte(uint8_t value) {
    base::ref_ptr_t<relay_pkt_32_t> packet(new relay_pkt_32_t(relay_pkt_32_t::kind_byte));
    packet->small_value = value;
    base::ref_ptr_t<relay_pkt_33_t> answer;
    return request_typed(prot::packet_ref_t(packet.get()), answer, {}, wol_timeout_ms);
}

result_t relay_conn_t::send_client_notification(uint32_t target, uint32_t packet_type,
                                                const base::shared_buffer_t& data) {
    prot::packet_ref_t answer;
    return request_answer(new relay_pkt_3a_t(target, packet_type, data), relay_pkt_3b_t::type_code,
                          {}, request_timeout_ms_, answer);
}

result_t relay_conn_t::update_check(const base::string_t& query, uint32_t platform,
                                    base::string_t& text, update_version_t& version) {
    prot::packet_ref_t answer;
    const result_t r = request_answer(new relay_pkt_21_t(1, uint8_t(platform), query),
                                      relay_pkt_22_t::type_code, {}, request_timeout_ms_, answer);
    if (answer && r.succeeded()) {
        auto* a = static_cast<relay_pkt_22_t*>(answer.get());
        text = a->text;
        version.major = a->major;
        version.minor = a->minor;
        version.patch = a->patch;
        version.value = a->value64;
        version.platform = platform;
    }
    return r;
}

result_t relay_conn_t::fetch_remote_config(base::ref_ptr_t<relay_pkt_3d_t>& answer,
                                           const std::vector<config_ref_t>& known,
                                           const base::shared_buffer_t& attachment,
                                           const base::string_t& custom_client_id) {
    base::ref_ptr_t<relay_pkt_3c_t> packet(new relay_pkt_3c_t());
    packet->custom_client_id = custom_client_id;
    packet->known = known;
    prot::packet_ref_t got;
    const result_t r = request_answer(prot::packet_ref_t(packet.get()), relay_pkt_3d_t::type_code,
                                      attachment, request_timeout_ms_, got);
    if (got && r.succeeded())
        answer = static_cast<relay_pkt_3d_t*>(got.get());
    return r;
}

void relay_conn_t::send_client_stats(const client_stats_t& stats) {
    if (!stats.filled)
        return;
    client_stats_ = stats;
    conn_sender_t* channel = sender();
    if (state() != state_connected || !channel)
        return;
    const base::string_t hash = client_stats_.hash_text();
    if (hash == read_text("qx.vexnet.client_stats_hash"))
        return;
    // Written before the send: a record lost with a dying link is sent
    // again only once it changes.
    write("qx.vexnet.client_stats_hash", hash);
    logger_.info("sending the client statistics");
    base::ref_ptr_t<relay_pkt_10_t> packet(new relay_pkt_10_t(client_stats_));
    // A lost record is sent again once it changes (see above).
    (void)send_packet(prot::packet_ref_t(packet.get()));
}

void relay_conn_t::send_network_fingerprint() {
    std::vector<network_record_t> records;
    base::string_t hash;
    try {
        fingerprint_source_t source;
        if (!fingerprint_root_.empty())
            source.proc_root = fingerprint_root_;
        collect_network_records(records, source);
        hash = network_hash(records, true);
    } catch (const base::exception_t& e) {
        // A malformed table must not end the relay fiber.
        logger_.error("network fingerprint not gathered: %s", e.what());
        return;
    }
    if (hash == read_text("qx.vexnet.network_hash"))
        return;
    pending_network_hash_ = hash;
    logger_.info("sending the network fingerprint (%u records)", unsigned(records.size()));
    // The hash is stored only on the relay's answer: a lost send is
    // repeated on the next connection.
    (void)send_packet(new relay_pkt_35_t(0, std::move(records)));
}

void relay_conn_t::subscribe_notifications(fiber::fiber_t* f, uint32_t kind) {
    std::lock_guard<std::recursive_mutex> lock(notification_lock_);
    notification_subscribers_.push_back({fiber::fiber_ref_t(f), kind, 0});
    logger_.debug("fiber %p subscribes to notifications of kind %u", static_cast<void*>(f), kind);
}

void relay_conn_t::subscribe_notifications_2(fiber::fiber_t* f, uint8_t sub_kind) {
    std::lock_guard<std::recursive_mutex> lock(notification_lock_);
    notification_subscribers_.push_back({fiber::fiber_ref_t(f), 2, sub_kind});
    logger_.debug("fiber %p subscribes to packets 0x%02x", static_cast<void*>(f), sub_kind);
}

void relay_conn_t::unsubscribe_notifications(fiber::fiber_t* f, uint32_t kind) {
    std::lock_guard<std::recursive_mutex> lock(notification_lock_);
    auto& list = notification_subscribers_;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const subscriber_t& s) {
                                  return s.fiber.get() == f && s.kind == kind && s.sub_kind == 0;
                              }),
               list.end());
}

void relay_conn_t::unsubscribe_notifications_2(fiber::fiber_t* f, uint8_t sub_kind) {
    std::lock_guard<std::recursive_mutex> lock(notification_lock_);
    auto& list = notification_subscribers_;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const subscriber_t& s) {
                                  return s.fiber.get() == f &&
                                         s.kind == relay_pkt_2e_t::kind_attached &&
                                         s.sub_kind == sub_kind;
                              }),
               list.end());
}

void relay_conn_t::deliver_notification(const base::ref_ptr_t<relay_pkt_2e_t>& notification) {
    const prot::packet_ref_t& inner = notification->attached;
    std::lock_guard<std::recursive_mutex> lock(notification_lock_);
    for (const subscriber_t& s : notification_subscribers_) {
        if (s.kind != notification->notification_kind)
            continue;
        if (s.sub_kind != 0 && (!inner || inner->type_code() != s.sub_kind))
            continue;
        fiber::post(s.fiber.get(),
                    fiber::msg_ref_t(new relay_ntf::server_notification_msg_t(notification.get())));
    }
}

void relay_conn_t::add_packet_filter(std::unique_ptr<packet_filter_t> filter) {
    packet_filter_t* added = filter.get();
    data_handlers_.push_back(std::move(filter));
    if (fiber::fiber_ref_t f = own_fiber())
        fiber::post(f.get(),
                    fiber::msg_ref_t(new relay_ntf::packet_filter_registered_msg_t(added)));
}

prot::packet_ref_t relay_conn_t::offer_to_data_handlers(const fiber::msg_ref_t& message) {
    for (const std::unique_ptr<packet_filter_t>& h : data_handlers_)
        if (prot::packet_ref_t packet = h->translate(sender(), message))
            return packet;
    return nullptr;
}

void relay_conn_t::complete_or_notify(const prot::packet_ref_t& packet) {
    const uint32_t id = static_cast<const relay_response_t*>(packet.get())->request_id;
    if (id != 0) {
        complete_request(packet);
        return;
    }
    deliver_notification(new relay_pkt_2e_t(packet));
}

void relay_conn_t::take_alias(const base::string_t& alias) {
    // The store escapes line breaks and other control bytes, so a relay's
    // texts cannot add keys of their own.
    alias_ = alias;
    write("qx.vexnet.alias", alias_);
    notify_user_data(client_id_, alias_);
}

void relay_conn_t::on_connectivity(int32_t value) {
    int32_t old;
    {
        std::lock_guard<std::mutex> lock(connectivity_lock_);
        old = connectivity_;
        connectivity_ = value;
    }
    if (old == value || old > 2 || value != 3)
        return;
    if (fiber::fiber_ref_t f = own_fiber())
        fiber::post(f.get(), fiber::msg_ref_t(new relay_ntf::connectivity_changed_msg_t(3)));
}

result_t relay_conn_t::connect_filter(const fiber::msg_ref_t& message) {
    if (message->is<relay_ntf::reconnect_msg_t>())
        return result_reconnect;
    if (message->is<relay_ntf::connectivity_changed_msg_t>()) {
        int32_t value = fiber::msg_field0<int32_t>(*message);
        if (value < 2)
            return result_success;
        logger_.info("connectivity %d: connecting again", value);
        return result_reconnect;
    }
    return result_postpone;
}

void relay_conn_t::on_connector_state(const connector_state_t& state) {
    static const uint32_t relay_states[] = {offline, connecting, offline, failed, online};
    if (state.kind < 5)
        set_relay_state(relay_states[state.kind]);
    fatal_result_ = state.result;
    write("qx.vexnet.relay.fatal_result", result_text(state.result));
    for (fiber::fiber_t* f : state_watchers_)
        fiber::post(f, fiber::msg_ref_t(new relay_ntf::connect_state_changed_msg_t(this, state)));
}

void relay_conn_t::on_connected(conn_sender_t* channel) {
    client_conn_t::on_connected(channel);
    set_relay_state(online);
}

void relay_conn_t::on_disconnected(result_t result, bool final) {
    set_relay_state(offline);
    client_conn_t::on_disconnected(result, final);
}

void relay_conn_t::apply_welcome(const relay_pkt_02_t& welcome) {
    set_relay_name(welcome.relay_name);
    client_id_ = welcome.client_id;
    write("qx.vexnet.id", base::string_t::format("%u", client_id_));
    // The store escapes line breaks and other control bytes, so a relay's
    // texts cannot add keys of their own.
    alias_ = welcome.alias;
    write("qx.vexnet.alias", alias_);
    set_protocol_version(connector_.protocol_version());
    if (welcome.group_flags & relay_pkt_02_t::group_network) {
        logger_.info("the relay names the network");
        write("qx.vexnet.network_id", welcome.network_id);
    }
    const uint32_t type = welcome.relay_type();
    if (type == 1)
        logger_.info("relay of type 1");
    if (type != relay_type_)
        set_relay_type(type);
    const version_entry_t own = welcome.find_for_platform(own_platform);
    if (own.is_set()) {
        current_version_ = uint64_t(own.major) << 32 | uint64_t(own.minor) << 16 | own.patch;
        write("qx.vexnet.cur_version",
              base::string_t::format("%llu", (unsigned long long)current_version_));
    }
    set_public_address(welcome.public_address);
}

void relay_conn_t::on_woa_push(const relay_pkt_17_t& push) {
    if (push.push_kind == relay_pkt_17_t::push_probe) {
        // A hostile relay could make clients probe whole networks: only so
        // many probes, each of an address on a directly connected subnet
        // (the probe checks that).
        size_t n = std::min(push.woa_entries.size(), max_woa_probes);
        if (n < push.woa_entries.size())
            logger_.warning("woa push of %u devices: probing the first %u",
                            unsigned(push.woa_entries.size()), unsigned(n));
        for (size_t i = 0; i < n; ++i) {
            const relay_pkt_17_t::entry_t e = push.woa_entries[i];
            base::ref_ptr_t<relay_conn_t> self(this);
            fiber::spawn_child(
                *fiber::current_scheduler(), [self, e] { self->woa_probe(e.ipv4, e.device); }, "");
        }
    } else if (push.push_kind == relay_pkt_17_t::push_device_list) {
        logger_.info("the relay lists %u woa devices", unsigned(push.woa_entries.size()));
        write("qx.woa.devices",
              join_devices(
                  push.woa_entries,
                  [](const relay_pkt_17_t::entry_t& e) -> const auto& { return e.device; }));
    }
}

void relay_conn_t::run() {
    logger_.info("main relay connection starts");
    std::unique_ptr<network_monitor_t> monitor;
    if (network_monitor_on_) {
        monitor = std::make_unique<network_monitor_t>(this);
        if (!monitor->start())
            logger_.error("the network monitor did not start");
    }
    connector_.set_tls_context(tls_context());
    connector_.set_connector_flag(true);
    connector_.set_state_callback([this](const connector_state_t& s) { on_connector_state(s); });
    for (;;) {
        connector_.read_settings(store_);
        set_relay_state(connecting);
        buffered_stream_ref_t stream;
        const result_t r = connector_.connect(
            stream, [this](const fiber::msg_ref_t& m) { return connect_filter(m); });
        if (r == result_reconnect) {
            if (stream)
                stream->close();
            continue;
        }
        // Reconnect requests that arrived while the link came up abandon
        // it; everything else waits for the link in its order.
        uint32_t reconnects = 0;
        {
            fiber::msg_stash_t others;
            while (fiber::msg_ref_t m = fiber::poll(fiber::current(), true)) {
                if (m->is<relay_ntf::reconnect_msg_t>())
                    ++reconnects;
                else
                    others.stash(m);
            }
        }
        if (reconnects) {
            if (stream)
                stream->close();
            connector_.link_ended_on_purpose();
            continue;
        }
        if (!r.succeeded()) {
            logger_.info("main relay connection ends: %s", r.to_name().c_str());
            return;
        }
        connector_.record_relay();
        conn_sender_t channel(stream.get(), true);
        register_relay_packets(channel);
        channel.start();
        for (const std::unique_ptr<packet_filter_t>& h : data_handlers_)
            h->on_new_link(&channel);
        const relay_pkt_02_t* welcome = connector_.welcome();
        apply_welcome(*welcome);
        on_connected(&channel);
        stream->set_connected();
        notify_user_data(welcome->client_id, welcome->alias);
        send_client_stats(client_stats_);
        logger_.info("online at relay %s", relay_name().c_str());
        if (woa_enabled()) {
            if (!welcome->woa_devices.empty())
                logger_.info("the relay knows %u woa devices",
                             unsigned(welcome->woa_devices.size()));
            write("qx.woa.devices",
                  join_devices(
                      welcome->woa_devices,
                      [](const std::array<uint8_t, 16>& id) -> const auto& { return id; }));
        }
        send_network_fingerprint();
        bool quit = false;
        const result_t end = serve(channel, quit);
        on_disconnected(end, false);
        stream->close();
        if (quit) {
            logger_.info("main relay connection told to end");
            return;
        }
    }
}

result_t relay_conn_t::serve(conn_sender_t& channel, bool& quit) {
    result_t end = result_unknown;
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m) {
            quit = true;
            return result_quit;
        }
        if (!dispatch_online(m, channel, end, quit))
            return end;
    }
}

bool relay_conn_t::dispatch_online(const fiber::msg_ref_t& m, conn_sender_t& channel, result_t& end,
                                   bool& quit) {
    const fiber::msg_t* msg = m.get();
    const buffered_stream_t* stream = channel.stream();
    if (msg->is<relay_ntf::packet_filter_registered_msg_t>()) {
        static_cast<const relay_ntf::packet_filter_registered_msg_t*>(msg)->filter()->on_new_link(
            &channel);
        return true;
    }
    if (auto note = packet_msg_t<relay_pkt_2e_t>::from(msg, &channel)) {
        deliver_notification(note);
        return true;
    }
    // Answers go to their requesters as they are; the requester reads
    // the result.
    if (prot::packet_ref_t answer =
            take_answer<relay_pkt_07_t, relay_pkt_16_t, relay_pkt_19_t, relay_pkt_2d_t,
                        relay_pkt_1e_t, relay_pkt_26_t, relay_pkt_28_t, relay_pkt_20_t,
                        relay_pkt_22_t, relay_pkt_24_t, relay_pkt_30_t, relay_pkt_33_t,
                        relay_pkt_3b_t, relay_pkt_45_t>(msg, &channel)) {
        complete_request(answer);
        return true;
    }
    if (auto confirmed = packet_msg_t<relay_pkt_36_t>::from(msg, &channel)) {
        if (confirmed->result.succeeded())
            write("qx.vexnet.network_hash", pending_network_hash_);
        else
            logger_.error("network fingerprint refused: %s", confirmed->result.to_name().c_str());
        pending_network_hash_ = base::string_t();
        return true;
    }
    // The alias is published before its requester hears of it.
    if (auto taken = packet_msg_t<relay_pkt_05_t>::from(msg, &channel)) {
        if (taken->result.succeeded())
            take_alias(taken->alias);
        complete_request(prot::packet_ref_t(taken.get()));
        return true;
    }
    if (auto push = packet_msg_t<relay_pkt_17_t>::from(msg, &channel)) {
        if (woa_enabled())
            on_woa_push(*push);
        return true;
    }
    if (auto identity = packet_msg_t<relay_pkt_12_t>::from(msg, &channel)) {
        if (identity->group_flags & relay_pkt_12_t::flag_alias) {
            alias_ = identity->alias;
            write("qx.vexnet.alias", alias_);
            logger_.info("the relay renamed this client: %s", alias_.c_str());
        }
        return true;
    }
    if (auto motd = packet_msg_t<relay_pkt_39_t>::from(msg, &channel)) {
        if (fiber::fiber_ref_t f = motd_fiber_.load())
            fiber::post(f.get(), fiber::msg_ref_t(new relay_ntf::motd_notify_msg_t(motd.get())));
        return true;
    }
    if (auto wake = packet_msg_t<relay_pkt_34_t>::from(msg, &channel)) {
        if (fiber::fiber_ref_t f = wol_fiber_.load())
            fiber::post(f.get(), fiber::msg_ref_t(new relay_ntf::wol_wake_msg_t(wake->mac_list)));
        return true;
    }
    if (auto note = packet_msg_t<relay_pkt_3a_t>::from(msg, &channel)) {
        if (fiber::fiber_ref_t f = notification_fiber_.load())
            fiber::post(f.get(),
                        fiber::msg_ref_t(new relay_ntf::client_notification_msg_t(note.get())));
        return true;
    }
    if (auto config = packet_msg_t<relay_pkt_3d_t>::from(msg, &channel)) {
        complete_or_notify(prot::packet_ref_t(config.get()));
        return true;
    }
    if (msg->is<relay_ntf::reconnect_msg_t>()) {
        // Nothing of the connector may outlive the link it made.
        connector_.stop();
        connector_.link_ended_on_purpose();
        end = result_reconnect;
        return false;
    }
    if (msg->is<relay_ntf::connectivity_changed_msg_t>()) {
        logger_.info("connectivity %d while online", fiber::msg_field0<int32_t>(*m));
        return true;
    }
    if (msg->is<error_msg_t>() && stream &&
        static_cast<const base_msg_t*>(msg)->stream() == stream) {
        end = static_cast<const error_msg_t*>(msg)->result();
        return false;
    }
    if (msg->is<close_msg_t>() && stream &&
        static_cast<const base_msg_t*>(msg)->stream() == stream) {
        end = result_closed;
        return false;
    }
    if (auto notice = packet_msg_t<relay_pkt_03_t>::from(msg, &channel)) {
        logger_.error("the relay ends the link: %s", notice->result.to_name().c_str());
        if (!notice->relay_groups.empty())
            connector_.set_relay_groups(notice->relay_groups);
        end = notice->result;
        return false;
    }
    if (msg->is<fiber::quit_msg_t>()) {
        quit = true;
        end = result_quit;
        return false;
    }
    if (prot::packet_ref_t packet = offer_to_data_handlers(m)) {
        if (dynamic_cast<const relay_response_t*>(packet.get()))
            complete_or_notify(packet);
        else
            deliver_notification(new relay_pkt_2e_t(packet));
        return true;
    }
    if (!dispatch(m))
        logger_.error("message %s not handled", fiber::msg_name(msg).c_str());
    return true;
}

result_t relay_conn_send_answer(relay_conn_t& conn, uint32_t request_id, uint8_t type_code,
                                const base::shared_buffer_t& body) {
    if (conn.state() == client_conn_t::state_closed)
        return result_closed;
    conn.queue_packet(new raw_answer_t(type_code, request_id, body));
    return result_success;
}

}  // namespace vexnet
