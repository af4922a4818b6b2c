// app/config/config_store.h: the layered configuration store of every process.
//
// Settings are texts under dotted keys ("qx.<group>.<name>"). A store holds
// up to twelve layers keyed by id; a read walks them from the highest id
// down and the first layer that holds the key wins. Tables (built-in
// defaults, embedded custom tables) live in memory; file layers
// (system.conf, user.conf, service.conf) are read at start and rewritten
// on every change. Components watch the keys they depend on.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/config/config_table.h"
#include "base/config/config_store.h"
#include "base/log/log.h"
#include "base/text/string.h"
#include "base/threads/callback.h"
#include "base/threads/lock.h"

namespace app {

class config_store_t;

// Layer ids. A value from layer 9, 11 or 12 is locked (the user cannot
// override it); so is any value read with the selector 10. The selector of
// every layer is base::config_store_t::all_layers.
enum config_layer_id_t : int32_t {
    config_layer_none = 0,             // writes to it are ignored
    config_layer_defaults = 1,         // built-in default table
    config_layer_custom_defaults = 5,  // embedded "custom_defaults"
    config_layer_system = 6,           // system.conf
    config_layer_user = 7,             // user.conf
    config_layer_service = 8,          // service.conf (secrets, written 0600)
    config_layer_locked = 9,
    config_layer_locked_selector = 10,
    config_layer_custom_overrides = 11,  // embedded "custom_overrides"
    config_layer_profiles = 12,          // built-in permission-profile definitions
};

// "true"/"t" true, "false"/"f" false (exact, case-sensitive), else a
// string_to_u32 number that must be 0 or 1. False, `value` unchanged, for
// anything else (the empty text included). Never throws.
[[nodiscard]] bool try_parse_bool(const base::string_t& text, bool& value);

// Told of changes of the keys it watches. Called on the thread that made
// the change (or ran the reload), with no lock of the store held, so it may
// read, write and unwatch.
class config_observer_t {
public:
    config_observer_t();
    config_observer_t(const config_observer_t&) = delete;
    config_observer_t& operator=(const config_observer_t&) = delete;
    virtual ~config_observer_t();

    // `key`: the first changed key that this observer's pattern matched;
    // `layer`: the layer that changed, 13 when several did.
    virtual void on_config_changed(config_store_t& store, const base::string_t& key,
                                   int32_t layer) = 0;

    // An inactive observer is never called. Set before watching.
    bool is_active() const { return active_; }

protected:
    bool active_ = true;
};

// One layer of a store, created and owned by the store.
class config_layer_t {
public:
    config_layer_t(const config_layer_t&) = delete;
    config_layer_t& operator=(const config_layer_t&) = delete;
    virtual ~config_layer_t();

    int32_t id() const { return id_; }
    // This layer's own text of the key. False leaves `value` unchanged.
    [[nodiscard]] bool get(const base::string_t& key, base::string_t& value) const;
    // Writes into this layer alone, with the store's notification and batch
    // rules (config_store_t::set on this layer's id).
    [[nodiscard]] bool set(const base::string_t& key, const base::string_t& value);
    // Table layers accept set but refuse deletion.
    virtual bool is_table() const = 0;

protected:
    friend class config_store_t;
    config_layer_t(config_store_t& store, int32_t id);

    // Changes the stored text (`value` null deletes). Appends every key
    // whose text in this layer changed to `changed`. False when the change
    // could not be made (nothing changed then).
    [[nodiscard]] virtual bool store_value(const base::string_t& key, const base::string_t* value,
                                           std::vector<base::string_t>& changed) = 0;

    config_store_t& store_;
    const int32_t id_;
    config_table_t table_;  // read and replaced under the store's layer mutex
};

// An in-memory layer filled from a key=value text (file format).
class config_table_layer_t final : public config_layer_t {
public:
    ~config_table_layer_t() override;
    bool is_table() const override { return true; }

private:
    friend class config_store_t;
    config_table_layer_t(config_store_t& store, int32_t id);
    [[nodiscard]] bool store_value(const base::string_t& key, const base::string_t* value,
                                   std::vector<base::string_t>& changed) override;
};

// A layer kept in a file. Every change takes an exclusive flock on
// path + ".lock", re-reads the file, applies only that change and rewrites
// the file through a ".new" copy and a rename, so processes that share the
// file do not lose each other's keys. A private layer's file (and its lock
// file) is mode 0600.
class config_file_layer_t final : public config_layer_t {
public:
    ~config_file_layer_t() override;
    bool is_table() const override { return false; }

