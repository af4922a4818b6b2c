#include "frontend/abook/roster_client.h"

#include <string>
#include <vector>

#include "abook/roster_notice.h"
#include "base/errors/exception.h"
#include "base/text/text_fill.h"
#include "base/text/translation.h"
#include "prot/packet_sink.h"

namespace abook {

roster_result_listener_t::~roster_result_listener_t() = default;
frontend_host_t::~frontend_host_t() = default;

bool frontend_host_t::tell_shown_session(uint32_t, uint64_t) { return false; }

namespace {

// Kinds a successful result may carry: those the front end requests, and
// the batch.
bool dispatched_kind(uint32_t kind) {
    switch (kind) {
    case 0:
    case req_tag_roster_item:
    case req_untag_roster_item:
    case req_delete_roster_tag:
    case req_add_multiple_rosters:
    case req_delete_multiple_rosters:
    case req_update_multiple_rosters: return false;
    default: return kind <= req_roster_batch_o;
    }
}

roster_id_list_t element_ids(const base::list_t<roster_item_result_t>& results) {
    roster_id_list_t ids;
    for (const roster_item_result_t& r : results)
        ids.append(r.id);
    return ids;
}

// The client whose result this thread delivers, and that result's
// generation.
thread_local const roster_client_t* delivering = nullptr;
thread_local uint32_t delivering_generation = 0;

struct delivery_scope_t {
    delivery_scope_t(const roster_client_t* client, uint32_t generation)
        : client_(delivering), generation_(delivering_generation) {
        delivering = client;
        delivering_generation = generation;
    }
    ~delivery_scope_t() {
        delivering = client_;
        delivering_generation = generation_;
    }
    const roster_client_t* client_;
    uint32_t generation_;
};

roster_id_array_t one_id(uint64_t id) {
    roster_id_array_t ids;
    ids.append(id);
    return ids;
}

base::string_list_t one_name(const base::string_t& name) {
    base::string_list_t names;
    names.append(name);
    return names;
}

}  // namespace

roster_client_t::roster_client_t(prot::packet_sink_t& channel, frontend_host_t& host,
                                 const base::translation_table_t& translator, token_source_t token)
    : logger_("roster_client"),
      channel_(channel),
      host_(host),
      translator_(translator),
      token_(std::move(token)) {}

roster_client_t::~roster_client_t() = default;

void roster_client_t::set_roster_listener(roster_result_listener_t* listener) {
    base::mutex_guard_t hold(lock_);
    listener_ = listener;
}

roster_result_listener_t* roster_client_t::roster_listener() const { return listener_.load(); }

base::shared_buffer_t roster_client_t::account_token() const {
    token_source_t token;
    {
        std::lock_guard hold(pending_lock_);
        token = token_;
    }
    return token.is_set() ? token() : base::shared_buffer_t();
}

void roster_client_t::set_token_source(token_source_t token) {
    std::lock_guard hold(pending_lock_);
    token_ = std::move(token);
}

bool roster_client_t::post(roster_ipc_request_t& request) {
    if (roster_listener() == nullptr)
        return false;
    request.token = account_token();
    // Recorded and sent in one step: requests of one kind are answered in
    // the order they were sent.
    std::lock_guard hold(pending_lock_);
    if (pending_.size() >= max_pending)
        pending_.pop_front();
    pending_.push_back(pending_t{request.kind, generation_.load()});
    channel_.send(request, 0, -1);
    return true;
}

void roster_client_t::forget_requests() {
    std::lock_guard hold(pending_lock_);
    generation_.fetch_add(1);
    logger_.debug("%zu roster requests forgotten", pending_.size());
}

size_t roster_client_t::pending_count() const {
    std::lock_guard hold(pending_lock_);
    return pending_.size();
}

bool roster_client_t::take_pending(uint32_t kind, uint32_t& generation) {
    std::lock_guard hold(pending_lock_);
    generation = generation_.load();
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->kind != kind)
            continue;
        const bool stale = it->generation != generation;
        generation = it->generation;
        pending_.erase(it);
        return stale;
    }
    return false;
}

bool roster_client_t::delivery_stale() const {
    return delivering == this && delivering_generation != generation_.load();
}

