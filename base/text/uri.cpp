#include "base/text/uri.h"

#include <string>
#include <string_view>

#include "base/errors/exception.h"
#include "base/text/encoding.h"
#include "base/text/percent.h"

namespace base {
namespace {

using std::string_view;
constexpr size_t npos = string_view::npos;

struct scheme_entry_t {
    const char* name;
    bool authority;  // "//" follows "scheme:" when printed
};

// Exact, case-sensitive names. Four entries: a straight compare beats
// hashing.
constexpr scheme_entry_t schemes[] = {
    {"https", true},
    {"http", true},
    {"file", true},
    {"mailto", false},
};

const scheme_entry_t* find_scheme(string_view name) {
    for (const scheme_entry_t& s : schemes)
        if (name == s.name)
            return &s;
    return nullptr;
}

string_view view(const string_t& s) { return string_view(s.c_str(), s.length()); }

string_t to_text(string_view v) { return string_t(utf8, v.data(), int32_t(v.size())); }

// Port text: decimal digits, or '#' and hex digits (none reads as 0); the
// whole value at most 65535. Checked while reading so that long texts
// cannot wrap round to a small value.
bool valid_port(string_view p) {
    if (p.empty())
        return false;
    uint32_t value = 0;
    if (p[0] == '#') {
        for (char ch : p.substr(1)) {
            int d = hex_digit_value(ch);
            if (d < 0)
                return false;
            value = value * 16 + uint32_t(d);
            if (value > 65535)
                return false;
        }
        return true;
    }
    for (char ch : p) {
        if (ch < '0' || ch > '9')
            return false;
        value = value * 10 + uint32_t(ch - '0');
        if (value > 65535)
            return false;
    }
    return true;
}

// Cuts `text` at every byte of `delimiters`, dropping empty pieces.
template <typename F>
void cut(string_view text, string_view delimiters, F&& piece) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = delimiters.size() == 1 ? text.find(delimiters[0], start)
                                            : text.find_first_of(delimiters, start);
        if (end == npos)
            end = text.size();
        if (end > start)
            piece(text.substr(start, end - start));
        start = end + 1;
    }
}

[[noreturn]] void throw_bad_segment(string_view piece) {
    throw exception_t(string_t::format("Incorrect path for parsing. '%s' is invalid part of path",
                                       to_text(piece).c_str()));
}

// The pieces of a path, all cut first and then tested in order.
void split_path(string_view text, string_view delimiters, string_array_t& out) {
    string_array_t pieces;
    cut(text, delimiters, [&](string_view piece) { pieces.append(to_text(piece)); });
    for (const string_t& piece : pieces)
        if (!uri_text_is_clean(piece))
            throw_bad_segment(view(piece));
    out.swap(pieces);
}

// A path's segments, each preceded by `separator`; the separator alone
// without segments. False for a bad segment.
bool normalise_path(string_view text, string_view delimiters, string_view separator,
                    std::string& out) {
    out.clear();
    bool ok = true;
    cut(text, delimiters, [&](string_view piece) {
        if (!uri_text_is_clean(piece.data(), uint32_t(piece.size())))
            ok = false;
        out.append(separator);
        out.append(piece);
    });
    if (out.empty())
        out.assign(separator);
    return ok;
}

bool query_text(string_view text, string_t& printed) {
    try {
        printed = query_t::parse(to_text(text)).to_string();
        return true;
    } catch (const exception_t&) {
        return false;
    }
}

using components_t = hash_map_t<int32_t, string_t>;

void put(components_t& map, int32_t kind, string_view text) { map.insert(kind, to_text(text)); }

