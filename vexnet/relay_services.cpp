#include "vexnet/relay_services.h"

#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "prot/dispatch.h"

namespace vexnet {
namespace {

// A u32 count of elements of at least `bytes` each that fits the bytes
// left; else the reader fails and 0 is returned.
uint32_t read_bounded_count(base::prot::data_reader_t& reader, uint32_t bytes) {
    uint32_t count = 0;
    reader.read_u32(count);
    if (reader.failed())
        return 0;
    if (uint64_t(count) * bytes > reader.remaining()) {
        reader.on_overflow();
        return 0;
    }
    return count;
}

}  // namespace

relay_answer_t::relay_answer_t(uint16_t type_word) : relay_response_t(type_word) {}
relay_answer_t::~relay_answer_t() = default;

void relay_answer_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u32(request_id);
    result.read_vexnet(reader);
    if (!reader.failed() && result == vexnet_success)
        read_body(reader);
}

void relay_answer_t::read_body(base::prot::data_reader_t&) {}

relay_pkt_05_t::relay_pkt_05_t() : relay_answer_t(make_type_word(type_code, 0)) {}

void relay_pkt_05_t::read_body(base::prot::data_reader_t& reader) {
    reader.read_sized_string(alias);
}

relay_pkt_1e_t::relay_pkt_1e_t() : relay_answer_t(make_type_word(type_code, 0)) {}

void relay_pkt_1e_t::read_body(base::prot::data_reader_t& reader) {
    reader.read_u32(value);
    const uint32_t n = read_bounded_count(reader, 1);
    online_states.resize(n);
    if (n)
        reader.read_bytes(online_states.data(), n);
}

relay_pkt_22_t::relay_pkt_22_t() : relay_answer_t(make_type_word(type_code, 0)) {}

void relay_pkt_22_t::read_body(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    if (kind != kind_version)
        return;
    reader.read_u32(value);
    reader.read_u16(major);
    reader.read_u16(minor);
    reader.read_u16(patch);
    reader.read_u64(value64);
    reader.read_sized_string(text);
}

relay_pkt_24_t::relay_pkt_24_t() : relay_answer_t(make_type_word(type_code, 0)) {}

void relay_pkt_24_t::read_body(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    if (kind == kind_get || kind == kind_set)
        reader.read_u32(value);
    if (kind == kind_get)
        reader.read_sized_string(text);
}

relay_pkt_26_t::relay_pkt_26_t() : relay_answer_t(make_type_word(type_code, 0)) {}

void relay_pkt_26_t::read_body(base::prot::data_reader_t& reader) {
    uint16_t count = 0;
    reader.read_u16(count);
    // Each record takes at least 8 + 4 + 4 + 4 + 4 + 8 + 8 bytes.
    if (reader.failed() || uint64_t(count) * 40 > reader.remaining()) {
        reader.on_overflow();
        return;
    }
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        relay_record_26_t r;
        reader.read_u64(r.a);
        reader.read_u32(r.b);
        reader.read_sized_string(r.c);
        reader.read_u32(r.d);
        reader.read_sized_string(r.e);
        reader.read_u64(r.f);
        reader.read_u64(r.g);
        records.push_back(r);
    }
}

relay_pkt_2d_t::relay_pkt_2d_t() : relay_answer_t(make_type_word(type_code, 1)) {}

void relay_pkt_2d_t::read_body(base::prot::data_reader_t& reader) {
    reader.read_u32(value);
    reader.read_u8(value_kind);
    switch (value_kind) {
    case value_text: reader.read_sized_string(text); break;
    case value_i32:
    case value_u32: {
        uint32_t v = 0;
        reader.read_u32(v);
        number = value_kind == value_i32 ? uint64_t(int64_t(int32_t(v))) : v;
        break;
    }
    case value_i64:
    case value_u64: reader.read_u64(number); break;
    default: break;
    }
}

relay_pkt_33_t::relay_pkt_33_t() : relay_answer_t(make_type_word(type_code, 0)) {}

