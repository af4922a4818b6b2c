// tests/telemetry/telemetry_fakes.h: a layered configuration store in
// memory that tells its watchers, and a packet sink that keeps the
// telemetry events sent into it.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/config/config_store.h"
#include "ipc/message_packets.h"
#include "prot/packet_sink.h"
#include "tests/support/config_layers.h"

namespace telemetry::test {

class layered_store_t : public base::config_store_t {
public:
    bool get_from(uint32_t layer, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
            if (layer != all_layers && uint32_t(it->first) != layer)
                continue;
            auto found = it->second.find(key.c_str());
            if (found != it->second.end()) {
                value = found->second.c_str();
                return true;
            }
        }
        return false;
    }
    bool set_text(int32_t layer, const base::string_t& key, const base::string_t& text) override {
        // As in the product's store, a layer it does not have takes nothing.
        if (!::test::product_has_layer(layer))
            return false;
        layers[layer][key.c_str()] = text.c_str();
        writes.emplace_back(layer, key.c_str());
        const std::vector<std::pair<std::string, base::config_watcher_t*>> told = watchers;
        for (const auto& [pattern, watcher] : told)
            if (key.match_wildcard(pattern.c_str()))
                watcher->on_key_changed(key, layer);
        return true;
    }
    bool watch_keys(const base::string_t& pattern, base::config_watcher_t* watcher) override {
        watchers.emplace_back(pattern.c_str(), watcher);
        return true;
    }
    void unwatch_keys(base::config_watcher_t* watcher) override {
        std::erase_if(watchers, [&](const auto& w) { return w.second == watcher; });
    }
    std::string at(int32_t layer, const std::string& key) const {
        auto l = layers.find(layer);
        if (l == layers.end())
            return "<none>";
        auto v = l->second.find(key);
        return v == l->second.end() ? "<none>" : v->second;
    }

    std::map<int32_t, std::map<std::string, std::string>> layers;
    std::vector<std::pair<int32_t, std::string>> writes;
    std::vector<std::pair<std::string, base::config_watcher_t*>> watchers;
};

// What one 0x5d carried.
struct sent_event_t {
    ipc::telemetry_event_t event;
    uint32_t consent = 0;
};

class event_sink_t : public prot::packet_sink_t {
public:
    void send(const prot::packet_t& packet, uint8_t, int32_t) override {
        auto* p = dynamic_cast<const ipc::ipc_telemetry_event_pkt_t*>(&packet);
        if (!p || !p->event)
            return;
        std::lock_guard<std::mutex> hold(lock);
        sent_event_t s;
        const ipc::telemetry_event_t& e = *p->event;
        s.event.time_us = e.time_us;
        s.event.seq = e.seq;
        s.event.cid = e.cid;
        s.event.user_tag = e.user_tag;
        s.event.process_tag = e.process_tag;
        s.event.category = e.category;
        s.event.subcategory = e.subcategory;
        s.event.name = e.name;
        s.event.params = e.params;
        s.consent = p->origin;
        events.push_back(std::move(s));
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const sent_event_t& s : events)
            out.push_back(s.event.name.c_str());
        return out;
    }

    std::mutex lock;
    std::vector<sent_event_t> events;
};

}  // namespace telemetry::test
