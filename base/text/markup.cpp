#include "base/text/markup.h"

#include <string>

#include "base/log/log.h"

namespace base {

namespace {

const logger_t& markup_logger() {
    static const logger_t logger("markup");
    return logger;
}

enum state_t {
    state_start,
    state_text,
    state_tag,
    state_span,
    state_link_text,
    state_address,
    state_title,
    state_campaign,
    state_name,
};

bool is_span_delimiter(char c) {
    return c == '#' || c == '$' || c == '|' || c == '_' || c == '`' || c == '~';
}

bool ends_text(char c) {
    return c == '<' || c == '[' || c == '{' || c == '*' || is_span_delimiter(c);
}

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

}  // namespace

markup_node_t::markup_node_t(uint32_t k) : kind(k) {}
markup_node_t::~markup_node_t() = default;

const markup_link_t* markup_node_t::as_link() const {
    return kind == markup_link ? static_cast<const markup_link_t*>(this) : nullptr;
}

const markup_placeholder_t* markup_node_t::as_placeholder() const {
    return kind == markup_placeholder ? static_cast<const markup_placeholder_t*>(this) : nullptr;
}

markup_link_t::markup_link_t() : markup_node_t(markup_link) {}
markup_link_t::~markup_link_t() = default;

markup_placeholder_t::markup_placeholder_t() : markup_node_t(markup_placeholder) {}
markup_placeholder_t::~markup_placeholder_t() = default;

markup_parser_t::markup_parser_t(const string_view_t& text) : rest_(text) {
    if (rest_.length() > max_input_bytes) {
        markup_logger().warning("markup text of %u bytes cut to %u", rest_.length(),
                                max_input_bytes);
        rest_ = string_view_t::from_data(rest_.data(), max_input_bytes);
    }
    read_emphasis();
    next();
}

markup_parser_t::~markup_parser_t() = default;

bool markup_parser_t::has_element() const { return bool(current_.load()); }

ref_ptr_t<markup_node_t> markup_parser_t::element() const { return current_.load(); }

void markup_parser_t::read_emphasis() {
    while (rest_.starts_with_char('*')) {
        if (rest_.length() > 1 && rest_.at(1) == '*') {
            bold_ = !bold_;
            rest_ = rest_.without_prefix(2);
        } else {
            italic_ = !italic_;
            rest_ = rest_.without_prefix(1);
        }
    }
}

void markup_parser_t::next() {
    if (rest_.empty()) {
        current_.reset();
        return;
    }

    const char* p = rest_.data();
    const uint32_t n = rest_.length();
    uint32_t i = 0;  // the current byte
    auto following = [&]() -> char { return i + 1 < n ? p[i + 1] : 0; };

    std::string collected;
    // A backslash: the following byte (if any) is taken literally.
    auto escape = [&](bool collect) {
        if (i + 1 < n) {
            if (collect)
                collected.push_back(p[i + 1]);
            i += 2;
        } else {
            i += 1;
        }
    };

    ref_ptr_t<markup_node_t> node;
    markup_link_t* link = nullptr;
    markup_placeholder_t* placeholder = nullptr;
    state_t state = state_start;
    char delimiter = 0;
    bool ended = false;      // the element closed normally
    bool malformed = false;  // a link or title broken in the middle

    while (i < n && !ended && !malformed) {
        char c = p[i];
        // Emphasis cuts every construct except an address, where '*' may
        // be part of the URL.
        if (c == '*' && state != state_address && state != state_start)
            break;
        switch (state) {
        case state_start:
            if (c == '<') {
                node = new markup_node_t(markup_skipped);
                state = state_tag;
                ++i;
            } else if (is_span_delimiter(c)) {
                node = new markup_node_t(markup_skipped);
                delimiter = c;
                state = state_span;
                ++i;
            } else if (c == '[') {
                link = new markup_link_t();
                node = link;
                state = state_link_text;
                ++i;
            } else if (c == '{') {
                placeholder = new markup_placeholder_t();
                node = placeholder;
                state = state_name;
                ++i;
            } else {
                node = new markup_node_t(markup_text);
                state = state_text;
                if (c == '\\') {
                    escape(following() != 0);
                } else {
                    collected.push_back(c);
                    ++i;
                }
            }
            break;
        case state_text:
            if (ends_text(c)) {
                ended = true;
            } else if (c == '\\') {
                escape(true);
            } else {
                collected.push_back(c);
                ++i;
            }
            break;
        case state_tag:
            if (c == '>') {
                ++i;
                ended = true;
            } else if (c == '\\') {
                escape(false);
            } else {
                ++i;
            }
            break;
        case state_span:
            // The span ends at its closing delimiter, as a tag ends at
            // '>', so text after it is still shown.
            if (c == delimiter) {
                ++i;
                ended = true;
            } else if (c == '\\') {
                escape(false);
            } else {
                ++i;
            }
            break;
        case state_link_text:
            if (c == ']') {
                if (following() != '(') {
                    malformed = true;
                    break;
                }
                link->text = string_t::from_bytes(collected.data(), uint32_t(collected.size()));
                collected.clear();
                i += 2;
                state = state_address;
            } else if (c == '\\') {
                escape(true);
            } else {
                collected.push_back(c);
                ++i;
            }
            break;
        case state_address:
            if (is_blank_byte(c)) {
                ++i;
            } else if (c == '"') {
                link->address = string_t::from_bytes(collected.data(), uint32_t(collected.size()));
                collected.clear();
                ++i;
                state = state_title;
            } else if (c == ')') {
                link->address = string_t::from_bytes(collected.data(), uint32_t(collected.size()));
                link->title = link->address;
                collected.clear();
                if (following() == '(') {
                    link->tracked = true;
                    i += 2;
                    state = state_campaign;
                } else {
                    ++i;
                    ended = true;
                }
            } else {
                collected.push_back(c);
                ++i;
            }
            break;
        case state_title:
            if (c == '"') {
                if (following() != ')') {
                    malformed = true;
                    break;
                }
                link->title = string_t::from_bytes(collected.data(), uint32_t(collected.size()));
                collected.clear();
                i += 2;
                // A campaign may follow a title as it follows an address.
                if (i < n && p[i] == '(') {
                    link->tracked = true;
                    ++i;
                    state = state_campaign;
                } else {
                    ended = true;
                }
            } else if (c == '\\') {
                escape(true);
            } else {
                collected.push_back(c);
                ++i;
            }
            break;
        case state_campaign:
            if (c == ')') {
                link->campaign = string_t::from_bytes(collected.data(), uint32_t(collected.size()));
                ++i;
                ended = true;
            } else if (c == '\\') {
                escape(true);
            } else {
                collected.push_back(c);
                ++i;
            }
            break;
        case state_name:
            if (c == '}') {
                placeholder->name =
                    string_t::from_bytes(collected.data(), uint32_t(collected.size()));
                ++i;
                ended = true;
            } else if (c == '\\') {
                escape(true);
            } else {
                collected.push_back(c);
                ++i;
            }
            break;
        }
    }

    // Out of input, or cut by '*': only a text element stands.
    if (!ended && !malformed && state != state_text)
        node = nullptr;
    if (node && state == state_text)
        node->text = string_t::from_bytes(collected.data(), uint32_t(collected.size()));

    if (malformed || !node) {
        // Broken links and constructs left open drop the rest of the text.
        rest_ = string_view_t();
        ref_ptr_t<markup_node_t> invalid(new markup_node_t(markup_invalid));
        if (!malformed) {
            invalid->bold = bold_;
            invalid->italic = italic_;
        }
        current_.assign(invalid.get());
        return;
    }

    rest_ = rest_.without_prefix(i);
    node->bold = bold_;
    node->italic = italic_;
    current_.assign(node.get());
    read_emphasis();
}

}  // namespace base
