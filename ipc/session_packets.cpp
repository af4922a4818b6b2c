#include "ipc/session_packets.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace ipc {

namespace {

// The attribute byte travels in a 32-bit field; a reader keeps its low 8
// bits.
void write_attributes(base::prot::data_writer_t& writer, const vexnet::conn_attr_t& attributes) {
    writer.write_u32(attributes.get());
}

void read_attributes(base::prot::data_reader_t& reader, vexnet::conn_attr_t& attributes) {
    uint32_t v = 0;
    reader.read_u32(v);
    attributes.set(reader.failed() ? 0 : v);
}

// The option word follows only when the attributes announce it.
void write_options(base::prot::data_writer_t& writer, const vexnet::conn_attr_t& attributes,
                   const vexnet::conn_opts_t& options) {
    if (attributes.get() & vexnet::conn_attr_t::has_options)
        options.write(writer);
}

void read_options(base::prot::data_reader_t& reader, const vexnet::conn_attr_t& attributes,
                  vexnet::conn_opts_t& options) {
    if (attributes.get() & vexnet::conn_attr_t::has_options)
        options.read(reader);
}

void write_tail(base::prot::data_writer_t& writer, uint32_t held, uint32_t forced, uint32_t dropped,
                const prot::client_caps_t& caps, const ipc_properties_t& properties) {
    caps_tail::write(writer, held, forced, dropped, caps.major, caps.minor, caps.patch, properties);
}

void read_tail(base::prot::data_reader_t& reader, uint32_t& flags, prot::client_caps_t& caps,
               ipc_properties_t& properties) {
    caps_tail::read(reader, flags, caps.major, caps.minor, caps.patch, properties);
}

}  // namespace

// ---- 0x00

ipc_session_request_pkt_t::ipc_session_request_pkt_t() : packet_t(make_type_word(type_code, 0)) {}

ipc_session_request_pkt_t::ipc_session_request_pkt_t(const vexnet::address_t& a,
                                                     const ipc_user_identity_t& id, uint32_t f,
                                                     uint32_t v,
                                                     const base::shared_buffer_t& account)
    : ipc_session_request_pkt_t() {
    address = a;
    identity = id;
    kind = connect_address;
    flags = f;
    value = v;
    account_data = account;
}

ipc_session_request_pkt_t::ipc_session_request_pkt_t(uint32_t k, const base::string_t& target)
    : ipc_session_request_pkt_t() {
    kind = k;
    target_text = target;
}

ipc_session_request_pkt_t::~ipc_session_request_pkt_t() = default;

void ipc_session_request_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    address.write(writer);
    identity.write(writer);
    writer.write_u32(kind);
    writer.write_u32(flags);
    writer.write_u32(value);
    writer.write_string(target_text);
    writer.write_shared_buffer(account_data);
}

void ipc_session_request_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    address.read(reader);
    identity.read(reader);
    reader.read_u32(kind);
    reader.read_u32(flags);
    reader.read_u32(value);
    reader.read_sized_string(target_text);
    reader.read_shared_buffer(account_data);
}

// ---- 0x01

ipc_session_info_pkt_t::ipc_session_info_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_session_info_pkt_t::~ipc_session_info_pkt_t() = default;

void ipc_session_info_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(code);
    caps.write_head(writer);
    write_attributes(writer, attributes);
    identity.write(writer);
    writer.write_u64(value2);
    write_options(writer, attributes, option_word);
    write_tail(writer, tail_flags, 0, caps_tail::has_properties, caps, ipc_properties_t());
}

void ipc_session_info_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(code);
    caps.read_head(reader);
    read_attributes(reader, attributes);
    identity.read(reader);
    reader.read_u64(value2);
    read_options(reader, attributes, option_word);
    // No properties belong here; a map a newer sender adds is read past.
    ipc_properties_t ignored;
    read_tail(reader, tail_flags, caps, ignored);
}

// ---- 0x02

ipc_incoming_session_pkt_t::ipc_incoming_session_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_incoming_session_pkt_t::~ipc_incoming_session_pkt_t() = default;

