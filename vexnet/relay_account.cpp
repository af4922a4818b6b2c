#include "vexnet/relay_account.h"

#include <openssl/evp.h>

#include "base/crypto/crypto.h"
#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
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

void read_bytes_list(base::prot::data_reader_t& reader, std::vector<uint8_t>& out) {
    read_list(reader, out, [&](uint8_t& b) { reader.read_u8(b); });
}

void write_bytes_list(base::prot::data_writer_t& writer, const std::vector<uint8_t>& list) {
    writer.write_u32(uint32_t(list.size()));
    for (uint8_t b : list)
        writer.write_u8(b);
}

void write_text(base::prot::data_writer_t& writer, const base::string_t& text) {
    writer.write_string(text);
}

void read_text(base::prot::data_reader_t& reader, base::string_t& text) {
    reader.read_sized_string(text);
}

const EVP_MD* digest_md(uint8_t kind) {
    switch (kind) {
    case digest_sha1: return EVP_sha1();
    case digest_sha256: return EVP_sha256();
    case digest_sha512: return EVP_sha512();
    default: return nullptr;
    }
}

}  // namespace

void login_params_t::read(base::prot::data_reader_t& reader) {
    reader.read_u8(digest);
    reader.read_u8(key_length);
    reader.read_u32(iterations);
    reader.read_shared_buffer(salt);
    reader.read_shared_buffer(challenge);
}

void login_params_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u8(digest);
    writer.write_u8(key_length);
    writer.write_u32(iterations);
    writer.write_shared_buffer(salt);
    writer.write_shared_buffer(challenge);
}

void attached_record_t::read(base::prot::data_reader_t& reader) {
    reader.read_u8(unused);
    reader.read_sized_string(plan);
    for (uint32_t& v : values)
        reader.read_u32(v);
}

void attached_record_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u8(unused);
    writer.write_string(plan);
    for (uint32_t v : values)
        writer.write_u32(v);
}

// 0x3e

relay_pkt_3e_t::relay_pkt_3e_t() : relay_request_t(make_type_word(type_code, 0)) {}

relay_pkt_3e_t::~relay_pkt_3e_t() = default;

void relay_pkt_3e_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(request_id);
    writer.write_u8(account_operation);
    writer.write_u64(account_flags);
    switch (account_operation) {
    case sign_in_token: write_text(writer, acct_text_e); break;
    case request_login: {
        if (acct_methods.empty())
            throw base::invalid_state_exception_t("Get first on empty container.");
        const uint8_t m = acct_methods[0];
        writer.write_u8(m);
        switch (m) {
        case by_login_name: write_text(writer, acct_text_a); break;
        case oauth: write_text(writer, acct_text_f); break;
        case org_sso:
            write_text(writer, acct_text_e);
            if (!acct_text_a.empty())
                write_text(writer, acct_text_a);
            break;
        case org_password: write_text(writer, acct_text_e); break;
        case org_oauth:
            write_text(writer, acct_text_f);
            write_text(writer, acct_text_e);
            break;
        default: break;
        }
        break;
    }
    case login_attempt: {
        if (acct_methods.empty())
            throw base::invalid_argument_exception_t(base::string_t("index"), 0);
        const uint8_t m = acct_methods[0];
        writer.write_u8(m);
        switch (m) {
        case plain_password:
            write_text(writer, acct_text_a);
            write_text(writer, acct_text_d);
            break;
        case derived_key:
            write_text(writer, acct_text_a);
            writer.write_shared_buffer(acct_block_b);
            writer.write_shared_buffer(acct_block_c);
            break;
        case oauth:
            write_text(writer, acct_text_f);
            write_text(writer, acct_text_g);
            break;
        case org_password:
            write_text(writer, acct_text_e);
            write_text(writer, acct_text_a);
            write_text(writer, acct_text_d);
            break;
        case org_oauth:
            write_text(writer, acct_text_e);
            write_text(writer, acct_text_f);
            write_text(writer, acct_text_g);
            break;
        default: break;
        }
        if (account_flags & flag_second_factor)
            write_text(writer, acct_text_h);
        break;
    }
    case logout_request: writer.write_shared_buffer(acct_block_a); break;
    case 6:
    case await_verification: write_text(writer, acct_text_a); break;
    case register_negotiate:
        write_bytes_list(writer, acct_methods);
        write_bytes_list(writer, acct_bytes);
        break;
    case register_request: {
        if (acct_methods.empty())
            throw base::invalid_argument_exception_t(base::string_t("index"), 0);
        const uint8_t m = acct_methods[0];
        writer.write_u8(m);
        writer.write_shared_buffer(acct_block_a);
        write_text(writer, acct_text_a);
        write_text(writer, acct_text_b);
        write_text(writer, acct_text_c);
        writer.write_u8(acct_switch ? 1 : 0);
        writer.write_u64(acct_value_64);
        write_text(writer, acct_text_k);
        if (m == derived_key) {
            writer.write_shared_buffer(acct_block_b);
            writer.write_shared_buffer(acct_block_c);
        } else if (m == plain_password) {
            write_text(writer, acct_text_d);
        }
        if (account_flags & flag_option_texts)
            for (const base::string_t& t : acct_extra_texts)
                write_text(writer, t);
        writer.write_u32(acct_value_32);
        writer.write_u8(platform_linux);
        writer.write_u32(uint32_t(acct_attributes.size()));
        for (const auto& [key, value] : acct_attributes) {
            write_text(writer, key);
            write_text(writer, value);
        }
        break;
    }
    case reset_password_request:
        write_text(writer, acct_text_a);
        write_text(writer, acct_text_e);
        break;
    case provide_otp_setup:
        writer.write_shared_buffer(acct_block_d);
        write_text(writer, acct_text_i);
        write_text(writer, acct_text_j);
        break;
    default: break;
    }
}

