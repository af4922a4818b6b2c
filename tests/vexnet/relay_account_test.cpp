// The account request (0x3e) and the relay's answer (0x3f): the bytes of
// each operation and method, which body follows which operation and
// result, what a hostile body cannot make the readers do, and the key
// derivation both ends compute.
#include "vexnet/relay_account.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "prot/dispatch.h"
#include "tests/abook/abook_wire.h"
#include "tests/vexnet/wire_text.h"

namespace vexnet {
namespace {

using bytes_t = std::vector<uint8_t>;

using abook::test::cat;
using abook::test::str;
using abook::test::u32;
// Type, revision, request id 5, result code, operation, 64-bit value 0.
bytes_t head(uint8_t code, uint8_t operation) {
    return cat({{0x3f, 0}, u32(5), {code, operation}, bytes_t(8, 0)});
}

// An attached record with `plan` and four values.
bytes_t attached(const char* plan) { return cat({{0}, str(plan), u32(1), u32(2), u32(3), u32(4)}); }

base::ref_ptr_t<relay_pkt_3f_t> parse(const bytes_t& bytes, uint32_t* left = nullptr) {
    base::prot::message_dispatcher_t d;
    d.register_decoder(0x3f, &base::prot::decode_packet<relay_pkt_3f_t>);
    base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
    prot::packet_ref_t p = d.dispatch(reader);
    if (left)
        *left = reader.remaining();
    return base::ref_ptr_t<relay_pkt_3f_t>(dynamic_cast<relay_pkt_3f_t*>(p.get()));
}

TEST(relay_pkt_3f_t, reads_the_body_of_each_operation_and_result) {
    struct case_t {
        const char* name;
        bytes_t wire;
        bool parsed;
        uint32_t left;  // bytes the body does not take
        std::string text_e;
        uint8_t method;
        size_t methods, texts;
    };
    const case_t cases[] = {
        {"login, success, without the optional text",
         cat({head(1, 3),
              u32(1),
              {9},
              attached("Free"),
              str("a"),
              str("b"),
              str("c"),
              u32(1),
              u32(2),
              u32(3),
              str("d")}),
         true, 0, "", 0, 0, 0},
        {"login, success, with the optional text",
         cat({head(1, 3), u32(0), attached("Pro"), str("a"), str("b"), str("c"), u32(1), u32(2),
              u32(3), str("d"), str("e")}),
         true, 0, "e", 0, 0, 0},
        {"request login, success: no body", cat({head(1, 2), {22}}), true, 1, "", 0, 0, 0},
        {"request login, auth required, method 22: the method alone", cat({head(31, 2), {22}}),
         true, 0, "", 22, 0, 0},
        {"request login, auth required, method 3: a method record",
         cat({head(31, 2), {3, 1, 2}, u32(7), u32(1), {0xaa}, u32(0)}), true, 0, "", 3, 0, 0},
        {"sign-in, success, signed in: the attached record follows the token",
         cat({head(1, 1),
              str("ada"),
              {1},
              u32(1),
              {7},
              attached("Free"),
              str("b"),
              str("c"),
              str("d"),
              u32(20)}),
         true, 0, "", 0, 0, 0},
        {"sign-in, success, not signed in: no attached record",
         cat({head(1, 1), str("ada"), {2}, u32(0), str("b"), str("c"), str("d"), u32(20)}), true, 0,
         "", 0, 0, 0},
        {"sign-in, auth required, two empty lists", cat({head(31, 1), u32(0), u32(0)}), true, 0, "",
         0, 0, 0},
        {"sign-in, auth required, lists", cat({head(31, 1), u32(2), {1, 21}, u32(1), str("gh")}),
         true, 0, "", 0, 2, 1},
        {"code 5 of operation 6 ends after the value", cat({head(5, 6), {1, 2}}), true, 2, "", 0, 0,
         0},
        {"revision 1", cat({{0x3f, 1}, u32(5), {1, 6}, bytes_t(8, 0)}), false, 0, "", 0, 0, 0},
        {"a method count beyond the bytes", cat({head(31, 1), u32(0xffffffff), {1, 2}}), false, 0,
         "", 0, 0, 0},
        {"a text count beyond the bytes", cat({head(31, 1), u32(0), u32(1000000), str("x")}), false,
         0, "", 0, 0, 0},
        {"a block longer than the bytes", cat({head(1, 6), u32(100), {1}}), false, 0, "", 0, 0, 0},
        {"cut inside the header", cat({{0x3f, 0}, u32(5), {1}}), false, 0, "", 0, 0, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t left = 0;
        base::ref_ptr_t<relay_pkt_3f_t> p = parse(c.wire, &left);
        ASSERT_EQ(bool(p), c.parsed);
        if (!p)
            continue;
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(p->request_id, 5u);
        EXPECT_EQ(p->result.category(), uint32_t(result_category_vexnet));
        EXPECT_EQ(std::string(p->reply_text_e.c_str()), c.text_e);
        EXPECT_EQ(p->reply_method, c.method);
        EXPECT_EQ(p->reply_methods.size(), c.methods);
        EXPECT_EQ(p->reply_texts.size(), c.texts);
    }
}

TEST(relay_pkt_3f_t, places_the_login_fields) {
    base::ref_ptr_t<relay_pkt_3f_t> p = parse(cat({head(1, 3),
                                                   u32(2),
                                                   {9, 8},
                                                   attached("free"),
                                                   str("name"),
                                                   str("b"),
                                                   str("c"),
                                                   u32(1),
                                                   u32(2),
                                                   u32(3600),
                                                   str("d")}));
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->result.succeeded());
    EXPECT_EQ(p->account_operation, 3u);
    EXPECT_EQ(p->reply_block_a.size(), 2u);
    EXPECT_EQ(std::string(p->reply_text_a.c_str()), "name");
    EXPECT_EQ(p->reply_value_32, 3600u) << "after the two unused values";
    EXPECT_EQ(std::string(p->reply_text_d.c_str()), "d");
    EXPECT_EQ(std::string(p->attached.plan.c_str()), "free");
}

}  // namespace
}  // namespace vexnet

