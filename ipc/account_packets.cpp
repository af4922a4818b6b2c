#include "ipc/account_packets.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace ipc {

namespace {

const char* const request_kind_names[] = {
    "rt_invalid",        "rt_account_info",      "rt_request_login",     "rt_login",
    "rt_logout",         "rt_register",          "rt_user_action_req",   "rt_abort",
    "rt_reset_password", "rt_request_otp_setup", "rt_provide_otp_setup", "rt_request_otp_remove",
    "rt_refresh_token",
};

}  // namespace

const char* account_request_kind_name(uint8_t kind) {
    return kind < std::size(request_kind_names) ? request_kind_names[kind] : nullptr;
}

const char* account_request_kind_text(uint8_t kind) {
    const char* name = account_request_kind_name(kind);
    return name ? name : "an unknown kind";
}

ipc_account_request_pkt_t::ipc_account_request_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_account_request_pkt_t::ipc_account_request_pkt_t(const ipc_account_request_pkt_t& other) =
    default;
ipc_account_request_pkt_t::~ipc_account_request_pkt_t() = default;

void ipc_account_request_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u8(kind);
    writer.write_u32(number);
    writer.write_shared_buffer(data);
    switch (kind) {
    case rt_account_info:
        writer.write_string(text_e);
        writer.write_u64(value64);
        break;
    case rt_request_login: writer.write_string(text_e); break;
    case rt_login:
        writer.write_string(text_a);
        writer.write_string(text_b);
        writer.write_string(text_e);
        writer.write_string(text_f);
        writer.write_string(text_g);
        break;
    case rt_register:
        writer.write_string(text_a);
        writer.write_string(text_b);
        writer.write_string(text_c);
        writer.write_string(text_d);
        writer.write_bool(flag);
        writer.write_u64(options);
        writer.write_string(text_j);
        if (options & options_with_extra) {
            writer.write_string(extra_1);
            writer.write_string(extra_2);
            writer.write_string(extra_3);
            writer.write_string(extra_4);
        }
        writer.write_u32(value);
        properties.write(writer);
        break;
    case rt_reset_password:
        writer.write_string(text_a);
        writer.write_string(text_e);
        break;
    case rt_provide_otp_setup:
        writer.write_shared_buffer(block);
        writer.write_string(text_h);
        writer.write_string(text_i);
        break;
    default: break;
    }
}

void ipc_account_request_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    read_fields(reader, false);
}

void ipc_account_request_pkt_t::deserialise_embedded(base::prot::data_reader_t& reader) {
    read_fields(reader, true);
}

void ipc_account_request_pkt_t::read_fields(base::prot::data_reader_t& reader, bool embedded) {
    read_revision(reader, true);
    reader.read_u8(kind);
    reader.read_u32(number);
    reader.read_shared_buffer(data);
    switch (kind) {
    case rt_account_info:
        // The service does not use the value: it stays unread at the end
        // of a request, but inside an answer the answer's fields follow.
        reader.read_sized_string(text_e);
        if (embedded)
            reader.read_u64(value64);
        break;
    case rt_request_login: reader.read_sized_string(text_e); break;
    case rt_login:
        reader.read_sized_string(text_a);
        reader.read_sized_string(text_b);
        reader.read_sized_string(text_e);
        reader.read_sized_string(text_f);
        reader.read_sized_string(text_g);
        break;
    case rt_register:
        reader.read_sized_string(text_a);
        reader.read_sized_string(text_b);
        reader.read_sized_string(text_c);
        reader.read_sized_string(text_d);
        reader.read_bool(flag);
        reader.read_u64(options);
        reader.read_sized_string(text_j);
        if (options & options_with_extra) {
            reader.read_sized_string(extra_1);
            reader.read_sized_string(extra_2);
            reader.read_sized_string(extra_3);
            reader.read_sized_string(extra_4);
        }
        reader.read_u32(value);
        properties.entries.clear();
        properties.read(reader);
        break;
    case rt_reset_password:
        reader.read_sized_string(text_a);
        reader.read_sized_string(text_e);
        break;
    case rt_provide_otp_setup:
        reader.read_shared_buffer(block);
        reader.read_sized_string(text_h);
        reader.read_sized_string(text_i);
        break;
    default: break;
    }
}