void relay_pkt_3e_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u32(request_id);
    reader.read_u8(account_operation);
    reader.read_u64(account_flags);
    if (reader.failed())
        return;
    auto read_method = [&] {
        uint8_t m = 0;
        reader.read_u8(m);
        if (!reader.failed())
            acct_methods.assign(1, m);
        return m;
    };
    switch (account_operation) {
    case sign_in_token: read_text(reader, acct_text_e); break;
    case request_login:
        switch (read_method()) {
        case by_login_name: read_text(reader, acct_text_a); break;
        case oauth: read_text(reader, acct_text_f); break;
        case org_sso:
            read_text(reader, acct_text_e);
            // The login name follows only when there is one.
            if (!reader.failed() && reader.remaining() > 0)
                read_text(reader, acct_text_a);
            break;
        case org_password: read_text(reader, acct_text_e); break;
        case org_oauth:
            read_text(reader, acct_text_f);
            read_text(reader, acct_text_e);
            break;
        default: break;
        }
        break;
    case login_attempt:
        switch (read_method()) {
        case plain_password:
            read_text(reader, acct_text_a);
            read_text(reader, acct_text_d);
            break;
        case derived_key:
            read_text(reader, acct_text_a);
            reader.read_shared_buffer(acct_block_b);
            reader.read_shared_buffer(acct_block_c);
            break;
        case oauth:
            read_text(reader, acct_text_f);
            read_text(reader, acct_text_g);
            break;
        case org_password:
            read_text(reader, acct_text_e);
            read_text(reader, acct_text_a);
            read_text(reader, acct_text_d);
            break;
        case org_oauth:
            read_text(reader, acct_text_e);
            read_text(reader, acct_text_f);
            read_text(reader, acct_text_g);
            break;
        default: break;
        }
        if (account_flags & flag_second_factor)
            read_text(reader, acct_text_h);
        break;
    case logout_request: reader.read_shared_buffer(acct_block_a); break;
    case 6:
    case await_verification: read_text(reader, acct_text_a); break;
    case register_negotiate:
        read_bytes_list(reader, acct_methods);
        read_bytes_list(reader, acct_bytes);
        break;
    case register_request: {
        const uint8_t m = read_method();
        reader.read_shared_buffer(acct_block_a);
        read_text(reader, acct_text_a);
        read_text(reader, acct_text_b);
        read_text(reader, acct_text_c);
        uint8_t flag = 0;
        reader.read_u8(flag);
        acct_switch = flag != 0;
        reader.read_u64(acct_value_64);
        read_text(reader, acct_text_k);
        if (m == derived_key) {
            reader.read_shared_buffer(acct_block_b);
            reader.read_shared_buffer(acct_block_c);
        } else if (m == plain_password) {
            read_text(reader, acct_text_d);
        }
        if (account_flags & flag_option_texts)
            for (base::string_t& t : acct_extra_texts)
                read_text(reader, t);
        reader.read_u32(acct_value_32);
        uint8_t platform = 0;
        reader.read_u8(platform);
        uint32_t count = 0;
        reader.read_u32(count);
        // Each entry takes at least its two length words.
        for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
            base::string_t key, value;
            read_text(reader, key);
            read_text(reader, value);
            if (!reader.failed())
                acct_attributes[key] = value;
        }
        break;
    }
    case reset_password_request:
        read_text(reader, acct_text_a);
        read_text(reader, acct_text_e);
        break;
    case provide_otp_setup:
        reader.read_shared_buffer(acct_block_d);
        read_text(reader, acct_text_i);
        read_text(reader, acct_text_j);
        break;
    default: break;
    }
}

