// base/text/uri.h: a URL held as separate components, parsed from text, checked
// as components are added, and printed with a chosen path separator; and a
// path held as a list of segments.
#pragma once

#include <cstdint>

#include "base/memory/hash_map.h"
#include "base/text/query.h"
#include "base/text/string.h"
#include "base/text/string_containers.h"

namespace base {

// Component kinds: the keys of uri_t and the numbers in its messages.
enum uri_component_t : int32_t {
    uri_scheme = 0,  // "https", "http", "file" or "mailto" (exact case)
    uri_user = 1,
    uri_password = 2,
    uri_host = 3,   // may be empty
    uri_port = 4,   // decimal digits, or '#' and hex digits; at most 65535
    uri_path = 5,   // normalised: "/a/b", "/" without segments
    uri_query = 6,  // normalised: as query_t prints it
    uri_fragment = 7,
};

// "/" for false, a single backslash for true.
string_t path_separator(bool backslash);

// A path as segments without separators. Segments never hold a byte that
// uri_text_is_clean refuses. One thread at a time.
class uri_path_t {
public:
    uri_path_t();  // no segments, separator "/"
    // Splits `text` at every byte of `separator`, dropping empty pieces.
    // Throws exception_t "Incorrect path for parsing. '...' is invalid part
    // of path" for a piece with a forbidden byte. Pieces are not encoded.
    uri_path_t(const string_t& separator, const string_t& text);
    uri_path_t(const uri_path_t& other);
    uri_path_t(uri_path_t&& other) noexcept;  // the source keeps no segments
    uri_path_t& operator=(const uri_path_t& other);
    ~uri_path_t();
    void swap(uri_path_t& other) noexcept;

    // Appends the percent-encoded segment; a segment still holding a
    // forbidden byte after encoding (" * TAB LF) is silently dropped.
    void append(const string_t& segment);
    // Splits `text` with this path's separator (throws like the
    // constructor) and appends every piece as append does.
    void append_text(const string_t& text);

    // Each segment preceded by the separator; the separator alone when
    // there is none.
    string_t to_string() const;
    bool empty() const { return segments_.empty(); }
    const string_array_t& segments() const { return segments_; }
    const string_t& separator() const { return separator_; }
    void set_separator(const string_t& separator) { separator_ = separator; }

private:
    string_array_t segments_;
    string_t separator_;
};

// A URL as components. Malformed text never throws at construction: it
// gives an empty URI, which prints as "". The add/set family and the
// accessors throw members of the exception_t family. Copies are deep. One
// thread at a time.
class uri_t {
public:
    uri_t();  // empty, separator "/"
    // Parses `text`, finding the path with the separator that `backslash`
    // picks. The @ of user information and the : of the port are looked
    // for only inside the authority, and the last @ there ends the user
    // information; a # before the first ? starts the fragment.
    explicit uri_t(const string_t& text, bool backslash = false);
    uri_t(const uri_t& other);
    uri_t& operator=(const uri_t& other);
    ~uri_t();

    // Checks, normalises and stores a component; the URI's separator first
    // becomes the one `backslash` picks. Throws invalid_state_exception_t
    // "Incorrect value '...' for the key 'N'" for a value that fails its
    // kind's check, duplicate_key_exception_t "Duplicate key 'N' error" for
    // a kind already present. Components are unchanged when it throws.
    void add(int32_t kind, const string_t& text, bool backslash = false);
    // As add, replacing a present component.
    void set(int32_t kind, const string_t& text, bool backslash = false);
    // Throws key_not_found_exception_t "Key 'N' is not found" when absent.
    string_t get(int32_t kind) const;
    bool has(int32_t kind) const;
    // The stored path split at the bytes of `separator`; throws when the
    // path is absent or a segment is bad.
    uri_path_t get_path(const string_t& separator) const;
    // Takes the path's separator and stores its text unchecked. Throws
    // duplicate_key_exception_t "Duplicate key 'Path' error" when a path is
    // present.
    void set_path(const uri_path_t& path);
    // Throws key_not_found_exception_t when the query is absent.
    query_t get_query() const;
    // Stores the query's text; duplicate_key_exception_t "Duplicate key
    // 'Query' error" when a query is present.
    void set_query(const query_t& query);

    bool empty() const { return empty_; }
    string_t separator() const { return separator_; }

    // The URL text with `separator` between path segments (callers pass
    // "/"). "" for an empty URI. Throws key_not_found_exception_t "Key '0'
    // is not found" without a scheme. Nothing is encoded or decoded.
    string_t to_string(const string_t& separator) const;
    string_t to_backslash_string() const;

private:
    string_t normalise(int32_t kind, const string_t& text) const;
    void store(int32_t kind, const string_t& text, bool replace);

    hash_map_t<int32_t, string_t> components_;
    string_t separator_;
    bool empty_ = true;
};

}  // namespace base
