// base/text/string_containers.h: the string instances of the containers and the
// splitting of a string into a string array.
#pragma once

#include "base/memory/array.h"
#include "base/memory/hash_map.h"
#include "base/memory/list.h"
#include "base/text/string.h"

namespace base {

extern template class list_t<string_t>;
extern template class array_t<string_t>;
extern template class hash_map_t<string_t, string_t>;

class string_list_t : public list_t<string_t> {
public:
    using list_t<string_t>::list_t;
    string_list_t() noexcept;
    string_list_t(const string_list_t& other);
    string_list_t(string_list_t&& other) noexcept;
    string_list_t& operator=(const string_list_t& other);
    string_list_t& operator=(string_list_t&& other) noexcept;
    ~string_list_t();
};

// Destroys each live string before the storage is freed.
class string_array_t : public array_t<string_t> {
public:
    using array_t<string_t>::array_t;
    string_array_t() noexcept;
    string_array_t(const string_array_t& other);
    string_array_t(string_array_t&& other) noexcept;
    string_array_t& operator=(const string_array_t& other);
    string_array_t& operator=(string_array_t&& other) noexcept;
    ~string_array_t();
};

class string_map_t : public hash_map_t<string_t, string_t> {
public:
    using hash_map_t<string_t, string_t>::hash_map_t;
    string_map_t();
    string_map_t(const string_map_t& other);
    string_map_t(string_map_t&& other) noexcept;
    string_map_t& operator=(const string_map_t& other);
    string_map_t& operator=(string_map_t&& other) noexcept;
    ~string_map_t();
};

// Appends the pieces of `text` between occurrences of `separator` to
// `out`. Empty pieces (adjacent separators, a separator at either end) are
// appended only with `keep_empty`; an empty text gives no piece, or one
// empty piece with keep_empty. "a,,b," gives a, b (a, "", b, "" with
// keep_empty).
void split(const string_t& text, string_array_t& out, char separator, bool keep_empty);

}  // namespace base
