#include "service/handoff/device_identity.h"

#include <algorithm>
#include <cstdlib>

#include "base/config/config_store.h"
#include "base/crypto/xxh32.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/system/version.h"
#include "fiber/fiber.h"
#include "fiber/timer.h"
#include "spine/cache_service.h"
#include "telemetry/spine/cache_service.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/identity_answer_filter.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_reports.h"

namespace service {

namespace {

constexpr uint32_t hash_seed = 19;
constexpr uint32_t retry_base = 5;
constexpr uint32_t max_delay_ms = 625000;
constexpr uint32_t installation_id_length = 32;
// A relay that names no interval, or a very short one, would otherwise
// have the service validate in a loop.
constexpr uint32_t min_interval_ms = 60000;

}  // namespace

identity_exchange_t::~identity_exchange_t() = default;
identity_cache_t::~identity_cache_t() = default;

base::shared_buffer_t stored_identity_t::serialise() const {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t w(buffer);
    w.write_u8(marker);
    w.write_string(id);
    w.write_shared_buffer(token);
    return base::shared_buffer_t::from_bytes(buffer.read_pointer(), buffer.readable());
}

bool stored_identity_t::parse(const base::shared_buffer_t& item) {
    *this = stored_identity_t();
    if (item.size() == 0)
        return false;
    base::prot::data_reader_be_t r(item);
    stored_identity_t read;
    r.read_u8(read.marker);
    r.read_sized_string(read.id);
    r.read_shared_buffer(read.token);
    if (r.failed())
        return false;
    *this = read;
    return true;
}

base::string_t stored_identity_t::id_for_log() const {
    if (id.length() <= 6)
        return id;
    base::string_t out = id.substr(0, 6);
    out += "...";
    return out;
}

uint32_t collect_identity_fields(identity_fields_t& out, const base::string_t& installation_id,
                                 const base::version_t& version, identity_hash_fn_t hash) {
    out.clear();
    if (!installation_id.empty())
        out["installation-id"] = installation_id.c_str();
    // The platform's system id is empty here, so "system-id" stays out.
    out["os"] = "linux";
    std::string hashed;
    for (const auto& [key, value] : out) {
        hashed += key;
        hashed += value;
    }
    uint32_t digest = (hash ? hash : &base::xxh32)(hashed.data(), hashed.size(), hash_seed);
    out["commit"] = version.commit ? version.commit : "";
    out["version"] = version.to_string().c_str();
    return digest == 0 ? 1 : digest;
}

device_identity_t::device_identity_t(base::config_store_t& config, identity_exchange_t& exchange,
                                     identity_cache_t* cache, const base::string_t& installation_id,
                                     const base::version_t& version)
    : log_("device_id"),
      config_(config),
      exchange_(exchange),
      cache_(cache),
      installation_id_(installation_id),
      version_(version) {}

device_identity_t::~device_identity_t() { stop(); }

void device_identity_t::bind(identity_hash_fn_t hash) {
    hash_fn_ = hash;
    validate_retry_ = std::make_unique<fiber::backoff_timer_t>(0, 0, retry_base, max_delay_ms);
    request_retry_ = std::make_unique<fiber::backoff_timer_t>(0, 0, retry_base, max_delay_ms);
    revalidate_ = std::make_unique<fiber::backoff_timer_t>(0, 0, 0, max_delay_ms);
    if (installation_id_.length() != installation_id_length)
        log_.error("installation id of %u characters", installation_id_.length());
    identity_fields_t fields;
    identity_hash_ = collect_identity_fields(fields, installation_id_, version_, hash_fn_);
    log_.info("started, identity hash %u", identity_hash_);
}

void device_identity_t::stop() {
    for (auto* t : {&validate_retry_, &request_retry_, &revalidate_})
        if (*t) {
            (*t)->stop();
            t->reset();
        }
}

uint32_t device_identity_t::stored_hash() const {
    base::string_t text;
    if (!config_.get_from(base::config_store_t::all_layers, hash_key, text, nullptr, nullptr))
        return 0;
    return uint32_t(std::strtoul(text.c_str(), nullptr, 10));
}

void device_identity_t::write_hash(uint32_t value) {
    if (!config_.set_text(hash_layer, hash_key, base::string_t::format("%u", value)))
        log_.error("cannot write %s", hash_key);
}

bool device_identity_t::read_stored(stored_identity_t& out) {
    base::shared_buffer_t item;
    if (!cache_ || !cache_->read(item))
        return false;
    return out.parse(item);
}

void device_identity_t::post_self(fiber::msg_t* message) {
    fiber::post(fiber::current(), fiber::msg_ref_t(message));
}

void device_identity_t::on_connect() {
    stored_identity_t stored;
    const bool reset = !read_stored(stored) || stored.id.empty();
    if (identity_hash_ == stored_hash())
        post_self(new validate_msg_t());
    else
        post_self(new request_new_msg_t(reset));
}

bool device_identity_t::handle(fiber::msg_t& m) {
    if (m.is<validate_msg_t>()) {
        on_validate();
    } else if (m.is<request_new_msg_t>()) {
        on_request_new(fiber::msg_field0<bool>(m));
    } else if (m.is<fiber::backoff_timer_t::expired_msg_t>()) {
        fiber::timer_t* t = fiber::msg_field0<fiber::timer_t*>(m);
        if (t == validate_retry_.get() || t == revalidate_.get())
            post_self(new validate_msg_t());
        else if (t == request_retry_.get())
            post_self(new request_new_msg_t(false));
        else
            return false;
    } else {
        return false;
    }
    return true;
}

void device_identity_t::on_validate() {
    stored_identity_t stored;
    (void)read_stored(stored);  // none: marker 0, no token
    identity_request_t request;
    request.kind = identity_request_t::kind_validate;
    request.marker = stored.marker;
    request.token = stored.token;
    const identity_reply_t reply = exchange_.exchange(request);
    if (!reply.result.succeeded() || reply.kind != identity_request_t::kind_validate) {
        log_.error("validation failed: %s, reply kind %u", reply.result.to_name().c_str(),
                   unsigned(reply.kind));
        validate_retry_->start(0);
        return;
    }
    validate_retry_->reset();
    log_.info("identity %s is %s", stored.id_for_log().c_str(), reply.valid ? "valid" : "invalid");
    if (reply.valid)
        revalidate_->start(std::max(reply.interval_ms, min_interval_ms));
    else
        post_self(new request_new_msg_t(true));
}

void device_identity_t::on_request_new(bool reset) {
    if (reset) {
        write_hash(0);
        log_.info("identity hash reset");
    }
    identity_request_t request;
    request.kind = identity_request_t::kind_new;
    identity_hash_ = collect_identity_fields(request.fields, installation_id_, version_, hash_fn_);
    // A queued second request finds the hash current: the identity stored
    // by the first stays, and it is validated instead of being replaced by
    // an empty one.
    if (identity_hash_ == stored_hash()) {
        log_.info("identity current");
        post_self(new validate_msg_t());
        return;
    }
    const identity_reply_t reply = exchange_.exchange(request);
    if (!reply.result.succeeded() || reply.kind != identity_request_t::kind_new) {
        log_.error("identity request failed: %s, reply kind %u", reply.result.to_name().c_str(),
                   unsigned(reply.kind));
        request_retry_->start(0);
        return;
    }
    log_.info("new identity request answered");
    stored_identity_t stored;
    stored.marker = reply.marker;
    stored.id = reply.id;
    stored.token = reply.token;
    if (!cache_ || !cache_->write(stored.serialise())) {
        log_.error("cannot store the identity");
        request_retry_->start(0);
        return;
    }
    request_retry_->reset();
    write_hash(identity_hash_);
    log_.info("new identity %s, next validation in %u s", stored.id_for_log().c_str(),
              reply.interval_ms / 1000);
    revalidate_->start(std::max(reply.interval_ms, min_interval_ms));
}

relay_identity_exchange_t::relay_identity_exchange_t(vexnet::relay_conn_t& relay,
                                                     base::string_t custom_client_id)
    : relay_(&relay), custom_client_id_(std::move(custom_client_id)) {}

relay_identity_exchange_t::~relay_identity_exchange_t() = default;

identity_reply_t relay_identity_exchange_t::exchange(const identity_request_t& request) {
    base::ref_ptr_t<vexnet::relay_pkt_4e_t> ask(new vexnet::relay_pkt_4e_t());
    ask->identity_kind = request.kind;
    if (!custom_client_id_.empty()) {
        ask->identity_flags |= vexnet::relay_pkt_4e_t::flag_custom_id;
        ask->custom_client_id = custom_client_id_;
    }
    if (request.kind == identity_request_t::kind_new) {
        ask->identity_map = request.fields;
    } else {
        ask->device_value = request.marker;
        ask->device_block = request.token;
    }
    identity_reply_t reply;
    prot::packet_ref_t response;
    reply.result = relay_->request(prot::packet_ref_t(ask.get()), response, {}, wait_ms);
    if (!reply.result.succeeded())
        return reply;
    auto* answer = dynamic_cast<vexnet::relay_pkt_4f_t*>(response.get());
    if (!answer) {
        reply.result = result_protocol_error;
        return reply;
    }
    reply.kind = answer->identity_kind;
    reply.id = answer->device_id;
    reply.marker = answer->device_byte;
    reply.token = answer->device_block;
    reply.valid = answer->device_valid;
    reply.interval_ms = answer->device_value;
    return reply;
}

namespace {
quiver::iface_ptr_t<spine::i_cache_t> open_global_item(const char* name) {
    quiver::iface_ptr_t<spine::i_cache_service_t> service = telemetry::find_cache_service(-1);
    if (!service)
        return {};
    return service->cache_open(spine::cache_global, name);
}
}  // namespace

bool cache_item_t::read(base::shared_buffer_t& out) {
    quiver::iface_ptr_t<spine::i_cache_t> item = open_global_item(name);
    if (!item)
        return false;
    out = item->cache_read();
    return true;
}

bool cache_item_t::write(const base::shared_buffer_t& item) {
    quiver::iface_ptr_t<spine::i_cache_t> cache = open_global_item(name);
    return cache && cache->cache_write(item);
}

// Announces the relay connection and the installation's ID to the
// component's fiber.
class attach_msg_t : public fiber::msg_impl_t<attach_msg_t> {
public:
    static constexpr const char* class_name = "attach_msg_t";
    attach_msg_t(vexnet::relay_conn_t* r, base::string_t id) : relay(r), installation_id(id) {}
    base::ref_ptr_t<vexnet::relay_conn_t> relay;
    base::string_t installation_id;
};

struct device_identity_publisher_t::wired_t {
    wired_t(base::config_store_t& store, vexnet::relay_conn_t& r, const base::string_t& custom,
            const base::string_t& installation_id, const base::version_t& version)
        : relay(&r),
          exchange(r, custom),
          identity(store, exchange, &cache, installation_id, version) {}