    const base::string_t& path() const { return path_; }
    bool is_private() const { return private_; }
    // Whether this process may write the file (or create it).
    bool writable() const;

    // Which version of the file the layer's table was read from: the file
    // is replaced by a rename on every write, so another process's write
    // gives another inode or times.
    struct file_version_t {
        bool known = false;
        bool missing = false;
        uint64_t device = 0, inode = 0, size = 0;
        int64_t modified_ns = 0, changed_ns = 0;
        bool operator==(const file_version_t& o) const;
    };

private:
    friend class config_store_t;
    config_file_layer_t(config_store_t& store, int32_t id, const base::string_t& path,
                        bool is_private);
    [[nodiscard]] bool store_value(const base::string_t& key, const base::string_t* value,
                                   std::vector<base::string_t>& changed) override;
    // The file's current table: a missing file is empty. False (logged) when
    // it exists but cannot be read. `version`, when given, is the version
    // read.
    [[nodiscard]] bool read_file(config_table_t& out, file_version_t* version = nullptr) const;
    file_version_t current_version() const;
    // Re-reads the file into the layer; changed keys appended.
    [[nodiscard]] bool reload(std::vector<base::string_t>& changed);

    const base::string_t path_;
    const bool private_;
    base::recursive_mutex_t io_mutex_;  // orders this process's writes and reloads
    file_version_t version_;            // of table_; under io_mutex_
};

// The layered store. All members may be called from any thread.
class config_store_t : public base::config_store_t {
public:
    // Told of every local change (set, unset, end of a batch) after the
    // watchers, with the layer id (13 for several layers). Reloads do not
    // call it: they announce changes made elsewhere.
    using owner_observer_t = base::callback_t<void(int32_t)>;

    explicit config_store_t(owner_observer_t owner = nullptr);
    config_store_t(const config_store_t&) = delete;
    config_store_t& operator=(const config_store_t&) = delete;
    ~config_store_t() override;

    // --- Layers. Ids 1 to 12; a second layer of one id throws
    // base::invalid_argument_exception_t ("layer").

    // A table layer filled from key=value text (file format).
    config_table_layer_t& add_table_layer(int32_t id, const char* text, size_t length);
    // A file layer, read at once; a missing file is an empty layer.
    config_file_layer_t& add_file_layer(int32_t id, const base::string_t& path,
                                        bool is_private = false);
    // Null when no such layer is loaded.
    config_layer_t* find_layer(int32_t id) const;

    // --- Reads. A miss returns false and leaves every output unchanged.

    // The read behind every other: walks the layers from the highest id
    // down (only those below `below` when it is not 0) and returns the
    // first value found. With `fallback_key`, each layer is tried with the
    // key and then the fallback key before moving down. `selector` 13
    // reads every layer, any other id that layer alone. `locked` receives
    // 1 for layers 9, 11, 12 and for the selector 10, else 0; `layer` the
    // id the value came from.
    [[nodiscard]] virtual bool get_raw(const base::string_t& key,
                                       const base::string_t* fallback_key, base::string_t& value,
                                       int32_t below, uint32_t selector, uint8_t* locked,
                                       int32_t* layer) const;
    // The base interface's read; `extra`, when given, is an int32_t* that
    // receives the layer id.
    [[nodiscard]] bool get_from(uint32_t selector, const base::string_t& key, base::string_t& value,
                                uint8_t* locked, void* extra) const override;
    [[nodiscard]] bool get_from(uint32_t selector, const base::string_t& key, base::string_t& value,
                                uint8_t* locked = nullptr, int32_t* layer = nullptr) const;
    [[nodiscard]] bool get(const base::string_t& key, base::string_t& value,
                           uint8_t* locked = nullptr, int32_t* layer = nullptr) const;
    // Per layer from the highest down: "prefix.scope.name", then
    // "prefix.name".
    [[nodiscard]] bool get_scoped(const base::string_t& prefix, const base::string_t& scope,
                                  const base::string_t& name, base::string_t& value,
                                  uint8_t* locked = nullptr,
                                  int32_t* layer = nullptr) const override;
    // try_parse_bool of the key's text; false when absent or not a flag.
    bool get_flag(const base::string_t& key, bool& value) const;
    // Every key of any layer that starts with `prefix`, prefix removed,
    // each once with the value of the highest layer that holds it. Order:
    // layers from the highest down, keys in layer order. `out` is cleared.
    void list_keys(config_pairs_t& out, const base::string_t& prefix) const override;

