// tests/frontend/abook/watch_store.h: the session tests' in-memory store
// (defaults in layer 1, the user's layer 7) with the built-in values the
// address book reads, telling its watchers of every change on the writing
// thread and without its lock held, as the process's store does.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/frontend/session/layered_store.h"

namespace abook::test {

class watch_store_t : public session_test::layered_store_t {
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

    bool set_text(int32_t layer, const base::string_t& key, const base::string_t& text) override {
        const bool changed = user_text(key.c_str()) != text.c_str();
        {
            std::lock_guard<std::mutex> hold(watch_lock_);
            ++writes_[key.c_str()];
        }
        if (!layered_store_t::set_text(layer, key, text))
            return false;
        if (!changed)
            return true;
        std::vector<base::config_watcher_t*> told;
        {
            std::lock_guard<std::mutex> hold(watch_lock_);
            for (const auto& w : watchers_)
                if (w.first == key.c_str() || w.first == "*")
                    told.push_back(w.second);
        }
        for (base::config_watcher_t* w : told)
            w->on_key_changed(key, layer);
        return true;
    }
    bool watch_keys(const base::string_t& pattern, base::config_watcher_t* watcher) override {
        std::lock_guard<std::mutex> hold(watch_lock_);
        watchers_.emplace_back(pattern.c_str(), watcher);
        return true;
    }
    void unwatch_keys(base::config_watcher_t* watcher) override {
        std::lock_guard<std::mutex> hold(watch_lock_);
        for (auto it = watchers_.begin(); it != watchers_.end();)
            it = it->second == watcher ? watchers_.erase(it) : it + 1;
    }

    int write_count(const char* key) const {
        std::lock_guard<std::mutex> hold(watch_lock_);
        auto it = writes_.find(key);
        return it == writes_.end() ? 0 : it->second;
    }
    // Sets a key without telling anyone (a start-up value).
    void preset(const char* key, const char* text) {
        (void)layered_store_t::set_text(7, key, text);
    }

private:
    mutable std::mutex watch_lock_;
    std::map<std::string, int> writes_;
    std::vector<std::pair<std::string, base::config_watcher_t*>> watchers_;
};

}  // namespace abook::test
