// frontend/abook/roster_model.h: the recent sessions and the favourites of
// the front end, kept in memory, stored in user.conf ("qx.roster.items",
// "qx.roster.favorites") and reloaded whenever those keys or their feature
// switches ("qx.features.recent_out", "qx.features.favorites") change,
// from this process or from another one whose write reaches the store.
//
// Stored form: entries joined by ";", each "address,client id,name," and
// "fav" for a favourite (roster_entries_format). Nothing is escaped, so a
// "," or ";" in a name is stored as a blank and an address holding one is
// never stored: a list never reads back as other entries. The recent list
// keeps the 100 most recent sessions.
//
// Any thread: a recursive mutex guards the lists; a save builds its texts
// under it and writes after releasing it, so the reload that the write
// causes (on the writing thread) may take it again.
#pragma once

#include <atomic>
#include <cstdint>

#include "abook/records.h"
#include "base/config/config_binding.h"
#include "base/log/log.h"
#include "base/memory/list.h"
#include "base/text/string.h"
#include "base/threads/lock.h"

namespace abook {

class frontend_host_t;

using abook_item_list_t = base::list_t<abook_item_t>;

class roster_model_t {
public:
    static constexpr uint32_t max_recent = 100;
    static constexpr int32_t user_layer = 7;

    // `owner` (may be null) hears roster_changed after every reload that a
    // settings change caused. Borrowed: the store and the owner outlive the
    // model. Loads nothing.
    roster_model_t(frontend_host_t* owner, base::config_store_t& store);
    roster_model_t(const roster_model_t&) = delete;
    roster_model_t& operator=(const roster_model_t&) = delete;
    ~roster_model_t();

    // Loads both lists from the store and rebuilds the merged list. A
    // switch whose text does not convert throws base::strconv_exception_t.
    void reload();
    void save();
    // The last save; later changes of "qx.roster.items" no longer reload.
    void flush();

    // An established session: `address` is the peer's alias, else its
    // client ID, else "-", and the typed address from its first "/" on.
    // A known entry moves to the front (of the favourites too, when it is
    // one); a new one is made from the address.
    void add_session(const base::string_t& address, uint32_t client_id);
    void remove_recent(const abook_item_t& item);
    void rename(const abook_item_t& item, const base::string_t& name);
    void set_favourite(const abook_item_t& item, bool favourite);
    void toggle_favourite(const abook_item_t& item);
    void clear_recent();
    // Every recent entry of that client.
    void remove_client(uint32_t client_id);

    bool is_favourite(const abook_item_t& item) const;
    bool is_recent(const abook_item_t& item) const;
    // The first merged entry whose connect address is that of the text
    // parsed as a peer address.
    bool find(const base::string_t& address, abook_item_t& out) const;

    abook_item_list_t recent() const;
    abook_item_list_t merged() const;
    abook_item_list_t favourites() const;
    // The merged entries whose client ID in decimal ("0" without one),
    // alias or connect address holds `filter`; an empty filter keeps all.
    abook_item_list_t filtered(const base::string_t& filter) const;
    uint32_t count_matching(const base::string_t& filter) const;
    uint32_t recent_count() const;
    uint32_t favourites_count() const;

private:
    void on_settings_changed();
    void on_items_changed();
    void load_locked();
    void parse_list(const base::string_t& text, bool favourites_marker, bool recent_on,
                    bool favourites_on);
    void parse_entry(const base::string_t& entry, bool favourites_marker, bool recent_on,
                     bool favourites_on);
    void rebuild_merged_locked();
    void trim_recent_locked();
    bool recent_on();
    bool favourites_on();

    base::logger_t logger_;
    frontend_host_t* owner_;
    base::config_store_t& store_;
    mutable base::recursive_mutex_t mutex_;
    abook_item_list_t recent_;
    abook_item_list_t merged_;
    abook_item_list_t favourites_;
    uint64_t next_id_ = 0;
    std::atomic<bool> following_items_{true};
    base::config_binding_t items_;
    base::config_binding_t favourites_text_;
    base::config_entry_t recent_switch_;
    base::config_entry_t favourites_switch_;
};

}  // namespace abook
