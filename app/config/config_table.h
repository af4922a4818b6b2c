// app/config/config_table.h: the key=value table behind every configuration
// layer, and the text form of configuration files.
//
// File format: UTF-8 text, one "key=value" line per key, split at the
// first "=". In values "\\", line feed, carriage return, tab and '"' are
// written as backslash pairs and every other control byte as "\u00XX", so
// a value never spans lines and can never start another key. Empty lines
// and lines that begin with "#" are skipped; a line without "=" or with an
// empty key is skipped too. Leading and trailing blanks are kept.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/config/config_store.h"
#include "base/memory/hash_map.h"
#include "base/text/string.h"

namespace app {

// One (name, value) pair of a listing.
using config_pair_t = base::config_pair_t;
using config_pairs_t = base::config_pairs_t;

// Keys in first-insertion order with a hash index. Not synchronised: the
// owning layer locks around it. Copyable.
class config_table_t {
public:
    config_table_t();
    config_table_t(const config_table_t& other);
    config_table_t& operator=(const config_table_t& other);
    config_table_t(config_table_t&& other) noexcept;
    config_table_t& operator=(config_table_t&& other) noexcept;
    ~config_table_t();

    // The stored text, or null. The pointer lives until the next change.
    const base::string_t* find(const base::string_t& key) const;
    // Adds the key at the end, or replaces its value in place. True when
    // the stored text changed (a new key counts as a change).
    bool put(const base::string_t& key, const base::string_t& value);
    // True when the key was there.
    bool remove(const base::string_t& key);
    void clear();

    uint32_t count() const { return uint32_t(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    // In insertion order.
    const config_pairs_t& entries() const { return entries_; }

    // Keys whose value differs between the two tables, present in one only
    // included; `this` is the old table. Order: this table's keys, then
    // the keys only `other` holds.
    std::vector<base::string_t> changed_keys(const config_table_t& other) const;

private:
    void reindex();

    config_pairs_t entries_;
    base::hash_map_t<base::string_t, uint32_t> index_;  // key -> position in entries_
};

// A key that a file can hold and read back as the same key: not empty, no
// "=", no control byte, not starting with "#" or a UTF-8 byte-order mark.
[[nodiscard]] bool config_key_is_valid(const base::string_t& key);

// The value as written after "=": see the file format above.
std::string config_encode_value(const base::string_t& value);

// Parses file bytes into `table` (which is cleared first). Never throws on
// content; later lines of a repeated key replace its value in place. A
// leading UTF-8 byte-order mark and a carriage return before each line feed
// are dropped.
void config_parse_text(const char* bytes, size_t count, config_table_t& table);

// The file text of a table: one line per entry, in table order.
std::string config_format_text(const config_table_t& table);

}  // namespace app