uint32_t roster_client_t::delivery_generation() const {
    return delivering == this ? delivering_generation : generation_.load();
}

bool roster_client_t::request_rosters() {
    roster_ipc_request_t r(req_get_rosters);
    return post(r);
}

bool roster_client_t::request_add_roster(const abook_roster_t& roster) {
    roster_ipc_request_t r(req_add_roster);
    r.roster.roster_id = roster.roster_id;
    r.roster.name = roster.name;
    return post(r);
}

bool roster_client_t::request_delete_roster(uint64_t roster_id) {
    roster_ipc_request_t r(req_delete_roster);
    r.roster.roster_id = roster_id;
    return post(r);
}

bool roster_client_t::request_update_roster(const abook_roster_t& roster) {
    roster_ipc_request_t r(req_update_roster);
    r.roster.roster_id = roster.roster_id;
    r.roster.name = roster.name;
    return post(r);
}

bool roster_client_t::request_roster_items(uint64_t roster_id, const roster_items_query_t& query) {
    roster_ipc_request_t r(req_get_roster_items);
    r.roster.roster_id = roster_id;
    r.query = query;
    return post(r);
}

bool roster_client_t::request_roster_items_tagged(uint64_t roster_id,
                                                  const roster_items_query_t& query) {
    roster_items_query_t tagged = query;
    tagged.flags |= roster_items_query_t::flag_with_tags;
    return request_roster_items(roster_id, tagged);
}

bool roster_client_t::request_update_roster_item(uint64_t roster_id, const abook_item_t& item) {
    roster_ipc_request_t r(req_update_roster_item);
    r.roster.roster_id = roster_id;
    r.item = item;
    return post(r);
}

bool roster_client_t::request_roster_tags(uint64_t roster_id, uint64_t item_id) {
    roster_ipc_request_t r(req_get_roster_tags);
    r.roster.roster_id = roster_id;
    r.tags_item_id = item_id;
    return post(r);
}

bool roster_client_t::request_rename_roster_tag(uint64_t roster_id, const base::string_t& name,
                                                const base::string_t& new_name) {
    roster_ipc_request_t r(req_rename_roster_tag);
    r.roster.roster_id = roster_id;
    r.tag.name = name;
    r.new_tag_name = new_name;
    return post(r);
}

bool roster_client_t::request_add_roster_items(uint64_t roster_id,
                                               const base::list_t<abook_item_t>& items) {
    roster_ipc_request_t r(req_add_multiple_roster_items);
    r.roster.roster_id = roster_id;
    r.items = items;
    return post(r);
}

bool roster_client_t::request_add_roster_item(uint64_t roster_id, const abook_item_t& item) {
    base::list_t<abook_item_t> items;
    items.append(item);
    return request_add_roster_items(roster_id, items);
}

bool roster_client_t::request_delete_roster_items(uint64_t roster_id,
                                                  const roster_id_array_t& item_ids) {
    roster_ipc_request_t r(req_delete_multiple_roster_items);
    r.roster.roster_id = roster_id;
    r.item_ids = item_ids;
    return post(r);
}

bool roster_client_t::request_delete_roster_item(uint64_t roster_id, uint64_t item_id) {
    return request_delete_roster_items(roster_id, one_id(item_id));
}

bool roster_client_t::request_move_roster_items(uint64_t source_id, uint64_t target_id,
                                                const roster_id_array_t& item_ids) {
    roster_ipc_request_t r(req_move_multiple_roster_items);
    r.source_roster_id = source_id;
    r.target_roster_id = target_id;
    r.item_ids = item_ids;
    return post(r);
}

bool roster_client_t::post_tagging(uint32_t kind, uint64_t roster_id,
                                   const roster_id_array_t& item_ids,
                                   const base::string_list_t& tag_names) {
    roster_ipc_request_t r(kind);
    r.roster.roster_id = roster_id;
    r.item_ids = item_ids;
    r.tag_names = tag_names;
    return post(r);
}

bool roster_client_t::request_tag_roster_items(uint64_t roster_id,
                                               const roster_id_array_t& item_ids,
                                               const base::string_list_t& tag_names) {
    return post_tagging(req_tag_multiple_roster_items, roster_id, item_ids, tag_names);
}

