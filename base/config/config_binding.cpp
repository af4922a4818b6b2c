// base/config/config_binding.cpp: configuration bindings and their
// conversions.
#include "base/config/config_binding.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/text/encoding.h"

namespace base {
namespace {

const logger_t& binding_logger() {
    static const logger_t logger("config");
    return logger;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

bool string_to_u64(const string_t& text, uint64_t& value) {
    if (text.empty())
        return false;
    const char* p = text.c_str();
    const bool hex = p[0] == '#';
    for (uint32_t i = hex ? 1 : 0; i < text.length(); ++i)
        if (hex ? !is_hex_digit(p[i]) : !(p[i] >= '0' && p[i] <= '9'))
            return false;
    value = hex ? strtoull(p + 1, nullptr, 16) : strtoull(p, nullptr, 10);
    return true;
}

// --- config_value_u64_t ----------------------------------------------------

config_value_u64_t::~config_value_u64_t() = default;

bool config_value_u64_t::convert(const string_t& text, uint64_t& value) {
    if (text.empty())
        return false;
    const char* p = text.c_str();
    if (strspn(p, "0") == text.length()) {
        value = 0;
        return true;
    }
    const unsigned long long read = strtoull(p, nullptr, 10);
    // 0 means nothing was read ("0x", "abc"); the maximum is an overflow.
    if (read == 0 || read == ULLONG_MAX)
        return false;
    value = read;
    return true;
}

uint64_t config_value_u64_t::load(uint32_t selector, uint8_t* found) {
    const string_t text = read_text(selector, nullptr);
    if (found)
        *found = 1;
    uint64_t value = 0;
    if (!convert(text, value)) {
        binding_logger().error("configuration key %s: \"%s\" is no 64-bit number", key().c_str(),
                               text.c_str());
        throw strconv_exception_t(text, "uint64_t");
    }
    value_ = value;
    return value_;
}

// --- config_binding_t ------------------------------------------------------

config_binding_t::config_binding_t(config_store_t& store, int32_t layer, const string_t& key,
                                   change_callback_t on_change)
    : config_value_t(store, key), store_(store), layer_(layer), on_change_(std::move(on_change)) {
    // Only a binding that calls back listens: the others read on demand.
    if (on_change_.is_set())
        (void)store_.watch_keys(key, this);
}

config_binding_t::~config_binding_t() {
    if (on_change_.is_set())
        store_.unwatch_keys(this);
}

const string_t& config_binding_t::load_string(uint32_t selector, uint8_t* locked) {
    text_ = read_text(selector, locked);
    return text_;
}

const uint64_t* config_binding_t::load_u64(uint32_t selector, uint8_t* locked) {
    const string_t text = read_text(selector, locked);
    try {
        uint64_t value = 0;
        if (!string_to_u64(text, value))
            throw strconv_exception_t(text, "uint64_t");
        value_u64_ = value;
    } catch (const strconv_exception_t& e) {
        binding_logger().error("configuration key %s: %s", key().c_str(), e.what());
        throw;
    }
    return &value_u64_;
}

bool config_binding_t::load_bool(uint32_t selector, uint8_t* locked) {
    const string_t text = read_text(selector, locked);
    try {
        bool value = false;
        if (!string_to_bool(text, value))
            throw strconv_exception_t(text, "bool");
        return value;
    } catch (const strconv_exception_t& e) {
        binding_logger().error("configuration key %s: %s", key().c_str(), e.what());
        throw;
    }
}

void config_binding_t::set(const string_t& text) {
    text_ = text;
    const string_t copy = text_;
    (void)store_.set_text(layer_, key(), copy);  // a failure is the store's to log
}

void config_binding_t::set_u32(uint32_t value) { set(string_t::format("%u", value)); }

void config_binding_t::set_u64(uint64_t value) {
    set(string_t::format("%llu", (unsigned long long)value));
}

void config_binding_t::set_bool(bool value) { set(value ? "true" : "false"); }

void config_binding_t::on_key_changed(const string_t&, int32_t) { on_change_.call_if_set(); }

config_entry_t::~config_entry_t() = default;

config_watch_t::~config_watch_t() = default;

int config_watch_t::set_if_changed(uint32_t value) {
    // Compared with what every layer yields: a value that a higher or
    // locked layer already gives is not written again.
    if (*load_u32(config_store_t::all_layers) == value)
        return 0;
    set_u32(value);
    return 1;
}

int config_watch_t::set_if_changed_u16(uint16_t value) {
    if (*load_u16(config_store_t::all_layers) == value)
        return 0;
    set_u32(value);
    return 1;
}

// --- config_list_t ---------------------------------------------------------

config_list_t::config_list_t(config_store_t& store, int32_t layer, const string_t& key,
                             change_callback_t on_change, bool transform)
    : config_binding_t(store, layer, key, std::move(on_change)), transform_(transform) {}

config_list_t::~config_list_t() = default;

bool config_list_t::is_valid_name(const string_t& name) {
    return !name.empty() && strpbrk(name.c_str(), ":;") == nullptr &&
           strlen(name.c_str()) == name.length();
}

void config_list_t::parse(const string_t& text, config_pairs_t& out) {
    config_list_parse(text, out);
}

string_t config_list_t::format(const config_pairs_t& pairs) { return config_list_format(pairs); }

void config_list_t::reload() { parse(load_string(), pairs_); }

void config_list_t::save() { config_binding_t::set(format(pairs_)); }

bool config_list_t::get(const string_t& name, string_t& value) {
    reload();
    for (const config_pair_t& pair : pairs_) {
        if (pair.name == name) {
            value = pair.value;
            return true;
        }
    }
    return false;
}

const config_pairs_t& config_list_t::entries() {
    reload();
    return pairs_;
}

uint32_t config_list_t::count() {
    reload();
    return uint32_t(pairs_.size());
}

bool config_list_t::set(const string_t& name, const string_t& value) {
    if (!is_valid_name(name)) {
        binding_logger().error("configuration list %s: invalid entry name", key().c_str());
        return false;
    }
    reload();
    bool replaced = false;
    for (config_pair_t& pair : pairs_) {
        if (pair.name == name) {
            pair.value = value;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        pairs_.push_back({name, value});
    save();
    return true;
}

void config_list_t::remove(const string_t& name) {
    reload();
    for (size_t i = 0; i < pairs_.size(); ++i) {
        if (pairs_[i].name == name) {
            pairs_.erase(pairs_.begin() + i);
            break;
        }
    }
    save();
}

void config_list_t::clear() {
    pairs_.clear();
    save();
}

// --- config_scope_t --------------------------------------------------------

config_scope_t::config_scope_t() = default;

void config_scope_t::init() {
    layer_ = 0;
    selector_ = 1;
    flag_ = false;
}

shared_buffer_t config_scope_t::copy(const shared_buffer_t& bytes) const { return bytes; }

shared_buffer_t config_scope_t::copy_into(const shared_buffer_t& bytes) const { return bytes; }

bool config_scope_t::set_bytes(const string_t& key, const shared_buffer_t& bytes) const {
    if (!store_)
        return false;
    const shared_buffer_t held = bytes;
    return store_->set_text(layer_, key, held.has_storage() ? to_hex(held) : string_t());
}

}  // namespace base
