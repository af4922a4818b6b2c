// tests/frontend/abook/model_fixture.h: the front end's pieces around the
// address-book classes in memory: a service channel that records what is
// sent (thread-safe), a host that records messages and panels, a
// listener that records every call as one line, and the shipped English
// translations.
#pragma once

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "abook/roster_ipc_packets.h"
#include "base/prot/data_reader.h"
#include "base/text/translation.h"
#include "frontend/abook/roster_client.h"
#include "prot/packet_sink.h"
#include "tests/prot/packet_wire.h"

namespace abook::test {

#ifdef QX_SOURCE_DIR
inline base::string_t english_text() {
    std::ifstream in(std::string(QX_SOURCE_DIR) + "/ui/tables/en.txt");
    std::stringstream text;
    text << in.rdbuf();
    return base::string_t(text.str().c_str());
}

inline const base::translation_table_t& english() {
    static const base::translation_table_t table(english_text(), base::string_t(),
                                                 base::string_t());
    return table;
}
#endif

// Records each packet's wire bytes; any thread.
class channel_t : public prot::packet_sink_t {
public:
    void send(const prot::packet_t& packet, uint8_t, int32_t) override {
        std::lock_guard<std::mutex> hold(lock_);
        sent_.push_back(::test::wire_of(packet));
    }
    prot::traffic_stats_t statistics() const override { return {}; }

    size_t count() const {
        std::lock_guard<std::mutex> hold(lock_);
        return sent_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        sent_.clear();
    }
    // The roster requests sent so far, decoded.
    std::vector<std::unique_ptr<roster_ipc_request_t>> requests() const {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::unique_ptr<roster_ipc_request_t>> out;
        for (const ::test::bytes_t& wire : sent_) {
            if (wire.empty() || wire[0] != roster_ipc_request_t::type_code)
                continue;
            auto r = std::make_unique<roster_ipc_request_t>();
            base::prot::data_reader_be_t reader(wire.data() + 1, uint32_t(wire.size() - 1));
            r->deserialise(reader);
            out.push_back(std::move(r));
        }
        return out;
    }
    std::vector<uint32_t> kinds() const {
        std::vector<uint32_t> out;
        for (const auto& r : requests())
            out.push_back(r->kind);
        return out;
    }
    std::vector<::test::bytes_t> wires() const {
        std::lock_guard<std::mutex> hold(lock_);
        return sent_;
    }

private:
    mutable std::mutex lock_;
    std::vector<::test::bytes_t> sent_;
};

class host_t : public frontend_host_t {
public:
    void show_panel(uint32_t kind, uint32_t, uint32_t) override {
        std::lock_guard<std::mutex> hold(lock_);
        shown_panels.push_back(kind);
    }
    bool current_panel(uint32_t& kind) override {
        std::lock_guard<std::mutex> hold(lock_);
        kind = panel;
        return has_window;
    }
    void show_message(const base::string_t& title, const base::string_t& text, uint32_t flag,
                      uint32_t kind) override {
        std::lock_guard<std::mutex> hold(lock_);
        messages.push_back(std::string(title.c_str()) + "|" + text.c_str() + "|" +
                           std::to_string(flag) + "|" + std::to_string(kind));
    }
    void roster_changed() override {
        std::lock_guard<std::mutex> hold(lock_);
        ++roster_changes;
    }

    std::mutex lock_;
    uint32_t panel = frontend_host_t::address_book_panel;
    bool has_window = true;
    std::vector<uint32_t> shown_panels;
    std::vector<std::string> messages;
    int roster_changes = 0;
};

template <typename L>
std::string join_ids(const L& ids) {
    std::string out;
    for (uint64_t id : ids)
        out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

template <typename L>
std::string join_names(const L& list) {
    std::string out;
    for (const auto& x : list)
        out += (out.empty() ? "" : ",") + std::string(x.name.c_str());
    return out;
}

// Every call as one line, e.g. "on_roster_added(7)".
class recording_listener_t : public roster_result_listener_t {
public:
    void on_roster_notice(uint32_t code, uint64_t value) override {
        add("on_roster_notice(" + std::to_string(code) + "," + std::to_string(value) + ")");
    }
    void on_rosters(const base::list_t<abook_roster_t>& r) override {
        add("on_rosters(" + join_names(r) + ")");
    }
    void apply_item_list(const base::list_t<abook_item_t>& items, uint64_t,
                         uint64_t total) override {
        add("apply_item_list(" + join_names(items) + "," + std::to_string(total) + ")");
    }
    void on_roster_tags_update(const base::list_t<abook_tag_t>& tags, uint64_t id) override {
        add("on_roster_tags_update(" + join_names(tags) + "," + std::to_string(id) + ")");
    }
    void on_message(uint32_t n, const base::string_t& text) override {
        add("on_message(" + std::to_string(n) + "," + text.c_str() + ")");
    }
    void on_batch_result(const roster_batch_t& batch) override {
        add("on_batch_result(" + std::to_string(batch.count()) + ")");
    }
    void on_get_rosters(const base::list_t<abook_roster_t>& r) override {
        add("on_get_rosters(" + join_names(r) + ")");
    }
    void on_roster_added(uint64_t id) override {
        add("on_roster_added(" + std::to_string(id) + ")");
    }
    void on_roster_deleted(uint32_t k) override {
        add("on_roster_deleted(" + std::to_string(k) + ")");
    }
    void on_roster_updated(uint32_t k) override {
        add("on_roster_updated(" + std::to_string(k) + ")");
    }
    void on_rosters_changed(const roster_id_list_t& ids) override {
        add("on_rosters_changed(" + join_ids(ids) + ")");
    }
    void apply_items(uint64_t roster_id, base::list_t<abook_item_t> items, uint32_t total,
                     const roster_items_query_t& q) override {
        add("apply_items(" + std::to_string(roster_id) + "," + join_names(items) + "," +
            std::to_string(total) + "," + q.filter_text.c_str() + ")");
    }
    void on_items_added(const roster_id_list_t& ids) override {
        add("on_items_added(" + join_ids(ids) + ")");
    }
    void on_items_deleted(uint32_t k) override {
        add("on_items_deleted(" + std::to_string(k) + ")");
    }
    void on_item_updated(uint32_t k) override { add("on_item_updated(" + std::to_string(k) + ")"); }
    void on_items_moved(const roster_id_list_t& ids) override {
        add("on_items_moved(" + join_ids(ids) + ")");
    }
    void on_items_tagged() override { add("on_items_tagged()"); }
    void on_items_untagged(uint32_t k) override {
        add("on_items_untagged(" + std::to_string(k) + ")");
    }
    void on_roster_tags(const base::list_t<abook_tag_t>& tags, uint64_t id) override {
        add("on_roster_tags(" + join_names(tags) + "," + std::to_string(id) + ")");
    }
    void on_tags_deleted(uint32_t k) override { add("on_tags_deleted(" + std::to_string(k) + ")"); }
    void on_tags_renamed() override { add("on_tags_renamed()"); }

    std::vector<std::string> calls;

private:
    void add(const std::string& line) { calls.push_back(line); }
};

}  // namespace abook::test
