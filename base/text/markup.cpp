#include "base/text/markup.h"

#include <string>

#include "base/log/log.h"

namespace base {

namespace {

const logger_t& markup_logger() {
    static const logger_t logger("markup");
    return logger;
}

bool is_span_delimiter(char c) {
    return c == '#' || c == '$' || c == '|' || c == '_' || c == '`' || c == '~';
}

bool ends_text(char c) {
    return c == '<' || c == '[' || c == '{' || c == '*' || is_span_delimiter(c);
}

bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// One element scanned from the start of the text: the bytes it takes, the
// node it makes and how it ended. One step per byte, by the construct the
// scan is in.
class element_scan_t {
public:
    element_scan_t(const char* bytes, uint32_t length) : p_(bytes), n_(length) {}

    // Scans up to the end of the element, the end of the input, or a '*'
    // that cuts the element.
    void run() {
        while (i_ < n_ && !ended_ && !malformed_) {
            const char c = p_[i_];
            // Emphasis cuts every construct except an address, where '*'
            // may be part of the URL.
            if (c == '*' && state_ != state_address && state_ != state_start)
                break;
            step(c);
        }
        // Out of input, or cut by '*': only a text element stands.
        if (!ended_ && !malformed_ && state_ != state_text)
            node_ = nullptr;
        if (node_ && state_ == state_text)
            node_->text = take_collected();
    }

    // The element, null when the text was cut or left open.
    const ref_ptr_t<markup_node_t>& node() const { return node_; }
    // A link or title broken in the middle.
    bool malformed() const { return malformed_; }
    // The bytes the element took.
    uint32_t consumed() const { return i_; }

private:
    enum state_t {
        state_start,
        state_text,
        state_skipped,  // a tag or a span, up to its closing byte
        state_link_text,
        state_address,
        state_title,
        state_campaign,
        state_name,
    };

    void step(char c) {
        switch (state_) {
        case state_start: start(c); break;
        case state_text:
            if (ends_text(c))
                ended_ = true;
            else
                collect(c);
            break;
        case state_skipped:
            if (c == closing_) {
                ++i_;
                ended_ = true;
            } else if (c == '\\') {
                escape(false);
            } else {
                ++i_;
            }
            break;
        case state_link_text: link_text(c); break;
        case state_address: address(c); break;
        case state_title: title(c); break;
        case state_campaign:
            if (collect_until(c, ')')) {
                link_->campaign = take_collected();
                ended_ = true;
            }
            break;
        case state_name:
            if (collect_until(c, '}')) {
                placeholder_->name = take_collected();
                ended_ = true;
            }
            break;
        }
    }

    // The first byte chooses the construct.
    void start(char c) {
        if (c == '<' || is_span_delimiter(c)) {
            // A span ends at its closing delimiter, as a tag ends at '>',
            // so text after it is still shown.
            node_ = new markup_node_t(markup_skipped);
            closing_ = c == '<' ? '>' : c;
            state_ = state_skipped;
            ++i_;
        } else if (c == '[') {
            link_ = new markup_link_t();
            node_ = link_;
            state_ = state_link_text;
            ++i_;
        } else if (c == '{') {
            placeholder_ = new markup_placeholder_t();
            node_ = placeholder_;
            state_ = state_name;
            ++i_;
        } else {
            node_ = new markup_node_t(markup_text);
            state_ = state_text;
            if (c == '\\')
                escape(following() != 0);
            else
                collect(c);
        }
    }

    void link_text(char c) {
        if (c != ']') {
            collect(c);
        } else if (following() != '(') {
            malformed_ = true;
        } else {
            link_->text = take_collected();
            i_ += 2;
            state_ = state_address;
        }
    }

    // Blanks inside an address are dropped; no escapes.
    void address(char c) {
        if (is_blank_byte(c)) {
            ++i_;
        } else if (c == '"') {
            link_->address = take_collected();
            ++i_;
            state_ = state_title;
        } else if (c == ')') {
            link_->address = take_collected();
            link_->title = link_->address;
            if (following() == '(') {
                link_->tracked = true;
                i_ += 2;
                state_ = state_campaign;
            } else {
                ++i_;
                ended_ = true;
            }
        } else {
            collected_.push_back(c);
            ++i_;
        }
    }

    void title(char c) {
        if (c != '"') {
            collect(c);
        } else if (following() != ')') {
            malformed_ = true;
        } else {
            link_->title = take_collected();
            i_ += 2;
            // A campaign may follow a title as it follows an address.
            if (i_ < n_ && p_[i_] == '(') {
                link_->tracked = true;
                ++i_;
                state_ = state_campaign;
            } else {
                ended_ = true;
            }
        }
    }

    // True at `close` (taken); otherwise `c` is collected.
    bool collect_until(char c, char close) {
        if (c == close) {
            ++i_;
            return true;
        }
        collect(c);
        return false;
    }

    // Keeps `c`, or the byte a backslash escapes.
    void collect(char c) {
        if (c == '\\') {
            escape(true);
        } else {
            collected_.push_back(c);
            ++i_;
        }
    }

    // A backslash: the following byte (if any) is taken literally.
    void escape(bool keep) {
        if (i_ + 1 < n_) {
            if (keep)
                collected_.push_back(p_[i_ + 1]);
            i_ += 2;
        } else {
            i_ += 1;
        }
    }

    char following() const { return i_ + 1 < n_ ? p_[i_ + 1] : 0; }

    string_t take_collected() {
        string_t text = string_t::from_bytes(collected_.data(), uint32_t(collected_.size()));
        collected_.clear();
        return text;
    }

    const char* p_;
    const uint32_t n_;
    uint32_t i_ = 0;  // the current byte
    std::string collected_;
    state_t state_ = state_start;
    char closing_ = 0;  // of a tag or span
    ref_ptr_t<markup_node_t> node_;
    markup_link_t* link_ = nullptr;
    markup_placeholder_t* placeholder_ = nullptr;
    bool ended_ = false;      // the element closed normally
    bool malformed_ = false;  // a link or title broken in the middle
};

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
    element_scan_t scan(rest_.data(), rest_.length());
    scan.run();
    ref_ptr_t<markup_node_t> node = scan.node();
    if (scan.malformed() || !node) {
        // Broken links and constructs left open drop the rest of the text.
        rest_ = string_view_t();
        ref_ptr_t<markup_node_t> invalid(new markup_node_t(markup_invalid));
        if (!scan.malformed()) {
            invalid->bold = bold_;
            invalid->italic = italic_;
        }
        current_.assign(invalid.get());
        return;
    }
    rest_ = rest_.without_prefix(scan.consumed());
    node->bold = bold_;
    node->italic = italic_;
    current_.assign(node.get());
    read_emphasis();
}

}  // namespace base
