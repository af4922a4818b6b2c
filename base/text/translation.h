// base/text/translation.h: the translation table (interface texts by key, the
// chosen language before English) and the link table (web links by key,
// https only), both built from key=value texts.
//
// Text format: UTF-8 (build the string_t with `utf8_bom` so a leading
// byte-order mark is dropped). Lines end at every CR and every LF; empty
// lines are skipped. A line is key '=' value; both are trimmed of white
// space, then the value is unescaped as string_t::unescape does. No
// comments: a line starting with '#' is an ordinary line. A line without
// '=' is logged at level error and skipped.
#pragma once

#include <cstdint>
#include <vector>

#include "base/log/log.h"
#include "base/memory/hash_map.h"
#include "base/text/string.h"
#include "base/text/uri.h"

namespace base {

// Built once (on the GUI thread), then only read: look-ups need no lock.
class translation_table_t {
public:
    // The first occurrence of a key in a text wins, and keys of `chosen`
    // win over those of `english`, which fills exactly the keys the chosen
    // language lacks. `missing_keys_path` is accepted and not written.
    translation_table_t(const string_t& chosen, const string_t& english,
                        const string_t& missing_keys_path);
    translation_table_t(const translation_table_t&) = delete;
    translation_table_t& operator=(const translation_table_t&) = delete;
    ~translation_table_t();

    // The value of `key`, or the empty text with a warning line naming the
    // key. The reference lives as long as the table.
    const string_t& lookup(const string_t& key) const;
    uint32_t count() const { return uint32_t(entries_.size()); }

private:
    struct entry_t {
        string_t key;
        string_t value;
    };
    void parse(const string_t& text);

    logger_t logger_;
    std::vector<entry_t> entries_;          // insertion order
    hash_map_t<string_t, uint32_t> index_;  // key -> position in entries_
    string_t fallback_;
};

// Links of the interface. Only lines whose key ends in ".href" count; their
// value ("${LOCALE}" replaced once by the language code) must parse as an
// https URL with a host, and a host naming the product must lie under its
// own top-level domain (own_tld). Lines failing these tests are dropped
// without a log line; the first accepted line of a key wins.
class link_table_t {
public:
    // The top-level domain of the product's own web hosts.
    static constexpr const char* own_tld = ".com";

    // `locale`: the interface language, lower case with '-' ("pt-br").
    link_table_t(const string_t& text, const string_t& locale);
    link_table_t(const link_table_t&) = delete;
    link_table_t& operator=(const link_table_t&) = delete;
    ~link_table_t();

    // A copy of the stored URL, or the empty URI with a warning line naming
    // the key.
    uri_t lookup(const string_t& key) const;
    uint32_t count() const { return map_.count(); }
    const string_t& locale() const { return locale_; }

private:
    void add_line(const char* line, uint32_t length);

    logger_t logger_;
    hash_map_t<string_t, uri_t> map_;
    string_t locale_;
};

// The interface language from LANG: "en" when unset or empty; otherwise
// LANG up to its last '_' (en_US.UTF-8 gives "en"), with "zh" other than
// zh_CN becoming "zh-cl" and pt_BR becoming "pt-br".
string_t language_from_env();

}  // namespace base
