// The address-book model's orders, tag tree and filters, and how pages of
// items and online states become its view entries.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "base/config/config_store.h"
#include "frontend/abook/abook_model.h"
#include "frontend/abook/roster_model.h"

namespace abook {

namespace {

constexpr const char* online_switch_key = "qx.general.online_status.remote_client";

// The text keys (names or aliases) of a sort, each case-folded once into one
// arena, so that a comparison is a word and, past eight bytes, a memcmp
// instead of a strcasecmp. The order is strcasecmp's: its bytes are folded
// through the current locale's tolower and compared unsigned up to the
// first NUL.
class text_keys_t {
public:
    struct key_t {
        uint64_t head = 0;  // the first eight folded bytes, big-endian, zero-padded
        uint32_t offset = 0;
        uint32_t length = 0;
        uint32_t index = 0;  // the entry's place before sorting
    };

    explicit text_keys_t(uint32_t count) {
        // A locale whose tolower leaves the byte range, or turns a byte into
        // a NUL, cannot be folded bytewise: its keys compare by strcasecmp.
        for (int c = 0; c < 256; ++c) {
            const int lower = std::tolower(c);
            if (lower < 0 || lower > 255 || (c != 0 && lower == 0))
                folded_ = false;
            fold_[c] = static_cast<unsigned char>(lower);
        }
        keys_.reserve(count);
        bytes_.reserve(size_t(count) * 16);
    }

    void add(const base::string_t& text, uint32_t index) {
        key_t k;
        k.offset = uint32_t(bytes_.size());
        k.index = index;
        for (const char* p = text.c_str(); *p != 0; ++p)
            bytes_.push_back(folded_ ? fold_[static_cast<unsigned char>(*p)]
                                     : static_cast<unsigned char>(*p));
        k.length = uint32_t(bytes_.size()) - k.offset;
        bytes_.push_back(0);
        if (folded_) {
            const unsigned char* b = bytes_.data() + k.offset;
            for (uint32_t i = 0; i < 8; ++i)
                k.head = k.head << 8 | (i < k.length ? b[i] : 0u);
        }
        keys_.push_back(k);
    }

    // strcasecmp of the two texts, as a sign.
    int compare(const key_t& a, const key_t& b) const {
        if (a.head != b.head)
            return a.head < b.head ? -1 : 1;
        const char* ta = reinterpret_cast<const char*>(bytes_.data() + a.offset);
        const char* tb = reinterpret_cast<const char*>(bytes_.data() + b.offset);
        if (!folded_)
            return strcasecmp(ta, tb);
        // Equal heads and a text of eight bytes or fewer: the other has the
        // same bytes, and at most more of them.
        if (a.length > 8 && b.length > 8) {
            const int c = std::memcmp(ta + 8, tb + 8, std::min(a.length, b.length) - 8);
            if (c != 0)
                return c;
        }
        return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
    }

