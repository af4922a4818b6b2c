// tests/frontend/session/layered_store.h: an in-memory configuration store
// with a defaults layer (1) and a user layer (7) that counts its writes.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "base/config/config_store.h"

namespace session_test {

class layered_store_t : public base::config_store_t {
public:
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
        std::lock_guard<std::mutex> hold(lock_);
        if (layer != 7)
            return false;
        ++user_writes;
        user[key.c_str()] = text.c_str();
        return true;
    }
    std::string user_text(const char* key) const {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = user.find(key);
        return it == user.end() ? std::string("<none>") : it->second;
    }

    std::map<std::string, std::string> defaults;
    std::map<std::string, std::string> user;
    int user_writes = 0;

private:
    mutable std::mutex lock_;
};

}  // namespace session_test