void ipc_incoming_session_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    identity.write(writer);
    write_attributes(writer, attributes);
    caps.write_head(writer);
    writer.write_u32(value);
    write_options(writer, attributes, option_word);
    write_tail(writer, tail_flags, caps_tail::has_properties, 0, caps, properties);
}

void ipc_incoming_session_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    identity.read(reader);
    read_attributes(reader, attributes);
    caps.read_head(reader);
    reader.read_u32(value);
    read_options(reader, attributes, option_word);
    read_tail(reader, tail_flags, caps, properties);
}

// ---- 0x0c

ipc_session_features_pkt_t::ipc_session_features_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_session_features_pkt_t::~ipc_session_features_pkt_t() = default;

void ipc_session_features_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    identity.write(writer);
    caps.write_head(writer);
    write_attributes(writer, attributes);
    write_options(writer, attributes, option_word);
    write_tail(writer, tail_flags, caps_tail::has_properties, 0, caps, properties);
}

void ipc_session_features_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    identity.read(reader);
    caps.read_head(reader);
    read_attributes(reader, attributes);
    read_options(reader, attributes, option_word);
    read_tail(reader, tail_flags, caps, properties);
}

// ---- 0x20 (session space)

session_peer_features_pkt_t::session_peer_features_pkt_t()
    : packet_t(make_type_word(type_code, 0)) {}
session_peer_features_pkt_t::session_peer_features_pkt_t(const prot::client_caps_t& c,
                                                         const ipc_properties_t& p)
    : session_peer_features_pkt_t() {
    caps = c;
    properties = p;
}
session_peer_features_pkt_t::~session_peer_features_pkt_t() = default;

void session_peer_features_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    caps.write_head(writer);
    write_tail(writer, tail_flags, caps_tail::has_properties, 0, caps, properties);
}

void session_peer_features_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    caps.read_head(reader);
    read_tail(reader, tail_flags, caps, properties);
}

// ---- 0x04, 0x0f

template <uint8_t Code>
void ipc_recording_pkt_t<Code>::serialise(base::prot::data_writer_t& writer) const {
    writer.write_bool(auto_start);
    writer.write_string(path);
}

template <uint8_t Code>
void ipc_recording_pkt_t<Code>::deserialise(base::prot::data_reader_t& reader) {
    reader.read_bool(auto_start);
    reader.read_sized_string(path);
}

template class ipc_recording_pkt_t<0x04>;
template class ipc_recording_pkt_t<0x0f>;

// ---- 0x09

ipc_auth_request_pkt_t::ipc_auth_request_pkt_t() : packet_t(make_type_word(type_code, 0)) {}

ipc_auth_request_pkt_t::ipc_auth_request_pkt_t(uint8_t k, uint32_t v, bool fa,
                                               const base::shared_buffer_t& a,
                                               const base::shared_buffer_t& b,
                                               const base::shared_buffer_t& c)
    : ipc_auth_request_pkt_t() {
    kind = k;
    value = v;
    flag_a = fa;
    block_a = a;
    block_b = b;
    block_c = c;
}

ipc_auth_request_pkt_t::ipc_auth_request_pkt_t(const base::shared_buffer_t& a, bool fb)
    : ipc_auth_request_pkt_t() {
    kind = wait_for_accept;
    flag_b = fb;
    block_a = a;
}

ipc_auth_request_pkt_t::~ipc_auth_request_pkt_t() = default;

void ipc_auth_request_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    writer.write_u32(value);
    writer.write_bool(flag_a);
    writer.write_bool(flag_b);
    writer.write_shared_buffer(block_a);
    writer.write_shared_buffer(block_b);
    writer.write_shared_buffer(block_c);
}

void ipc_auth_request_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    reader.read_u32(value);
    reader.read_bool(flag_a);
    reader.read_bool(flag_b);
    reader.read_shared_buffer(block_a);
    reader.read_shared_buffer(block_b);
    reader.read_shared_buffer(block_c);
}

// ---- 0x0a

