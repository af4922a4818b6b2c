// base/config/config_binding.h: bindings of one configuration key each, with
// typed reads, a write layer and an optional change callback, over the
// store interface of base/config/config_store.h so that every layer above
// base can hold them.
//
// Every binding holds the store (borrowed: it must outlive the binding),
// its write layer (0: the binding never writes), an owned copy of the key
// and the callback, and watches the key while it lives when it has a
// callback. Reads take a layer selector (13 = every layer) and fill a
// one-byte locked cell, allocated by the first read. A read of a key that
// no selected layer holds is logged at level explode (the process ends:
// every bound key has a built-in default); a text that does not convert is
// logged as an error naming the key and throws base::strconv_exception_t.
// A binding is used by one thread at a time; its callback runs on the
// thread that changed the key.
#pragma once

#include <cstdint>

#include "base/config/config_store.h"
#include "base/text/string.h"
#include "base/threads/callback.h"

namespace base {

class shared_buffer_t;

// Like string_to_u32 without the cut: decimal digits, or "#" and hex digits
// ("#" alone is 0); strtoull, so values above 2^64 - 1 saturate. False,
// `value` unchanged, for the empty text and any other character.
[[nodiscard]] bool string_to_u64(const string_t& text, uint64_t& value);

// A text binding, with the numeric reads of the base value (load_u16,
// load_u32) and further typed reads.
class config_binding_t : public config_value_t, private config_watcher_t {
public:
    using change_callback_t = callback_t<void()>;

    config_binding_t(config_store_t& store, int32_t layer, const string_t& key,
                     change_callback_t on_change = nullptr);
    config_binding_t(const config_binding_t&) = delete;
    config_binding_t& operator=(const config_binding_t&) = delete;
    virtual ~config_binding_t();

    // The key's text, kept in the binding.
    const string_t& load_string(uint32_t selector = config_store_t::all_layers,
                                uint8_t* locked = nullptr);
    // Unsigned 64-bit ("uint64_t" on failure).
    const uint64_t* load_u64(uint32_t selector = config_store_t::all_layers,
                             uint8_t* locked = nullptr);
    // Strict flag: string_to_bool, else "bool" (the empty text included).
    bool load_bool(uint32_t selector = config_store_t::all_layers, uint8_t* locked = nullptr);

    // The cache takes a copy first, then the copy is written into the write
    // layer; the store's result is not needed (a failed write is logged by
    // the store and leaves the layers as they were).
    void set(const string_t& text);
    void set_text(const string_t& text) { set(text); }
    void set_u32(uint32_t value);
    void set_u64(uint64_t value);
    void set_bool(bool value);

    config_store_t& store() const { return store_; }
    int32_t layer() const { return layer_; }
    // The last text read or written.
    const string_t& cached_text() const { return text_; }
    // Whether a change of the key calls back.
    bool is_active() const { return on_change_.is_set(); }

private:
    void on_key_changed(const string_t& key, int32_t layer) override;

    config_store_t& store_;
    const int32_t layer_;
    change_callback_t on_change_;
    string_t text_;
    uint64_t value_u64_ = 0;
};

// A flag bound to a key; read at the moment of use.
class config_entry_t : public config_binding_t {
public:
    using config_binding_t::config_binding_t;
    ~config_entry_t() override;

    bool get_bool(uint32_t selector = config_store_t::all_layers, uint8_t* locked = nullptr) {
        return load_bool(selector, locked);
    }
    bool get_bool_all(uint8_t* locked = nullptr) {
        return load_bool(config_store_t::all_layers, locked);
    }
};

// An unsigned 32-bit binding, also used only to watch a key.
class config_watch_t : public config_binding_t {
public:
    using config_binding_t::config_binding_t;
    ~config_watch_t() override;

    // Reads over every layer; when the value differs, writes it as "%u"
    // into the write layer and returns 1, else returns 0 without writing.
    // A bad stored text throws (nothing is written then).
    int set_if_changed(uint32_t value);
    // The same for a 16-bit setting (a port): the stored text is read as
    // load_u16 reads it, so one above 65535 throws too.
    int set_if_changed_u16(uint16_t value);
};

// A list-valued setting in one key: "name:value" items joined by ";"
// (config_list_parse and config_list_format). Names compare exactly.
class config_list_t : public config_binding_t {
public:
    // `transform`: no caller sets it; the text is stored unchanged either way.
    config_list_t(config_store_t& store, int32_t layer, const string_t& key,
                  change_callback_t on_change = nullptr, bool transform = false);
    ~config_list_t() override;

    // A valid name is not empty and holds neither ":" nor ";".
    static bool is_valid_name(const string_t& name);
    static void parse(const string_t& text, config_pairs_t& out);
    // name ":" value joined by ";", nothing after the last pair.
    static string_t format(const config_pairs_t& pairs);

    // Each re-reads the key (a missing key explodes) before it answers.
    bool get(const string_t& name, string_t& value);
    const config_pairs_t& entries();
    uint32_t count();
    // Replaces the value in place or appends, then saves at once. False,
    // nothing written, for an invalid name.
    bool set(const string_t& name, const string_t& value);
    // Removes the first entry of that name (if any) and always saves.
    void remove(const string_t& name);
    void clear();

    bool transform() const { return transform_; }

private:
    void reload();
    void save();

    bool transform_;
    config_pairs_t pairs_;
};

// A 64-bit unsigned setting read the way the C library reads a number:
// leading blanks and a sign allowed, trailing characters ignored. The
// empty text, a result of 0 (unless the text is all "0") and a result of
// 2^64 - 1 (an overflow) are refused: logged with the key and thrown as
// strconv_exception_t ("uint64_t"). Used for time-outs in milliseconds.
class config_value_u64_t : public config_binding_t {
public:
    using config_binding_t::config_binding_t;
    ~config_value_u64_t() override;

    // `found`, when given, receives 1: a key that no selected layer holds
    // ends the process before it could be 0.
    uint64_t load(uint32_t selector = config_store_t::all_layers, uint8_t* found = nullptr);
    // The value of the last successful load (0 before it).
    uint64_t value() const { return value_; }

    // The conversion alone; false leaves `value` unchanged.
    [[nodiscard]] static bool convert(const string_t& text, uint64_t& value);

private:
    uint64_t value_ = 0;
};

// The write target of a component's settings.
class config_scope_t {
public:
    config_scope_t();

    // Write layer 0, second selector 1, flag 0.
    void init();
    void set_layer(int32_t layer) { layer_ = layer; }
    int32_t layer() const { return layer_; }
    int32_t selector() const { return selector_; }
    // Stores the negation of `flag`.
    void set_flag(bool flag) { flag_ = !flag; }
    bool flag() const { return flag_; }
    // Borrowed; set by the user of the scope.
    void set_store(config_store_t* store) { store_ = store; }
    config_store_t* store() const { return store_; }

    // Protect and unprotect steps: a new reference to the same bytes.
    shared_buffer_t copy(const shared_buffer_t& bytes) const;
    shared_buffer_t copy_into(const shared_buffer_t& bytes) const;
    // Writes the bytes as lower-case hex (the empty text for a buffer
    // without storage) into the scope's layer. False without a store.
    [[nodiscard]] bool set_bytes(const string_t& key, const shared_buffer_t& bytes) const;

private:
    config_store_t* store_ = nullptr;
    int32_t layer_ = 0;
    int32_t selector_ = 1;
    bool flag_ = false;
};

}  // namespace base
