// ipc/account_packets.h: the account request a GUI process hands to the
// service for the account server (0x64) and the answer the service returns
// (0x65). Both start their body with a revision byte that is checked.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "ipc/ipc_packets.h"
#include "prot/packet.h"

namespace ipc {

enum account_request_kind_t : uint8_t {
    rt_invalid = 0,
    rt_account_info = 1,
    rt_request_login = 2,
    rt_login = 3,
    rt_logout = 4,
    rt_register = 5,
    rt_user_action_req = 6,
    rt_abort = 7,
    rt_reset_password = 8,
    rt_request_otp_setup = 9,
    rt_provide_otp_setup = 10,
    rt_request_otp_remove = 11,
    rt_refresh_token = 12,
};

// "rt_account_info" and so on for the log; null for a kind without a name.
const char* account_request_kind_name(uint8_t kind);
// The same, "an unknown kind" for a kind without a name.
const char* account_request_kind_text(uint8_t kind);

// 0x64, GUI process to service. Which texts a kind carries is fixed by the
// kind; what they hold (user names, passwords, tokens, one-time-password
// material) is secret and never logged.
class ipc_account_request_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x64;
    // `options` bits that add the four `extra` texts to a kind-5 request.
    static constexpr uint64_t options_with_extra = 0x3c;

    ipc_account_request_pkt_t();
    ipc_account_request_pkt_t(const ipc_account_request_pkt_t& other);
    ipc_account_request_pkt_t& operator=(const ipc_account_request_pkt_t&) = delete;
    ~ipc_account_request_pkt_t() override;

    // Revision byte, kind, number, data, then the kind's own fields.
    void serialise(base::prot::data_writer_t& writer) const override;
    // A revision byte other than 0 throws invalid_revision_t. Kind 1 leaves
    // `value64` 0: its eight bytes stay unread.
    void deserialise(base::prot::data_reader_t& reader) override;
    // The same inside an answer, where fields follow: kind 1 reads
    // `value64`, so the answer's next fields start where they were written.
    void deserialise_embedded(base::prot::data_reader_t& reader);

    uint8_t kind = rt_invalid;
    uint32_t number = 0;
    base::string_t text_a, text_b, text_c, text_d;
    base::string_t text_e, text_f;
    base::shared_buffer_t data;
    base::string_t text_g, text_h, text_i;
    base::shared_buffer_t block;
    uint64_t options = 0;
    base::string_t extra_1, extra_2, extra_3, extra_4;
    base::string_t text_j;
    bool flag = false;
    uint32_t value = 0;
    ipc_properties_t properties;
    uint64_t value64 = 0;

private:
    void read_fields(base::prot::data_reader_t& reader, bool embedded);
};

// One record of an account answer's list. Only the members of its kind
// travel: kind 1 two texts, kind 2 one text, kind 3 two byte blocks.
struct account_record_t {
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);

    uint8_t kind = 0;
    base::string_t text;
    base::string_t text_1, text_2;
    base::shared_buffer_t block_1, block_2;
};

// 0x65, service to GUI process. Every field is always on the wire; the
// receiver uses those of the kind.
class ipc_account_answer_pkt_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0x65;

    ipc_account_answer_pkt_t();
    explicit ipc_account_answer_pkt_t(uint8_t kind);
    ~ipc_account_answer_pkt_t() override;

    void serialise(base::prot::data_writer_t& writer) const override;
    // A revision byte other than 0, here or in the embedded request,
    // throws invalid_revision_t: the whole answer is dropped.
    void deserialise(base::prot::data_reader_t& reader) override;

    uint8_t kind = rt_invalid;
    uint32_t number = 0;
    result_t result;
    uint64_t value64 = 0;
    uint8_t state = 0;
    base::string_t text_1, text_2, text_3, text_4, text_5, text_6, text_7;
    base::shared_buffer_t data;
    uint32_t value32 = 0;
    uint8_t byte_value = 0;
    std::vector<account_record_t> records;
    base::ref_ptr_t<ipc_account_request_pkt_t> request;  // may be absent
    std::vector<base::string_t> text_list;
    std::vector<uint8_t> byte_list;
};

}  // namespace ipc
