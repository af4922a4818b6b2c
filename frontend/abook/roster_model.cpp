#include "frontend/abook/roster_model.h"

#include <string>

#include "base/config/config_store.h"
#include "frontend/abook/roster_client.h"
#include "vexnet/address.h"

namespace abook {

namespace {

constexpr const char* items_key = "qx.roster.items";
constexpr const char* favourites_key = "qx.roster.favorites";
constexpr const char* recent_switch_key = "qx.features.recent_out";
constexpr const char* favourites_switch_key = "qx.features.favorites";

// The connect address of `text` read as a peer address; empty when it is
// none.
base::string_t canonical_address(const base::string_t& text) {
    vexnet::address_t a;
    if (!vexnet::address_t::parse(text, a))
        return base::string_t();
    abook_item_t item;
    item.assign_address(a);
    return item.address();
}

bool holds_separator(const base::string_t& text) {
    return text.find(",") >= 0 || text.find(";") >= 0;
}

// Decimal digits, or "#" and hexadecimal digits; anything else is 0.
uint32_t client_id_field(const base::string_t& text) {
    uint32_t id = 0;
    return base::string_to_u32(text, id) ? id : 0;
}

template <typename P>
abook_item_t* first_where(abook_item_list_t& list, P pred) {
    for (abook_item_t& i : list)
        if (pred(i))
            return &i;
    return nullptr;
}

bool remove_first_target(abook_item_list_t& list, const abook_item_t& item) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->same_target(item)) {
            list.erase(it);
            return true;
        }
    }
    return false;
}

bool has_target(const abook_item_list_t& list, const abook_item_t& item) {
    for (const abook_item_t& i : list)
        if (i.same_target(item))
            return true;
    return false;
}

// The stored text of one entry: separators in the name become blanks, an
// entry whose address holds one is left out.
void append_entry(const abook_item_t& item, base::string_t& out, bool favourite) {
    if (holds_separator(item.address()))
        return;
    abook_item_t stored = item;
    stored.name.replace_char(',', ' ');
    stored.name.replace_char(';', ' ');
    roster_entries_format(stored, out, favourite);
}

}  // namespace

roster_model_t::roster_model_t(frontend_host_t* owner, base::config_store_t& store)
    : logger_("roster_model"),
      owner_(owner),
      store_(store),
      items_(store, user_layer, items_key, [this] { on_items_changed(); }),
      favourites_text_(store, user_layer, favourites_key, [this] { on_settings_changed(); }),
      recent_switch_(store, user_layer, recent_switch_key, [this] { on_settings_changed(); }),
      favourites_switch_(store, user_layer, favourites_switch_key,
                         [this] { on_settings_changed(); }) {}

roster_model_t::~roster_model_t() = default;

bool roster_model_t::recent_on() {
    base::mutex_guard_t hold(mutex_);
    return recent_switch_.get_bool_all();
}

bool roster_model_t::favourites_on() {
    base::mutex_guard_t hold(mutex_);
    return favourites_switch_.get_bool_all();
}

void roster_model_t::reload() {
    base::mutex_guard_t hold(mutex_);
    load_locked();
    rebuild_merged_locked();
}

void roster_model_t::on_items_changed() {
    if (following_items_.load())
        on_settings_changed();
}

void roster_model_t::on_settings_changed() {
    try {
        reload();
    } catch (const base::exception_t& e) {
        // Called from the store's notice: the writer must not see our fault.
        logger_.error("recent sessions not reloaded: %s", e.what());
        return;
    }
    if (owner_ != nullptr)
        owner_->roster_changed();
}

void roster_model_t::load_locked() {
    favourites_.clear();
    next_id_ = 0;
    recent_.clear();
    const bool recent = recent_switch_.get_bool_all();
    const bool favourites = favourites_switch_.get_bool_all();
    if (recent)
        parse_list(items_.load_string(), false, recent, favourites);
    if (favourites)
        parse_list(favourites_text_.load_string(), true, recent, favourites);
    trim_recent_locked();
}

