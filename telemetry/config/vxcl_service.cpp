#include "telemetry/config/vxcl_service.h"

#include <algorithm>

#include "base/config/config_store.h"
#include "base/crypto/crypto.h"
#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_writer.h"
#include "base/time/clock.h"
#include "vexnet/config_overlay.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_ntf_msgs.h"
#include "vexnet/relay_services.h"

namespace telemetry {
namespace {

// system.conf: the cache is the installation's, not a user's.
constexpr int32_t cache_layer = 6;

}  // namespace

void* config_available_msg_t::field(uint32_t index) {
    switch (index) {
    case 0: return &config;
    case 1: return &stamp;
    case 2: return &value;
    default: return nullptr;
    }
}

vxcl_service_t::vxcl_service_t(base::config_store_t* store, vexnet::config_overlay_t* overlay,
                               vexnet::relay_conn_t* relay)
    : msg_publisher_t(true, "vxcl", true), store_(store), overlay_(overlay), relay_(relay) {}

vxcl_service_t::~vxcl_service_t() = default;

base::string_t vxcl_service_t::public_key() const {
    base::string_t key;
    if (!store_ || !store_->get_from(base::config_store_t::all_layers, vexnet::config_key_pubkey,
                                     key, nullptr, nullptr))
        return base::string_t();
    return key;
}

void vxcl_service_t::request_update() {
    fiber::fiber_ref_t f = get_fiber();
    if (!f)
        return;
    if (public_key().empty()) {
        logger_.info("no %s: no client configuration is fetched", vexnet::config_key_pubkey);
        return;
    }
    fiber::post(f.get(), fiber::msg_ref_t(new update_vxcl_msg_t));
}

base::ref_ptr_t<vexnet::relay_pkt_3d_t> vxcl_service_t::current() const {
    return overlay_ ? overlay_->overlay() : nullptr;
}

void vxcl_service_t::on_fiber_start() {
    if (relay_) {
        relay_->subscribe_notifications_2(fiber::current(), vexnet::relay_pkt_3d_t::type_code);
        subscribed_ = true;
    }
    logger_.info("client configuration component started");
}

void vxcl_service_t::on_stop() {
    if (relay_ && subscribed_)
        relay_->unsubscribe_notifications_2(fiber::current(), vexnet::relay_pkt_3d_t::type_code);
    subscribed_ = false;
    logger_.info("client configuration component stopped");
}

void vxcl_service_t::on_message(const fiber::msg_ref_t& message) {
    if (fiber::msg_as<update_vxcl_msg_t>(message)) {
        fetch();
        return;
    }
    if (auto* note = fiber::msg_as<vexnet::relay_ntf::server_notification_msg_t>(message)) {
        const base::ref_ptr_t<vexnet::relay_pkt_2e_t> n = note->get();
        if (!n || n->notification_kind != vexnet::relay_pkt_2e_t::kind_attached || !n->attached)
            return;
        auto* pushed = dynamic_cast<vexnet::relay_pkt_3d_t*>(n->attached.get());
        if (!pushed) {
            logger_.warning("pushed relay packet 0x%02x is no client configuration",
                            unsigned(n->attached->type_code()));
            return;
        }
        logger_.info("client configuration pushed by the relay");
        apply(base::ref_ptr_t<vexnet::relay_pkt_3d_t>(pushed));
        return;
    }
    logger_.debug("drops %s", fiber::msg_name(message.get()).c_str());
}

void vxcl_service_t::fetch() {
    if (!relay_) {
        logger_.error("client configuration: no relay connection");
        return;
    }
    std::vector<vexnet::config_ref_t> known;
    if (const base::ref_ptr_t<vexnet::relay_pkt_3d_t> held = current())
        for (const vexnet::config_entry_t& e : held->entries)
            known.push_back({e.id, e.version, e.kind});
    base::string_t custom_id;
    if (store_ && !store_->get_from(base::config_store_t::all_layers, "qx.custom_client_id",
                                    custom_id, nullptr, nullptr))
        custom_id = base::string_t();
    base::ref_ptr_t<vexnet::relay_pkt_3d_t> answer;
    const result_t r =
        relay_->fetch_remote_config(answer, known, base::shared_buffer_t(), custom_id);
    if (!r.succeeded() || !answer) {
        logger_.error("client configuration not fetched: %s", r.to_name().c_str());
        return;
    }
    apply(answer);
}

uint32_t vxcl_service_t::verify(vexnet::relay_pkt_3d_t& received) const {
    return vexnet::verify_config_entries(received.entries, public_key(), logger_);
}

void vxcl_service_t::merge(vexnet::relay_pkt_3d_t& received) const {
    const base::ref_ptr_t<vexnet::relay_pkt_3d_t> held = current();
    if (!held)
        return;
    std::vector<vexnet::config_entry_t> carried;
    for (const vexnet::config_entry_t& h : held->entries) {
        auto it = std::find_if(received.entries.begin(), received.entries.end(),
                               [&](const vexnet::config_entry_t& e) { return e.id == h.id; });
        if (it == received.entries.end())
            carried.push_back(h);
        else if (it->items.empty())
            received.entries.erase(it);
    }
    for (vexnet::config_entry_t& h : carried)
        received.entries.push_back(std::move(h));
}

void vxcl_service_t::write_cache(const vexnet::relay_pkt_3d_t& merged) const {
    base::string_t text;
    if (!merged.entries.empty()) {
        // The cache form always says success, so that reading it back
        // yields the entries whatever result the relay's packet carried.
        base::ref_ptr_t<vexnet::relay_pkt_3d_t> copy(new vexnet::relay_pkt_3d_t);
        copy->result = vexnet_success;
        copy->entries = merged.entries;
        base::prot::byte_buffer_t bytes;
        base::prot::data_writer_le_t writer(bytes);
        copy->serialise(writer);
        text = base::base64_encode(bytes.read_pointer(), bytes.readable());
    }
    if (store_ && !store_->set_text(cache_layer, vexnet::config_key_cache, text))
        logger_.error("the client configuration cache cannot be written");
}

void vxcl_service_t::apply(const base::ref_ptr_t<vexnet::relay_pkt_3d_t>& received) {
    // The received packet may be shared with its sender: the steps work on
    // a copy, and what is installed is never changed afterwards.
    base::ref_ptr_t<vexnet::relay_pkt_3d_t> config(new vexnet::relay_pkt_3d_t);
    config->request_id = received->request_id;
    config->result = vexnet_success;
    config->entries = received->entries;
    const uint32_t count = verify(*config);
    merge(*config);
    write_cache(*config);
    for (const vexnet::config_entry_t& e : config->entries)
        logger_.info("client configuration entry %u version %u: %zu settings", e.id, e.version,
                     e.items.size());
    if (overlay_)
        overlay_->apply(config);
    const uint64_t now = base::now_us();
    publish([&] { return fiber::msg_ref_t(new config_available_msg_t(config.get(), now, count)); });
}

}  // namespace telemetry
