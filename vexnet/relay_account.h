// vexnet/relay_account.h: the account request to the relay (0x3e) with
// its builders, the relay's answer (0x3f), and the key derivation both
// ends compute. One packet type serves every account operation: the kind
// byte selects the body, and for kinds 2, 3 and 9 the first method code
// selects which texts and blocks travel. Texts are secrets (passwords,
// codes, tokens): nothing here logs them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "vexnet/relay_request_base.h"

namespace vexnet {

// Account operations (the answer repeats the number).
enum account_kind_t : uint8_t {
    sign_in_token = 1,
    request_login = 2,
    login_attempt = 3,
    logout_request = 4,
    await_verification = 7,
    register_negotiate = 8,
    register_request = 9,
    reset_password_request = 10,
    request_otp_setup = 11,
    provide_otp_setup = 12,
    remove_otp = 13,
    refresh_token_request = 14,
};

// Login methods.
enum login_method_t : uint8_t {
    by_login_name = 1,
    plain_password = 2,
    derived_key = 3,
    oauth = 11,
    org_sso = 21,
    org_password = 22,
    org_oauth = 23,
};

// Digest kinds of the key derivation.
enum account_digest_t : uint8_t { digest_sha1 = 1, digest_sha256 = 2, digest_sha512 = 3 };

// Key-derivation parameters: u8 digest kind, u8 key length, u32
// iterations, salt and challenge as counted blocks.
struct login_params_t {
    void read(base::prot::data_reader_t& reader);
    void write(base::prot::data_writer_t& writer) const;

    uint8_t digest = 0;
    uint8_t key_length = 0;
    uint32_t iterations = 0;
    base::shared_buffer_t salt;
    base::shared_buffer_t challenge;
};

// What an answer carries after its token: u8 (unused), the plan name,
// four u32 (unused).
struct attached_record_t {
    void read(base::prot::data_reader_t& reader);
    void write(base::prot::data_writer_t& writer) const;

    uint8_t unused = 0;
    base::string_t plan;
    uint32_t values[4] = {};
};

// 0x3e, revision 0. Field roles: acct_methods the method list (kind 8:
// the password methods offered), acct_bytes the digest kinds offered,
// text a login name, b and c registration texts, d password, e
// organisation, f provider, g provider state, h second-factor code, i and
// j OTP texts, k language; block a token, b client nonce, c proof (or a
// registration's derived key), d OTP setup data; acct_switch the
// registration flag, acct_value_64 option bits, acct_value_32
// registration number. Kinds 1, 12, 13 and 14 keep their token in block a
// without sending it: it travels as the request's attached buffer.
class relay_pkt_3e_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x3e;
    // account_flags bits.
    static constexpr uint64_t flag_organisation = 0x01;
    static constexpr uint64_t flag_second_factor = 0x02;
    static constexpr uint64_t flag_option_texts = 0x08;
    // Option bits that bring the four option texts.
    static constexpr uint64_t options_with_texts = 0x3c;
    // The platform a registration names: Linux.
    static constexpr uint8_t platform_linux = 2;

    relay_pkt_3e_t();
    ~relay_pkt_3e_t() override;

    // A kind-2 request with no method throws invalid_state_exception_t,
    // kinds 3 and 9 invalid_argument_exception_t ("index"); the builders
    // never make either.
    void serialise(base::prot::data_writer_t& writer) const override;
    // The relay's reader: the same body. A method list cut short by the
    // body holds only the method read.
    void deserialise(base::prot::data_reader_t& reader) override;

    // The first method code; 0 for an empty list.
    uint8_t method() const { return acct_methods.empty() ? 0 : acct_methods[0]; }

    uint8_t account_operation = 0;
    uint64_t account_flags = 0;
    std::vector<uint8_t> acct_methods;
    std::vector<uint8_t> acct_bytes;
    base::string_t acct_text_a, acct_text_b, acct_text_c, acct_text_d, acct_text_e, acct_text_f,
        acct_text_g, acct_text_h, acct_text_i, acct_text_j, acct_text_k;
    base::string_t acct_extra_texts[4];
    base::shared_buffer_t acct_block_a, acct_block_b, acct_block_c, acct_block_d;
    bool acct_switch = false;
    uint64_t acct_value_64 = 0;
    uint32_t acct_value_32 = 0;
    std::map<base::string_t, base::string_t> acct_attributes;
};

using account_request_ref_t = base::ref_ptr_t<relay_pkt_3e_t>;