void relay_pkt_33_t::read_body(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    reader.read_u32(value);
    if (kind == kind_truth) {
        uint8_t b = 0;
        reader.read_u8(b);
        truth = b != 0;
    } else if (kind == kind_byte) {
        reader.read_u8(byte_value);
    } else if (kind == kind_values) {
        const uint32_t n = read_bounded_count(reader, 4);
        values.resize(n);
        for (uint32_t& v : values)
            reader.read_u32(v);
    }
}

relay_pkt_20_t::relay_pkt_20_t() : relay_answer_t(make_type_word(type_code, 0)) {}

void relay_pkt_20_t::read_body(base::prot::data_reader_t& reader) {
    reader.read_u8(answer_kind);
    if (answer_kind == answer_info) {
        reader.read_u32(first_value);
        reader.read_u32(total_size);
        reader.read_u32(chunk_size);
        reader.read_shared_buffer(info_block);
    } else if (answer_kind == answer_open) {
        reader.read_u32(first_value);
        reader.read_u32(transfer_handle);
    } else if (answer_kind == answer_chunk) {
        reader.read_shared_buffer(chunk_data);
    }
}

relay_pkt_30_t::relay_pkt_30_t() : relay_response_t(make_type_word(type_code, 3)) {}
relay_pkt_30_t::~relay_pkt_30_t() = default;

void relay_pkt_30_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u32(request_id);
    result.read_vexnet(reader);
    if (reader.failed())
        return;
    if (result == vexnet_not_found || result == vexnet_not_modified) {
        reader.read_u32(head_value);
        reader.read_u32(tail_value_1);
        return;
    }
    if (!(result == vexnet_success))
        return;
    reader.read_u64(answer_flags);
    reader.read_u32(head_value);
    reader.read_sized_string(head_text_1);
    reader.read_sized_string(head_text_2);
    reader.read_u16(head_short);
    uint8_t mode = 0;
    reader.read_u8(mode);
    answer_mode = mode;
    if (mode == mode_texts || mode == mode_texts_and_token) {
        reader.read_sized_string(mode_text_1);
        reader.read_sized_string(mode_text_2);
        reader.read_u32(mode_value_1);
        reader.read_u32(mode_value_2);
        if (mode == mode_texts)
            reader.read_u32(mode_value_3);
    }
    if (mode == mode_token || mode == mode_texts_and_token) {
        if (answer_flags & flag_token_text)
            reader.read_sized_string(mode_token_text);
        else
            reader.read_shared_buffer(mode_token_block);
    }
    reader.read_sized_string(tail_text_1);
    reader.read_u32(tail_value_1);
    reader.read_u32(tail_value_2);
    reader.read_sized_string(tail_text_2);
    if (answer_flags & flag_value_1)
        reader.read_u64(flag1_value);
    if (answer_flags & flag_value_2)
        reader.read_u64(flag2_value);
    if (answer_flags & flag_shorts) {
        reader.read_u16(flag4_short_1);
        reader.read_u16(flag4_short_2);
        reader.read_u8(flag4_byte_1);
        reader.read_u8(flag4_byte_2);
    }
    reader.read_u16(tail_short_1);
    reader.read_u16(tail_short_2);
    reader.read_u32(tail_value_3);
    if (answer_flags & flag_text)
        reader.read_sized_string(flag8_text);
}

relay_pkt_12_t::relay_pkt_12_t() : packet_t(make_type_word(type_code, 0)) {}
relay_pkt_12_t::~relay_pkt_12_t() = default;

void relay_pkt_12_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u16(group_flags);
    if (group_flags & flag_alias)
        reader.read_sized_string(alias);
}

relay_pkt_14_t::relay_pkt_14_t() : packet_t(make_type_word(type_code, 0)) {}
relay_pkt_14_t::~relay_pkt_14_t() = default;

