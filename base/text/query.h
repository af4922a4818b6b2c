// base/text/query.h: the query part of a URI as an ordered list of unique
// key=value pairs. Values are percent-encoded when they enter and stay
// encoded; keys are stored unchanged and must be clean (base/text/percent.h).
#pragma once

#include <cstdint>

#include "base/memory/list.h"
#include "base/text/string.h"

namespace base {

struct query_pair_t {
    string_t key;
    string_t value;  // percent-encoded
};

// Owns its pairs; copies are deep. One thread at a time.
class query_t {
public:
    query_t();
    // Parses as parse() does; throws as it does.
    explicit query_t(const string_t& text);
    query_t(const query_t& other);
    query_t& operator=(const query_t& other);
    ~query_t();

    // Pairs of a text such as "a=1&b=2": empty pieces between '&' are
    // skipped, the first '=' splits key and value, a piece without '=' is a
    // key with an empty value, and of repeated keys the first wins. Throws
    // invalid_state_exception_t "Incorrect query for parsing. Key '...' or
    // value '...' is invalid" for an empty key or a forbidden byte in the key
    // or the encoded value.
    static query_t parse(const string_t& text);

    // Appends (key, encoded value). Throws invalid_state_exception_t
    // "Invalid key '...' or value '...'" for a pair that is_valid_pair
    // refuses, duplicate_key_exception_t for a key already present. The
    // query is unchanged when it throws.
    void add(const string_t& key, const string_t& value);
    // Replaces the value of `key`, or appends the pair; throws like add for
    // a bad pair.
    void set(const string_t& key, const string_t& value);
    // The stored (encoded) value; throws exception_t "Key '...' is not
    // found".
    string_t get(const string_t& key) const;
    bool contains(const string_t& key) const;
    bool empty() const { return pairs_.empty(); }
    uint32_t count() const { return pairs_.count(); }
    const list_t<query_pair_t>& pairs() const { return pairs_; }

    // "k=v&k2=v2" in insertion order; "" when empty. Nothing is encoded or
    // decoded here.
    string_t to_string() const;
    // Parses `text` and adds its pairs one by one with add: pairs added
    // before a failing one stay.
    void add_text(const string_t& text);
    // Adds every pair of `other` with add, in order; stops at the first
    // failure like add_text.
    void add_all(const query_t& other);

    // The key is non-empty and neither text holds a forbidden byte.
    static bool is_valid_pair(const string_t& key, const string_t& value);

private:
    query_pair_t* find(const string_t& key);
    const query_pair_t* find(const string_t& key) const;

    list_t<query_pair_t> pairs_;
};

}  // namespace base
