// tests/ui/message_table.h: a message source that holds what the test put
// in it: a message per channel, ready as soon as it is there; closing a
// channel drops its message.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "ui/message_source.h"

namespace test {

class message_table_t : public ui::message_source_t {
public:
    void put(uint32_t channel, const ui::inapp_message_t& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_[channel] = message;
    }
    bool is_ready(uint32_t channel) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_.count(channel) != 0;
    }
    bool find_message(uint32_t channel, ui::inapp_message_t& out) const override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = messages_.find(channel);
        if (it == messages_.end())
            return false;
        out = it->second;
        return true;
    }
    void add_observer(ui::channel_observer_t*) override {}
    void observe_channel(uint32_t, ui::channel_observer_t*) override {}
    void remove_observer(ui::channel_observer_t*) override {}
    void dismiss_channel(uint32_t channel) override {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.erase(channel);
    }
    void report_interaction(uint8_t, const ui::inapp_message_t&) override {}

private:
    mutable std::mutex mutex_;
    std::map<uint32_t, ui::inapp_message_t> messages_;
};

}  // namespace test