bool roster_client_t::request_tag_roster_item(uint64_t roster_id, uint64_t item_id,
                                              const base::string_t& tag_name) {
    return request_tag_roster_items(roster_id, one_id(item_id), one_name(tag_name));
}

bool roster_client_t::request_untag_roster_items(uint64_t roster_id,
                                                 const roster_id_array_t& item_ids,
                                                 const base::string_list_t& tag_names) {
    return post_tagging(req_untag_multiple_roster_items, roster_id, item_ids, tag_names);
}

bool roster_client_t::request_untag_roster_item(uint64_t roster_id, uint64_t item_id,
                                                const base::string_t& tag_name) {
    return request_untag_roster_items(roster_id, one_id(item_id), one_name(tag_name));
}

bool roster_client_t::request_delete_roster_tags(uint64_t roster_id,
                                                 const base::string_list_t& tag_names) {
    roster_ipc_request_t r(req_delete_multiple_roster_tags);
    r.roster.roster_id = roster_id;
    r.tag_names = tag_names;
    return post(r);
}

bool roster_client_t::request_delete_roster_tag(uint64_t roster_id,
                                                const base::string_t& tag_name) {
    return request_delete_roster_tags(roster_id, one_name(tag_name));
}

bool roster_client_t::request_rename_roster_tags(uint64_t roster_id,
                                                 const roster_id_array_t& item_ids,
                                                 const base::string_t& from,
                                                 const base::string_t& to) {
    roster_ipc_request_t r(req_rename_multiple_roster_tags);
    r.roster.roster_id = roster_id;
    r.item_ids = item_ids;
    r.rename_from = from;
    r.rename_to = to;
    return post(r);
}

bool roster_client_t::request_roster_batch(const base::list_t<abook_roster_t>&,
                                           const base::list_t<abook_roster_t>&,
                                           const base::list_t<abook_roster_t>&) {
    return false;
}

bool roster_client_t::request_roster_batch_from(const base::list_t<abook_roster_t>& added,
                                                const base::list_t<abook_roster_t>& updated,
                                                const base::list_t<abook_roster_t>& deleted,
                                                const base::list_t<abook_roster_t>& known) {
    if (roster_listener() == nullptr)
        return false;
    roster_ipc_request_t r(req_roster_batch_o);
    const auto append = [&r](uint32_t op, const abook_roster_t& previous,
                             const abook_roster_t& requested) {
        roster_batch_entry_t entry;
        entry.op = op;
        entry.previous = previous;
        entry.requested = requested;
        r.batch.append(entry);
    };
    for (const abook_roster_t& book : added)
        append(roster_batch_entry_t::op_add, abook_roster_t(), book);
    for (const abook_roster_t& book : deleted)
        append(roster_batch_entry_t::op_delete, abook_roster_t(), book);
    for (const abook_roster_t& book : updated) {
        abook_roster_t previous;
        for (const abook_roster_t& k : known)
            if (k.roster_id == book.roster_id) {
                previous = k;
                break;
            }
        append(roster_batch_entry_t::op_update, previous, book);
    }
    return post(r);
}

bool roster_client_t::error_message(uint32_t kind, const result_t& result, base::string_t& title,
                                    base::string_t& text) const {
    const auto translated = [this](const char* text_key) {
        return std::string(translator_.lookup(text_key).c_str());
    };
    if (kind == req_add_roster_item) {
        text = base::fill_placeholders(translated("qx.abook.dlg.error.item"),
                                       {translated("qx.abook.dlg.error.item.existing")})
                   .c_str();
    } else if (kind >= req_add_roster && kind <= req_add_multiple_roster_items &&
               kind != req_get_roster_items && kind != req_get_roster_tags) {
        text = base::fill_placeholders(translated("qx.abook.dlg.error"),
                                       {std::to_string(kind), result.to_name().c_str()})
                   .c_str();
    } else {
        return false;
    }
    title = translator_.lookup("qx.global.error");
    return true;
}

