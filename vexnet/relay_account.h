// vexnet/relay_account.h: the relay's answer to an account request (0x3f).
// It repeats the request id and the operation; what follows depends on
// the operation and on the result. Receive-only: the account client
// registers its reader for the code.
#pragma once

#include <cstdint>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "vexnet/relay_request_base.h"

namespace vexnet {

// u8 first, u8 second, u32 value, two counted blocks.
struct account_method_record_t {
    void read(base::prot::data_reader_t& reader);

    uint8_t first = 0;
    uint8_t second = 0;
    uint32_t value = 0;
    base::shared_buffer_t block_1, block_2;
};

// 0x3f, revision 0: u32 request id, result byte, u8 operation, u64 value,
// then the body of the operation and result (only the pairs the relay
// sends have one; every other pair ends after the value).
class relay_pkt_3f_t : public relay_response_t {
public:
    static constexpr uint8_t type_code = 0x3f;
    // The operation that sends one method's credentials: its success adds
    // a last text when bytes remain.
    static constexpr uint8_t op_login = 3;
    // Methods whose answer carries a method record, or three texts.
    static constexpr uint8_t method_with_record = 3;
    static constexpr uint8_t method_with_texts = 11;
    static constexpr uint8_t method_with_texts_too = 23;

    relay_pkt_3f_t();
    ~relay_pkt_3f_t() override;
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t account_operation = 0;
    uint64_t reply_value_64 = 0;
    base::string_t reply_text_a, reply_text_b, reply_text_c, reply_text_d, reply_text_e,
        reply_text_f, reply_text_g, reply_text_h;
    base::shared_buffer_t reply_block_a, reply_block_b, reply_block_c;
    uint32_t reply_value_32 = 0;
    std::vector<uint8_t> reply_methods;
    std::vector<base::string_t> reply_texts;
    uint8_t reply_method = 0;
    account_method_record_t method_record;
};

}  // namespace vexnet
