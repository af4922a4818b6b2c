// app/config/config_table.cpp: ordered key=value tables and the file text form.
#include "app/config/config_table.h"

#include <cstring>

namespace app {

config_table_t::config_table_t() = default;
config_table_t::config_table_t(const config_table_t& other) = default;
config_table_t& config_table_t::operator=(const config_table_t& other) = default;
config_table_t::config_table_t(config_table_t&& other) noexcept = default;
config_table_t& config_table_t::operator=(config_table_t&& other) noexcept = default;
config_table_t::~config_table_t() = default;

const base::string_t* config_table_t::find(const base::string_t& key) const {
    const auto* node = index_.find(key);
    return node ? &entries_[node->value].value : nullptr;
}

bool config_table_t::put(const base::string_t& key, const base::string_t& value) {
    if (auto* node = index_.find(key)) {
        base::string_t& stored = entries_[node->value].value;
        // Byte comparison: values may hold inner NUL bytes.
        if (stored.length() == value.length() &&
            memcmp(stored.c_str(), value.c_str(), value.length()) == 0)
            return false;
        stored = value;
        return true;
    }
    index_.insert(key, uint32_t(entries_.size()));
    entries_.push_back({key, value});
    return true;
}

bool config_table_t::remove(const base::string_t& key) {
    const auto* node = index_.find(key);
    if (!node)
        return false;
    entries_.erase(entries_.begin() + node->value);
    reindex();
    return true;
}

void config_table_t::clear() {
    entries_.clear();
    index_.clear();
}

void config_table_t::reindex() {
    index_.clear();
    for (uint32_t i = 0; i < entries_.size(); ++i)
        index_.insert(entries_[i].name, i);
}

std::vector<base::string_t> config_table_t::changed_keys(const config_table_t& other) const {
    std::vector<base::string_t> keys;
    for (const config_pair_t& entry : entries_) {
        const base::string_t* now = other.find(entry.name);
        if (!now || now->length() != entry.value.length() ||
            memcmp(now->c_str(), entry.value.c_str(), entry.value.length()) != 0)
            keys.push_back(entry.name);
    }
    for (const config_pair_t& entry : other.entries_)
        if (!find(entry.name))
            keys.push_back(entry.name);
    return keys;
}

bool config_key_is_valid(const base::string_t& key) {
    if (key.empty() || key.c_str()[0] == '#')
        return false;
    // On the first line of a file such a key would be taken for a
    // byte-order mark.
    if (key.length() >= 3 && memcmp(key.c_str(), "\xEF\xBB\xBF", 3) == 0)
        return false;
    const auto* p = reinterpret_cast<const unsigned char*>(key.c_str());
    for (uint32_t i = 0; i < key.length(); ++i)
        if (p[i] < 0x20 || p[i] == 0x7f || p[i] == '=')
            return false;
    return true;
}

std::string config_encode_value(const base::string_t& value) {
    const base::string_t escaped = value.escape();
    std::string out;
    out.reserve(escaped.length());
    static const char hex[] = "0123456789ABCDEF";
    const auto* p = reinterpret_cast<const unsigned char*>(escaped.c_str());
    for (uint32_t i = 0; i < escaped.length(); ++i) {
        const unsigned char c = p[i];
        // escape() already turned tab, LF and CR into pairs; the other
        // control bytes (NUL included) take the "\u" form that unescape
        // reads back, always with four digits so that a following hex
        // digit is not swallowed.
        if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

void config_parse_text(const char* bytes, size_t count, config_table_t& table) {
    table.clear();
    size_t pos = 0;
    if (count >= 3 && memcmp(bytes, "\xEF\xBB\xBF", 3) == 0)
        pos = 3;
    while (pos < count) {
        const char* line = bytes + pos;
        const void* newline = memchr(line, '\n', count - pos);
        size_t length = newline ? size_t(static_cast<const char*>(newline) - line) : count - pos;
        pos += length + 1;
        // A line edited on another system may end with CR LF; a CR that
        // belongs to a value is always written escaped.
        if (length > 0 && line[length - 1] == '\r')
            --length;
        if (length == 0 || line[0] == '#')
            continue;
        const void* equals = memchr(line, '=', length);
        if (!equals)
            continue;
        const size_t key_length = size_t(static_cast<const char*>(equals) - line);
        if (key_length == 0)
            continue;
        if (length > 0xFFFFFFFFu)
            continue;
        const base::string_t key = base::string_t::from_bytes(line, uint32_t(key_length));
        // Such a key could not be written back as the same line.
        if (!config_key_is_valid(key))
            continue;
        const base::string_t raw =
            base::string_t::from_bytes(line + key_length + 1, uint32_t(length - key_length - 1));
        table.put(key, raw.unescape());
    }
}

std::string config_format_text(const config_table_t& table) {
    std::string text;
    for (const config_pair_t& entry : table.entries()) {
        text.append(entry.name.c_str(), entry.name.length());
        text += '=';
        text += config_encode_value(entry.value);
        text += '\n';
    }
    return text;
}

}  // namespace app
