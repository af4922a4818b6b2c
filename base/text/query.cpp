#include "base/text/query.h"

#include <cstring>
#include <string>

#include "base/errors/exception.h"
#include "base/text/percent.h"

namespace base {
namespace {

string_t slice(const char* begin, const char* end) {
    return string_t(utf8, begin, int32_t(end - begin));
}

}  // namespace

query_t::query_t() = default;
query_t::query_t(const string_t& text) : query_t(parse(text)) {}
query_t::query_t(const query_t& other) = default;
query_t& query_t::operator=(const query_t& other) = default;
query_t::~query_t() = default;

query_pair_t* query_t::find(const string_t& key) {
    for (query_pair_t& pair : pairs_)
        if (pair.key == key)
            return &pair;
    return nullptr;
}

const query_pair_t* query_t::find(const string_t& key) const {
    return const_cast<query_t*>(this)->find(key);
}

bool query_t::is_valid_pair(const string_t& key, const string_t& value) {
    return !key.empty() && uri_text_is_clean(key) && uri_text_is_clean(value);
}

query_t query_t::parse(const string_t& text) {
    query_t out;
    const char* p = text.c_str();
    const char* end = p + text.length();
    while (p < end) {
        const char* amp = static_cast<const char*>(memchr(p, '&', size_t(end - p)));
        const char* piece_end = amp ? amp : end;
        if (piece_end != p) {
            const char* eq = static_cast<const char*>(memchr(p, '=', size_t(piece_end - p)));
            // A bare "flag" is a key with an empty value.
            string_t key = slice(p, eq ? eq : piece_end);
            string_t value = percent_encode(eq ? slice(eq + 1, piece_end) : string_t());
            if (!is_valid_pair(key, value))
                throw invalid_state_exception_t(string_t::format(
                    "Incorrect query for parsing. Key '%s' or value '%s' is invalid", key.c_str(),
                    value.c_str()));
            if (!out.find(key))
                out.pairs_.append(query_pair_t{std::move(key), std::move(value)});
        }
        p = piece_end + 1;
    }
    return out;
}

void query_t::add(const string_t& key, const string_t& value) {
    string_t encoded = percent_encode(value);
    if (!is_valid_pair(key, encoded))
        throw invalid_state_exception_t(
            string_t::format("Invalid key '%s' or value '%s'", key.c_str(), encoded.c_str()));
    if (find(key))
        throw duplicate_key_exception_t(key);
    pairs_.append(query_pair_t{key, std::move(encoded)});
}

void query_t::set(const string_t& key, const string_t& value) {
    string_t encoded = percent_encode(value);
    if (!is_valid_pair(key, encoded))
        throw invalid_state_exception_t(
            string_t::format("Invalid key '%s' or value '%s'", key.c_str(), encoded.c_str()));
    if (query_pair_t* pair = find(key))
        pair->value = std::move(encoded);
    else
        pairs_.append(query_pair_t{key, std::move(encoded)});
}

string_t query_t::get(const string_t& key) const {
    const query_pair_t* pair = find(key);
    if (!pair)
        throw exception_t(string_t::format("Key '%s' is not found", key.c_str()));
    return pair->value;
}

bool query_t::contains(const string_t& key) const { return find(key) != nullptr; }

string_t query_t::to_string() const {
    std::string out;
    for (const query_pair_t& pair : pairs_) {
        if (!out.empty())
            out += '&';
        out.append(pair.key.c_str(), pair.key.length());
        out += '=';
        out.append(pair.value.c_str(), pair.value.length());
    }
    return string_t(utf8, out.data(), int32_t(out.size()));
}

void query_t::add_text(const string_t& text) { add_all(parse(text)); }

void query_t::add_all(const query_t& other) {
    if (&other == this) {
        // Every key is already here: the first pair fails as a duplicate.
        query_t copy(other);
        add_all(copy);
        return;
    }
    // Stored values are encoded already; encoding them again keeps them.
    for (const query_pair_t& pair : other.pairs_)
        add(pair.key, pair.value);
}

}  // namespace base