// Reads `text` into `out`; false when any part is malformed (the rest is
// still read, the caller drops it all). `separator` starts the path.
bool parse_uri(string_view text, char separator, components_t& out) {
    const size_t length = text.size();
    bool ok = true;

    // Scheme, then two bytes ("//") skipped unchecked; without a ':' the
    // text is read as if it began with them. A scheme printed without "//"
    // ("mailto:") has none to skip: skipping would eat the user's name.
    size_t authority_start = 2;
    const size_t colon = text.find(':');
    if (colon != npos) {
        string_view scheme = text.substr(0, colon);
        const scheme_entry_t* entry = find_scheme(scheme);
        if (entry)
            put(out, uri_scheme, scheme);
        else
            ok = false;
        authority_start = entry && !entry->authority ? colon + 1 : colon + 3;
    }
    if (authority_start >= length)
        return ok;

    // The authority runs to the first path separator; @ and the port's :
    // are looked for only inside it, so an @ or : in the path, query or
    // fragment is not taken for user information or a port.
    const size_t path_start = text.find(separator, authority_start);
    const size_t authority_end = path_start == npos ? length : path_start;
    string_view authority = text.substr(authority_start, authority_end - authority_start);

    // The last '@': a password may hold an unescaped '@' (common in
    // http_proxy values), a host never does.
    size_t host_start = authority_start;
    const size_t at_rel = authority.rfind('@');
    if (at_rel != npos) {
        string_view info = authority.substr(0, at_rel);
        const size_t colon_at = info.find(':');
        if (colon_at != npos) {
            put(out, uri_user, info.substr(0, colon_at));
            put(out, uri_password, info.substr(colon_at + 1));
        } else {
            put(out, uri_user, info);
        }
        host_start = authority_start + at_rel + 1;
    }

    // An empty authority ("file:///tmp") has no host at all.
    if (path_start != authority_start) {
        string_view host_port = text.substr(host_start, authority_end - host_start);
        const size_t colon_at = host_port.find(':');
        if (colon_at != npos) {
            string_view port = host_port.substr(colon_at + 1);
            if (valid_port(port))
                put(out, uri_port, port);
            else
                ok = false;
            put(out, uri_host, host_port.substr(0, colon_at));
        } else {
            put(out, uri_host, host_port);
        }
    }
    if (path_start == npos)
        return ok;

    // Path, then query, then fragment. A '#' starts the fragment wherever
    // it stands, so a '?' after it belongs to the fragment.
    string_view rest = text.substr(path_start + 1);
    size_t fragment_at = rest.find('#');
    size_t query_at = rest.find('?');
    if (query_at != npos && fragment_at != npos && query_at > fragment_at)
        query_at = npos;
    const size_t query_end = fragment_at != npos ? fragment_at : rest.size();
    const size_t path_end = query_at != npos ? query_at : query_end;

    if (query_at != npos) {
        string_view query = rest.substr(query_at + 1, query_end - (query_at + 1));
        string_t printed;
        if (query_text(query, printed))
            out.insert(uri_query, printed);
        else
            ok = false;
    }
    if (fragment_at != npos)
        put(out, uri_fragment, rest.substr(fragment_at + 1));

    // A parsed path is always stored with "/", whatever `separator` is.
    std::string path;
    if (normalise_path(rest.substr(0, path_end), string_view(&separator, 1), "/", path))
        put(out, uri_path, path);
    else
        ok = false;
    return ok;
}

}  // namespace

string_t path_separator(bool backslash) { return string_t(backslash ? "\\" : "/"); }

// ---- uri_path_t -------------------------------------------------------

uri_path_t::uri_path_t() : separator_("/") { segments_.reserve(5); }

uri_path_t::uri_path_t(const string_t& separator, const string_t& text) : separator_(separator) {
    split_path(view(text), view(separator_), segments_);
}

uri_path_t::uri_path_t(const uri_path_t& other) = default;

uri_path_t::uri_path_t(uri_path_t&& other) noexcept
    : segments_(std::move(other.segments_)), separator_(other.separator_) {}

uri_path_t& uri_path_t::operator=(const uri_path_t& other) {
    if (this != &other) {
        uri_path_t copy(other);
        swap(copy);
    }
    return *this;
}

uri_path_t::~uri_path_t() = default;

void uri_path_t::swap(uri_path_t& other) noexcept {
    segments_.swap(other.segments_);
    separator_.swap(other.separator_);
}

void uri_path_t::append(const string_t& segment) {
    string_t encoded = percent_encode(segment);
    // " * TAB and LF survive encoding; such a segment is left out.
    if (!uri_text_is_clean(encoded))
        return;
    segments_.append(std::move(encoded));
}

void uri_path_t::append_text(const string_t& text) {
    string_array_t pieces;
    split_path(view(text), view(separator_), pieces);
    for (const string_t& piece : pieces)
        append(piece);
}

string_t uri_path_t::to_string() const {
    std::string out;
    for (const string_t& segment : segments_) {
        out.append(separator_.c_str(), separator_.length());
        out.append(segment.c_str(), segment.length());
    }
    if (segments_.empty())
        return separator_;
    return to_text(out);
}

// ---- uri_t ------------------------------------------------------------

uri_t::uri_t() : separator_("/") {}

uri_t::uri_t(const string_t& text, bool backslash) : separator_(path_separator(backslash)) {
    if (text.empty())
        return;
    components_t parsed;
    if (parse_uri(view(text), separator_.c_str()[0], parsed)) {
        components_.swap(parsed);
        empty_ = false;
    }
}

uri_t::uri_t(const uri_t& other) = default;
uri_t& uri_t::operator=(const uri_t& other) = default;
uri_t::~uri_t() = default;