void relay_pkt_14_t::deserialise(base::prot::data_reader_t& reader) {
    const uint32_t n = reader.remaining();
    body = base::shared_buffer_t::from_bytes(reader.current(), n);
    (void)reader.skip(n);  // everything that remains
}

relay_pkt_0a_t::relay_pkt_0a_t() : packet_t(make_type_word(type_code, 0)) {}
relay_pkt_0a_t::~relay_pkt_0a_t() = default;

void relay_pkt_0a_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u32(attempt_id);
    reader.read_u8(offer_flags);
    reader.read_u32(offer_value);
    reader.read_u16(offer_short);
    read_ipv4_candidates(reader, candidates);
    if (offer_flags & flag_value_a)
        reader.read_u64(offer_value_a);
    if (offer_flags & flag_value_b)
        reader.read_u64(offer_value_b);
    if (!reader.failed() && reader.remaining() > 0)
        read_ipv6_candidates(reader, candidates);
}

relay_pkt_0e_t::relay_pkt_0e_t() : packet_t(make_type_word(type_code, 0)) {}
relay_pkt_0e_t::~relay_pkt_0e_t() = default;

void relay_pkt_0e_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u16(vconn_id);
    if (!reader.failed() && reader.remaining() > 0)
        result.read_vexnet(reader);
}

relay_pkt_17_t::relay_pkt_17_t() : packet_t(make_type_word(type_code, 0)) {
    woa_entries.reserve(5);
}
relay_pkt_17_t::~relay_pkt_17_t() = default;

void relay_pkt_17_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u8(push_kind);
    if (push_kind != push_probe && push_kind != push_device_list)
        return;
    reader.read_u32(push_value);
    uint32_t count = 0;
    reader.read_u32(count);
    if (reader.failed())
        return;
    if (count > max_entries)
        throw base::invalid_argument_exception_t("count", count);
    const uint32_t entry_bytes = push_kind == push_probe ? 20 : 16;
    if (uint64_t(count) * entry_bytes > reader.remaining()) {
        reader.on_overflow();
        return;
    }
    woa_entries.reserve(count);  // bounded by the bytes at hand
    for (uint32_t i = 0; i < count; ++i) {
        entry_t e;
        if (push_kind == push_probe)
            reader.read_u32(e.ipv4);
        reader.read_bytes(e.device.data(), 16);
        woa_entries.push_back(e);
    }
}

relay_pkt_2e_t::relay_pkt_2e_t() : packet_t(make_type_word(type_code, 0)) {
    notification_ids.reserve(5);
}

relay_pkt_2e_t::relay_pkt_2e_t(const prot::packet_ref_t& other) : relay_pkt_2e_t() {
    notification_kind = kind_attached;
    attached = other;
}

relay_pkt_2e_t::~relay_pkt_2e_t() = default;

void relay_pkt_2e_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    uint16_t kind = 0;
    reader.read_u16(kind);
    notification_kind = kind;
    reader.read_u64(notification_value);
    if (kind != kind_ids)
        return;
    const uint32_t n = read_bounded_count(reader, 8);
    notification_ids.resize(n);
    for (uint64_t& id : notification_ids)
        reader.read_u64(id);
}

relay_pkt_34_t::relay_pkt_34_t() : packet_t(make_type_word(type_code, 0)) { mac_list.reserve(5); }
relay_pkt_34_t::~relay_pkt_34_t() = default;

void relay_pkt_34_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u32(wake_value);
    const uint32_t n = read_bounded_count(reader, 6);
    mac_list.resize(n);
    for (auto& mac : mac_list)
        reader.read_bytes(mac.data(), 6);
}

base::string_t relay_pkt_34_t::mac_text(const std::array<uint8_t, 6>& m) {
    return base::string_t::format("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4],
                                  m[5]);
}

relay_pkt_39_t::relay_pkt_39_t() : packet_t(make_type_word(type_code, 0)) {}
relay_pkt_39_t::~relay_pkt_39_t() = default;

void relay_pkt_39_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u64(motd_first);
    reader.read_u32(motd_second);
}

}  // namespace vexnet
