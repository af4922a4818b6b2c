// frontend/abook/abook_model.h: the front end's address-book model: the
// signed-in user's address books, the current one with its tags, tag tree
// and tag filter, the page of entries the address-book window shows (as
// view entries with online states), and the sort key and order. It sends
// its queries through the roster client, receives the results as the
// client's roster_result_listener_t and the online states as an
// online_state_listener_t, and tells the one attached view of every
// change.
//
// Threads: built, used by the view and destroyed on the GUI thread (the
// thread that constructs it; the GUI executor runs its posted work).
// Results and online states may arrive on any thread; the tag results,
// the online states and the selection refresh move to the GUI thread.
// Two recursive mutexes: `lock` guards the data, `listener_lock` the view
// pointer and every call into the view. The order is always lock, then
// listener_lock: no one waits for lock while holding listener_lock
// (request_items reads the page under listener_lock and takes lock only
// after releasing it; a request_items made from inside a view call is
// posted to the GUI thread).
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "abook/records.h"
#include "base/errors/result.h"
#include "base/log/log.h"
#include "base/memory/array.h"
#include "base/memory/list.h"
#include "base/text/string.h"
#include "base/text/string_containers.h"
#include "base/threads/lock.h"
#include "frontend/abook/roster_client.h"
#include "frontend/abook/view_entry.h"
#include "ipc/account_manager_packets.h"

namespace base {
class config_store_t;
class executor_t;
}  // namespace base

namespace abook {

class roster_model_t;

using abook_roster_list_t = base::list_t<abook_roster_t>;
using abook_tag_list_t = base::list_t<abook_tag_t>;
using view_entries_t = base::array_t<abook_view_entry_t>;
using online_states_t = std::vector<ipc::online_state_t>;

// What the address-book window implements; the model calls it under
// listener_lock only while it is attached.
class abook_model_listener_t {
public:
    virtual ~abook_model_listener_t();
    virtual void model_destroyed() {}
    virtual void rosters_changed() {}
    virtual void rosters_replaced() {}
    virtual void items_changed() {}
    virtual void entries_changed() {}
    virtual void tags_changed() {}
    virtual void roster_added(uint64_t) {}
    // The window goes to its first page and reloads (request_items).
    virtual void roster_selected() {}
    virtual void item_rejected() {}
    virtual void roster_notice(uint64_t) {}
    virtual void items_added(const roster_id_list_t&) {}
    virtual void online_states_changed() {}
    virtual void message(uint32_t, const base::string_t&) {}
    virtual void items_offered(const base::list_t<abook_item_t>&) {}
    virtual uint32_t page_index() = 0;
    virtual void set_page_index(uint32_t) {}
    // The page size; the unsigned 32-bit -1 asks for everything.
    virtual uint32_t items_per_page() = 0;
};

// Receives online-state answers, on the thread that reads the service's
// packets.
class online_state_listener_t {
public:
    virtual ~online_state_listener_t();
    virtual void apply_online_states(result_t result, const online_states_t& states) = 0;
    // The watch started again (a new service connection): ask again.
    virtual void on_watch_restart() = 0;
    virtual void rewatch_online_states() = 0;
};

// The front end's online-status watch as the model uses it (the account
// manager's watch behind IPC 0x26/0x27 implements it in the front end).
class online_status_source_t {
public:
    virtual ~online_status_source_t();
    virtual void subscribe_online(online_state_listener_t* listener) = 0;
    // After it returns no answer reaches the listener.
    virtual void unsubscribe_online(online_state_listener_t* listener) = 0;
    // Replaces the client IDs watched for the listener (empty: none).
    virtual void watch_online_status(const std::vector<uint32_t>& client_ids,
                                     online_state_listener_t* listener) = 0;
};

// One node of the tag tree; the root has no tag data.
struct tag_node_t {
    tag_node_t() = default;
    tag_node_t(const tag_node_t&) = delete;
    tag_node_t& operator=(const tag_node_t&) = delete;