// Builders: each returns a new request with its kind and fields set.
namespace account_builders {
account_request_ref_t sign_in_token(const base::shared_buffer_t& token,
                                    const base::string_t& organisation);
account_request_ref_t request_login(const std::vector<uint8_t>& methods,
                                    const base::string_t& login_name,
                                    const base::string_t& organisation,
                                    const base::string_t& provider);
account_request_ref_t plain_login(const base::string_t& login_name, const base::string_t& password);
// Null when the parameters name a digest this side does not compute.
account_request_ref_t derived_key_login(const login_params_t& params,
                                        const base::string_t& login_name,
                                        const base::string_t& password);
account_request_ref_t oauth_login(const base::string_t& provider,
                                  const base::string_t& provider_state);
account_request_ref_t org_login(const base::string_t& organisation,
                                const base::string_t& login_name, const base::string_t& password);
account_request_ref_t org_oauth_login(const base::string_t& organisation,
                                      const base::string_t& provider,
                                      const base::string_t& provider_state);
account_request_ref_t logout(const base::shared_buffer_t& token);
account_request_ref_t await_verification(const base::string_t& login_name);
account_request_ref_t negotiate(const std::vector<uint8_t>& methods,
                                const std::vector<uint8_t>& digests);
// `secret`: the password (method 2) or the derived key (method 3).
// `option_texts` null or four texts.
account_request_ref_t register_account(
    uint8_t method, const base::shared_buffer_t& token, const base::string_t& login_name,
    const base::string_t& text_1, const base::string_t& text_2, const base::string_t& password,
    const base::shared_buffer_t& key, bool flag, uint64_t options, uint32_t number,
    const std::map<base::string_t, base::string_t>& attributes, const base::string_t* option_texts);
account_request_ref_t reset_password(const base::string_t& login_name,
                                     const base::string_t& organisation);
account_request_ref_t request_otp_setup();
account_request_ref_t provide_otp_setup(const base::shared_buffer_t& setup_data,
                                        const base::string_t& text_1, const base::string_t& text_2,
                                        const base::shared_buffer_t& token);
account_request_ref_t remove_otp(const base::shared_buffer_t& token);
account_request_ref_t refresh_token();
}  // namespace account_builders

// 0x3f, revision 0: u32 request id, result byte, u8 operation, u64
// account flags, then the body of the operation and result (only the
// pairs below have one; every other pair ends after the flags):
// - 1, success: text 1, state, token, attached record when the state is
//   1, texts 2 to 4, u32 lifetime; 1, auth required: method list, text
//   list;
// - 2, auth required: method, then texts 1-3 (methods 11, 23) or login
//   parameters (method 3);
// - 3 and 7, success: token, attached record, texts 2, 3, 1, two unused
//   u32, u32 lifetime, text 4, and for 3 text 5 when bytes remain;
// - 6, success: token; 8, success: method, login parameters for 3;
// - 11, success: two blocks; 14, success: token, two unused u32, u32
//   lifetime.
// Account texts: reply_text_c is text 1 (the login name), a text 2, b
// text 3, d text 4, e text 5 (the organisation); f, g, h the provider
// texts 1 to 3. Receive-only here; the relay writes it with write_body.
class relay_pkt_3f_t : public relay_response_t {
public:
    static constexpr uint8_t type_code = 0x3f;
    // Methods whose answer carries login parameters, or three texts.
    static constexpr uint8_t method_with_record = 3;
    static constexpr uint8_t method_with_texts = 11;
    static constexpr uint8_t method_with_texts_too = 23;
    // Account state of a kind-1 answer: signed in.
    static constexpr uint8_t state_signed_in = 1;

    relay_pkt_3f_t();
    ~relay_pkt_3f_t() override;
    void deserialise(base::prot::data_reader_t& reader) override;
    // The body after the type byte, as deserialise reads it (the relay's
    // writer; tests).
    void write_body(base::prot::data_writer_t& writer) const;

    uint8_t account_operation = 0;
    uint64_t reply_value_64 = 0;
    uint8_t account_state = 0;
    base::string_t reply_text_a, reply_text_b, reply_text_c, reply_text_d, reply_text_e,
        reply_text_f, reply_text_g, reply_text_h;
    base::shared_buffer_t reply_block_a, reply_block_b, reply_block_c;
    uint32_t reply_value_32 = 0;
    std::vector<uint8_t> reply_methods;
    std::vector<base::string_t> reply_texts;
    uint8_t reply_method = 0;
    login_params_t login_params;
    attached_record_t attached;
};

// PBKDF2-HMAC over the password's UTF-8 bytes with the parameters' digest,
// salt, iterations and key length; the empty result (no storage) for a
// digest other than 1, 2, 3 or a failed derivation.
base::shared_buffer_t account_derive_key(const login_params_t& params,
                                         const base::string_t& password);
// The digest of `kind` over the buffers concatenated; no storage for an
// unknown kind.
base::shared_buffer_t account_digest(uint8_t kind, const std::vector<base::shared_buffer_t>& parts);

}  // namespace vexnet