namespace account_builders {

namespace {

account_request_ref_t make(uint8_t kind) {
    account_request_ref_t r(new relay_pkt_3e_t());
    r->account_operation = kind;
    return r;
}

void set_organisation(relay_pkt_3e_t& r, const base::string_t& organisation) {
    if (organisation.empty())
        return;
    r.account_flags |= relay_pkt_3e_t::flag_organisation;
    r.acct_text_e = organisation;
}

}  // namespace

account_request_ref_t sign_in_token(const base::shared_buffer_t& token,
                                    const base::string_t& organisation) {
    account_request_ref_t r = make(vexnet::sign_in_token);
    r->acct_block_a = token;
    set_organisation(*r, organisation);
    return r;
}

account_request_ref_t request_login(const std::vector<uint8_t>& methods,
                                    const base::string_t& login_name,
                                    const base::string_t& organisation,
                                    const base::string_t& provider) {
    account_request_ref_t r = make(vexnet::request_login);
    r->acct_methods = methods;
    r->acct_text_a = login_name;
    set_organisation(*r, organisation);
    r->acct_text_f = provider;
    return r;
}

account_request_ref_t plain_login(const base::string_t& login_name,
                                  const base::string_t& password) {
    account_request_ref_t r = make(login_attempt);
    r->acct_methods = {plain_password};
    r->acct_text_a = login_name;
    r->acct_text_d = password;
    return r;
}

account_request_ref_t derived_key_login(const login_params_t& params,
                                        const base::string_t& login_name,
                                        const base::string_t& password) {
    const base::shared_buffer_t key = account_derive_key(params, password);
    if (!key.has_storage())
        return {};
    const base::shared_buffer_t nonce = base::random_bytes(16);
    account_request_ref_t r = make(login_attempt);
    r->acct_methods = {derived_key};
    r->acct_text_a = login_name;
    r->acct_block_b = nonce;
    r->acct_block_c = account_digest(params.digest, {key, params.challenge, nonce});
    return r;
}

account_request_ref_t oauth_login(const base::string_t& provider,
                                  const base::string_t& provider_state) {
    account_request_ref_t r = make(login_attempt);
    r->acct_methods = {oauth};
    r->acct_text_f = provider;
    r->acct_text_g = provider_state;
    return r;
}

account_request_ref_t org_login(const base::string_t& organisation,
                                const base::string_t& login_name, const base::string_t& password) {
    account_request_ref_t r = make(login_attempt);
    r->acct_methods = {org_password};
    r->account_flags |= relay_pkt_3e_t::flag_organisation;
    r->acct_text_e = organisation;
    r->acct_text_a = login_name;
    r->acct_text_d = password;
    return r;
}

account_request_ref_t org_oauth_login(const base::string_t& organisation,
                                      const base::string_t& provider,
                                      const base::string_t& provider_state) {
    account_request_ref_t r = make(login_attempt);
    r->acct_methods = {org_oauth};
    r->account_flags |= relay_pkt_3e_t::flag_organisation;
    r->acct_text_e = organisation;
    r->acct_text_f = provider;
    r->acct_text_g = provider_state;
    return r;
}

account_request_ref_t logout(const base::shared_buffer_t& token) {
    account_request_ref_t r = make(logout_request);
    r->acct_block_a = token;
    return r;
}

account_request_ref_t await_verification(const base::string_t& login_name) {
    account_request_ref_t r = make(vexnet::await_verification);
    r->acct_text_a = login_name;
    return r;
}

account_request_ref_t negotiate(const std::vector<uint8_t>& methods,
                                const std::vector<uint8_t>& digests) {
    account_request_ref_t r = make(register_negotiate);
    r->acct_methods = methods;
    r->acct_bytes = digests;
    return r;
}

account_request_ref_t register_account(uint8_t method, const base::shared_buffer_t& token,
                                       const base::string_t& login_name,
                                       const base::string_t& text_1, const base::string_t& text_2,
                                       const base::string_t& password,
                                       const base::shared_buffer_t& key, bool flag,
                                       uint64_t options, uint32_t number,
                                       const std::map<base::string_t, base::string_t>& attributes,
                                       const base::string_t* option_texts) {
    account_request_ref_t r = make(register_request);
    r->acct_methods = {method};
    r->acct_block_a = token;
    r->acct_text_a = login_name;
    r->acct_text_b = text_1;
    r->acct_text_c = text_2;
    if (method == plain_password)
        r->acct_text_d = password;
    else
        r->acct_block_c = key;
    r->acct_switch = flag;
    r->acct_value_64 = options;
    r->acct_value_32 = number;
    r->acct_attributes = attributes;
    if ((options & relay_pkt_3e_t::options_with_texts) && option_texts) {
        r->account_flags |= relay_pkt_3e_t::flag_option_texts;
        for (int i = 0; i < 4; ++i)
            r->acct_extra_texts[i] = option_texts[i];
    }
    return r;
}

account_request_ref_t reset_password(const base::string_t& login_name,
                                     const base::string_t& organisation) {
    account_request_ref_t r = make(reset_password_request);
    r->acct_text_a = login_name;
    set_organisation(*r, organisation);
    return r;
}

account_request_ref_t request_otp_setup() { return make(vexnet::request_otp_setup); }

account_request_ref_t provide_otp_setup(const base::shared_buffer_t& setup_data,
                                        const base::string_t& text_1, const base::string_t& text_2,
                                        const base::shared_buffer_t& token) {
    account_request_ref_t r = make(vexnet::provide_otp_setup);
    r->acct_block_d = setup_data;
    r->acct_text_i = text_1;
    r->acct_text_j = text_2;
    r->acct_block_a = token;
    return r;
}

account_request_ref_t remove_otp(const base::shared_buffer_t& token) {
    account_request_ref_t r = make(vexnet::remove_otp);
    r->acct_block_a = token;
    return r;
}

account_request_ref_t refresh_token() { return make(refresh_token_request); }

}  // namespace account_builders