namespace vexnet {
namespace {

using test::hex;
using test::wire_of;

TEST(relay_pkt_3f_t, the_relays_writer_and_the_reader_agree) {
    relay_pkt_3f_t a;
    a.request_id = 9;
    a.result = vexnet_success;
    a.account_operation = sign_in_token;
    a.reply_value_64 = 2;
    a.reply_text_c = "ada";
    a.account_state = 1;
    a.reply_block_a = base::shared_buffer_t::from_bytes("tok", 3);
    a.attached.plan = "Free";
    a.reply_text_a = "two";
    a.reply_text_b = "three";
    a.reply_text_d = "four";
    a.reply_value_32 = 3600;
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    writer.write_u8(relay_pkt_3f_t::type_code);
    a.write_body(writer);
    base::ref_ptr_t<relay_pkt_3f_t> b =
        parse(bytes_t(buffer.read_pointer(), buffer.read_pointer() + buffer.readable()));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->request_id, 9u);
    EXPECT_EQ(b->account_state, 1u);
    EXPECT_EQ(std::string(b->reply_text_c.c_str()), "ada");
    EXPECT_TRUE(b->reply_block_a.equals(a.reply_block_a));
    EXPECT_EQ(std::string(b->attached.plan.c_str()), "Free");
    EXPECT_EQ(std::string(b->reply_text_d.c_str()), "four");
    EXPECT_EQ(b->reply_value_32, 3600u);
    EXPECT_EQ(b->reply_value_64, 2u);
}

account_request_ref_t with_id(account_request_ref_t r) {
    r->request_id = 7;
    return r;
}

TEST(relay_pkt_3e_t, golden_bytes_of_the_builders) {
    const base::shared_buffer_t token = base::shared_buffer_t::from_bytes("\xaa\xbb", 2);
    const base::string_t texts[4] = {"w", "x", "y", "z"};
    std::map<base::string_t, base::string_t> attributes{{"k", "v"}};
    // Header: type, revision, id 7, kind, flags.
    struct case_t {
        const char* name;
        account_request_ref_t request;
        const char* wire;
    };
    const case_t cases[] = {
        {"token sign-in: the token is attached, not in the body",
         account_builders::sign_in_token(token, "org"),
         "3e 00 00000007 01 0000000000000001 00000003'org'"},
        {"request login by name", account_builders::request_login({1}, "ada", "", ""),
         "3e 00 00000007 02 0000000000000000 01 00000003'ada'"},
        {"request login, sso without a name: the organisation alone",
         account_builders::request_login({21, 1}, "", "org", ""),
         "3e 00 00000007 02 0000000000000001 15 00000003'org'"},
        {"request login, sso with a name", account_builders::request_login({21}, "ada", "org", ""),
         "3e 00 00000007 02 0000000000000001 15 00000003'org' 00000003'ada'"},
        {"request login, org oauth", account_builders::request_login({23}, "", "org", "gh"),
         "3e 00 00000007 02 0000000000000001 17 00000002'gh' 00000003'org'"},
        {"plain login", account_builders::plain_login("ada", "pw"),
         "3e 00 00000007 03 0000000000000000 02 00000003'ada' 00000002'pw'"},
        {"oauth login", account_builders::oauth_login("gh", "st"),
         "3e 00 00000007 03 0000000000000000 0b 00000002'gh' 00000002'st'"},
        {"org login", account_builders::org_login("org", "ada", "pw"),
         "3e 00 00000007 03 0000000000000001 16 00000003'org' 00000003'ada' 00000002'pw'"},
        {"logout: the token in the body", account_builders::logout(token),
         "3e 00 00000007 04 0000000000000000 00000002 aabb"},
        {"await verification", account_builders::await_verification("ada"),
         "3e 00 00000007 07 0000000000000000 00000003'ada'"},
        {"negotiate with two empty lists", account_builders::negotiate({}, {}),
         "3e 00 00000007 08 0000000000000000 00000000 00000000"},
        {"negotiate", account_builders::negotiate({3, 2}, {1, 2, 3}),
         "3e 00 00000007 08 0000000000000000 00000002 0302 00000003 010203"},
        {"register, method 3, option bit 4 brings the texts",
         account_builders::register_account(3, token, "ada", "A", "B", "", token, true, 0x04, 5,
                                            attributes, texts),
         "3e 00 00000007 09 0000000000000008 03 00000002 aabb 00000003'ada' 00000001'A' "
         "00000001'B' 01 0000000000000004 00000000 00000000 00000002 aabb "
         "00000001'w' 00000001'x' 00000001'y' 00000001'z' 00000005 02 00000001 00000001'k' "
         "00000001'v'"},
        {"register, method 2, option bits 0x41: no texts",
         account_builders::register_account(2, token, "ada", "", "", "pw", {}, false, 0x41, 0, {},
                                            texts),
         "3e 00 00000007 09 0000000000000000 02 00000002 aabb 00000003'ada' 00000000 00000000 "
         "00 0000000000000041 00000000 00000002'pw' 00000000 02 00000000"},
        {"reset password", account_builders::reset_password("ada", ""),
         "3e 00 00000007 0a 0000000000000000 00000003'ada' 00000000"},
        {"provide otp setup", account_builders::provide_otp_setup(token, "a", "b", token),
         "3e 00 00000007 0c 0000000000000000 00000002 aabb 00000001'a' 00000001'b'"},
        {"remove otp: only the header", account_builders::remove_otp(token),
         "3e 00 00000007 0d 0000000000000000"},
        {"refresh: only the header", account_builders::refresh_token(),
         "3e 00 00000007 0e 0000000000000000"},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        with_id(c.request);
        const bytes_t wire = wire_of(*c.request);
        EXPECT_EQ(wire, hex(c.wire));
        // The relay's reader takes back what was written, to the last byte.
        base::prot::message_dispatcher_t d;
        d.register_decoder(0x3e, &base::prot::decode_packet<relay_pkt_3e_t>);
        base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
        prot::packet_ref_t back = d.dispatch(reader);
        ASSERT_TRUE(back);
        EXPECT_EQ(reader.remaining(), 0u);
        EXPECT_EQ(wire_of(*back), wire);
    }
}

TEST(relay_pkt_3e_t, a_second_factor_code_follows_the_credentials) {
    account_request_ref_t r = with_id(account_builders::plain_login("ada", "pw"));
    r->account_flags |= relay_pkt_3e_t::flag_second_factor;
    r->acct_text_h = "123456";
    EXPECT_EQ(wire_of(*r), hex("3e 00 00000007 03 0000000000000002 02 00000003'ada' 00000002'pw' "
                               "00000006'123456'"));
}

TEST(relay_pkt_3e_t, an_empty_method_list_is_a_fault_of_the_caller) {
    for (uint8_t kind : {request_login, login_attempt, register_request}) {
        relay_pkt_3e_t r;
        r.account_operation = kind;
        if (kind == request_login)
            EXPECT_THROW(wire_of(r), base::invalid_state_exception_t);
        else
            EXPECT_THROW(wire_of(r), base::invalid_argument_exception_t);
    }
}

TEST(account_key, pbkdf2_hmac_sha256_matches_the_published_vector) {
    // RFC 7914, section 11: P "passwd", S "salt", c 1, dkLen 64.
    login_params_t params;
    params.digest = digest_sha256;
    params.key_length = 64;
    params.iterations = 1;
    params.salt = base::shared_buffer_t::from_bytes("salt", 4);
    const base::shared_buffer_t key = account_derive_key(params, "passwd");
    EXPECT_EQ(bytes_t(key.data(), key.data() + key.size()),
              hex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                  "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"));
    params.digest = 4;
    EXPECT_FALSE(account_derive_key(params, "passwd").has_storage()) << "unknown digest";
}

TEST(account_key, the_proof_is_the_digest_of_key_challenge_and_nonce) {
    login_params_t params;
    params.digest = digest_sha256;
    params.key_length = 32;
    params.iterations = 1000;
    params.salt = base::shared_buffer_t::from_bytes("0123456789abcdef", 16);
    params.challenge = base::shared_buffer_t::from_bytes("challenge-bytes!", 16);
    account_request_ref_t r = account_builders::derived_key_login(params, "ada", "secret");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->acct_block_b.size(), 16u) << "client nonce";
    const base::shared_buffer_t key = account_derive_key(params, "secret");
    EXPECT_TRUE(r->acct_block_c.equals(
        account_digest(digest_sha256, {key, params.challenge, r->acct_block_b})));
    EXPECT_FALSE(r->acct_text_d.length()) << "the password itself never travels";
    params.digest = 9;
    EXPECT_FALSE(account_builders::derived_key_login(params, "ada", "secret"));
}

}  // namespace
}  // namespace vexnet