ipc_password_answer_pkt_t::ipc_password_answer_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_password_answer_pkt_t::ipc_password_answer_pkt_t(const base::shared_buffer_t& a,
                                                     const base::shared_buffer_t& b, bool f)
    : ipc_password_answer_pkt_t() {
    block_a = a;
    block_b = b;
    flag = f;
}
ipc_password_answer_pkt_t::~ipc_password_answer_pkt_t() = default;

void ipc_password_answer_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_shared_buffer(block_a);
    writer.write_shared_buffer(block_b);
    writer.write_bool(flag);
}

void ipc_password_answer_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_shared_buffer(block_a);
    reader.read_shared_buffer(block_b);
    reader.read_bool(flag);
}

// ---- 0x0b

ipc_result_pkt_t::ipc_result_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_result_pkt_t::ipc_result_pkt_t(const result_t& r) : ipc_result_pkt_t() { result = r; }
ipc_result_pkt_t::~ipc_result_pkt_t() = default;

void ipc_result_pkt_t::serialise(base::prot::data_writer_t& writer) const { result.write(writer); }

void ipc_result_pkt_t::deserialise(base::prot::data_reader_t& reader) { result.read(reader); }

// ---- 0x0d

ipc_session_setting_pkt_t::ipc_session_setting_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_session_setting_pkt_t::~ipc_session_setting_pkt_t() = default;

void ipc_session_setting_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    writer.write_u32(value);
    writer.write_u32(setting_kind);
    if (setting_kind <= profile)
        writer.write_string(text);
    else if (setting_kind == bytes)
        writer.write_shared_buffer(block);
    writer.write_bool(flag);
}

void ipc_session_setting_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    reader.read_u32(value);
    reader.read_u32(setting_kind);
    if (setting_kind <= profile)
        reader.read_sized_string(text);
    else if (setting_kind == bytes)
        reader.read_shared_buffer(block);
    reader.read_bool(flag);
}

// ---- 0x0e

ipc_pkt_0e_t::ipc_pkt_0e_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_0e_t::ipc_pkt_0e_t(int32_t v) : ipc_pkt_0e_t() { value = v; }
ipc_pkt_0e_t::~ipc_pkt_0e_t() = default;

void ipc_pkt_0e_t::serialise(base::prot::data_writer_t& writer) const { writer.write_i32(value); }

void ipc_pkt_0e_t::deserialise(base::prot::data_reader_t& reader) { reader.read_i32(value); }

// ---- 0x15

ipc_auth_pkt_t::ipc_auth_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_auth_pkt_t::ipc_auth_pkt_t(uint32_t k, const base::shared_buffer_t& b,
                               const base::shared_buffer_t& e)
    : ipc_auth_pkt_t() {
    kind = k;
    block = b;
    extra = e;
}
ipc_auth_pkt_t::~ipc_auth_pkt_t() = default;

void ipc_auth_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(kind);
    writer.write_shared_buffer(block);
    const bool has_extra = extra.size() != 0;
    writer.write_bool(has_extra);
    if (has_extra)
        writer.write_shared_buffer(extra);
}

void ipc_auth_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(kind);
    reader.read_shared_buffer(block);
    bool has_extra = false;
    reader.read_bool(has_extra);
    if (has_extra)
        reader.read_shared_buffer(extra);
}

// ---- 0x17

ipc_pkt_17_t::ipc_pkt_17_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_17_t::ipc_pkt_17_t(uint32_t c) : ipc_pkt_17_t() { command = c; }
ipc_pkt_17_t::ipc_pkt_17_t(uint32_t c, uint64_t v) : ipc_pkt_17_t() {
    command = c;
    value = v;
}
ipc_pkt_17_t::ipc_pkt_17_t(uint32_t c, const base::string_t& a, const base::string_t& b)
    : ipc_pkt_17_t() {
    command = c;
    text_a = a;
    text_b = b;
}
ipc_pkt_17_t::~ipc_pkt_17_t() = default;