// 0x3f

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
    switch (account_operation) {
    case sign_in_token:
        if (code == code_success) {
            read_text(reader, reply_text_c);
            reader.read_u8(account_state);
            reader.read_shared_buffer(reply_block_a);
            if (account_state == state_signed_in)
                attached.read(reader);
            read_text(reader, reply_text_a);
            read_text(reader, reply_text_b);
            read_text(reader, reply_text_d);
            reader.read_u32(reply_value_32);
        } else if (code == code_auth_required) {
            read_bytes_list(reader, reply_methods);
            read_list(reader, reply_texts, [&](base::string_t& t) { read_text(reader, t); });
        }
        break;
    case request_login:
        if (code == code_auth_required) {
            reader.read_u8(reply_method);
            if (reply_method == method_with_texts || reply_method == method_with_texts_too) {
                read_text(reader, reply_text_f);
                read_text(reader, reply_text_g);
                read_text(reader, reply_text_h);
            } else if (reply_method == method_with_record) {
                login_params.read(reader);
            }
        }
        break;
    case login_attempt:
    case await_verification:
        if (code == code_success) {
            reader.read_shared_buffer(reply_block_a);
            attached.read(reader);
            read_text(reader, reply_text_a);
            read_text(reader, reply_text_b);
            read_text(reader, reply_text_c);
            skip_two_u32(reader);
            reader.read_u32(reply_value_32);
            read_text(reader, reply_text_d);
            if (account_operation == login_attempt && !reader.failed() && reader.remaining() > 0)
                read_text(reader, reply_text_e);
        }
        break;
    case 6:
        if (code == code_success)
            reader.read_shared_buffer(reply_block_a);
        break;
    case register_negotiate:
        if (code == code_success) {
            reader.read_u8(reply_method);
            if (reply_method == method_with_record)
                login_params.read(reader);
        }
        break;
    case vexnet::request_otp_setup:
        if (code == code_success) {
            reader.read_shared_buffer(reply_block_b);
            reader.read_shared_buffer(reply_block_c);
        }
        break;
    case refresh_token_request:
        if (code == code_success) {
            reader.read_shared_buffer(reply_block_a);
            skip_two_u32(reader);
            reader.read_u32(reply_value_32);
        }
        break;
    default: break;
    }
}

