#include "ui/message_record.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "base/errors/exception.h"
#include "base/time/clock.h"

namespace ui {

namespace {

// Exactly these bytes (a NUL at the end of a decoded text is part of it).
base::string_t from_std(const std::string& s) {
    return base::string_t::from_bytes(s.data(), uint32_t(s.size()));
}

// Written in place: saving every message's line runs these for each field.
void append_decimal(std::string& out, uint64_t value) {
    char text[24];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    out.append(text, end.ptr);
}

// The text's bytes and one zero byte, two lower-case digits each.
void append_hex(std::string& out, const base::string_t& text) {
    static const char digits[] = "0123456789abcdef";
    const uint32_t n = text.length();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
    const size_t at = out.size();
    out.resize(at + 2 * size_t(n) + 2);
    char* p = out.data() + at;
    for (uint32_t i = 0; i < n; ++i) {
        *p++ = digits[bytes[i] >> 4];
        *p++ = digits[bytes[i] & 15];
    }
    p[0] = p[1] = '0';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Empty, "(null)" or odd: empty. A pair that is not hexadecimal reads as
// 0 (the text form never holds one). A leading byte-order mark and one
// trailing zero byte are dropped.
base::string_t text_of_hex(const base::string_t& field) {
    const uint32_t n = field.length();
    if (n == 0 || n % 2 != 0 || field == "(null)")
        return base::string_t();
    std::string bytes;
    bytes.reserve(n / 2);
    const char* p = field.c_str();
    for (uint32_t i = 0; i < n; i += 2) {
        const int hi = hex_digit(p[i]), lo = hex_digit(p[i + 1]);
        bytes.push_back(char(hi < 0 || lo < 0 ? 0 : hi * 16 + lo));
    }
    size_t start = 0;
    if (bytes.size() >= 3 && uint8_t(bytes[0]) == 0xef && uint8_t(bytes[1]) == 0xbb &&
        uint8_t(bytes[2]) == 0xbf)
        start = 3;
    size_t end = bytes.size();
    if (end > start && bytes[end - 1] == '\0')
        --end;
    return base::string_t::from_bytes(bytes.data() + start, uint32_t(end - start));
}

[[noreturn]] void bad_number(const base::string_t& field, const char* type) {
    throw base::strconv_exception_t(field, type);
}

// Decimal, or (with `allow_hex`) "#" and hexadecimal digits. `wide` is
// set when the value does not fit 64 bits (hex keeps the low bits).
uint64_t read_number(const base::string_t& field, const char* type, bool allow_hex, bool& wide) {
    const char* p = field.c_str();
    const uint32_t n = field.length();
    wide = false;
    if (n == 0)
        bad_number(field, type);
    uint64_t value = 0;
    if (allow_hex && p[0] == '#') {
        if (n == 1)
            bad_number(field, type);
        for (uint32_t i = 1; i < n; ++i) {
            const int d = hex_digit(p[i]);
            if (d < 0)
                bad_number(field, type);
            wide |= (value >> 60) != 0;
            value = value << 4 | uint64_t(d);
        }
        return value;
    }
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            bad_number(field, type);
        const uint64_t d = uint64_t(p[i] - '0');
        if (value > (UINT64_MAX - d) / 10) {
            wide = true;
            value = 0;
        }
        value = value * 10 + d;
    }
    return value;
}

// Only the low 32 bits count.
uint32_t read_u32(const base::string_t& field) {
    bool wide = false;
    return uint32_t(read_number(field, "uint32_t", true, wide));
}

uint16_t read_u16(const base::string_t& field) {
    bool wide = false;
    const uint64_t value = read_number(field, "uint16_t", true, wide);
    if (wide || value > 0xffff)
        bad_number(field, "uint16_t");
    return uint16_t(value);
}

// All zeros is 0; else 1 .. 2^64 - 2, so the handled marker never comes
// back from a stored text.
uint64_t read_u64(const base::string_t& field) {
    bool wide = false;
    const uint64_t value = read_number(field, "uint64_t", false, wide);
    if (wide || value == UINT64_MAX)
        bad_number(field, "uint64_t");
    return value;
}

// The fields of a text form, taken in order.
class field_reader_t {
public:
    explicit field_reader_t(const base::string_t& text) { base::split(text, fields_, ',', true); }
    const base::string_t& next() {
        if (at_ >= fields_.count())
            throw base::exception_t("unexpected end of data");
        return fields_[at_++];
    }

private:
    base::string_array_t fields_;
    uint32_t at_ = 0;
};

bool same_parameters(const base::string_map_t& a, const base::string_map_t& b) {
    if (a.count() != b.count())
        return false;
    for (const auto& node : a) {
        const auto* other = b.find(node.key);
        if (!other || !(other->value == node.value))
            return false;
    }
    return true;
}

}  // namespace

base::string_t string_list_join(const base::string_list_t& list, const base::string_t& separator) {
    if (list.count() == 0)
        return base::string_t();
    size_t length = size_t(list.count() - 1) * separator.length();
    for (const base::string_t& item : list)
        length += item.length();
    if (length == 0)
        return base::string_t();
    std::string out;
    out.reserve(length);
    bool first = true;
    for (const base::string_t& item : list) {
        if (!first)
            out.append(separator.c_str(), separator.length());
        out.append(item.c_str(), item.length());
        first = false;
    }
    return from_std(out);
}

base::string_t parameters_text(const base::string_map_t& parameters) {
    base::string_list_t items;
    for (const auto& node : parameters)
        items.append(node.key + "=" + node.value);
    return string_list_join(items, ",");
}

base::string_map_t parameters_from_text(const base::string_t& text) {
    base::string_map_t out;
    base::string_array_t items;
    base::split(text, items, ',', false);
    for (uint32_t i = 0; i < items.count(); ++i) {
        const std::string item = items[i].c_str();
        const size_t eq = item.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        // insert keeps the first value of a key.
        (void)out.insert(from_std(item.substr(0, eq)), from_std(item.substr(eq + 1)));
    }
    return out;
}

inapp_message_t::inapp_message_t() = default;

bool inapp_message_t::is_expired(uint64_t now_us) const {
    return expiry == expired_and_handled || expiry <= now_us;
}

bool inapp_message_t::is_expired() const { return is_expired(base::now_us()); }

bool inapp_message_t::is_complete() const {
    if (channel == 104)
        return !text.empty();
    const bool has_picture = picture.size() > 0;
    switch (kind) {
    case kind_picture: return has_picture;
    case kind_text:
        return !title.empty() && !text.empty() && title_color != 0 && text_color != 0 &&
               extra_color != 0;
    case kind_picture_text:
        return has_picture && !title.empty() && !text.empty() && title_color != 0 &&
               text_color != 0;
    default: return false;
    }
}

bool inapp_message_t::is_for_audience() const {
    const bool bit2 = (display_flags & 0x4) != 0, bit3 = (display_flags & 0x8) != 0;
    return !(bit2 || bit3) || bit3;
}

base::string_t inapp_message_t::to_text() const {
    // One buffer for the whole line: the fields joined by ",".
    std::string out;
    out.reserve(160 + 2 * size_t(title.length() + text.length() + link.length()));
    auto number = [&](uint64_t v) {
        append_decimal(out, v);
        out += ',';
    };
    auto raw = [&](const base::string_t& t) {
        out.append(t.c_str(), t.length());
        out += ',';
    };
    auto hex = [&](const base::string_t& t) {
        append_hex(out, t);
        out += ',';
    };
    number(channel);
    raw(id);
    raw(language);
    number(value0);
    number(kind);
    if (kind == kind_text || kind == kind_picture_text) {
        hex(title);
        hex(text);
        number(title_color);
        number(text_color);
    }
    if (kind == kind_text)
        number(extra_color);
    hex(link);
    number(expiry);
    number(display_flags);
    number(report_flags);
    number(value1);
    number(delay_s);
    number(width);
    number(height);
    raw(tracking_id);
    append_hex(out, parameters_text(parameters));
    return from_std(out);
}

inapp_message_t inapp_message_t::from_text(const base::string_t& text) {
    field_reader_t r(text);
    inapp_message_t m;
    m.channel = read_u32(r.next());
    m.id = r.next();
    m.language = r.next();
    m.value0 = read_u16(r.next());
    m.kind = read_u32(r.next());
    if (m.kind == kind_text || m.kind == kind_picture_text) {
        m.title = text_of_hex(r.next());
        m.text = text_of_hex(r.next());
        m.title_color = read_u32(r.next());
        m.text_color = read_u32(r.next());
    }
    if (m.kind == kind_text)
        m.extra_color = read_u32(r.next());
    m.link = text_of_hex(r.next());
    m.expiry = read_u64(r.next());
    m.display_flags = read_u64(r.next());
    m.report_flags = read_u64(r.next());
    m.value1 = read_u32(r.next());
    m.delay_s = read_u32(r.next());
    m.width = read_u16(r.next());
    m.height = read_u16(r.next());
    m.tracking_id = r.next();
    m.parameters = parameters_from_text(text_of_hex(r.next()));
    return m;
}

bool inapp_message_t::same_text_form(const inapp_message_t& o) const {
    return id == o.id && language == o.language && channel == o.channel &&
           extra_color == o.extra_color && title_color == o.title_color &&
           text_color == o.text_color && value0 == o.value0 && kind == o.kind && title == o.title &&
           text == o.text && link == o.link && expiry == o.expiry &&
           display_flags == o.display_flags && report_flags == o.report_flags &&
           value1 == o.value1 && delay_s == o.delay_s && width == o.width && height == o.height &&
           tracking_id == o.tracking_id && same_parameters(parameters, o.parameters);
}

}  // namespace ui