void ipc_pkt_17_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(command);
    switch (command) {
    case command_texts:
        writer.write_string(text_a);
        writer.write_string(text_b);
        writer.write_u32(flags);
        break;
    case command_record_value:
        writer.write_u64(value);
        writer.write_u32(flags);
        break;
    case command_tray_text:
        writer.write_u32(flags);
        writer.write_string(text_c);
        break;
    default: writer.write_u32(flags); break;
    }
}

void ipc_pkt_17_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(command);
    switch (command) {
    case command_texts:
        reader.read_sized_string(text_a);
        reader.read_sized_string(text_b);
        reader.read_u32(flags);
        break;
    case command_record_value:
        reader.read_u64(value);
        reader.read_u32(flags);
        break;
    case command_tray_text:
        reader.read_u32(flags);
        reader.read_sized_string(text_c);
        break;
    default: reader.read_u32(flags); break;
    }
}

// ---- 0x1e

ipc_pkt_1e_t::ipc_pkt_1e_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_1e_t::ipc_pkt_1e_t(uint32_t c) : ipc_pkt_1e_t() { code = c; }
ipc_pkt_1e_t::ipc_pkt_1e_t(const base::string_t& a, const base::string_t& b) : ipc_pkt_1e_t() {
    code = code_restart_with_credentials;
    text_a = a;
    text_b = b;
}
ipc_pkt_1e_t::~ipc_pkt_1e_t() = default;

void ipc_pkt_1e_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(code);
    if (code == code_restart_with_credentials) {
        writer.write_string(text_a);
        writer.write_string(text_b);
    }
}

void ipc_pkt_1e_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(code);
    if (code == code_restart_with_credentials) {
        reader.read_sized_string(text_a);
        reader.read_sized_string(text_b);
    }
}

// ---- 0x2b

ipc_session_option_pkt_t::ipc_session_option_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_session_option_pkt_t::ipc_session_option_pkt_t(uint32_t k, bool f, uint32_t v, uint64_t v64)
    : ipc_session_option_pkt_t() {
    kind = k;
    flag = f;
    value = v;
    value64 = v64;
}
ipc_session_option_pkt_t::~ipc_session_option_pkt_t() = default;

void ipc_session_option_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(kind);
    writer.write_bool(flag);
    writer.write_u32(value);
    writer.write_u64(value64);
}

void ipc_session_option_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(kind);
    reader.read_bool(flag);
    reader.read_u32(value);
    reader.read_u64(value64);
}

// ---- 0x2c

ipc_permissions_pkt_t::ipc_permissions_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_permissions_pkt_t::~ipc_permissions_pkt_t() = default;

void ipc_permissions_pkt_t::set_state(uint64_t id, uint32_t state) {
    for (entry_t& e : entries) {
        if (e.id == id) {
            e.state = state;
            return;
        }
    }
    entries.push_back({id, state});
}

void ipc_permissions_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    writer.write_u32(uint32_t(entries.size()));
    for (const entry_t& e : entries) {
        writer.write_u64(e.id);
        writer.write_u32(e.state);
    }
    writer.write_string(profile);
}

void ipc_permissions_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    uint32_t count = 0;
    reader.read_u32(count);
    if (!count_fits(reader, count, 12))
        return;
    entries.reserve(count);
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        uint64_t id = 0;
        uint32_t state = 0;
        reader.read_u64(id);
        reader.read_u32(state);
        if (!reader.failed())
            set_state(id, state);
    }
    reader.read_sized_string(profile);
}

// ---- 0x2d

ipc_session_end_pkt_t::ipc_session_end_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_session_end_pkt_t::ipc_session_end_pkt_t(const result_t& r, uint32_t f)
    : ipc_session_end_pkt_t() {
    result = r;
    flags = f;
}
ipc_session_end_pkt_t::~ipc_session_end_pkt_t() = default;

void ipc_session_end_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    result.write(writer);
    writer.write_u32(flags);
}

void ipc_session_end_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    result.read(reader);
    reader.read_u32(flags);
}

// ---- 0x32

void terminal_session_entry_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u32(id);
    writer.write_string(user);
    writer.write_string(domain);
    writer.write_u32(state);
}