    bool has_tag = false;
    abook_tag_t tag;
    tag_node_t* parent = nullptr;
    std::vector<std::unique_ptr<tag_node_t>> children;  // insertion order
};

class abook_model_t : public roster_result_listener_t, public online_state_listener_t {
public:
    static constexpr int32_t user_layer = 7;
    enum sort_key_t : uint32_t {
        sort_by_name = 0,
        sort_by_client_id = 1,
        sort_by_alias = 2,
        sort_by_alias_too = 3,
        sort_by_online_state = 4,
    };
    static constexpr uint32_t order_descending = 1;

    // Borrowed, outliving the model: the client, host, store and executor;
    // `roster` and `online` may be null (no favourites, no online states).
    // A stored "qx.abook.recent_id" that does not convert is logged and
    // read as 0.
    abook_model_t(roster_client_t& client, frontend_host_t& host, base::config_store_t& store,
                  base::executor_t& gui, roster_model_t* roster, online_status_source_t* online);
    abook_model_t(const abook_model_t&) = delete;
    abook_model_t& operator=(const abook_model_t&) = delete;
    // The view must be detached first.
    ~abook_model_t() override;

    // Level explode inside a view call on a thread that does not hold
    // `lock` already: such a call could wait for ever against a thread
    // that holds `lock` and waits for listener_lock. A view reads the
    // model after the call instead (posted to its GUI thread).
    void begin_update();
    void end_update() { lock_.unlock(); }
    // Whether this thread is inside a call the model makes to its view
    // (listener_lock held): such a call must not take `lock` (begin_update)
    // before returning, or it waits against a thread that holds `lock` and
    // waits for listener_lock.
    bool in_view_call() const { return listener_lock_.is_locked_by_current_thread(); }

    // Attaches (registering the model at the client and the online watch)
    // or, with null, detaches.
    void set_view_listener(abook_model_listener_t* view);
    abook_model_listener_t* view_listener() const;

    bool request_rosters();
    void request_items();
    void request_tags();
    void select_roster(uint64_t roster_id);
    void refresh_selection();
    void set_query_mode(uint32_t mode);
    void set_filter_text(const base::string_t& text);
    void set_tag_item(const abook_item_t* item);
    // Forgets the books, entries, tags, filters and pending tag answers,
    // drops the work posted for them, watches no client, and tells the
    // view (an account change). GUI thread.
    void clear();
    void offer_items(const base::list_t<abook_item_t>& items);

    // Ordering, tag tree and filters.
    void set_sort(uint32_t key, uint32_t order);
    void set_sort_key(uint32_t key);
    void set_sort_order(uint32_t order);
    void sort_settings(uint32_t& key, uint32_t& order);
    void set_sort_settings(uint32_t key, uint32_t order);
    void sort_entries();
    void sort_entries_by();
    void build_tag_tree();
    // Narrows visible_tags by the lower-cased text; "" restores them.
    void filter_tags(const base::string_t& text);
    void set_tag_selected(const base::string_t& name, bool on);
    void clear_tag_filter();
    int32_t roster_index();
    // By name (case-insensitive, then id), personal books first in the
    // reverse of their sorted order.
    static void sort_rosters(abook_roster_list_t& rosters);
    // By name (case-insensitive, then id) alone: a bubble sort, so books
    // that order alike keep their places.
    static void sort_rosters_by_name(abook_roster_list_t& rosters);
    // The text entries order by for keys 2 and 3: the alias, else the host,
    // else the connect address (client ID and suffix).
    static base::string_t alias_sort_key(const abook_item_t& item);

    // The client IDs of the entries (each once, 0 left out) to the watch.
    void watch_online_states();

