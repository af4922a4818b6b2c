// tests/frontend/abook/model_harness.h: an address-book model with its
// surroundings in memory: the test's thread is the GUI thread and runs
// the posted work when the test says so; a view and an online watch that
// record what they are told.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/threads/executor.h"
#include "frontend/abook/abook_model.h"
#include "frontend/abook/roster_client.h"
#include "tests/frontend/abook/model_fixture.h"
#include "tests/frontend/abook/watch_store.h"

namespace abook::test {

// Jobs wait until run() on the calling thread.
class manual_executor_t : public base::executor_t {
public:
    bool post(const base::closure_t& job, const void* target) override {
        std::lock_guard<std::mutex> hold(lock_);
        jobs_.push_back({job, target});
        return true;
    }
    void invoke(const base::closure_t& job) override { job(); }
    void cancel(const void* target) override {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = jobs_.begin(); it != jobs_.end();)
            it = it->second == target ? jobs_.erase(it) : it + 1;
    }
    // Runs queued jobs (and what they post) until none is left.
    size_t run() {
        size_t ran = 0;
        for (;;) {
            base::closure_t job;
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (jobs_.empty())
                    return ran;
                job = jobs_.front().first;
                jobs_.pop_front();
            }
            job();
            ++ran;
        }
    }
    size_t queued() const {
        std::lock_guard<std::mutex> hold(lock_);
        return jobs_.size();
    }

private:
    mutable std::mutex lock_;
    std::deque<std::pair<base::closure_t, const void*>> jobs_;
};

class view_t : public abook_model_listener_t {
public:
    explicit view_t(abook_model_t* model = nullptr) : model_(model) {}
    void model_destroyed() override { add("model_destroyed"); }
    void rosters_changed() override { add("rosters_changed"); }
    void rosters_replaced() override { add("rosters_replaced"); }
    void items_changed() override { add("items_changed"); }
    void entries_changed() override { add("entries_changed"); }
    void tags_changed() override { add("tags_changed"); }
    void roster_added(uint64_t id) override { add("roster_added(" + std::to_string(id) + ")"); }
    void roster_selected() override {
        add("roster_selected");
        // The window goes to its first page and reloads.
        if (model_ != nullptr)
            model_->request_items();
    }
    void roster_notice(uint64_t v) override { add("roster_notice(" + std::to_string(v) + ")"); }
    void items_added(const roster_id_list_t& ids) override {
        add("items_added(" + join_ids(ids) + ")");
    }
    void online_states_changed() override { add("online_states_changed"); }
    void message(uint32_t n, const base::string_t& t) override {
        add("message(" + std::to_string(n) + "," + t.c_str() + ")");
    }
    uint32_t page_index() override { return index; }
    uint32_t items_per_page() override { return size; }

    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> hold(lock_);
        return calls_;
    }
    size_t count(const std::string& call) const {
        std::lock_guard<std::mutex> hold(lock_);
        size_t n = 0;
        for (const std::string& c : calls_)
            n += c == call ? 1 : 0;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.clear();
    }

    uint32_t index = 0;
    uint32_t size = 10;

private:
    void add(const std::string& c) {
        std::lock_guard<std::mutex> hold(lock_);
        calls_.push_back(c);
    }
    abook_model_t* model_;
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
};

class online_t : public online_status_source_t {
public:
    void subscribe_online(online_state_listener_t* l) override {
        std::lock_guard<std::mutex> hold(lock_);
        listener = l;
    }
    void unsubscribe_online(online_state_listener_t*) override {
        std::lock_guard<std::mutex> hold(lock_);
        listener = nullptr;
    }
    void watch_online_status(const std::vector<uint32_t>& ids, online_state_listener_t*) override {
        std::lock_guard<std::mutex> hold(lock_);
        watched.push_back(ids);
    }
    std::vector<uint32_t> last() {
        std::lock_guard<std::mutex> hold(lock_);
        return watched.empty() ? std::vector<uint32_t>{} : watched.back();
    }
    size_t watch_count() {
        std::lock_guard<std::mutex> hold(lock_);
        return watched.size();
    }

    std::mutex lock_;
    online_state_listener_t* listener = nullptr;
    std::vector<std::vector<uint32_t>> watched;
};

inline abook_roster_t book(uint64_t id, const char* name, uint16_t attributes = 0) {
    abook_roster_t r(name);
    r.roster_id = id;
    r.attributes = attributes;
    return r;
}

inline abook_tag_t tag(const char* name, uint32_t value = 0) {
    abook_tag_t t;
    t.name = name;
    t.value = value;
    return t;
}

inline abook_item_t peer(uint32_t id, const char* name) {
    abook_item_t i = abook_item_t::make(name, "", "", "");
    i.client_id = id;
    i.item_id = id;
    return i;
}

}  // namespace abook::test