void account_record_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    switch (kind) {
    case 1:
        writer.write_string(text_1);
        writer.write_string(text_2);
        break;
    case 2: writer.write_string(text); break;
    case 3:
        writer.write_shared_buffer(block_1);
        writer.write_shared_buffer(block_2);
        break;
    default: break;
    }
}

void account_record_t::read(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    switch (kind) {
    case 1:
        reader.read_sized_string(text_1);
        reader.read_sized_string(text_2);
        break;
    case 2: reader.read_sized_string(text); break;
    case 3:
        reader.read_shared_buffer(block_1);
        reader.read_shared_buffer(block_2);
        break;
    default: break;
    }
}

ipc_account_answer_pkt_t::ipc_account_answer_pkt_t() : packet_t(make_type_word(type_code, 0)) {}
ipc_account_answer_pkt_t::ipc_account_answer_pkt_t(uint8_t k) : ipc_account_answer_pkt_t() {
    kind = k;
}
ipc_account_answer_pkt_t::~ipc_account_answer_pkt_t() = default;

void ipc_account_answer_pkt_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u8(kind);
    result.write_packed(writer);
    writer.write_u32(number);
    writer.write_u64(value64);
    writer.write_string(text_1);
    writer.write_string(text_2);
    writer.write_string(text_3);
    writer.write_string(text_4);
    writer.write_string(text_6);
    writer.write_string(text_7);
    writer.write_string(text_5);
    writer.write_u32(uint32_t(records.size()));
    for (const account_record_t& r : records)
        r.write(writer);
    writer.write_u8(request ? 1 : 0);
    if (request)
        request->serialise(writer);
    writer.write_u8(state);
    writer.write_shared_buffer(data);
    writer.write_u32(value32);
    writer.write_u8(byte_value);
    writer.write_u32(uint32_t(byte_list.size()));
    for (uint8_t b : byte_list)
        writer.write_u8(b);
    writer.write_u32(uint32_t(text_list.size()));
    for (const base::string_t& t : text_list)
        writer.write_string(t);
}

void ipc_account_answer_pkt_t::deserialise(base::prot::data_reader_t& reader) {
    read_revision(reader, true);
    reader.read_u8(kind);
    result.read_packed(reader);
    reader.read_u32(number);
    reader.read_u64(value64);
    reader.read_sized_string(text_1);
    reader.read_sized_string(text_2);
    reader.read_sized_string(text_3);
    reader.read_sized_string(text_4);
    reader.read_sized_string(text_6);
    reader.read_sized_string(text_7);
    reader.read_sized_string(text_5);
    uint32_t count = 0;
    reader.read_u32(count);
    // A record is at least its kind byte.
    if (!count_fits(reader, count, 1))
        return;
    records.reserve(count);
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        records.emplace_back();
        records.back().read(reader);
    }
    uint8_t present = 0;
    reader.read_u8(present);
    if (present != 0 && !reader.failed()) {
        request = new ipc_account_request_pkt_t();
        request->deserialise_embedded(reader);
    }
    reader.read_u8(state);
    reader.read_shared_buffer(data);
    reader.read_u32(value32);
    reader.read_u8(byte_value);
    reader.read_u32(count);
    if (!count_fits(reader, count, 1))
        return;
    byte_list.resize(count);
    for (uint8_t& b : byte_list)
        reader.read_u8(b);
    reader.read_u32(count);
    if (!count_fits(reader, count, 4))
        return;
    text_list.reserve(count);
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        text_list.emplace_back();
        reader.read_sized_string(text_list.back());
    }
}

}  // namespace ipc