void roster_client_t::dispatch_success(roster_ipc_result_t& p) {
    roster_result_listener_t& l = *listener_.load();
    switch (p.kind) {
    case req_get_rosters: l.on_get_rosters(p.rosters); break;
    case req_add_roster:
        if (!p.rosters.empty())
            l.on_roster_added(p.rosters.first().roster_id);
        break;
    case req_delete_roster: l.on_roster_deleted(p.kind); break;
    case req_update_roster: l.on_roster_updated(p.kind); break;
    case req_get_roster_items:
        l.apply_items(p.roster_id, std::move(p.items), p.item_word, p.query);
        break;
    case req_add_roster_item: {
        roster_id_list_t ids;
        if (!p.items.empty())
            ids.append(p.items.first().item_id);
        l.on_items_added(ids);
        break;
    }
    case req_delete_roster_item:
    case req_delete_multiple_roster_items: l.on_items_deleted(p.kind); break;
    case req_update_roster_item: l.on_item_updated(p.kind); break;
    case req_get_roster_tags: l.on_roster_tags(p.tags, p.tags_item_id); break;
    case req_rename_roster_tag:
    case req_rename_multiple_roster_tags: l.on_tags_renamed(); break;
    case req_add_multiple_roster_items: l.on_items_added(element_ids(p.item_results)); break;
    case req_move_multiple_roster_items: l.on_items_moved(element_ids(p.item_results)); break;
    case req_tag_multiple_roster_items: l.on_items_tagged(); break;
    case req_untag_multiple_roster_items: l.on_items_untagged(p.kind); break;
    case req_delete_multiple_roster_tags: l.on_tags_deleted(p.kind); break;
    case req_roster_batch_o: l.on_batch_result(p.batch); break;
    default: break;
    }
}

void roster_client_t::on_roster_result(roster_ipc_result_t& p) {
    base::mutex_guard_t hold(lock_);
    uint32_t generation = 0;
    if (take_pending(p.kind, generation)) {
        // Asked for by the account signed in before: nothing of it shows.
        logger_.info("roster result %s dropped: it answers the account before",
                     roster_request_name(int32_t(p.kind)));
        return;
    }
    const delivery_scope_t scope(this, generation);
    if (listener_ == nullptr) {
        logger_.warning("roster result %s dropped: no address book open",
                        roster_request_name(int32_t(p.kind)));
        return;
    }
    if (p.kind == 0) {
        logger_.warning("roster result without a kind dropped");
        return;
    }
    if (!p.result.succeeded()) {
        logger_.error("roster request %s failed: %s", roster_request_name(int32_t(p.kind)),
                      p.result.to_name().c_str());
        base::string_t title;
        base::string_t text;
        if (error_message(p.kind, p.result, title, text))
            host_.show_message(title, text, 1, frontend_host_t::message_main_window);
        return;
    }
    // The kind comes from the service: one that no request of ours has is
    // logged and goes nowhere.
    if (!dispatched_kind(p.kind)) {
        logger_.error("Received invalid roster response (%u).", p.kind);
        return;
    }
    if (p.kind == req_tag_multiple_roster_items || p.kind == req_rename_multiple_roster_tags) {
        for (const roster_item_result_t& r : p.item_results) {
            if (!(r.result.category() == result_category_vexnet && r.result.code() == 1))
                logger_.error("%s: element %llu failed: %s", roster_request_name(int32_t(p.kind)),
                              static_cast<unsigned long long>(r.id), r.result.to_name().c_str());
        }
    }
    try {
        dispatch_success(p);
    } catch (const base::exception_t& e) {
        // A listener's fault must not end the channel's handler.
        logger_.error("roster result %s: %s", roster_request_name(int32_t(p.kind)), e.what());
    }
}

void roster_client_t::on_roster_notice(roster_notice_pkt_t& notice) {
    logger_.debug("roster notice kind %u value %llu", notice.kind,
                  static_cast<unsigned long long>(notice.value));
    if (notice.kind != roster_notice_pkt_t::kind_ids)
        return;
    logger_.debug("%u address books changed", uint32_t(notice.ids.size()));
    base::mutex_guard_t hold(lock_);
    if (listener_ == nullptr)
        return;
    (void)request_rosters();
    roster_id_list_t ids;
    for (uint64_t id : notice.ids)
        ids.append(id);
    listener_.load()->on_rosters_changed(ids);
}

}  // namespace abook