void terminal_session_entry_t::read(base::prot::data_reader_t& reader) {
    reader.read_u32(id);
    reader.read_sized_string(user);
    reader.read_sized_string(domain);
    reader.read_u32(state);
}

ipc_terminal_session_pkt_t::ipc_terminal_session_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_terminal_session_pkt_t::ipc_terminal_session_pkt_t(uint32_t k, uint32_t n, uint32_t bits)
    : ipc_terminal_session_pkt_t() {
    kind = k;
    number = n;
    feature_bits = bits;
}
ipc_terminal_session_pkt_t::~ipc_terminal_session_pkt_t() = default;

void ipc_terminal_session_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(kind);
    writer.write_u32(number);
    writer.write_string(user_name);
    writer.write_string(user_domain);
    writer.write_string(user_extra);
    writer.write_u32(user_value);
    writer.write_string(password);
    writer.write_u32(feature_bits);
    writer.write_u32(uint32_t(sessions.size()));
    for (const terminal_session_entry_t& e : sessions)
        e.write(writer);
}

void ipc_terminal_session_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(kind);
    reader.read_u32(number);
    reader.read_sized_string(user_name);
    reader.read_sized_string(user_domain);
    reader.read_sized_string(user_extra);
    reader.read_u32(user_value);
    reader.read_sized_string(password);
    reader.read_u32(feature_bits);
    uint32_t count = 0;
    reader.read_u32(count);
    // An entry is at least its two values and two empty texts.
    if (!count_fits(reader, count, 16))
        return;
    sessions.resize(count);
    for (terminal_session_entry_t& e : sessions)
        e.read(reader);
}

// ---- 0x42

ipc_tunnel_rules_pkt_t::ipc_tunnel_rules_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_tunnel_rules_pkt_t::ipc_tunnel_rules_pkt_t(const prot::element_ref_t& r,
                                               const prot::element_ref_t& s)
    : ipc_tunnel_rules_pkt_t() {
    rules = r;
    scripts = s;
}
ipc_tunnel_rules_pkt_t::~ipc_tunnel_rules_pkt_t() = default;

void ipc_tunnel_rules_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    prot::write_element(writer, rules.get());
    prot::write_element(writer, scripts.get());
}

void ipc_tunnel_rules_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    rules = prot::read_element(reader, prot::element_kind_t::tunnel_rules);
    if (!reader.failed())
        scripts = prot::read_element(reader, prot::element_kind_t::tunnel_scripts);
}

// ---- 0x43

ipc_vpn_request_pkt_t::ipc_vpn_request_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_vpn_request_pkt_t::ipc_vpn_request_pkt_t(uint8_t k) : ipc_vpn_request_pkt_t() { kind = k; }
ipc_vpn_request_pkt_t::~ipc_vpn_request_pkt_t() = default;

void ipc_vpn_request_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    if (kind == 0) {
        address_a.write(writer);
        address_d.write(writer);
    } else if (kind == 1) {
        address_b.write(writer);
        address_c.write(writer);
        address_d.write(writer);
    }
}

void ipc_vpn_request_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    if (kind == 0) {
        address_a.read(reader);
        address_d.read(reader);
    } else if (kind == 1) {
        address_b.read(reader);
        address_c.read(reader);
        address_d.read(reader);
    }
}

// ---- 0x44

ipc_vpn_state_pkt_t::ipc_vpn_state_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_vpn_state_pkt_t::ipc_vpn_state_pkt_t(uint8_t k) : ipc_vpn_state_pkt_t() { kind = k; }
ipc_vpn_state_pkt_t::~ipc_vpn_state_pkt_t() = default;

void ipc_vpn_state_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    switch (kind) {
    case 0:
        writer.write_u8(state);
        writer.write_u8(detail);
        writer.write_bool(flag);
        break;
    case 1:
        writer.write_u64(count_a);
        writer.write_u64(count_b);
        break;
    case 2:
        address_a.write(writer);
        address_b.write(writer);
        break;
    default: break;
    }
}