    // roster_result_listener_t.
    void on_roster_notice(uint32_t code, uint64_t value) override;
    void on_rosters(const abook_roster_list_t& rosters) override;
    void apply_item_list(const base::list_t<abook_item_t>& items, uint64_t unused,
                         uint64_t total_count) override;
    void on_roster_tags_update(const abook_tag_list_t& tags, uint64_t item_id) override;
    void on_message(uint32_t number, const base::string_t& text) override;
    void on_batch_result(const roster_batch_t& batch) override;
    void on_get_rosters(const abook_roster_list_t& rosters) override;
    void on_roster_added(uint64_t roster_id) override;
    void on_roster_deleted(uint32_t kind) override;
    void on_roster_updated(uint32_t kind) override;
    void on_rosters_changed(const roster_id_list_t& roster_ids) override;
    void apply_items(uint64_t roster_id, base::list_t<abook_item_t> items, uint32_t total_count,
                     const roster_items_query_t& query) override;
    void on_items_added(const roster_id_list_t& item_ids) override;
    void on_items_deleted(uint32_t kind) override;
    void on_item_updated(uint32_t kind) override;
    void on_items_moved(const roster_id_list_t& item_ids) override;
    void on_items_tagged() override;
    void on_items_untagged(uint32_t kind) override;
    void on_roster_tags(const abook_tag_list_t& tags, uint64_t item_id) override;
    void on_tags_deleted(uint32_t kind) override;
    void on_tags_renamed() override;

    // online_state_listener_t.
    void apply_online_states(result_t result, const online_states_t& states) override;
    void on_watch_restart() override;
    void rewatch_online_states() override;

    // Accessors: hold lock (begin_update) while using a reference.
    uint64_t current_roster_id() const { return current_roster_id_; }
    uint64_t tag_item_id() const { return tag_item_id_; }
    uint64_t total_count() const { return total_count_; }
    uint32_t sort_key() const { return sort_key_; }
    uint32_t sort_order() const { return sort_order_; }
    const abook_roster_list_t& rosters() const { return rosters_; }
    const abook_tag_list_t& roster_tags() const { return roster_tags_; }
    const abook_tag_list_t& item_tags() const { return item_tags_; }
    const abook_tag_list_t& visible_tags() const { return visible_tags_; }
    const tag_node_t& tag_tree() const { return tag_tree_; }
    const base::string_list_t& tag_filter() const { return tag_filter_; }
    const view_entries_t& entries() const { return entries_; }
    const base::list_t<abook_item_t>& items_list() const { return items_; }
    const abook_roster_t* find_roster(uint64_t roster_id) const;

private:
    bool on_gui_thread() const { return std::this_thread::get_id() == gui_thread_; }
    // Posts `job` to the GUI thread for this model.
    void post(const base::closure_t& job);
    // Calls the attached view under listener_lock.
    template <typename F>
    void tell_view(F&& call) {
        base::mutex_guard_t hold(listener_lock_);
        if (listener_ != nullptr)
            call(*listener_);
    }
    // Applies tags on the GUI thread unless the account changed first.
    void post_tags(const abook_tag_list_t& tags, uint64_t item_id, bool update);
    void apply_tags(const abook_tag_list_t& tags, uint64_t item_id, bool update);
    void apply_entries(base::list_t<abook_item_t> items, uint64_t total_count, bool match_names);
    std::vector<uint32_t> watched_ids_locked() const;
    void write_setting(const char* key, uint64_t value);

    base::logger_t logger_;
    roster_client_t& client_;
    frontend_host_t& host_;
    base::config_store_t& store_;
    base::executor_t& gui_;
    roster_model_t* roster_;
    online_status_source_t* online_;
    const std::thread::id gui_thread_;

    mutable base::recursive_mutex_t lock_;
    mutable base::recursive_mutex_t listener_lock_;
    abook_model_listener_t* listener_ = nullptr;

    abook_roster_list_t rosters_;
    abook_tag_list_t roster_tags_;
    base::list_t<abook_item_t> items_;
    uint64_t total_count_ = 0;
    view_entries_t entries_;
    uint64_t current_roster_id_ = 0;
    uint64_t tag_item_id_ = 0;
    bool roster_tags_pending_ = false;
    bool item_tags_pending_ = false;
    tag_node_t tag_tree_;
    base::string_list_t tag_filter_;
    abook_tag_list_t item_tags_;
    abook_tag_list_t visible_tags_;
    uint32_t query_mode_ = 0;
    base::string_t filter_text_;
    uint32_t sort_key_ = 0;
    uint32_t sort_order_ = 0;
};

}  // namespace abook
