#include "discovery/wol/wol_client.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/config/config_store.h"
#include "discovery/wol/wol.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"

namespace discovery {

wol_client_t::wol_client_t(base::config_store_t& store) : log_("wol_client"), store_(store) {}

wol_client_t::~wol_client_t() { detach(); }

void wol_client_t::attach(prot::packet_source_t& source, prot::packet_sink_t& sink) {
    detach();
    auto handler = std::make_unique<
        base::prot::member_packet_handler_t<wol_client_t, ipc::ipc_wol_reply_pkt_t>>(
        this, &wol_client_t::on_response);
    {
        std::lock_guard<std::mutex> guard(link_lock_);
        source_ = &source;
        sink_ = &sink;
    }
    source.subscribe(*handler);
    handler_ = std::move(handler);
}

void wol_client_t::detach() {
    prot::packet_source_t* source = nullptr;
    {
        std::lock_guard<std::mutex> guard(link_lock_);
        source = std::exchange(source_, nullptr);
        sink_ = nullptr;
    }
    if (source && handler_)
        source->unsubscribe(*handler_);
    handler_.reset();
}

bool wol_client_t::read_list(std::vector<uint32_t>& ids) const {
    base::string_t text;
    if (!store_.get_from(base::config_store_t::all_layers, "qx.wol.group_sync", text, nullptr,
                         nullptr))
        log_.explode("qx.wol.group_sync is missing from the configuration");
    if (wol_parse_id_list(text, ids))
        return true;
    log_.warning("qx.wol.group_sync is not a list of client IDs: \"%s\"", text.c_str());
    ids.clear();
    return false;
}

std::vector<uint32_t> wol_client_t::allowed() const {
    std::vector<uint32_t> ids;
    (void)read_list(ids);
    return ids;
}

bool wol_client_t::is_allowed(uint32_t id) const {
    std::vector<uint32_t> ids;
    return read_list(ids) && std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool wol_client_t::add_allowed(uint32_t id) {
    std::vector<uint32_t> ids;
    if (!read_list(ids) || std::find(ids.begin(), ids.end(), id) != ids.end())
        return false;
    ids.push_back(id);
    return send_list(std::move(ids));
}

bool wol_client_t::remove_allowed(uint32_t id) {
    std::vector<uint32_t> ids;
    if (!read_list(ids))
        return false;
    const auto at = std::find(ids.begin(), ids.end(), id);
    if (at == ids.end())
        return false;
    ids.erase(at);
    return send_list(std::move(ids));
}

bool wol_client_t::send_list(std::vector<uint32_t> ids) {
    if (ids.size() > max_ids)
        ids.resize(max_ids);
    ipc::ipc_wol_request_pkt_t request(3);
    request.numbers = std::move(ids);
    std::lock_guard<std::mutex> guard(link_lock_);
    if (!sink_) {
        log_.error("the allowed wakers cannot change: no link to the service");
        return false;
    }
    sink_->send(request, send_class, -1);
    return true;
}

void wol_client_t::on_response(ipc::ipc_wol_reply_pkt_t& response) {
    std::string ids;
    for (size_t i = 0; i < response.numbers.size(); ++i) {
        if (i)
            ids += ", ";
        ids += std::to_string(response.numbers[i]);
    }
    log_.debug("allowed wakers after the request: [%s]", ids.c_str());
    log_.debug("the request's result: %s", response.result.to_name().c_str());
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (wol_response_observer_t* observer : observers_)
        observer->on_wol_response(response);
}

void wol_client_t::add_observer(wol_response_observer_t* observer) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    observers_.push_back(observer);
}

void wol_client_t::remove_observer(wol_response_observer_t* observer) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

}  // namespace discovery
