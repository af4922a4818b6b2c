#include "frontend/abook/abook_model.h"

#include "base/config/config_binding.h"
#include "base/config/config_store.h"
#include "base/threads/executor.h"
#include "frontend/abook/roster_model.h"

namespace abook {

abook_model_listener_t::~abook_model_listener_t() = default;
online_state_listener_t::~online_state_listener_t() = default;
online_status_source_t::~online_status_source_t() = default;

namespace {

constexpr const char* recent_id_key = "qx.abook.recent_id";
constexpr const char* sort_key_key = "qx.abook.sort_key";
constexpr const char* sort_order_key = "qx.abook.sort_order";
constexpr uint32_t whole_list = 0xffffffffu;

bool same_names(const abook_tag_list_t& a, const abook_tag_list_t& b) {
    if (a.count() != b.count())
        return false;
    auto j = b.begin();
    for (const abook_tag_t& t : a)
        if (!(t == *j++))
            return false;
    return true;
}

bool same_rosters(const abook_roster_list_t& a, const abook_roster_list_t& b) {
    if (a.count() != b.count())
        return false;
    auto j = b.begin();
    for (const abook_roster_t& r : a)
        if (!r.equals(*j++))
            return false;
    return true;
}

}  // namespace

abook_model_t::abook_model_t(roster_client_t& client, frontend_host_t& host,
                             base::config_store_t& store, base::executor_t& gui,
                             roster_model_t* roster, online_status_source_t* online)
    : logger_("abook_model"),
      client_(client),
      host_(host),
      store_(store),
      gui_(gui),
      roster_(roster),
      online_(online),
      gui_thread_(std::this_thread::get_id()) {
    base::string_t text;
    if (!store_.get_from(base::config_store_t::all_layers, recent_id_key, text, nullptr, nullptr))
        logger_.explode("setting %s missing", recent_id_key);
    uint64_t recent = 0;
    if (!base::config_value_u64_t::convert(text, recent)) {
        // A damaged user.conf must not keep the front end from starting.
        logger_.error("setting %s: \"%s\" is no address book id; starting without one",
                      recent_id_key, text.c_str());
        recent = 0;
    }
    current_roster_id_ = recent;
    for (auto [key, out] : {std::pair{sort_key_key, &sort_key_}, {sort_order_key, &sort_order_}}) {
        base::string_t value;
        if (store_.get_from(base::config_store_t::all_layers, key, value, nullptr, nullptr) &&
            !base::string_to_u32(value, *out))
            logger_.error("setting %s: \"%s\" is no number", key, value.c_str());
    }
}

abook_model_t::~abook_model_t() {
    gui_.cancel(this);
    entries_.clear();
    abook_model_listener_t* still = view_listener();
    if (still != nullptr) {
        logger_.error("destroyed with a view attached");
        tell_view([](abook_model_listener_t& v) { v.model_destroyed(); });
        set_view_listener(nullptr);
    }
}

void abook_model_t::post(const base::closure_t& job) {
    if (!gui_.post(job, this))
        logger_.debug("GUI thread gone: work dropped");
}

void abook_model_t::set_view_listener(abook_model_listener_t* view) {
    abook_model_listener_t* old = nullptr;
    {
        base::mutex_guard_t hold(listener_lock_);
        if (view == listener_)
            return;
        old = listener_;
        listener_ = view;
    }
    // Outside listener_lock: the client's roster lock is held while it
    // delivers results, which take the model's locks.
    if (old != nullptr) {
        if (online_ != nullptr)
            online_->unsubscribe_online(this);
        client_.set_roster_listener(nullptr);
    }
    if (view != nullptr) {
        if (online_ != nullptr)
            online_->subscribe_online(this);
        client_.set_roster_listener(this);
    }
}

void abook_model_t::begin_update() {
    if (in_view_call() && !lock_.is_locked_by_current_thread())
        logger_.explode("the model is read inside a call to its view");
    lock_.lock();
}

abook_model_listener_t* abook_model_t::view_listener() const {
    base::mutex_guard_t hold(listener_lock_);
    return listener_;
}

const abook_roster_t* abook_model_t::find_roster(uint64_t roster_id) const {
    for (const abook_roster_t& r : rosters_)
        if (r.roster_id == roster_id)
            return &r;
    return nullptr;
}

void abook_model_t::write_setting(const char* key, uint64_t value) {
    (void)store_.set_text(user_layer, key,
                          base::string_t::format("%llu", static_cast<unsigned long long>(value)));
}

bool abook_model_t::request_rosters() { return client_.request_rosters(); }

void abook_model_t::request_items() {
    if (listener_lock_.is_locked_by_current_thread()) {
        // Called from inside a view call: taking lock here would reverse
        // the lock order, so the request runs next on the GUI thread.
        post([this] { request_items(); });
        return;
    }
    roster_items_query_t q;
    {
        base::mutex_guard_t hold(listener_lock_);
        if (listener_ != nullptr) {
            const uint32_t size = listener_->items_per_page();
            const uint32_t index = listener_->page_index();
            if (size != whole_list) {
                q.flags |= roster_items_query_t::flag_paged;
                q.offset = size * index;
                q.limit = size;
            }
        }
    }
    uint64_t roster_id = 0;
    {
        base::mutex_guard_t hold(lock_);
        q.filter_mode = uint8_t(query_mode_);
        q.filter_text = filter_text_;
        for (const base::string_t& name : tag_filter_)
            q.tags.append(name);
        roster_id = current_roster_id_;
    }
    // No book (none listed, or the last one deleted): nothing to ask.
    if (roster_id == 0)
        return;
    (void)client_.request_roster_items_tagged(roster_id, q);
}

void abook_model_t::request_tags() {
    base::mutex_guard_t hold(lock_);
    if (rosters_.empty() || current_roster_id_ == 0)
        return;
    roster_tags_pending_ = true;
    (void)client_.request_roster_tags(current_roster_id_, 0);
    // Each round waits only for what it asks: an entry's answer that never
    // came (its request failed) must not hold back the book's tags now.
    item_tags_pending_ = tag_item_id_ != 0;
    if (tag_item_id_ != 0)
        (void)client_.request_roster_tags(current_roster_id_, tag_item_id_);
}

void abook_model_t::select_roster(uint64_t roster_id) {
    {
        base::mutex_guard_t hold(lock_);
        tag_filter_.clear();
        current_roster_id_ = roster_id;
        write_setting(recent_id_key, roster_id);
    }
    refresh_selection();
}

void abook_model_t::refresh_selection() {
    if (!on_gui_thread()) {
        post([this] { refresh_selection(); });
        return;
    }
    uint32_t panel = 0;
    if (host_.current_panel(panel) && panel == frontend_host_t::address_book_panel)
        request_tags();
    tell_view([](abook_model_listener_t& v) { v.roster_selected(); });
}

void abook_model_t::set_query_mode(uint32_t mode) {
    {
        base::mutex_guard_t hold(lock_);
        query_mode_ = mode;
    }
    request_items();
}

void abook_model_t::set_filter_text(const base::string_t& text) {
    {
        base::mutex_guard_t hold(lock_);
        filter_text_ = text;
    }
    request_items();
}

void abook_model_t::set_tag_item(const abook_item_t* item) {
    if (item == nullptr)
        return;
    {
        base::mutex_guard_t hold(lock_);
        if (item->item_id == tag_item_id_)
            return;
        tag_item_id_ = item->item_id;
    }
    request_tags();
}

void abook_model_t::clear() {
    // Work posted for results before (tags, a selection refresh, a
    // request from a view call) belongs to what goes now.
    gui_.cancel(this);
    {
        base::mutex_guard_t hold(lock_);
        rosters_.clear();
        roster_tags_.clear();
        items_.clear();
        entries_.clear();
        tag_filter_.clear();
        item_tags_.clear();
        visible_tags_.clear();
        filter_text_ = base::string_t();
        query_mode_ = 0;
        total_count_ = 0;
        tag_item_id_ = 0;
        roster_tags_pending_ = false;
        item_tags_pending_ = false;
        tag_tree_.children.clear();
        // The service stops watching the entries that went.
        watch_online_states();
    }
    tell_view([](abook_model_listener_t& v) { v.rosters_changed(); });
}

void abook_model_t::offer_items(const base::list_t<abook_item_t>& items) {
    tell_view([&](abook_model_listener_t& v) { v.items_offered(items); });
}

// --- results ---------------------------------------------------------------

void abook_model_t::on_roster_notice(uint32_t code, uint64_t value) {
    if (code != 1) {
        (void)request_rosters();
        return;
    }
    if (value == 0 || view_listener() == nullptr)
        return;
    request_items();
    tell_view([&](abook_model_listener_t& v) { v.roster_notice(value); });
}

void abook_model_t::on_rosters(const abook_roster_list_t& rosters) {
    uint64_t id = 0;
    {
        base::mutex_guard_t hold(lock_);
        // A result that began before the account changed (and the model was
        // cleared) keeps nothing.
        if (client_.delivery_stale())
            return;
        if (&rosters != &rosters_)
            rosters_ = rosters;
        // Only the order by name: personal books are not moved here.
        sort_rosters_by_name(rosters_);
        if (find_roster(current_roster_id_) != nullptr)
            id = current_roster_id_;
        else if (!rosters_.empty())
            id = rosters_.first().roster_id;
    }
    select_roster(id);
    tell_view([](abook_model_listener_t& v) { v.rosters_replaced(); });
}

void abook_model_t::on_get_rosters(const abook_roster_list_t& rosters) {
    abook_roster_list_t sorted = rosters;
    sort_rosters(sorted);
    base::mutex_guard_t hold(lock_);
    if (client_.delivery_stale())
        return;
    if (!same_rosters(sorted, rosters_))
        rosters_.swap(sorted);
    if (!rosters_.empty() && find_roster(current_roster_id_) == nullptr) {
        current_roster_id_ = rosters_.first().roster_id;
        select_roster(current_roster_id_);
    }
    // The last book went: its page and tags go with it, and nothing more
    // is asked of it.
    const bool emptied = rosters_.empty() && current_roster_id_ != 0;
    if (emptied) {
        current_roster_id_ = 0;
        items_.clear();
        entries_.clear();
        total_count_ = 0;
        roster_tags_.clear();
        visible_tags_.clear();
        item_tags_.clear();
        tag_tree_.children.clear();
        tag_item_id_ = 0;
        roster_tags_pending_ = false;
        item_tags_pending_ = false;
        watch_online_states();
    }
    tell_view([](abook_model_listener_t& v) { v.rosters_replaced(); });
    if (emptied) {
        tell_view([](abook_model_listener_t& v) { v.items_changed(); });
        tell_view([](abook_model_listener_t& v) { v.tags_changed(); });
    }
}

void abook_model_t::on_batch_result(const roster_batch_t& batch) {
    for (const roster_batch_entry_t& e : batch) {
        if (e.op == roster_batch_entry_t::op_add && e.status == 1) {
            base::mutex_guard_t hold(lock_);
            if (client_.delivery_stale())
                return;
            current_roster_id_ = e.requested.roster_id;
            break;
        }
    }
    (void)request_rosters();
}

void abook_model_t::on_roster_added(uint64_t roster_id) {
    {
        base::mutex_guard_t hold(lock_);
        if (client_.delivery_stale())
            return;
        current_roster_id_ = roster_id;
    }
    (void)request_rosters();
    tell_view([&](abook_model_listener_t& v) { v.roster_added(roster_id); });
}

void abook_model_t::on_roster_deleted(uint32_t) {
    (void)request_rosters();
    tell_view([](abook_model_listener_t& v) { v.rosters_changed(); });
}

void abook_model_t::on_roster_updated(uint32_t) {
    tell_view([](abook_model_listener_t& v) { v.rosters_changed(); });
}

void abook_model_t::on_rosters_changed(const roster_id_list_t& roster_ids) {
    base::mutex_guard_t hold(lock_);
    for (uint64_t id : roster_ids) {
        if (id == current_roster_id_) {
            request_tags();
            request_items();
            return;
        }
    }
}

void abook_model_t::on_items_added(const roster_id_list_t& item_ids) {
    host_.show_panel(frontend_host_t::address_book_panel, 0, 0);
    tell_view([&](abook_model_listener_t& v) { v.items_added(item_ids); });
    request_items();
}

void abook_model_t::on_items_deleted(uint32_t) {
    tell_view([](abook_model_listener_t& v) { v.items_changed(); });
    request_items();
    // The entries took their tags along: the counts change, and a tag no
    // entry carries any more leaves the column. Posted: the request takes
    // the model's lock, which a view may hold while this comes.
    post([this] { request_tags(); });
}

void abook_model_t::on_item_updated(uint32_t) { request_items(); }

void abook_model_t::on_items_moved(const roster_id_list_t&) {
    tell_view([](abook_model_listener_t& v) { v.items_changed(); });
    // The moved entries leave this book's page, and their tags its counts,
    // as for a removal; they keep their tags in the other book.
    post([this] {
        request_items();
        request_tags();
    });
}

void abook_model_t::on_items_tagged() {
    tell_view([](abook_model_listener_t& v) { v.items_changed(); });
    request_tags();
}

void abook_model_t::on_items_untagged(uint32_t) { request_tags(); }
void abook_model_t::on_tags_deleted(uint32_t) { request_tags(); }
void abook_model_t::on_tags_renamed() { request_tags(); }

void abook_model_t::on_message(uint32_t number, const base::string_t& text) {
    tell_view([&](abook_model_listener_t& v) { v.message(number, text); });
}

void abook_model_t::on_roster_tags(const abook_tag_list_t& tags, uint64_t item_id) {
    post_tags(tags, item_id, false);
}

void abook_model_t::on_roster_tags_update(const abook_tag_list_t& tags, uint64_t item_id) {
    post_tags(tags, item_id, true);
}

void abook_model_t::post_tags(const abook_tag_list_t& tags, uint64_t item_id, bool update) {
    // The result's generation goes along: an account change before the
    // job runs drops it.
    const uint32_t generation = client_.delivery_generation();
    const auto apply = [this, tags, item_id, update, generation] {
        if (generation == client_.generation())
            apply_tags(tags, item_id, update);
    };
    if (on_gui_thread())
        apply();
    else
        post(apply);
}

void abook_model_t::apply_tags(const abook_tag_list_t& tags, uint64_t item_id, bool update) {
    bool tell = false;
    {
        base::mutex_guard_t hold(lock_);
        if (tag_item_id_ != 0 && item_id == tag_item_id_) {
            if (!same_names(tags, item_tags_))
                item_tags_ = tags;
            item_tags_pending_ = false;
            tell = !roster_tags_pending_;
        } else {
            if (!(update && same_names(tags, roster_tags_))) {
                roster_tags_ = tags;
                visible_tags_ = roster_tags_;
                build_tag_tree();
                for (auto it = tag_filter_.begin(); it != tag_filter_.end();) {
                    bool kept = false;
                    for (const abook_tag_t& t : roster_tags_)
                        kept = kept || t.name.equals(*it);
                    it = kept ? std::next(it) : tag_filter_.erase(it);
                }
            }
            roster_tags_pending_ = false;
            tell = !item_tags_pending_;
        }
    }
    if (!tell)
        return;
    tell_view([](abook_model_listener_t& v) { v.tags_changed(); });
    if (update)
        request_items();
}

void abook_model_t::on_watch_restart() {
    if (!on_gui_thread()) {
        post([this] { on_watch_restart(); });
        return;
    }
    watch_online_states();
}

void abook_model_t::rewatch_online_states() { watch_online_states(); }

}  // namespace abook