void roster_model_t::parse_list(const base::string_t& text, bool favourites_marker, bool recent_on,
                                bool favourites_on) {
    uint32_t start = 0;
    while (start <= text.length()) {
        int32_t end = text.find(";", start);
        const uint32_t stop = end < 0 ? text.length() : uint32_t(end);
        if (stop > start)
            parse_entry(text.substr(start, int32_t(stop - start)), favourites_marker, recent_on,
                        favourites_on);
        start = stop + 1;
    }
}

void roster_model_t::parse_entry(const base::string_t& entry, bool favourites_marker,
                                 bool recent_on, bool favourites_on) {
    base::string_list_t fields;
    uint32_t start = 0;
    for (;;) {
        int32_t comma = entry.find(",", start);
        if (comma < 0) {
            fields.append(entry.substr(start));
            break;
        }
        fields.append(entry.substr(start, comma - int32_t(start)));
        start = uint32_t(comma) + 1;
    }
    abook_item_t item;
    item.item_id = next_id_++;
    if (fields.count() < 3) {
        logger_.warning("stored session \"%s\" dropped", entry.c_str());
        return;
    }
    auto field = fields.begin();
    const base::string_t& address = *field++;
    const base::string_t& id = *field++;
    const base::string_t& name = *field++;
    if (address.empty())
        logger_.warning("stored session \"%s\" has no address", entry.c_str());
    item.assign_address(vexnet::address_t::from_text(address));
    item.client_id = client_id_field(id);
    item.name = name;
    if (item.address().empty()) {
        logger_.warning("stored session \"%s\" dropped", entry.c_str());
        return;
    }
    const bool fav = field != fields.end() && field->equals("fav");
    const auto add_favourite = [&] {
        if (favourites_on && !has_target(favourites_, item))
            favourites_.append(item);
    };
    const auto add_recent = [&] {
        if (recent_on && !has_target(recent_, item))
            recent_.append(item);
    };
    if (fav && !favourites_marker) {
        add_favourite();
        add_recent();
    } else if (favourites_marker) {
        add_favourite();
    } else {
        add_recent();
    }
}

void roster_model_t::rebuild_merged_locked() {
    merged_.clear();
    for (const abook_item_t& f : favourites_)
        merged_.append(f);
    for (const abook_item_t& r : recent_)
        if (!has_target(favourites_, r))
            merged_.append(r);
}

void roster_model_t::trim_recent_locked() {
    while (recent_.count() > max_recent)
        recent_.erase(--recent_.end());
}

void roster_model_t::save() {
    base::string_t recent_text;
    base::string_t favourites_text;
    bool recent = false;
    bool favourites = false;
    {
        base::mutex_guard_t hold(mutex_);
        for (const abook_item_t& r : recent_)
            append_entry(r, recent_text, has_target(favourites_, r));
        for (const abook_item_t& f : favourites_)
            append_entry(f, favourites_text, true);
        favourites = favourites_switch_.get_bool_all();
        recent = recent_switch_.get_bool_all();
    }
    // Each write that changes a value reloads both lists through the
    // store's notice, on this thread.
    if (favourites)
        (void)store_.set_text(user_layer, favourites_key, favourites_text);
    if (recent)
        (void)store_.set_text(user_layer, items_key, recent_text);
}

void roster_model_t::flush() {
    save();
    following_items_.store(false);
}

void roster_model_t::add_session(const base::string_t& address, uint32_t client_id) {
    if (!recent_on())
        return;
    vexnet::address_t parsed;
    if (!vexnet::address_t::parse(address, parsed)) {
        logger_.warning("session address \"%s\" not recorded", address.c_str());
        return;
    }
    abook_item_t made;
    made.assign_address(parsed);
    const base::string_t canonical = made.address();
    {
        base::mutex_guard_t hold(mutex_);
        const auto by_address = [&](const abook_item_t& i) {
            return i.address().equals(canonical);
        };
        abook_item_t* found = first_where(merged_, by_address);
        if (found == nullptr)
            found = first_where(favourites_, by_address);
        if (found != nullptr) {
            const abook_item_t e = *found;
            if (remove_first_target(favourites_, e))
                favourites_.prepend(e);
            remove_first_target(recent_, e);
            recent_.prepend(e);
        } else {
            made.item_id = next_id_++;
            if (!made.alias.empty())
                made.client_id = client_id;
            recent_.prepend(made);
        }
        trim_recent_locked();
    }
    save();
}

