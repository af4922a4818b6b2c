#include "vexnet/chunk_download.h"

#include <algorithm>
#include <cstring>

#include "fiber/fiber.h"
#include "fiber/timer.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_services.h"

namespace vexnet {

chunk_listener_t::~chunk_listener_t() = default;
void chunk_listener_t::on_chunk(const base::shared_buffer_t&) {}
void chunk_listener_t::on_progress(uint64_t, uint32_t, uint32_t, uint32_t, bool) {}

chunk_transport_t::~chunk_transport_t() = default;

namespace {

class relay_transport_t : public chunk_transport_t {
public:
    explicit relay_transport_t(relay_conn_t* relay, bool hold = false) : relay_(relay) {
        if (hold)
            held_ = base::ref_ptr_t<relay_conn_t>(relay);
    }
    result_t query(const base::string_t& name, base::shared_buffer_t& info, uint32_t& total_size,
                   uint32_t& chunk_size) override {
        return relay_->transfer_query(name, info, total_size, chunk_size);
    }
    result_t open(const base::string_t& name, uint32_t& handle, bool wait) override {
        return relay_->transfer_open(name, handle, wait);
    }
    uint32_t fetch(uint32_t handle, uint32_t chunk_index) override {
        return relay_->transfer_fetch(handle, chunk_index);
    }
    result_t close(uint32_t handle) override { return relay_->transfer_close(handle); }
    client_conn_t* sender() const override { return relay_; }

private:
    relay_conn_t* relay_;
    base::ref_ptr_t<relay_conn_t> held_;
};

}  // namespace

std::unique_ptr<chunk_transport_t> make_relay_transport(relay_conn_t* relay) {
    if (!relay)
        return nullptr;
    return std::make_unique<relay_transport_t>(relay, true);
}

chunk_download_t::chunk_download_t(relay_conn_t* relay)
    : chunk_download_t(static_cast<chunk_transport_t*>(nullptr), nullptr) {
    own_transport_ = std::make_unique<relay_transport_t>(relay);
    transport_ = own_transport_.get();
}

chunk_download_t::chunk_download_t(chunk_transport_t* transport, const base::clock_source_t* clock)
    : logger_("chunk_download"),
      transport_(transport),
      digest_(base::hash_sha256),
      total_watch_(clock),
      rate_watch_(clock),
      inactivity_watch_(clock) {}

chunk_download_t::~chunk_download_t() = default;

result_t chunk_download_t::download(const base::string_t& name, bool wait) {
    uint32_t total = 0, chunk = 0;
    base::shared_buffer_t info;
    result_t r = transport_->query(name, info, total, chunk);
    if (!r.succeeded())
        return r;
    expected_digest_ = info;
    total_size_ = total;
    chunk_size_ = chunk;
    if (chunk_size_ == 0) {
        logger_.error("%s: the relay announces chunks of 0 bytes", name.c_str());
        return result_invalid_state;
    }
    // The relay's word alone must not make us take more than the caller
    // can hold.
    if (size_limit_ && total_size_ > size_limit_) {
        logger_.error("%s: %u bytes exceed the limit of %u", name.c_str(), total_size_,
                      size_limit_);
        return result_limit_exceeded;
    }
    r = transport_->open(name, handle_, wait);
    if (!r.succeeded())
        return r;

    outstanding_.clear();
    received_.clear();
    next_request_ = next_deliver_ = delivered_ = 0;
    chunk_count_ = uint32_t((uint64_t(total_size_) + chunk_size_ - 1) / chunk_size_);
    digest_.reset();
    total_watch_.restart();
    rate_watch_.restart();
    bytes_at_rate_ = rate_ = 0;
    peak_ = 0;

    request_more();
    const result_t loop = receive_loop();
    const result_t closed = transport_->close(handle_);
    if (!closed.succeeded())
        logger_.error("%s: closing the transfer failed: %s", name.c_str(),
                      closed.to_text().c_str());
    return loop;
}

void chunk_download_t::request_more() {
    while (next_request_ - next_deliver_ < window && next_request_ < chunk_count_) {
        const int32_t id = int32_t(transport_->fetch(handle_, next_request_));
        auto same = std::find_if(outstanding_.begin(), outstanding_.end(),
                                 [&](const outstanding_t& o) { return o.request_id == id; });
        if (same != outstanding_.end())
            same->index = next_request_;
        else
            outstanding_.push_back({id, next_request_});
        ++next_request_;
    }
    peak_ = std::max(peak_, next_request_ - next_deliver_);
}

bool chunk_download_t::from_transport(fiber::msg_t* message) const {
    if (auto* ok = fiber::msg_as<conn::request_success_msg_t>(message))
        return ok->connection == transport_->sender();
    if (auto* failed = fiber::msg_as<conn::request_error_msg_t>(message))
        return failed->connection == transport_->sender();
    return false;
}

bool chunk_download_t::is_outstanding(uint32_t request_id) const {
    return std::any_of(outstanding_.begin(), outstanding_.end(),
                       [&](const outstanding_t& o) { return o.request_id == int32_t(request_id); });
}

result_t chunk_download_t::receive_loop() {
    fiber::timer_t tick;
    tick.start(1000);
    // Messages for other purposes go back to the fiber, in order, when the
    // loop ends.
    fiber::msg_stash_t stash;
    for (;;) {
        fiber::msg_ref_t m = fiber::receive(true);
        if (!m)
            return result_quit;
        bool own = false;  // taken by the loop, never handed back
        if (from_transport(m.get())) {
            inactivity_watch_.restart();
            if (auto* failed = fiber::msg_as<conn::request_error_msg_t>(m)) {
                if (is_outstanding(failed->request_id)) {
                    logger_.error("a chunk request failed: %s", failed->result.to_text().c_str());
                    return failed->result;
                }
            } else if (is_outstanding(fiber::msg_as<conn::request_success_msg_t>(m)->request_id)) {
                const result_t r = on_answer(m);
                if (!r.succeeded())
                    return r;
                own = true;
            }
        } else if (auto* expired = fiber::msg_as<fiber::timer_t::expired_msg_t>(m);
                   expired && expired->value == &tick) {
            if (inactivity_watch_.elapsed_us() >= int64_t(inactivity_limit_ms) * 1000)
                return result_timeout;
            tick.start(1000);
            own = true;
        }
        if (!own)
            stash.stash(m);
        if (next_deliver_ != chunk_count_)
            continue;
        const base::shared_buffer_t got = digest_.finish();
        if (!got.equals(expected_digest_))
            return result_hash_mismatch;
        if (listener_)
            listener_->on_progress(uint64_t(total_watch_.elapsed_us() / 1000), total_size_,
                                   delivered_, rate_, true);
        return result_success;
    }
}

result_t chunk_download_t::on_answer(const fiber::msg_ref_t& message) {
    const auto* answer = fiber::msg_as<conn::request_success_msg_t>(message);
    const auto* piece = dynamic_cast<const relay_pkt_20_t*>(answer->response.get());
    if (!piece) {
        if (answer->response)
            logger_.error("a chunk answer carries packet 0x%02x", answer->response->type_code());
        else
            logger_.error("a chunk answer carries no packet");
        return result_invalid_state;
    }
    const int32_t id = int32_t(answer->request_id);
    auto it = std::find_if(outstanding_.begin(), outstanding_.end(),
                           [&](const outstanding_t& o) { return o.request_id == id; });
    if (it == outstanding_.end()) {
        logger_.error("an answer to request %d, which is not outstanding", id);
        return result_invalid_state;
    }
    const uint32_t index = it->index;
    outstanding_.erase(it);
    if (!piece->result.succeeded()) {
        logger_.error("chunk %u failed: %s", index, piece->result.to_text().c_str());
        return piece->result;
    }
    // What the relay announced bounds what we take: no chunk beyond the
    // chunk size, nothing beyond the total.
    if (piece->chunk_data.size() > chunk_size_) {
        logger_.error("chunk %u holds %u bytes, more than the chunk size %u", index,
                      piece->chunk_data.size(), chunk_size_);
        return result_invalid_packet;
    }
    auto held = std::find_if(received_.begin(), received_.end(),
                             [&](const received_t& r) { return r.index == index; });
    if (held != received_.end())
        held->data = piece->chunk_data;
    else
        received_.push_back({index, piece->chunk_data});
    return deliver();
}

result_t chunk_download_t::deliver() {
    for (;;) {
        auto it = std::find_if(received_.begin(), received_.end(),
                               [&](const received_t& r) { return r.index == next_deliver_; });
        if (it == received_.end()) {
            request_more();
            return result_success;
        }
        const base::shared_buffer_t data = it->data;
        received_.erase(it);
        if (uint64_t(delivered_) + data.size() > total_size_) {
            logger_.error("the chunks exceed the announced %u bytes", total_size_);
            return result_invalid_packet;
        }
        delivered_ += data.size();
        if (data.size())
            digest_.update(data.data(), data.size());
        if (listener_)
            listener_->on_chunk(data);
        const int64_t rate_ms = rate_watch_.elapsed_us() / 1000;
        if (rate_ms > 250) {
            rate_ = (delivered_ - bytes_at_rate_) / uint32_t(rate_ms);
            bytes_at_rate_ = delivered_;
            rate_watch_.restart();
        }
        ++next_deliver_;
        if (listener_)
            listener_->on_progress(uint64_t(total_watch_.elapsed_us() / 1000), total_size_,
                                   delivered_, rate_, false);
    }
}

}  // namespace vexnet