void ipc_vpn_state_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    switch (kind) {
    case 0:
        reader.read_u8(state);
        reader.read_u8(detail);
        reader.read_bool(flag);
        break;
    case 1:
        reader.read_u64(count_a);
        reader.read_u64(count_b);
        break;
    case 2:
        address_a.read(reader);
        address_b.read(reader);
        break;
    default: break;
    }
}

// ---- 0x4e

ipc_pkt_4e_t::ipc_pkt_4e_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_4e_t::ipc_pkt_4e_t(uint8_t k, bool f) : ipc_pkt_4e_t() {
    kind = k;
    flag = f;
}
ipc_pkt_4e_t::~ipc_pkt_4e_t() = default;

void ipc_pkt_4e_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    if (kind == 0)
        writer.write_bool(flag);
}

void ipc_pkt_4e_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    if (kind == 0)
        reader.read_bool(flag);
}

// ---- 0x51

ipc_pkt_51_t::ipc_pkt_51_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_51_t::ipc_pkt_51_t(const base::string_t& t) : ipc_pkt_51_t() { text = t; }
ipc_pkt_51_t::~ipc_pkt_51_t() = default;

void ipc_pkt_51_t::serialise(base::prot::data_writer_t& writer) const { writer.write_string(text); }

void ipc_pkt_51_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_sized_string(text);
}

// ---- 0x5a

ipc_pkt_5a_t::ipc_pkt_5a_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_pkt_5a_t::ipc_pkt_5a_t(uint32_t a, uint32_t b) : ipc_pkt_5a_t() {
    value_a = a;
    value_b = b;
}
ipc_pkt_5a_t::~ipc_pkt_5a_t() = default;

void ipc_pkt_5a_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(value_a);
    writer.write_u32(value_b);
}

void ipc_pkt_5a_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u32(value_a);
    reader.read_u32(value_b);
}

tray_pkt_24_t::tray_pkt_24_t(uint32_t id)
    : packet_t(make_type_word(type_code, 0)), session_id(id) {}
tray_pkt_24_t::~tray_pkt_24_t() = default;

void tray_pkt_24_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(session_id);
}

void tray_pkt_24_t::deserialise(base::prot::data_reader_t& reader) { reader.read_u32(session_id); }

tray_pkt_50_t::tray_pkt_50_t(uint8_t limit_class, uint32_t id, uint32_t count)
    : packet_t(make_type_word(type_code, 0)),
      block_class(limit_class),
      session_id(id),
      counter(count) {}
tray_pkt_50_t::~tray_pkt_50_t() = default;

void tray_pkt_50_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u8(block_class);
    writer.write_u32(session_id);
    writer.write_u32(counter);
}

void tray_pkt_50_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_u8(block_class);
    reader.read_u32(session_id);
    reader.read_u32(counter);
}

// ---- 0x60 and 0x61

ipc_invitation_pkt_t::ipc_invitation_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_invitation_pkt_t::ipc_invitation_pkt_t(const base::shared_buffer_t& token_bytes)
    : ipc_invitation_pkt_t() {
    token = token_bytes;
}
ipc_invitation_pkt_t::~ipc_invitation_pkt_t() = default;

void ipc_invitation_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_shared_buffer(token);
}

void ipc_invitation_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    reader.read_shared_buffer(token);
}

ipc_invitation_answer_pkt_t::ipc_invitation_answer_pkt_t()
    : packet_t(make_type_word(type_code, 0)) {}
ipc_invitation_answer_pkt_t::ipc_invitation_answer_pkt_t(const base::shared_buffer_t& token_bytes,
                                                         uint32_t answer_value)
    : ipc_invitation_answer_pkt_t() {
    token = token_bytes;
    answer = answer_value;
}
ipc_invitation_answer_pkt_t::~ipc_invitation_answer_pkt_t() = default;

void ipc_invitation_answer_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_shared_buffer(token);
    writer.write_u8(answer != 0 ? 1 : 0);
}

void ipc_invitation_answer_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    uint8_t accepted = 0;
    reader.read_shared_buffer(token);
    reader.read_u8(accepted);
    answer = accepted != 0 ? 1 : 0;
}

}  // namespace ipc