string_t uri_t::normalise(int32_t kind, const string_t& text) const {
    bool ok = true;
    string_t value = text;
    switch (kind) {
    case uri_scheme: ok = find_scheme(view(text)) != nullptr; break;
    case uri_port: ok = valid_port(view(text)); break;
    case uri_path: {
        std::string path;
        ok = normalise_path(view(text), view(separator_), view(separator_), path);
        value = to_text(path);
        break;
    }
    case uri_query: ok = query_text(view(text), value); break;
    default: break;
    }
    if (!ok)
        throw invalid_state_exception_t(
            string_t::format("Incorrect value '%s' for the key '%d'", text.c_str(), int(kind)));
    return value;
}

void uri_t::store(int32_t kind, const string_t& text, bool replace) {
    string_t value = normalise(kind, text);
    if (auto* node = components_.find(kind)) {
        if (!replace)
            throw duplicate_key_exception_t(string_t::format("%d", int(kind)));
        node->value = std::move(value);
    } else {
        components_.insert(kind, std::move(value));
    }
    empty_ = false;
}

void uri_t::add(int32_t kind, const string_t& text, bool backslash) {
    separator_ = path_separator(backslash);
    store(kind, text, false);
}

void uri_t::set(int32_t kind, const string_t& text, bool backslash) {
    separator_ = path_separator(backslash);
    store(kind, text, true);
}

string_t uri_t::get(int32_t kind) const {
    const auto* node = components_.find(kind);
    if (!node)
        throw key_not_found_exception_t(kind);
    return node->value;
}

bool uri_t::has(int32_t kind) const { return components_.contains(kind); }

uri_path_t uri_t::get_path(const string_t& separator) const {
    return uri_path_t(separator, get(uri_path));
}

void uri_t::set_path(const uri_path_t& path) {
    if (has(uri_path))
        throw duplicate_key_exception_t(string_t("Path"));
    separator_ = path.separator();
    components_.insert(uri_path, path.to_string());
    empty_ = false;
}

query_t uri_t::get_query() const { return query_t::parse(get(uri_query)); }

void uri_t::set_query(const query_t& query) {
    if (has(uri_query))
        throw duplicate_key_exception_t(string_t("Query"));
    components_.insert(uri_query, query.to_string());
    empty_ = false;
}

string_t uri_t::to_string(const string_t& separator) const {
    if (empty_)
        return string_t();
    const auto* scheme = components_.find(uri_scheme);
    if (!scheme)
        throw key_not_found_exception_t(uri_scheme);
    if (scheme->value.empty())
        throw exception_t(string_t("Scheme must be presented in URL"));

    const string_view d = view(separator);
    auto text_of = [&](int32_t kind) -> const string_t* {
        const auto* node = components_.find(kind);
        return node ? &node->value : nullptr;
    };
    auto non_empty = [&](int32_t kind) {
        const string_t* v = text_of(kind);
        return v && !v->empty() ? v : nullptr;
    };

    std::string out(view(scheme->value));
    out += ':';
    const scheme_entry_t* entry = find_scheme(view(scheme->value));
    if (entry && entry->authority) {
        out.append(d);
        out.append(d);
    }

    if (const string_t* host = non_empty(uri_host)) {
        if (const string_t* user = non_empty(uri_user)) {
            out.append(view(*user));
            if (const string_t* password = non_empty(uri_password)) {
                out += ':';
                out.append(view(*password));
            }
            out += '@';
        }
        out.append(view(*host));
        if (const string_t* port = non_empty(uri_port)) {
            out += ':';
            out.append(view(*port));
        }
    }

    const string_t* path = text_of(uri_path);
    const string_t* query = text_of(uri_query);
    const string_t* fragment = text_of(uri_fragment);
    if (path || query || fragment) {
        // The stored path uses its own separator (its first byte); every
        // byte equal to it becomes `separator`.
        std::string joined;
        if (path && !path->empty()) {
            std::string replaced;
            const char first = path->c_str()[0];
            for (char ch : view(*path)) {
                if (ch == first)
                    replaced.append(d);
                else
                    replaced += ch;
            }
            cut(replaced, d, [&](string_view piece) {
                joined.append(d);
                joined.append(piece);
            });
        }
        if (joined.empty())
            joined.assign(d);
        out += joined;
        if (query) {
            string_t printed = query_t::parse(*query).to_string();
            if (!printed.empty()) {
                out += '?';
                out.append(view(printed));
            }
        }
        if (fragment && !fragment->empty()) {
            out += '#';
            out.append(view(*fragment));
        }
    }
    return to_text(out);
}

string_t uri_t::to_backslash_string() const { return to_string(path_separator(true)); }

}  // namespace base
