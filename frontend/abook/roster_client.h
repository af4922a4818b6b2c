// frontend/abook/roster_client.h: the front end's side of the roster traffic
// with its service: one request operation per roster request kind, the
// dispatch of the service's results (IPC 0x20) to the one registered
// listener (in practice the address-book model) with the error messages
// of failed results, and the service's roster notice (IPC 0x37).
//
// The owner (the front end's application object) holds one, gives it the
// service channel, the host that shows messages and the account token's
// source, and routes the channel's 0x20 and 0x37 packets to
// on_roster_result and on_roster_notice.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "abook/records.h"
#include "abook/roster_ipc_packets.h"
#include "abook/roster_kinds.h"
#include "base/log/log.h"
#include "base/memory/array.h"
#include "base/memory/list.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/text/string_containers.h"
#include "base/threads/callback.h"
#include "base/threads/lock.h"

namespace base {
class translation_table_t;
}

namespace prot {
class packet_sink_t;
}

namespace abook {

class roster_notice_pkt_t;

using roster_id_list_t = base::array_t<uint64_t>;

// The one receiver of successful roster results and of the service's
// roster notices. Operations run on the thread that receives the
// service's packets, with the client's roster lock held; one that needs
// another thread re-posts itself.
class roster_result_listener_t {
public:
    virtual ~roster_result_listener_t();

    // Not reached by any result kind.
    virtual void on_roster_notice(uint32_t code, uint64_t value) = 0;
    virtual void on_rosters(const base::list_t<abook_roster_t>& rosters) = 0;
    virtual void apply_item_list(const base::list_t<abook_item_t>& items, uint64_t unused,
                                 uint64_t total_count) = 0;
    virtual void on_roster_tags_update(const base::list_t<abook_tag_t>& tags, uint64_t item_id) = 0;
    virtual void on_message(uint32_t number, const base::string_t& text) = 0;

    // By result kind.
    virtual void on_batch_result(const roster_batch_t& batch) = 0;                 // 24
    virtual void on_get_rosters(const base::list_t<abook_roster_t>& rosters) = 0;  // 1
    virtual void on_roster_added(uint64_t roster_id) = 0;                          // 2
    virtual void on_roster_deleted(uint32_t kind) = 0;                             // 3
    virtual void on_roster_updated(uint32_t kind) = 0;                             // 4
    // The roster notice of kind 1.
    virtual void on_rosters_changed(const roster_id_list_t& roster_ids) = 0;
    // The page is handed over: the result's list moves in, a caller's list
    // is copied.
    virtual void apply_items(uint64_t roster_id, base::list_t<abook_item_t> items,
                             uint32_t total_count, const roster_items_query_t& query) = 0;  // 5
    virtual void on_items_added(const roster_id_list_t& item_ids) = 0;                      // 6, 14
    virtual void on_items_deleted(uint32_t kind) = 0;                                       // 7, 15
    virtual void on_item_updated(uint32_t kind) = 0;                                        // 8
    virtual void on_items_moved(const roster_id_list_t& item_ids) = 0;                      // 16
    virtual void on_items_tagged() = 0;                                                     // 17
    virtual void on_items_untagged(uint32_t kind) = 0;                                      // 18
    virtual void on_roster_tags(const base::list_t<abook_tag_t>& tags,
                                uint64_t item_id) = 0;  // 11
    virtual void on_tags_deleted(uint32_t kind) = 0;    // 19
    virtual void on_tags_renamed() = 0;                 // 13, 20
};

// What the address-book code asks of the front end's application object
// and its main window.
class frontend_host_t {
public:
    // The main window's address-book panel.
    static constexpr uint32_t address_book_panel = 8;
    // show_message kind: the main window's message area.
    static constexpr uint32_t message_main_window = 2;

    virtual ~frontend_host_t();
    virtual void show_panel(uint32_t kind, uint32_t a, uint32_t b) = 0;
    // False when there is no main window to ask.
    virtual bool current_panel(uint32_t& kind) = 0;
    virtual void show_message(const base::string_t& title, const base::string_t& text,
                              uint32_t flag, uint32_t kind) = 0;
    // The recent sessions or favourites changed (on the writer's thread).
    virtual void roster_changed() = 0;
    // Tells the session shown in the main window's current panel of an
    // account event (`flag`, the event's value); false, telling nobody,
    // while the panel shows no session. The host keeps that session alive
    // for the call. Any thread.
    virtual bool tell_shown_session(uint32_t flag, uint64_t value);
};

class roster_client_t {
public:
    // The current account's token, sharing its storage; empty while the
    // user-account feature is off.
    using token_source_t = base::callback_t<base::shared_buffer_t()>;

    // Borrowed: the channel, the host and the translations outlive the
    // client. `token` may be empty (requests then carry no token).
    roster_client_t(prot::packet_sink_t& channel, frontend_host_t& host,
                    const base::translation_table_t& translator, token_source_t token = nullptr);
    roster_client_t(const roster_client_t&) = delete;
    roster_client_t& operator=(const roster_client_t&) = delete;
    ~roster_client_t();

    // Under the roster lock, so a listener is never removed while one of
    // its operations runs from here.
    void set_roster_listener(roster_result_listener_t* listener);
    roster_result_listener_t* roster_listener() const;