void roster_model_t::remove_recent(const abook_item_t& item) {
    {
        base::mutex_guard_t hold(mutex_);
        remove_first_target(recent_, item);
    }
    save();
}

void roster_model_t::rename(const abook_item_t& item, const base::string_t& name) {
    {
        base::mutex_guard_t hold(mutex_);
        if (abook_item_t* r =
                first_where(recent_, [&](const abook_item_t& i) { return i.same_target(item); }))
            r->name = name;
        const base::string_t canonical = canonical_address(item.address());
        if (abook_item_t* f = first_where(
                favourites_, [&](const abook_item_t& i) { return i.address().equals(canonical); }))
            f->name = name;
    }
    save();
}

void roster_model_t::set_favourite(const abook_item_t& item, bool favourite) {
    if (!favourites_on())
        return;
    {
        base::mutex_guard_t hold(mutex_);
        if (!favourite) {
            remove_first_target(favourites_, item);
        } else if (!has_target(favourites_, item)) {
            favourites_.append(item);
            if (!has_target(recent_, item))
                recent_.append(item);
            trim_recent_locked();
        }
    }
    save();
}

void roster_model_t::toggle_favourite(const abook_item_t& item) {
    if (!favourites_on())
        return;
    {
        base::mutex_guard_t hold(mutex_);
        if (!remove_first_target(favourites_, item))
            favourites_.append(item);
    }
    save();
}

void roster_model_t::clear_recent() {
    {
        base::mutex_guard_t hold(mutex_);
        recent_.clear();
    }
    save();
}

void roster_model_t::remove_client(uint32_t client_id) {
    {
        base::mutex_guard_t hold(mutex_);
        for (auto it = recent_.begin(); it != recent_.end();) {
            if (it->client_id == client_id)
                it = recent_.erase(it);
            else
                ++it;
        }
    }
    save();
}

bool roster_model_t::is_favourite(const abook_item_t& item) const {
    base::mutex_guard_t hold(mutex_);
    return has_target(favourites_, item);
}

bool roster_model_t::is_recent(const abook_item_t& item) const {
    base::mutex_guard_t hold(mutex_);
    return has_target(recent_, item);
}

bool roster_model_t::find(const base::string_t& address, abook_item_t& out) const {
    const base::string_t canonical = canonical_address(address);
    if (canonical.empty())
        return false;
    base::mutex_guard_t hold(mutex_);
    for (const abook_item_t& i : merged_) {
        if (i.address().equals(canonical)) {
            out = i;
            return true;
        }
    }
    return false;
}

abook_item_list_t roster_model_t::recent() const {
    base::mutex_guard_t hold(mutex_);
    return recent_;
}

abook_item_list_t roster_model_t::merged() const {
    base::mutex_guard_t hold(mutex_);
    return merged_;
}

abook_item_list_t roster_model_t::favourites() const {
    base::mutex_guard_t hold(mutex_);
    return favourites_;
}

namespace {

bool session_matches(const abook_item_t& i, const base::string_t& filter) {
    if (filter.empty())
        return true;
    const base::string_t id = base::string_t::format("%u", i.client_id);
    return id.find(filter) >= 0 || i.alias.find(filter) >= 0 || i.address().find(filter) >= 0;
}

}  // namespace

abook_item_list_t roster_model_t::filtered(const base::string_t& filter) const {
    base::mutex_guard_t hold(mutex_);
    abook_item_list_t out;
    for (const abook_item_t& i : merged_)
        if (session_matches(i, filter))
            out.append(i);
    return out;
}

uint32_t roster_model_t::count_matching(const base::string_t& filter) const {
    base::mutex_guard_t hold(mutex_);
    uint32_t n = 0;
    for (const abook_item_t& i : merged_)
        n += session_matches(i, filter) ? 1 : 0;
    return n;
}

uint32_t roster_model_t::recent_count() const {
    base::mutex_guard_t hold(mutex_);
    return recent_.count();
}

uint32_t roster_model_t::favourites_count() const {
    base::mutex_guard_t hold(mutex_);
    return favourites_.count();
}

}  // namespace abook