void relay_pkt_3f_t::write_body(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(request_id);
    result.write_vexnet(writer);
    writer.write_u8(account_operation);
    writer.write_u64(reply_value_64);
    const uint32_t code = result.code();
    switch (account_operation) {
    case sign_in_token:
        if (code == code_success) {
            write_text(writer, reply_text_c);
            writer.write_u8(account_state);
            writer.write_shared_buffer(reply_block_a);
            if (account_state == state_signed_in)
                attached.write(writer);
            write_text(writer, reply_text_a);
            write_text(writer, reply_text_b);
            write_text(writer, reply_text_d);
            writer.write_u32(reply_value_32);
        } else if (code == code_auth_required) {
            write_bytes_list(writer, reply_methods);
            writer.write_u32(uint32_t(reply_texts.size()));
            for (const base::string_t& t : reply_texts)
                write_text(writer, t);
        }
        break;
    case request_login:
        if (code == code_auth_required) {
            writer.write_u8(reply_method);
            if (reply_method == method_with_texts || reply_method == method_with_texts_too) {
                write_text(writer, reply_text_f);
                write_text(writer, reply_text_g);
                write_text(writer, reply_text_h);
            } else if (reply_method == method_with_record) {
                login_params.write(writer);
            }
        }
        break;
    case login_attempt:
    case await_verification:
        if (code == code_success) {
            writer.write_shared_buffer(reply_block_a);
            attached.write(writer);
            write_text(writer, reply_text_a);
            write_text(writer, reply_text_b);
            write_text(writer, reply_text_c);
            writer.write_u32(0);
            writer.write_u32(0);
            writer.write_u32(reply_value_32);
            write_text(writer, reply_text_d);
            if (account_operation == login_attempt)
                write_text(writer, reply_text_e);
        }
        break;
    case 6:
        if (code == code_success)
            writer.write_shared_buffer(reply_block_a);
        break;
    case register_negotiate:
        if (code == code_success) {
            writer.write_u8(reply_method);
            if (reply_method == method_with_record)
                login_params.write(writer);
        }
        break;
    case vexnet::request_otp_setup:
        if (code == code_success) {
            writer.write_shared_buffer(reply_block_b);
            writer.write_shared_buffer(reply_block_c);
        }
        break;
    case refresh_token_request:
        if (code == code_success) {
            writer.write_shared_buffer(reply_block_a);
            writer.write_u32(0);
            writer.write_u32(0);
            writer.write_u32(reply_value_32);
        }
        break;
    default: break;
    }
}

base::shared_buffer_t account_derive_key(const login_params_t& params,
                                         const base::string_t& password) {
    const EVP_MD* md = digest_md(params.digest);
    if (!md)
        return {};
    base::shared_buffer_t key(params.key_length);
    static const unsigned char none = 0;
    const unsigned char* salt = params.salt.size() ? params.salt.data() : &none;
    if (PKCS5_PBKDF2_HMAC(password.c_str(), int(password.length()), salt, int(params.salt.size()),
                          int(params.iterations), md, int(key.size()), key.data()) != 1)
        return {};
    return key;
}

base::shared_buffer_t account_digest(uint8_t kind,
                                     const std::vector<base::shared_buffer_t>& parts) {
    const EVP_MD* md = digest_md(kind);
    if (!md)
        return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    base::shared_buffer_t out(uint32_t(EVP_MD_get_size(md)));
    unsigned int written = 0;
    bool ok = ctx && EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    for (const base::shared_buffer_t& p : parts)
        ok = ok && (p.size() == 0 || EVP_DigestUpdate(ctx, p.data(), p.size()) == 1);
    ok = ok && EVP_DigestFinal_ex(ctx, out.data(), &written) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        return {};
    return out;
}

}  // namespace vexnet
