// base/config/config_store.cpp: string_to_u32 and the typed reads of a key.
#include "base/config/config_store.h"

#include <cstdlib>
#include <cstring>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/math/color.h"

namespace base {
namespace {

const logger_t& config_logger() {
    static const logger_t logger("config");
    return logger;
}

bool is_decimal(char ch) { return ch >= '0' && ch <= '9'; }
bool is_hexadecimal(char ch) {
    return is_decimal(ch) || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
}

}  // namespace

config_store_t::~config_store_t() = default;

bool config_store_t::set_text(int32_t, const string_t&, const string_t&) { return false; }

bool config_store_t::get_scoped(const string_t&, const string_t&, const string_t&, string_t&,
                                uint8_t*, int32_t*) const {
    return false;
}

void config_store_t::list_keys(config_pairs_t& out, const string_t&) const { out.clear(); }

bool config_store_t::unset(const string_t&) { return false; }

void config_store_t::begin_batch() {}

void config_store_t::end_batch() {}

bool config_store_t::watch_keys(const string_t&, config_watcher_t*) { return false; }

void config_store_t::unwatch_keys(config_watcher_t*) {}

config_watcher_t::~config_watcher_t() = default;

void config_list_parse(const string_t& text, config_pairs_t& out) {
    out.clear();
    const char* p = text.c_str();
    const uint32_t length = text.length();
    uint32_t start = 0;
    while (start <= length) {
        const void* semicolon = memchr(p + start, ';', length - start);
        const uint32_t end = semicolon ? uint32_t(static_cast<const char*>(semicolon) - p) : length;
        const void* colon = memchr(p + start, ':', end - start);
        if (colon && colon != p + start) {
            const uint32_t split = uint32_t(static_cast<const char*>(colon) - p);
            string_t name = string_t::from_bytes(p + start, split - start);
            string_t value = string_t::from_bytes(p + split + 1, end - split - 1);
            bool replaced = false;
            for (config_pair_t& pair : out) {
                if (pair.name == name) {
                    pair.value = std::move(value);
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                out.push_back({std::move(name), std::move(value)});
        }
        start = end + 1;
    }
}

string_t config_list_format(const config_pairs_t& pairs) {
    string_t text;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (i > 0)
            text.append(";");
        text.append(pairs[i].name);
        text.append(":");
        text.append(pairs[i].value);
    }
    return text;
}

bool string_to_u32(const string_t& text, uint32_t& value) {
    if (text.empty())
        return false;
    const char* p = text.c_str();
    const uint32_t length = text.length();
    // Every byte up to the length counts, so an inner NUL is refused too.
    const bool hex = p[0] == '#';
    for (uint32_t i = hex ? 1 : 0; i < length; ++i)
        if (!(hex ? is_hexadecimal(p[i]) : is_decimal(p[i])))
            return false;
    unsigned long converted = hex ? strtoul(p + 1, nullptr, 16) : strtoul(p, nullptr, 10);
    value = uint32_t(converted);
    return true;
}

bool string_to_color(const string_t& text, color_t& value) {
    const char* p = text.c_str();
    const uint32_t length = text.length();
    if (length < 1 || p[0] != '#')
        return false;
    uint32_t digits = 0;
    while (digits < 8 && 1 + digits < length && is_hexadecimal(p[1 + digits]))
        ++digits;
    // A character after fewer than eight digits that is no digit: refused.
    if (digits < 8 && 1 + digits < length)
        return false;
    if (digits != 6 && digits != 8)
        return false;
    auto byte_at = [&](uint32_t i) {
        const char pair[3] = {p[1 + 2 * i], p[2 + 2 * i], 0};
        return uint8_t(strtoul(pair, nullptr, 16));
    };
    value = color_t::make(byte_at(0), byte_at(1), byte_at(2), digits == 8 ? byte_at(3) : 0xff);
    return true;
}

bool string_to_bool(const string_t& text, bool& value) {
    if (text == "true" || text == "t") {
        value = true;
        return true;
    }
    if (text == "false" || text == "f") {
        value = false;
        return true;
    }
    uint32_t number = 0;
    if (!string_to_u32(text, number) || number > 1)
        return false;
    value = number == 1;
    return true;
}

config_value_t::config_value_t(const config_store_t& store, const string_t& key)
    : store_(store), key_(key) {}

config_value_t::~config_value_t() = default;

string_t config_value_t::read_text(uint32_t layer, uint8_t* locked) {
    if (!flag_)
        flag_ = std::make_unique<uint8_t>(0);
    string_t text;
    if (!store_.get_from(layer, key_, text, flag_.get(), nullptr))
        config_logger().explode("no value for the configuration key %s", key_.c_str());
    if (locked)
        *locked = *flag_;
    return text;
}

uint32_t config_value_t::convert(const string_t& text, uint32_t max, const char* type_name) const {
    try {
        uint32_t value = 0;
        if (!string_to_u32(text, value) || value > max)
            throw strconv_exception_t(text, type_name);
        return value;
    } catch (const strconv_exception_t& e) {
        config_logger().error("configuration key %s: %s", key_.c_str(), e.what());
        throw;
    }
}

const uint16_t* config_value_t::load_u16(uint32_t layer, uint8_t* locked) {
    value_u16_ = uint16_t(convert(read_text(layer, locked), 0xFFFF, "uint16_t"));
    return &value_u16_;
}

const uint32_t* config_value_t::load_u32(uint32_t layer, uint8_t* locked) {
    value_u32_ = convert(read_text(layer, locked), 0xFFFFFFFFu, "uint32_t");
    return &value_u32_;
}

bool config_value_t::load_bool(uint32_t layer, uint8_t* locked) {
    const string_t text = read_text(layer, locked);
    bool value = false;
    if (string_to_bool(text, value))
        return value;
    config_logger().error("configuration key %s: %s", key_.c_str(),
                          strconv_exception_t(text, "bool").what());
    throw strconv_exception_t(text, "bool");
}

}  // namespace base