    // Sorts by text, equal texts in their places; tells whether the first
    // text orders before the last.
    bool sort(std::vector<uint32_t>& order) {
        std::sort(keys_.begin(), keys_.end(), [this](const key_t& a, const key_t& b) {
            const int c = compare(a, b);
            return c != 0 ? c < 0 : a.index < b.index;
        });
        for (uint32_t i = 0; i < keys_.size(); ++i)
            order[i] = keys_[i].index;
        return compare(keys_.front(), keys_.back()) < 0;
    }

private:
    bool folded_ = true;
    unsigned char fold_[256];
    std::vector<key_t> keys_;
    std::vector<unsigned char> bytes_;
};

// How many moves ahead an entry is fetched: measured best over 10,000
// entries among 1, 2, 4 and 8.
constexpr uint32_t prefetch_steps = 8;

void prefetch(const abook_view_entry_t* entry) {
    const char* bytes = reinterpret_cast<const char*>(entry);
    for (size_t at = 0; at < sizeof(abook_view_entry_t); at += 64)
        __builtin_prefetch(bytes + at);
}

}  // namespace

base::string_t abook_model_t::alias_sort_key(const abook_item_t& item) {
    if (!item.alias.empty())
        return item.alias;
    if (!item.host.empty())
        return item.host;
    return item.address();
}

void abook_model_t::sort_entries() {
    if (!entries_.empty())
        sort_entries_by();
}

void abook_model_t::sort_entries_by() {
    const uint32_t key = sort_key_;
    if (key > sort_by_online_state || entries_.empty())
        return;
    // Each key is built once (a text folded once) and the keys are sorted,
    // then the entries are moved into that order once: the entries are
    // heavy to swap. Equal keys keep their order.
    const uint32_t count = entries_.count();
    std::vector<uint32_t> order(count);
    bool first_before_last = false;
    if (key == sort_by_online_state) {
        // A byte, states falling: counted into place.
        std::vector<uint32_t> next(257, 0);
        for (uint32_t i = 0; i < count; ++i)
            ++next[256 - entries_[i].online_state];
        for (uint32_t b = 1; b < 257; ++b)
            next[b] += next[b - 1];
        for (uint32_t i = 0; i < count; ++i)
            order[next[255 - entries_[i].online_state]++] = i;
        first_before_last =
            entries_[order.front()].online_state > entries_[order.back()].online_state;
    } else if (key == sort_by_client_id) {
        // The ID and the place packed in one word.
        std::vector<uint64_t> packed(count);
        for (uint32_t i = 0; i < count; ++i)
            packed[i] = uint64_t(entries_[i].item.client_id) << 32 | i;
        std::sort(packed.begin(), packed.end());
        first_before_last = packed.front() >> 32 < packed.back() >> 32;
        for (uint32_t i = 0; i < count; ++i)
            order[i] = uint32_t(packed[i]);
    } else {
        text_keys_t keys(count);
        // Only a key the entry does not hold as it stands is built.
        base::string_t built;
        for (uint32_t i = 0; i < count; ++i) {
            const abook_item_t& item = entries_[i].item;
            const base::string_t* text = nullptr;
            if (key == sort_by_name) {
                text = !item.name.empty() ? &item.name : &(built = item.display_address());
            } else {
                text = !item.alias.empty()  ? &item.alias
                       : !item.host.empty() ? &item.host
                                            : &(built = item.address());
            }
            keys.add(*text, i);
        }
        first_before_last = keys.sort(order);
    }
    // Equal first and last keys: the array stays as sorted whatever the order.
    if (sort_order_ == order_descending && first_before_last)
        std::reverse(order.begin(), order.end());
    // In place, one cycle of the permutation at a time: each entry is
    // moved once. The cycles jump about an array too large for the cache,
    // so the entry some steps further along is fetched while this one moves.
    abook_view_entry_t* entries = entries_.data();
    std::vector<bool> placed(count, false);
    for (uint32_t start = 0; start < count; ++start) {
        if (placed[start] || order[start] == start) {
            placed[start] = true;
            continue;
        }
        abook_view_entry_t held = std::move(entries[start]);
        uint32_t to = start;
        for (;;) {
            placed[to] = true;
            const uint32_t from = order[to];
            uint32_t ahead = from;
            for (uint32_t step = 0; step < prefetch_steps; ++step)
                ahead = order[ahead];
            prefetch(entries + ahead);
            if (from == start) {
                entries[to] = std::move(held);
                break;
            }
            entries[to] = std::move(entries[from]);
            to = from;
        }
    }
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
            tag_node_t* found = nullptr;
            for (const auto& child : parent->children)
                if (child->tag.name.equals(prefix))
                    found = child.get();
            if (prefix.equals(t.name)) {
                // A child listed first already made this tag's node: fill it in,
                // else the tree shows the tag twice with the children under one.
                if (found == nullptr) {
                    auto node = std::make_unique<tag_node_t>();
                    node->has_tag = true;
                    node->parent = parent;
                    found = node.get();
                    parent->children.push_back(std::move(node));
                }
                found->tag = t;
                break;
            }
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
    // From the whole list: a shorter search after a longer one finds the
    // tags the longer one hid.
    visible_tags_ = roster_tags_;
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

void abook_model_t::apply_items(uint64_t, base::list_t<abook_item_t> items, uint32_t total_count,
                                const roster_items_query_t&) {
    apply_entries(std::move(items), total_count, true);
}

void abook_model_t::apply_item_list(const base::list_t<abook_item_t>& items, uint64_t,
                                    uint64_t total_count) {
    apply_entries(items, total_count, false);
}

void abook_model_t::apply_entries(base::list_t<abook_item_t> items, uint64_t total_count,
                                  bool match_names) {
    {
        base::mutex_guard_t hold(lock_);
        // A page that began before the account changed keeps nothing.
        if (client_.delivery_stale())
            return;
        items_.swap(items);
        total_count_ = total_count;
        view_entries_t fresh;
        fresh.reserve(match_names ? std::max(items_.count(), 1u)
                                  : uint32_t(roster_id_array_t::initial_capacity));
        // An old entry is moved into the new page the first time it is
        // kept; a later item with the same target copies it from there.
        const uint32_t old_count = entries_.count();
        std::vector<int32_t> kept_at(old_count, -1);
        for (const abook_item_t& g : items_) {
            int32_t kept = -1;
            for (uint32_t j = 0; j < old_count; ++j) {
                const abook_view_entry_t& e =
                    kept_at[j] >= 0 ? fresh[uint32_t(kept_at[j])] : entries_[j];
                // Two client IDs that differ never name one target: no
                // need to compare the texts.
                if (e.item.client_id != 0 && g.client_id != 0 && e.item.client_id != g.client_id)
                    continue;
                if (e.item.same_target(g) && (!match_names || e.item.name.equals(g.name))) {
                    kept = int32_t(j);
                    break;
                }
            }
            if (kept >= 0) {
                int32_t& place = kept_at[uint32_t(kept)];
                abook_view_entry_t& copy = place >= 0
                                               ? fresh.append(fresh[uint32_t(place)])
                                               : fresh.append(std::move(entries_[uint32_t(kept)]));
                if (place < 0)
                    place = int32_t(fresh.count() - 1);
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
