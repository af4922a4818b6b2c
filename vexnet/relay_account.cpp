#include "vexnet/relay_account.h"

#include "base/prot/data_reader.h"
#include "prot/dispatch.h"

namespace vexnet {

namespace {

constexpr uint32_t code_success = 1;
constexpr uint32_t code_auth_required = 31;

// Two values the relay sends that nobody uses.
void skip_two_u32(base::prot::data_reader_t& reader) {
    uint32_t unused = 0;
    reader.read_u32(unused);
    reader.read_u32(unused);
}

// A u32 count, then that many items; stops at the first failed read, so
// a count the bytes cannot hold allocates nothing beyond them.
template <typename T, typename Read>
void read_list(base::prot::data_reader_t& reader, std::vector<T>& out, Read read) {
    uint32_t count = 0;
    reader.read_u32(count);
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        T item{};
        read(item);
        if (!reader.failed())
            out.push_back(std::move(item));
    }
}

}  // namespace

void account_method_record_t::read(base::prot::data_reader_t& reader) {
    reader.read_u8(first);
    reader.read_u8(second);
    reader.read_u32(value);
    reader.read_shared_buffer(block_1);
    reader.read_shared_buffer(block_2);
}

relay_pkt_3f_t::relay_pkt_3f_t() : relay_response_t(make_type_word(type_code, 0)) {}

relay_pkt_3f_t::~relay_pkt_3f_t() = default;

void relay_pkt_3f_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u32(request_id);
    result.read_vexnet(reader);
    uint8_t operation = 0;
    reader.read_u8(operation);
    if (!reader.failed())
        account_operation = operation;
    reader.read_u64(reply_value_64);
    if (reader.failed())
        return;
    const uint32_t code = result.code();
    auto method_body = [&] {
        reader.read_u8(reply_method);
        if (reply_method == method_with_texts || reply_method == method_with_texts_too) {
            reader.read_sized_string(reply_text_f);
            reader.read_sized_string(reply_text_g);
            reader.read_sized_string(reply_text_h);
        } else if (reply_method == method_with_record) {
            method_record.read(reader);
        }
    };
    // Operation numbers of the account request; only these answers carry a
    // body, and only with the results named.
    switch (account_operation) {
    case 1:
        if (code == code_success) {
            reader.read_sized_string(reply_text_c);
            reader.read_shared_buffer(reply_block_a);
            reader.read_sized_string(reply_text_a);
            reader.read_sized_string(reply_text_b);
            reader.read_sized_string(reply_text_d);
            reader.read_u32(reply_value_32);
        } else if (code == code_auth_required) {
            read_list(reader, reply_methods, [&](uint8_t& m) { reader.read_u8(m); });
            read_list(reader, reply_texts, [&](base::string_t& t) { reader.read_sized_string(t); });
        }
        break;
    case 2:
        if (code == code_auth_required)
            method_body();
        break;
    case 3:
    case 7:
        if (code == code_success) {
            reader.read_shared_buffer(reply_block_a);
            reader.read_sized_string(reply_text_a);
            reader.read_sized_string(reply_text_b);
            reader.read_sized_string(reply_text_c);
            skip_two_u32(reader);
            reader.read_u32(reply_value_32);
            reader.read_sized_string(reply_text_d);
            if (account_operation == op_login && !reader.failed() && reader.remaining() > 0)
                reader.read_sized_string(reply_text_e);
        }
        break;
    case 6:
        if (code == code_success)
            reader.read_shared_buffer(reply_block_a);
        break;
    case 8:
        if (code == code_success) {
            reader.read_u8(reply_method);
            if (reply_method == method_with_record)
                method_record.read(reader);
        }
        break;
    case 11:
        if (code == code_success) {
            reader.read_shared_buffer(reply_block_b);
            reader.read_shared_buffer(reply_block_c);
        }
        break;
    case 14:
        if (code == code_success) {
            reader.read_shared_buffer(reply_block_a);
            skip_two_u32(reader);
            reader.read_u32(reply_value_32);
        }
        break;
    default: break;
    }
}

}  // namespace vexnet