    base::ref_ptr_t<vexnet::relay_conn_t> relay;
    relay_identity_exchange_t exchange;
    cache_item_t cache;
    device_identity_t identity;
};

device_identity_publisher_t::device_identity_publisher_t(base::config_store_t* store,
                                                         base::string_t custom_client_id,
                                                         const base::version_t& version)
    : msg_publisher_t(true, "device_id", true),
      store_(store),
      custom_client_id_(std::move(custom_client_id)),
      version_(version) {}

device_identity_publisher_t::~device_identity_publisher_t() = default;

void device_identity_publisher_t::attach(vexnet::relay_conn_t* relay,
                                         const base::string_t& installation_id) {
    if (fiber::fiber_ref_t f = get_fiber())
        fiber::post(f.get(), fiber::msg_ref_t(new attach_msg_t(relay, installation_id)));
}

const device_identity_t* device_identity_publisher_t::identity() const {
    return wired_ ? &wired_->identity : nullptr;
}

void device_identity_publisher_t::wire(vexnet::relay_conn_t* relay,
                                       const base::string_t& installation_id) {
    if (wired_ || !relay || !store_) {
        logger_.info("device identity %s", wired_ ? "attached already" : "without relay or store");
        return;
    }
    wired_ =
        std::make_unique<wired_t>(*store_, *relay, custom_client_id_, installation_id, version_);
    wired_->identity.bind();
    relay->add_packet_filter(std::make_unique<vexnet::identity_answer_filter_t>());
    // Connected already: a connect_msg_t comes at once.
    relay->add_listener(fiber::current());
}

void device_identity_publisher_t::on_stop() {
    if (wired_) {
        wired_->identity.stop();
        wired_->relay->unsubscribe(fiber::current(), true);
    }
    logger_.info("device identity stopped");
}

void device_identity_publisher_t::on_message(const fiber::msg_ref_t& message) {
    if (auto* attach = fiber::msg_as<attach_msg_t>(message)) {
        wire(attach->relay.get(), attach->installation_id);
        return;
    }
    if (!wired_)
        return;
    if (auto* up = fiber::msg_as<vexnet::conn::connect_msg_t>(message)) {
        if (up->connection() == static_cast<vexnet::client_conn_t*>(wired_->relay.get()))
            wired_->identity.on_connect();
        return;
    }
    (void)wired_->identity.handle(*message);
}

}  // namespace service
