// base/config/config_store.h: what the lower layers need of the layered
// configuration store (which lives in a higher layer): reading and writing
// keys, listings, change batches and watchers, and the typed reads of a
// value bound to one key.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/text/string.h"

namespace base {

struct color_t;

// One (name, value) pair of a listing.
struct config_pair_t {
    string_t name;
    string_t value;
};
using config_pairs_t = std::vector<config_pair_t>;

// Told of changes of the keys it watches through config_store_t::watch_keys,
// on the thread that made the change and with no lock of the store held.
class config_watcher_t {
public:
    virtual ~config_watcher_t();
    // `key`: the first changed key the pattern matched; `layer`: the layer
    // that changed, 13 when several did.
    virtual void on_key_changed(const string_t& key, int32_t layer) = 0;
};

// The store. Implementations do their own locking: get_from may be called
// from any thread.
class config_store_t {
public:
    // Layer selector that reads every layer, highest first.
    static constexpr uint32_t all_layers = 13;

    virtual ~config_store_t();

    // True when some selected layer holds `key`: its text is then in
    // `value` and, when `locked` is given, that layer's locked flag in
    // *locked. False leaves `value` empty. `extra` is an optional further
    // output of the store; the typed reads pass null.
    [[nodiscard]] virtual bool get_from(uint32_t layer, const string_t& key, string_t& value,
                                        uint8_t* locked, void* extra) const = 0;
    // Sets `key` to `text` in one layer (7: the user's file) and tells the
    // store's watchers. True when the text is stored or was already there;
    // false when the store cannot write that layer (what this base answers).
    [[nodiscard]] virtual bool set_text(int32_t layer, const string_t& key, const string_t& text);

    // What this base answers below is a store without layers: nothing
    // found, nothing written, nobody told.

    // Per layer from the highest id down: "prefix.scope.name", then
    // "prefix.name"; the first hit gives the text, its locked flag and its
    // layer. False leaves the outputs unchanged.
    [[nodiscard]] virtual bool get_scoped(const string_t& prefix, const string_t& scope,
                                          const string_t& name, string_t& value,
                                          uint8_t* locked = nullptr,
                                          int32_t* layer = nullptr) const;
    // Every key of any layer that starts with `prefix`, prefix removed,
    // each once with the value of the highest layer that holds it.
    virtual void list_keys(config_pairs_t& out, const string_t& prefix) const;
    // Deletes the key from every layer that allows it (tables keep theirs).
    [[nodiscard]] virtual bool unset(const string_t& key);
    // Nestable: the watchers hear of the keys changed meanwhile once, when
    // the outermost batch closes.
    virtual void begin_batch();
    virtual void end_batch();
    // `pattern`: a key or a whole-text wildcard ("*", "?"). The watcher is
    // borrowed until unwatch_keys, which waits for a call in progress on
    // another thread.
    virtual bool watch_keys(const string_t& pattern, config_watcher_t* watcher);
    virtual void unwatch_keys(config_watcher_t* watcher);
    // Reads `layer` (all_layers: every layer) again from its source, as
    // after another process changed it, and tells the watchers of the keys
    // whose values changed. False for a layer without a source (all this
    // base has).
    [[nodiscard]] virtual bool reload_layer(int32_t) { return false; }
};

// Opens a change batch for the life of the guard.
class config_batch_t {
public:
    explicit config_batch_t(config_store_t& store) : store_(store) { store_.begin_batch(); }
    config_batch_t(const config_batch_t&) = delete;
    config_batch_t& operator=(const config_batch_t&) = delete;
    ~config_batch_t() { store_.end_batch(); }

private:
    config_store_t& store_;
};

// The list format of list-valued settings: "name:value" items joined by
// ";". Parsing skips empty items, items without ":" and items that begin
// with ":"; an item is split at its first ":"; a later duplicate name
// replaces the earlier value in the earlier position.
void config_list_parse(const string_t& text, config_pairs_t& out);
// name ":" value joined by ";", nothing after the last pair.
string_t config_list_format(const config_pairs_t& pairs);

// '#' and hexadecimal digits only (a lone '#' is 0), or decimal digits
// only; converted with strtoul and cut to its low 32 bits. False for the
// empty text and any other character, leaving `value` unchanged.
[[nodiscard]] bool string_to_u32(const string_t& text, uint32_t& value);
// Strict flag: "true"/"t" true, "false"/"f" false, else a string_to_u32
// number that must be 0 or 1. False, `value` unchanged, for anything else
// (the empty text included).
[[nodiscard]] bool string_to_bool(const string_t& text, bool& value);

// "#" and six or eight hexadecimal digits (any case): red, green, blue
// and the opacity byte, FF when absent; only the eight characters after
// the "#" are looked at, any beyond them are ignored. False, `value`
// unchanged, for anything else (the empty text included).
[[nodiscard]] bool string_to_color(const string_t& text, color_t& value);

// One key of a store and its last typed read. Used by one thread at a
// time; the store must outlive the value.
class config_value_t {
public:
    config_value_t(const config_store_t& store, const string_t& key);
    config_value_t(const config_value_t&) = delete;
    config_value_t& operator=(const config_value_t&) = delete;
    ~config_value_t();

    // Reads the key through `layer` and returns the kept value. A key that
    // the store lacks is logged at level explode (the process ends). Text
    // that string_to_u32 refuses, or above 65535 for load_u16, is logged
    // as an error and throws strconv_exception_t ("uint16_t"/"uint32_t").
    // `locked`, when given, receives the locked flag of the value's layer.
    const uint16_t* load_u16(uint32_t layer = config_store_t::all_layers,
                             uint8_t* locked = nullptr);
    const uint32_t* load_u32(uint32_t layer = config_store_t::all_layers,
                             uint8_t* locked = nullptr);
    // string_to_bool, else logged and strconv_exception_t ("bool").
    bool load_bool(uint32_t layer = config_store_t::all_layers, uint8_t* locked = nullptr);

    const string_t& key() const { return key_; }

protected:
    // The key's text through `layer` (a missing key explodes); the flag cell
    // is copied to *locked when given. Typed reads of derived bindings use
    // these two.
    string_t read_text(uint32_t layer, uint8_t* locked);
    // string_to_u32 up to `max`, else logs and throws strconv_exception_t.
    uint32_t convert(const string_t& text, uint32_t max, const char* type_name) const;

private:
    const config_store_t& store_;
    string_t key_;
    uint16_t value_u16_ = 0;
    uint32_t value_u32_ = 0;
    std::unique_ptr<uint8_t> flag_;  // allocated on first read, 0 at first
};

}  // namespace base
