// base/text/markup.h: the small inline markup of translated texts: emphasis
// with '*' and "**", links [text](address "title")(campaign), placeholders
// {name}, and tags <...> and spans #...# that are recognised only to be
// left out. The widget code turns each element into one widget.
#pragma once

#include <cstdint>

#include "base/memory/ref_counted.h"  // elements are counted; current is held by value
#include "base/text/string.h"
#include "base/text/string_view.h"

namespace base {

enum markup_kind_t : uint32_t {
    markup_invalid = 0,  // malformed or left open; the rest was dropped
    markup_text = 1,
    markup_link = 2,         // a markup_link_t
    markup_placeholder = 3,  // a markup_placeholder_t
    markup_skipped = 4,      // a tag or span: shows nothing
};

class markup_link_t;
class markup_placeholder_t;

// One element. Shared with the caller by reference count.
class markup_node_t : public ref_counted_t {
public:
    explicit markup_node_t(uint32_t kind);
    ~markup_node_t() override;

    // The link or placeholder behind this element, null for other kinds.
    const markup_link_t* as_link() const;
    const markup_placeholder_t* as_placeholder() const;

    uint32_t kind;
    string_t text;        // text of a text element, visible text of a link
    bool bold = false;    // "**" was in force
    bool italic = false;  // "*" was in force
};

class markup_link_t : public markup_node_t {
public:
    markup_link_t();
    ~markup_link_t() override;

    string_t address;      // as written, blanks dropped
    string_t title;        // the quoted title, else the address
    bool tracked = false;  // a (campaign) part followed
    string_t campaign;
};

class markup_placeholder_t : public markup_node_t {
public:
    markup_placeholder_t();
    ~markup_placeholder_t() override;

    string_t name;
};

// Walks one text element by element. The viewed text is borrowed and must
// outlive the parser. Never throws for any input; one thread at a time.
//
//   markup_parser_t parser(view);
//   for (; parser.has_element(); parser.next()) { auto e = parser.element(); ... }
class markup_parser_t {
public:
    // Longer input is cut to this many bytes with a warning line.
    static constexpr uint32_t max_input_bytes = 1048576;

    // Positioned at the first element (none for an empty text).
    explicit markup_parser_t(const string_view_t& text);
    markup_parser_t(const markup_parser_t&) = delete;
    markup_parser_t& operator=(const markup_parser_t&) = delete;
    ~markup_parser_t();

    bool has_element() const;
    // The current element with a reference for the caller; null at the end.
    ref_ptr_t<markup_node_t> element() const;
    // Moves to the following element, or to none at the end of the text.
    void next();

private:
    void read_emphasis();

    string_view_t rest_;
    locked_ref_ptr_t<markup_node_t> current_;
    bool bold_ = false;
    bool italic_ = false;
};

}  // namespace base