    // --- Writes. Each notifies the watchers of the keys whose text really
    // changed in the written layer (synchronously, on this thread), then the
    // owner; inside a batch the notification waits for its end. A layer
    // that is not loaded (0 included), an invalid key (config_key_is_valid)
    // or a failed file write: false, nothing changed, nobody notified.
    // Unchanged text: true, no write, no notification.

    [[nodiscard]] bool set(int32_t layer, const base::string_t& key, const base::string_t& text);
    // The base interface's write: set.
    [[nodiscard]] bool set_text(int32_t layer, const base::string_t& key,
                                const base::string_t& text) override;
    [[nodiscard]] bool set_u32(int32_t layer, const base::string_t& key, uint32_t value);  // "%u"
    [[nodiscard]] bool set_u64(int32_t layer, const base::string_t& key, uint64_t value);  // "%llu"
    [[nodiscard]] bool set_bool(int32_t layer, const base::string_t& key,
                                bool value);  // "true"/"false"
    // "#RRGGBBAA" in upper-case hexadecimal.
    [[nodiscard]] bool set_colour(int32_t layer, const base::string_t& key, uint8_t r, uint8_t g,
                                  uint8_t b, uint8_t a);
    // Deletes the key from every file layer that holds it; table layers keep
    // theirs. False when a file write failed.
    [[nodiscard]] bool unset(const base::string_t& key) override;
    // Deletes the key from the file layer `layer` alone. False when that
    // layer is no file layer or its write failed; true when it held none.
    [[nodiscard]] bool unset_in(int32_t layer, const base::string_t& key);

    // Nestable. Closing the outermost batch notifies each watcher of the
    // keys changed meanwhile once, then the owner once. Writes inside a
    // batch still reach their layer (and file) at once.
    void begin_batch() override;
    void end_batch() override;

    // --- Watchers. `pattern` is a key or a whole-text wildcard ("*" any
    // run, "?" one character). The observer is borrowed until unwatched.
    bool watch(const base::string_t& pattern, config_observer_t* observer);
    // Removes the observer's first registration. When another thread is
    // calling the observer at that moment, waits until that call returns,
    // so the caller may destroy the observer afterwards. True when one was
    // removed.
    bool unwatch(config_observer_t* observer);
    // Removes every registration of the observer; waits as unwatch does.
    void unwatch_all(config_observer_t* observer);
    // The base interface's watchers, each carried by an observer of its own
    // that the store keeps until unwatch_keys.
    bool watch_keys(const base::string_t& pattern, base::config_watcher_t* watcher) override;
    void unwatch_keys(base::config_watcher_t* watcher) override;

    // Re-reads a file layer (13: every file layer) and notifies the
    // watchers of keys whose values changed; the owner is not called. False
    // for an unknown id, a table layer, or a file that cannot be read.
    [[nodiscard]] bool reload_layer(int32_t id) override;

    static bool is_locked_layer(int32_t id) {
        return id == config_layer_locked || id == config_layer_custom_overrides ||
               id == config_layer_profiles;
    }

protected:
    const base::logger_t& logger() const { return logger_; }
    // For derived stores whose own state changes effective values (an
    // overlay): notifies the watchers of `keys` (or records them in the open
    // batch), then, when `local`, the owner with `layer`. No lock held.
    void announce(const std::vector<base::string_t>& keys, int32_t layer, bool local);

private:
    friend class config_layer_t;
    friend class config_table_layer_t;
    friend class config_file_layer_t;

    struct watchers_t;  // watch list, calls in progress, open batch

    void check_new_layer(int32_t id) const;
    // Keep key_layers_ in step with a layer's table (layer mutex held).
    void index_put(int32_t id, const base::string_t& key);
    void index_replace(int32_t id, const config_table_t& old_table, const config_table_t& fresh);
    void deliver(const std::vector<base::string_t>& keys, int32_t layer);

    base::logger_t logger_;
    owner_observer_t owner_;

    // Guards the layer slots and every layer's table.
    mutable base::recursive_mutex_t layer_mutex_;
    std::unique_ptr<config_layer_t> layers_[all_layers];  // by id; 0 unused
    // Key -> bit (1 << id) of every layer whose table holds it.
    base::hash_map_t<base::string_t, uint16_t> key_layers_;

    std::unique_ptr<watchers_t> watchers_;  // has its own mutex
};

// Free forms of the typed writes, for callers that hold the store by
// pointer.
inline bool config_store_set_u32(config_store_t& store, int32_t layer, const base::string_t& key,
                                 uint32_t value) {
    return store.set_u32(layer, key, value);
}
inline bool config_store_set_bool(config_store_t& store, int32_t layer, const base::string_t& key,
                                  bool value) {
    return store.set_bool(layer, key, value);
}

}  // namespace app
