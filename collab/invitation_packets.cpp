#include "collab/invitation_packets.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/encoding.h"
#include "base/time/clock.h"

namespace collab {

namespace {
constexpr int32_t token_bytes = 16;
}

invitation_t::invitation_t() = default;

invitation_t::invitation_t(uint32_t client_id, const base::shared_buffer_t& token,
                           uint64_t valid_until)
    : token_(token), client_id_(client_id), valid_until_(valid_until) {
    if (token_.size() == 0)
        create_token();
}

void invitation_t::create_token() { token_ = base::random_bytes(token_bytes); }

const base::shared_buffer_t& invitation_t::token() {
    if (token_.size() == 0)
        create_token();
    return token_;
}

base::string_t invitation_t::display_name() const {
    if (!name_.empty())
        return name_;
    if (!alias_.empty())
        return alias_;
    return base::string_t::format("%u", client_id_);
}

base::string_t invitation_t::describe() {
    // The token admits its holder: the log shows only its first two bytes,
    // enough to tell the lines of one invitation apart.
    const base::shared_buffer_t& t = token();
    const uint32_t shown = t.size() < 2 ? t.size() : 2;
    return base::string_t::format(
        "client ID: %u, alias: %s, name: %s, token: %s...", client_id_, alias_.c_str(),
        name_.c_str(), base::to_hex(base::shared_buffer_t::from_bytes(t.data(), shown)).c_str());
}

bool invitation_t::expired() const { return valid_until_ <= base::now_us(); }

vexnet::address_t invitation_t::to_address() const {
    if (client_id_ != 0)
        return vexnet::address_t::from_client_id(client_id_);
    if (alias_.empty())
        return vexnet::address_t();
    return vexnet::address_t::from_alias(alias_);
}

namespace {

std::string list_safe(const base::string_t& text) {
    std::string out;
    for (const char* p = text.c_str(); *p; ++p)
        if (*p != ',' && *p != ';')
            out += *p;
    return out;
}

uint32_t number_of(const char* field) {
    const size_t n = std::strlen(field);
    auto all = [&](size_t from, int (*test)(int)) {
        if (from >= n)
            return false;
        for (size_t i = from; i < n; ++i)
            if (!test(static_cast<unsigned char>(field[i])))
                return false;
        return true;
    };
    if (n != 0 && field[0] == '#')
        return all(1, isxdigit) ? uint32_t(std::strtoul(field + 1, nullptr, 16)) : 0;
    return all(0, isdigit) ? uint32_t(std::strtoul(field, nullptr, 10)) : 0;
}

// `f` of the field as a C string, copied to the stack when it is short.
template <typename F>
auto with_c_str(std::string_view field, F f) {
    char small[64];
    if (field.size() < sizeof small) {
        std::memcpy(small, field.data(), field.size());
        small[field.size()] = 0;
        return f(static_cast<const char*>(small));
    }
    return f(std::string(field).c_str());
}

// Up to 19 decimal digits and nothing else, as strtoull reads them; none
// for any other text (which strtoull reads instead).
std::optional<uint64_t> plain_decimal(std::string_view field) {
    if (field.empty() || field.size() > 19)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

}  // namespace

uint32_t invitation_number(const base::string_t& text) { return number_of(text.c_str()); }

base::shared_buffer_t bytes_of_hex(const char* text, size_t length) {
    // The byte of each pair of characters, 0x100 when either is no digit.
    static const std::vector<uint16_t> pairs = [] {
        int digit[256];
        std::fill(std::begin(digit), std::end(digit), -1);
        for (int c = 0; c < 10; ++c)
            digit['0' + c] = c;
        for (int c = 0; c < 6; ++c)
            digit['a' + c] = digit['A' + c] = 10 + c;
        std::vector<uint16_t> v(65536, 0x100);
        for (int hi = 0; hi < 256; ++hi)
            for (int lo = 0; lo < 256; ++lo)
                if (digit[hi] >= 0 && digit[lo] >= 0)
                    v[size_t(hi << 8 | lo)] = uint16_t(digit[hi] << 4 | digit[lo]);
        return v;
    }();
    if (length == 0 || length % 2 != 0 || length / 2 > UINT32_MAX ||
        std::string_view(text, length) == "(null)")
        return base::shared_buffer_t();
    base::shared_buffer_t out(uint32_t(length / 2));
    const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
    uint8_t* p = out.data();
    uint16_t bad = 0;
    for (size_t i = 0; i < length / 2; ++i) {
        const uint16_t v = pairs[size_t(in[2 * i]) << 8 | in[2 * i + 1]];
        bad |= v;
        p[i] = uint8_t(v);
    }
    return bad & 0x100 ? base::shared_buffer_t() : out;
}

base::string_t invitation_t::serialize() {
    const base::string_t hex = base::to_hex(token());
    return base::string_t::format("%s,%u,%s,%s,%llu", hex.c_str(), client_id_,
                                  list_safe(alias_).c_str(), list_safe(name_).c_str(),
                                  static_cast<unsigned long long>(valid_until_));
}

invitation_t invitation_t::parse(const base::string_t& text) {
    const char* p = text.c_str();
    return parse(p, std::strlen(p));
}

invitation_t invitation_t::parse(const char* text, size_t length) {
    // Views into the text, no copy per field: a list of a thousand records
    // is read on every change of its key.
    length = strnlen(text, length);
    std::string_view fields[5];
    size_t count = 0, start = 0;
    for (size_t i = 0; i <= length; ++i) {
        if (i != length && text[i] != ',')
            continue;
        if (count < 5)
            fields[count] = std::string_view(text + start, i - start);
        ++count;
        start = i + 1;
    }
    invitation_t out;
    const std::string_view hex = fields[0];
    if (!hex.empty() && hex.size() % 2 == 0 && hex != "(null)")
        out.token_ = bytes_of_hex(hex.data(), hex.size());
    if (count > 1)
        out.client_id_ = with_c_str(fields[1], number_of);
    if (count > 2)
        out.alias_ = base::string_t::from_bytes(fields[2].data(), uint32_t(fields[2].size()));
    if (count > 3)
        out.name_ = base::string_t::from_bytes(fields[3].data(), uint32_t(fields[3].size()));
    if (count > 4) {
        const std::optional<uint64_t> plain = plain_decimal(fields[4]);
        out.valid_until_ = plain ? *plain : with_c_str(fields[4], [](const char* field) {
            return uint64_t(std::strtoull(field, nullptr, 10));
        });
    }
    return out;
}

bool invitation_item_t::operator==(const invitation_item_t& other) const {
    if (invitation.client_id() != other.invitation.client_id() ||
        !(invitation.alias() == other.invitation.alias()) ||
        !(invitation.name() == other.invitation.name()) || number != other.number)
        return false;
    const base::shared_buffer_t& a = invitation.token();
    const base::shared_buffer_t& b = other.invitation.token();
    return a.size() == b.size() &&
           (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

void invitation_t::write(base::prot::data_writer_t& writer) {
    writer.write_shared_buffer(token());
    writer.write_u32(client_id_);
    writer.write_string(alias_);
    writer.write_string(name_);
    writer.write_u64(valid_until_);
}

void invitation_t::read(base::prot::data_reader_t& reader) {
    reader.read_shared_buffer(token_);
    reader.read_u32(client_id_);
    reader.read_sized_string(alias_);
    reader.read_sized_string(name_);
    reader.read_u64(valid_until_);
}

const char* invitation_event_name(uint32_t event) {
    static const char* const names[] = {
        "unknown",
        "si_send_invite",
        "si_accept_invite",
        "si_reject_invite",
        "si_cancel_invite",
        "si_validate_invite",
        "si_invite_sent",
        "si_invite_received",
        "si_invite_validated",
        "si_created_invite_canceled",
        "si_received_invite_canceled",
        "si_created_invite_accepted",
        "si_received_invite_accepted",
        "si_created_invite_rejected",
        "si_received_invite_rejected",
        "si_timer_start",
        "si_timer_stop",
        "si_timer",
        "si_invite_timeout",
        "si_prepare_invite",
        "si_blocking_timer_start",
        "si_blocking_timer_ask",
        "si_blocking_timer_running",
        "si_blocking_timer_ended",
    };
    return event < sizeof names / sizeof names[0] ? names[event] : names[0];
}

invitation_msg_t::invitation_msg_t() : packet_t(make_type_word(type_code, 0)) {}

invitation_msg_t::invitation_msg_t(uint32_t event_number, const invitation_t& record)
    : packet_t(make_type_word(type_code, 0)), event(event_number), invitation(record) {}

invitation_msg_t::~invitation_msg_t() = default;

void invitation_msg_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(uint8_t(event));
    invitation.write(writer);
    writer.write_shared_buffer(picture);
}

void invitation_msg_t::deserialise(base::prot::data_reader_t& reader) {
    uint8_t e = 0;
    reader.read_u8(e);
    event = e;
    invitation.read(reader);
    reader.read_shared_buffer(picture);
}

invitation_event_msg_t::invitation_event_msg_t() : packet_t(make_type_word(type_code, 0)) {}

invitation_event_msg_t::invitation_event_msg_t(uint32_t kind_value, uint32_t value,
                                               const invitation_t& record)
    : packet_t(make_type_word(type_code, 0)), kind(kind_value), invitation(record) {
    (kind == kind_failed ? failure_code : prepare_result) = value;
}

invitation_event_msg_t::~invitation_event_msg_t() = default;

void invitation_event_msg_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(uint8_t(kind));
    writer.write_u8(uint8_t(kind == kind_failed ? failure_code : prepare_result));
    invitation.write(writer);
}

void invitation_event_msg_t::deserialise(base::prot::data_reader_t& reader) {
    uint8_t k = 0, value = 0;
    reader.read_u8(k);
    reader.read_u8(value);
    kind = k;
    (kind == kind_failed ? failure_code : prepare_result) = value;
    invitation.read(reader);
}

invitation_check_msg_t::invitation_check_msg_t() : packet_t(make_type_word(type_code, 0)) {}

invitation_check_msg_t::invitation_check_msg_t(const base::shared_buffer_t& presented)
    : packet_t(make_type_word(type_code, 0)), token(presented) {}

invitation_check_msg_t::~invitation_check_msg_t() = default;

void invitation_check_msg_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_shared_buffer(token);
}

void invitation_check_msg_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_shared_buffer(token);
}

invitation_check_result_msg_t::invitation_check_result_msg_t()
    : packet_t(make_type_word(type_code, 0)) {}

invitation_check_result_msg_t::invitation_check_result_msg_t(const base::shared_buffer_t& asked,
                                                             bool ok)
    : packet_t(make_type_word(type_code, 0)), token(asked), accepted(ok) {}

invitation_check_result_msg_t::~invitation_check_result_msg_t() = default;

void invitation_check_result_msg_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_shared_buffer(token);
    writer.write_u8(accepted ? 1 : 0);
}

void invitation_check_result_msg_t::deserialise(base::prot::data_reader_t& reader) {
    uint8_t b = 0;
    reader.read_shared_buffer(token);
    reader.read_u8(b);
    accepted = b != 0;
}

}  // namespace collab
