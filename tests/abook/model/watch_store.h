// tests/abook/model/watch_store.h: an in-memory configuration store with a
// defaults layer (1) and the user's layer (7) that tells its watchers of
// every change, on the writing thread and without its lock held, as the
// process's store does.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/config/config_store.h"

namespace abook::test {

class watch_store_t : public base::config_store_t {
public:
    watch_store_t() {
        defaults = {
            {"qx.roster.items", ""},
            {"qx.roster.favorites", ""},
            {"qx.features.recent_out", "true"},
            {"qx.features.favorites", "true"},
            {"qx.abook.recent_id", "0"},
            {"qx.abook.sort_key", "0"},
            {"qx.abook.sort_order", "0"},
        };
    }

    bool get_from(uint32_t layer, const base::string_t& key, base::string_t& value, uint8_t* locked,
                  void*) const override {
        std::lock_guard<std::mutex> hold(lock_);
        for (int32_t id : {7, 1}) {
            if (layer != all_layers && int32_t(layer) != id)
                continue;
            const auto& texts = id == 7 ? user : defaults;
            auto it = texts.find(key.c_str());
            if (it == texts.end())
                continue;
            value = base::string_t(it->second.c_str());
            if (locked)
                *locked = 0;
            return true;
        }
        return false;
    }
    bool set_text(int32_t layer, const base::string_t& key, const base::string_t& text) override {
        std::vector<base::config_watcher_t*> told;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (layer != 7)
                return false;
            ++writes[key.c_str()];
            auto it = user.find(key.c_str());
            if (it != user.end() && it->second == text.c_str())
                return true;
            user[key.c_str()] = text.c_str();
            for (const auto& w : watchers)
                if (w.first == key.c_str() || w.first == "*")
                    told.push_back(w.second);
        }
        for (base::config_watcher_t* w : told)
            w->on_key_changed(key, layer);
        return true;
    }
    bool watch_keys(const base::string_t& pattern, base::config_watcher_t* watcher) override {
        std::lock_guard<std::mutex> hold(lock_);
        watchers.emplace_back(pattern.c_str(), watcher);
        return true;
    }
    void unwatch_keys(base::config_watcher_t* watcher) override {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = watchers.begin(); it != watchers.end();)
            it = it->second == watcher ? watchers.erase(it) : it + 1;
    }

    std::string user_text(const char* key) const {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = user.find(key);
        return it == user.end() ? std::string("<none>") : it->second;
    }
    int write_count(const char* key) const {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = writes.find(key);
        return it == writes.end() ? 0 : it->second;
    }
    // Sets a key without telling anyone (a start-up value).
    void preset(const char* key, const char* text) {
        std::lock_guard<std::mutex> hold(lock_);
        user[key] = text;
    }

    std::map<std::string, std::string> defaults;
    std::map<std::string, std::string> user;

private:
    mutable std::mutex lock_;
    std::map<std::string, int> writes;
    std::vector<std::pair<std::string, base::config_watcher_t*>> watchers;
};

}  // namespace abook::test
