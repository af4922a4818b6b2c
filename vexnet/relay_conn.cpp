#include "vexnet/relay_conn.h"

#include <algorithm>

#include "base/config_store.h"
#include "fiber/fiber.h"
#include "vexnet/address.h"
#include "vexnet/buffered_stream.h"
#include "vexnet/conn_sender.h"
#include "vexnet/peer_info.h"
#include "vexnet/relay_answers.h"
#include "vexnet/relay_msgs.h"
#include "vexnet/relay_ntf_msgs.h"
#include "vexnet/relay_packets.h"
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

// Completes the waiting request when `message` carries an answer of
// class A from `channel`.
template <typename A>
bool complete_one(client_conn_t& conn, const fiber::msg_t* message, const conn_sender_t* channel) {
    base::ref_ptr_t<A> answer = packet_msg_t<A>::from(message, channel);
    if (!answer)
        return false;
    conn.complete_request(prot::packet_ref_t(answer.get()));
    return true;
}

template <typename... A>
bool complete_answer(client_conn_t& conn, const fiber::msg_t* message,
                     const conn_sender_t* channel) {
    return (complete_one<A>(conn, message, channel) || ...);
}

}  // namespace

connectivity_listener_t::~connectivity_listener_t() = default;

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

relay_conn_t::~relay_conn_t() { stop(); }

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
    const result_t r = request_answer(new relay_pkt_23_t(1, key), relay_pkt_24_t::type_code,
                                      attachment, request_timeout_ms_, answer);
    if (answer && r.succeeded())
        text = static_cast<relay_pkt_24_t*>(answer.get())->text;
    return r;
}

result_t relay_conn_t::request_23_set(uint64_t key, const base::string_t& text,
                                      const base::shared_buffer_t& attachment) {
    prot::packet_ref_t answer;
    return request_answer(new relay_pkt_23_t(2, key, text), relay_pkt_24_t::type_code, attachment,
                          request_timeout_ms_, answer);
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
    return request_answer(new relay_pkt_18_t(1), relay_pkt_19_t::type_code, {}, request_timeout_ms_,
                          answer);
}

result_t relay_conn_t::woa_report_device(const std::array<uint8_t, 16>& device,
                                         const std::vector<std::array<uint8_t, 6>>& macs) {
    if (!woa_enabled())
        return result_not_supported;
    std::vector<mac_address_t> copy(macs);
    prot::packet_ref_t answer;
    return request_answer(new relay_pkt_18_t(2, device, std::move(copy)), relay_pkt_19_t::type_code,
                          {}, request_timeout_ms_, answer);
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

void relay_conn_t::run() {
    logger_.info("main relay connection starts");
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
        const relay_pkt_02_t* welcome = connector_.welcome();
        apply_welcome(*welcome);
        on_connected(&channel);
        stream->set_connected();
        notify_user_data(welcome->client_id, welcome->alias);
        logger_.info("online at relay %s", relay_name().c_str());
        bool quit = false;
        const result_t end = serve(channel, *stream, quit);
        on_disconnected(end, false);
        stream->close();
        if (quit) {
            logger_.info("main relay connection told to end");
            return;
        }
    }
}

result_t relay_conn_t::serve(conn_sender_t& channel, buffered_stream_t& stream, bool& quit) {
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m) {
            quit = true;
            return result_quit;
        }
        if (m->is<relay_ntf::reconnect_msg_t>())
            return result_reconnect;
        if (m->is<relay_ntf::connectivity_changed_msg_t>())
            continue;
        if (m->is<close_msg_t>() && static_cast<base_msg_t*>(m.get())->stream() == &stream)
            return static_cast<close_msg_t*>(m.get())->result();
        if (m->is<error_msg_t>() && static_cast<base_msg_t*>(m.get())->stream() == &stream)
            return static_cast<error_msg_t*>(m.get())->result();
        if (auto notice = packet_msg_t<relay_pkt_03_t>::from(m.get(), &channel)) {
            logger_.info("the relay ends the link: %s", notice->result.to_name().c_str());
            if (!notice->relay_groups.empty())
                connector_.set_relay_groups(notice->relay_groups);
            return notice->result;
        }
        // The alias is published before its requester hears of it.
        if (auto taken = packet_msg_t<relay_pkt_05_t>::from(m.get(), &channel)) {
            if (taken->result.succeeded())
                take_alias(taken->alias);
            complete_request(prot::packet_ref_t(taken.get()));
            continue;
        }
        if (complete_answer<relay_pkt_07_t, relay_pkt_1e_t, relay_pkt_2d_t, relay_pkt_24_t,
                            relay_pkt_16_t, relay_pkt_19_t>(*this, m.get(), &channel))
            continue;
        if (dispatch(m))
            continue;
        base::string_t name;
        m->name(name);
        logger_.debug("message %s not handled", name.c_str());
    }
}

}  // namespace vexnet
