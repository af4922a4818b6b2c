// The address-book model's orders, tag tree and filters, and how pages of
// items and online states become its view entries.
#include <algorithm>

#include "abook/model/abook_model.h"
#include "abook/model/roster_model.h"
#include "base/config/config_store.h"

namespace abook {

namespace {

constexpr const char* online_switch_key = "qx.general.online_status.remote_client";

// Alias, else host, else the connect address (client ID and suffix).
base::string_t alias_key(const abook_item_t& item) {
    if (!item.alias.empty())
        return item.alias;
    if (!item.host.empty())
        return item.host;
    return item.address();
}

// Whether a orders strictly before b by `key` (0 to 4).
bool entry_before(uint32_t key, const abook_view_entry_t& a, const abook_view_entry_t& b) {
    switch (key) {
    case abook_model_t::sort_by_name:
        return a.item.display_name().compare(b.item.display_name(), base::compare_nocase) < 0;
    case abook_model_t::sort_by_client_id: return a.item.client_id < b.item.client_id;
    case abook_model_t::sort_by_alias:
    case abook_model_t::sort_by_alias_too:
        return alias_key(a.item).compare(alias_key(b.item), base::compare_nocase) < 0;
    default: return a.online_state > b.online_state;
    }
}

}  // namespace

void abook_model_t::sort_entries() {
    if (!entries_.empty())
        sort_entries_by();
}

void abook_model_t::sort_entries_by() {
    const uint32_t key = sort_key_;
    if (key > sort_by_online_state || entries_.empty())
        return;
    abook_view_entry_t* first = entries_.data();
    abook_view_entry_t* last = first + entries_.count();
    std::sort(first, last, [key](const abook_view_entry_t& a, const abook_view_entry_t& b) {
        return entry_before(key, a, b);
    });
    // Equal first and last keys: the array stays as sorted whatever the order.
    if (sort_order_ == order_descending && entry_before(key, *first, *(last - 1)))
        std::reverse(first, last);
}

void abook_model_t::set_sort(uint32_t key, uint32_t order) {
    base::mutex_guard_t hold(lock_);
    const bool changed = key != sort_key_ || order != sort_order_;
    set_sort_key(key);
    set_sort_order(order);
    if (changed && !entries_.empty())
        sort_entries_by();
}

void abook_model_t::set_sort_key(uint32_t key) {
    base::mutex_guard_t hold(lock_);
    sort_key_ = key;
    write_setting("qx.abook.sort_key", key);
}

void abook_model_t::set_sort_order(uint32_t order) {
    base::mutex_guard_t hold(lock_);
    sort_order_ = order;
    write_setting("qx.abook.sort_order", order);
}

void abook_model_t::sort_settings(uint32_t& key, uint32_t& order) {
    base::mutex_guard_t hold(lock_);
    key = sort_key_;
    order = sort_order_;
}

void abook_model_t::set_sort_settings(uint32_t key, uint32_t order) {
    base::mutex_guard_t hold(lock_);
    sort_key_ = key;
    sort_order_ = order;
}

void abook_model_t::sort_rosters_by_name(abook_roster_list_t& rosters) {
    for (uint32_t n = rosters.count(); n > 1; --n) {
        auto a = rosters.begin();
        for (uint32_t i = 0; i + 1 < n; ++i, ++a) {
            auto b = std::next(a);
            if (!a->less(*b))
                std::swap(*a, *b);
        }
    }
}

void abook_model_t::sort_rosters(abook_roster_list_t& rosters) {
    sort_rosters_by_name(rosters);
    abook_roster_list_t personal;
    abook_roster_list_t company;
    for (const abook_roster_t& r : rosters) {
        if (r.attributes & 1)
            personal.prepend(r);
        else
            company.append(r);
    }
    personal.append_list(company);
    rosters.swap(personal);
}

void abook_model_t::build_tag_tree() {
    tag_tree_.children.clear();
    for (const abook_tag_t& t : roster_tags_) {
        tag_node_t* parent = &tag_tree_;
        uint32_t start = 0;
        for (;;) {
            const int32_t slash = t.name.find("/", start);
            const base::string_t prefix = slash < 0 ? t.name : t.name.substr(0, slash);
            if (prefix.equals(t.name)) {
                auto node = std::make_unique<tag_node_t>();
                node->has_tag = true;
                node->tag = t;
                node->parent = parent;
                parent->children.push_back(std::move(node));
                break;
            }
            tag_node_t* found = nullptr;
            for (const auto& child : parent->children)
                if (child->tag.name.equals(prefix))
                    found = child.get();
            if (found == nullptr) {
                auto node = std::make_unique<tag_node_t>();
                node->has_tag = true;
                node->tag.name = prefix;
                node->parent = parent;
                found = node.get();
                parent->children.push_back(std::move(node));
            }
            parent = found;
            start = uint32_t(slash) + 1;
        }
    }
}

void abook_model_t::filter_tags(const base::string_t& text) {
    if (text.empty()) {
        visible_tags_ = roster_tags_;
        return;
    }
    base::string_t wanted = text;
    wanted.to_lower();
    for (auto it = visible_tags_.begin(); it != visible_tags_.end();) {
        base::string_t name = it->name;
        name.to_lower();
        it = name.find(wanted) >= 0 ? std::next(it) : visible_tags_.erase(it);
    }
}

void abook_model_t::set_tag_selected(const base::string_t& name, bool on) {
    base::mutex_guard_t hold(lock_);
    if (on) {
        tag_filter_.append(name);
        return;
    }
    for (auto it = tag_filter_.begin(); it != tag_filter_.end(); ++it) {
        if (it->equals(name)) {
            tag_filter_.erase(it);
            return;
        }
    }
}

void abook_model_t::clear_tag_filter() {
    base::mutex_guard_t hold(lock_);
    tag_filter_.clear();
}

int32_t abook_model_t::roster_index() {
    base::mutex_guard_t hold(lock_);
    int32_t i = 0;
    for (const abook_roster_t& r : rosters_) {
        if (r.roster_id == current_roster_id_)
            return i;
        ++i;
    }
    return -1;
}

// --- entries and online states ------------------------------------------------

std::vector<uint32_t> abook_model_t::watched_ids_locked() const {
    std::vector<uint32_t> ids;
    for (const abook_view_entry_t& e : entries_) {
        const uint32_t id = e.item.client_id;
        if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    }
    return ids;
}

void abook_model_t::watch_online_states() {
    base::mutex_guard_t hold(lock_);
    if (online_ != nullptr)
        online_->watch_online_status(watched_ids_locked(), this);
}

void abook_model_t::apply_items(uint64_t, const base::list_t<abook_item_t>& items,
                                uint32_t total_count, const roster_items_query_t&) {
    apply_entries(items, total_count, true);
}

void abook_model_t::apply_item_list(const base::list_t<abook_item_t>& items, uint64_t,
                                    uint64_t total_count) {
    apply_entries(items, total_count, false);
}

void abook_model_t::apply_entries(const base::list_t<abook_item_t>& items, uint64_t total_count,
                                  bool match_names) {
    {
        base::mutex_guard_t hold(lock_);
        if (&items != &items_)
            items_ = items;
        total_count_ = total_count;
        view_entries_t fresh;
        fresh.reserve(match_names ? std::max(items_.count(), 1u)
                                  : uint32_t(roster_id_array_t::initial_capacity));
        for (const abook_item_t& g : items_) {
            const abook_view_entry_t* kept = nullptr;
            for (const abook_view_entry_t& e : entries_) {
                if (e.item.same_target(g) && (!match_names || e.item.name.equals(g.name))) {
                    kept = &e;
                    break;
                }
            }
            if (kept != nullptr) {
                abook_view_entry_t& copy = fresh.append(*kept);
                if (match_names)
                    copy.item.tags = g.tags;
            } else {
                fresh.append(abook_view_entry_t::from_item(
                    g, roster_ != nullptr && roster_->is_favourite(g)));
            }
        }
        entries_.swap(fresh);
        sort_entries();
        watch_online_states();
    }
    tell_view([](abook_model_listener_t& v) { v.entries_changed(); });
}

void abook_model_t::apply_online_states(result_t result, const online_states_t& states) {
    if (!result.succeeded())
        return;
    if (!on_gui_thread()) {
        post([this, result, states] { apply_online_states(result, states); });
        return;
    }
    base::string_t text;
    uint32_t monitored = 0;
    if (!store_.get_from(base::config_store_t::all_layers, online_switch_key, text, nullptr,
                         nullptr) ||
        !base::string_to_u32(text, monitored))
        monitored = 0;
    base::mutex_guard_t hold(lock_);
    for (abook_view_entry_t& e : entries_) {
        uint8_t s = monitored != 0 ? e.online_state : uint8_t(online_not_monitored);
        for (const ipc::online_state_t& pair : states) {
            if (pair.client_id == e.item.client_id) {
                // A view indexes four texts by the state: others read as unknown.
                s = shown_online_state(pair.state);
                break;
            }
        }
        e.online_state = s;
    }
    sort_entries();
    tell_view([](abook_model_listener_t& v) { v.online_states_changed(); });
}

}  // namespace abook