    // Each posts one request and returns true, or returns false and sends
    // nothing while no listener is registered. Any thread.
    bool request_rosters();
    bool request_add_roster(const abook_roster_t& roster);
    bool request_delete_roster(uint64_t roster_id);
    bool request_update_roster(const abook_roster_t& roster);
    bool request_roster_items(uint64_t roster_id, const roster_items_query_t& query);
    // The same with every item's tags asked for (flag 4 added).
    bool request_roster_items_tagged(uint64_t roster_id, const roster_items_query_t& query);
    bool request_update_roster_item(uint64_t roster_id, const abook_item_t& item);
    bool request_roster_tags(uint64_t roster_id, uint64_t item_id);
    bool request_rename_roster_tag(uint64_t roster_id, const base::string_t& name,
                                   const base::string_t& new_name);
    bool request_add_roster_items(uint64_t roster_id, const base::list_t<abook_item_t>& items);
    bool request_add_roster_item(uint64_t roster_id, const abook_item_t& item);
    bool request_delete_roster_items(uint64_t roster_id, const roster_id_array_t& item_ids);
    bool request_delete_roster_item(uint64_t roster_id, uint64_t item_id);
    bool request_move_roster_items(uint64_t source_id, uint64_t target_id,
                                   const roster_id_array_t& item_ids);
    bool request_tag_roster_items(uint64_t roster_id, const roster_id_array_t& item_ids,
                                  const base::string_list_t& tag_names);
    bool request_tag_roster_item(uint64_t roster_id, uint64_t item_id,
                                 const base::string_t& tag_name);
    bool request_untag_roster_items(uint64_t roster_id, const roster_id_array_t& item_ids,
                                    const base::string_list_t& tag_names);
    bool request_untag_roster_item(uint64_t roster_id, uint64_t item_id,
                                   const base::string_t& tag_name);
    bool request_delete_roster_tags(uint64_t roster_id, const base::string_list_t& tag_names);
    bool request_delete_roster_tag(uint64_t roster_id, const base::string_t& tag_name);
    bool request_rename_roster_tags(uint64_t roster_id, const roster_id_array_t& item_ids,
                                    const base::string_t& from, const base::string_t& to);
    // A front end never sends address-book batches: false, nothing sent.
    bool request_roster_batch(const base::list_t<abook_roster_t>& added,
                              const base::list_t<abook_roster_t>& updated,
                              const base::list_t<abook_roster_t>& deleted);
    // The batch request itself, for an owner that sends batches: every
    // added book (op 2), then every deleted one (op 3), then every updated
    // one (op 4) with the book of its id in `known` (the model's books, read
    // under the model's lock) as the previous record, or id 0 and no name
    // when `known` has none. False, nothing sent, while no listener is
    // registered.
    bool request_roster_batch_from(const base::list_t<abook_roster_t>& added,
                                   const base::list_t<abook_roster_t>& updated,
                                   const base::list_t<abook_roster_t>& deleted,
                                   const base::list_t<abook_roster_t>& known);

    base::shared_buffer_t account_token() const;
    // Replaces the token source (the front end's account manager, once it
    // is followed). Any thread; requests after it carry the new source's
    // token.
    void set_token_source(token_source_t token);

    // The requests sent so far answer for the account before a change:
    // their results, when they come, are dropped (failed ones show
    // nothing). Results are matched to requests by kind, oldest first; a
    // result no request of this client asked for is delivered. Never
    // waits for a result being delivered. Any thread.
    void forget_requests();
    // Requests sent whose results have not come.
    size_t pending_count() const;
    // Whether the result this thread is delivering now was asked for
    // before the last forget_requests (one that began just before it):
    // the listener drops what it would keep. False on a thread that is
    // delivering nothing.
    bool delivery_stale() const;
    // The generation of requests this thread is delivering a result of,
    // else the current one; the listener compares it with generation()
    // when a result's work moves to another thread.
    uint32_t delivery_generation() const;
    uint32_t generation() const { return generation_.load(); }
    // At most this many requests are remembered unanswered; the oldest
    // goes first (its result is then delivered as unknown).
    static constexpr size_t max_pending = 1024;

    // Handler of IPC 0x20 on the service channel. A successful result goes
    // to the listener operation of its kind; a failed one is logged and,
    // for kinds 2 to 14 but 5 and 11, shown through the host. Nothing
    // leaves it: a result kind that no request has is logged and dropped.
    // A page's items move to the listener, leaving the result without them.
    void on_roster_result(roster_ipc_result_t& result);
    // Handler of IPC 0x37: kind 1 reloads the address books and tells the
    // listener which ones changed.
    void on_roster_notice(roster_notice_pkt_t& notice);

    // The title and text a failed result of `kind` shows; false for kinds
    // that only log.
    bool error_message(uint32_t kind, const result_t& result, base::string_t& title,
                       base::string_t& text) const;

private:
    bool post(roster_ipc_request_t& request);
    // Kinds 17 and 18: entries and tag names of one book.
    bool post_tagging(uint32_t kind, uint64_t roster_id, const roster_id_array_t& item_ids,
                      const base::string_list_t& tag_names);
    void dispatch_success(roster_ipc_result_t& result);

    // Whether the result of `kind` answers a request made before the last
    // forget_requests; the request it answers is no longer pending.
    bool take_pending(uint32_t kind, uint32_t& generation);

    struct pending_t {
        uint32_t kind;
        uint32_t generation;
    };

    base::logger_t logger_;
    prot::packet_sink_t& channel_;
    frontend_host_t& host_;
    const base::translation_table_t& translator_;
    // A leaf lock: the token source, the unanswered requests and the
    // generation change under it, never anything else.
    mutable std::mutex pending_lock_;
    token_source_t token_;
    std::deque<pending_t> pending_;
    std::atomic<uint32_t> generation_{0};
    mutable base::recursive_mutex_t lock_;
    // Written under lock_; the request operations only test it, without
    // the lock, so a request never waits for a result being delivered.
    std::atomic<roster_result_listener_t*> listener_{nullptr};
};

}  // namespace abook
