// The invitation record's list form, validity, address and item equality,
// and the token check packets between session admission and the backend.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "base/text/encoding.h"
#include "base/time/clock.h"
#include "collab/invitation_packets.h"
#include "collab/invitation_service.h"
#include "prot/dispatch.h"
#include "tests/abook/abook_wire.h"
#include "tests/prot/packet_wire.h"
#include "vexnet/address.h"

namespace collab {
namespace {

using abook::test::cat;
using abook::test::str;
using abook::test::u32;
using bytes_t = std::vector<uint8_t>;

std::string text(const base::string_t& s) { return s.c_str(); }

std::string hex_of(invitation_t& i) { return text(base::to_hex(i.token())); }

TEST(invitation_t, list_form_reads_what_it_can_and_keeps_defaults) {
    struct case_t {
        const char* name;
        const char* list;
        const char* token_hex;  // "" for an empty token
        uint32_t client_id;
        const char* alias;
        const char* display;
        uint64_t valid_until;
    };
    const case_t cases[] = {
        {"whole record", "0a0B,123456789,bob,Bob,1000", "0a0b", 123456789, "bob", "Bob", 1000},
        {"hex client ID", "0a,#1F,,,", "0a", 31, "", "", 0},
        {"lower-case hex client ID", "0a,#1f", "0a", 31, "", "", 0},
        {"leading zeros are decimal", "0a,0031", "0a", 31, "", "", 0},
        {"trailing letters", "0a,12x", "0a", 0, "", "", 0},
        {"a sign", "0a,-5", "0a", 0, "", "", 0},
        {"a bare #", "0a,#", "0a", 0, "", "", 0},
        {"# and no hex", "0a,#1G", "0a", 0, "", "", 0},
        {"two fields only", "0a,7", "0a", 7, "", "", 0},
        {"empty token", ",7,a,b,9", "", 7, "a", "b", 9},
        {"odd hex", "abc,7", "", 7, "", "", 0},
        {"(null) token", "(null),7", "", 7, "", "", 0},
        {"not hex", "zz,7", "", 7, "", "", 0},
        {"validity read like strtoull", "0a,1,a,b,42abc", "0a", 1, "a", "b", 42},
        {"validity not a number", "0a,1,a,b,x42", "0a", 1, "a", "b", 0},
        {"validity of 19 digits", "0a,1,a,b,9999999999999999999", "0a", 1, "a", "b",
         9999999999999999999ull},
        {"validity above 2^64 saturates", "0a,1,a,b,99999999999999999999", "0a", 1, "a", "b",
         18446744073709551615ull},
        {"validity with a sign wraps like strtoull", "0a,1,a,b,-1", "0a", 1, "a", "b",
         18446744073709551615ull},
        {"validity after a blank", "0a,1,a,b, 7", "0a", 1, "a", "b", 7},
        {"one bad digit in a long token", "000102030405060708090a0b0c0d0e0g,1", "", 1, "", "", 0},
        {"a comma in the alias shifts the fields", "0a,1,b,ob,Bob,1000", "0a", 1, "b", "ob", 0},
        {"empty text", "", "", 0, "", "", 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const invitation_t r = invitation_t::parse(c.list);
        EXPECT_EQ(r.has_token(), *c.token_hex != 0);
        if (r.has_token()) {
            invitation_t copy = r;
            EXPECT_EQ(hex_of(copy), c.token_hex);
        }
        EXPECT_EQ(r.client_id(), c.client_id);
        EXPECT_EQ(text(r.alias()), c.alias);
        EXPECT_EQ(text(r.name()), c.display);
        EXPECT_EQ(r.valid_until(), c.valid_until);
    }
}

// The lists' own hex reader must read exactly as base::from_hex does.
TEST(invitation_t, hex_of_the_lists_reads_as_the_shared_reader) {
    std::vector<std::string> texts = {"",
                                      "0",
                                      "00",
                                      "0A0b",
                                      "ff",
                                      "FF",
                                      "g0",
                                      "0g",
                                      "(null)",
                                      " 1",
                                      "+1",
                                      "1 ",
                                      "abc",
                                      "00ff10",
                                      "\x80"
                                      "a",
                                      "a\x80",
                                      "0123456789abcdefABCDEF"};
    for (int c = 0; c < 256; ++c)
        texts.push_back(std::string(1, char(c)) + "a");
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        const base::shared_buffer_t ours = bytes_of_hex(t.data(), t.size());
        const base::shared_buffer_t shared =
            base::from_hex(base::string_t::from_bytes(t.data(), uint32_t(t.size())));
        ASSERT_EQ(ours.size(), shared.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ours.data()), ours.size()),
                  std::string(reinterpret_cast<const char*>(shared.data()), shared.size()));
    }
}

TEST(invitation_t, list_form_round_trip_and_fields_a_peer_cannot_move) {
    invitation_t fresh;
    const std::string once = text(fresh.serialize());
    EXPECT_EQ(once, text(fresh.serialize())) << "a token made on first use is kept";
    EXPECT_EQ(once.substr(32), ",0,,,0");

    invitation_t r(123456789, base::shared_buffer_t(), 1000);
    r.set_alias("bob");
    r.set_name("Bob");
    const std::string list = text(r.serialize());
    ASSERT_EQ(list.size(), 32u + std::string(",123456789,bob,Bob,1000").size());
    EXPECT_EQ(list.substr(0, 32), hex_of(r)) << "lower-case hex";
    EXPECT_EQ(list.substr(32), ",123456789,bob,Bob,1000");
    invitation_t back = invitation_t::parse(list.c_str());
    EXPECT_EQ(hex_of(back), hex_of(r));
    EXPECT_EQ(back.client_id(), 123456789u);
    EXPECT_EQ(back.valid_until(), 1000u);

    // A peer chooses its alias and name: separators in them must not shift
    // the validity into the name, nor split the list the record is kept in.
    invitation_t hostile(5, base::shared_buffer_t(), 4000000000000000ull);
    hostile.set_alias("ev,il;");
    hostile.set_name("9,9;99");
    invitation_t read = invitation_t::parse(hostile.serialize());
    EXPECT_EQ(text(read.alias()), "evil");
    EXPECT_EQ(text(read.name()), "9999");
    EXPECT_EQ(read.valid_until(), 4000000000000000ull);

    invitation_t empty_token = invitation_t::parse(",1,a,b,2");
    EXPECT_EQ(text(empty_token.serialize()).size(), 32u + 8u) << "a new token on first use";
}

TEST(invitation_t, validity_and_address) {
    EXPECT_TRUE(invitation_t().expired()) << "unset validity";
    const uint64_t now = base::now_us();
    EXPECT_TRUE(invitation_t(1, base::shared_buffer_t(), now - 1).expired());
    EXPECT_FALSE(invitation_t(1, base::shared_buffer_t(), now + 60000000).expired());

    struct case_t {
        const char* name;
        uint32_t client_id;
        const char* alias;
        uint32_t kind;
        uint32_t want_id;
        const char* want_text;
    };
    const case_t cases[] = {
        {"client ID before alias", 42, "bob", vexnet::address_client_id, 42, ""},
        {"alias taken unchanged", 0, " Bob/np ", vexnet::address_alias, 0, " Bob/np "},
        {"neither", 0, "", vexnet::address_invalid, 0, ""},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        invitation_t r(c.client_id, base::shared_buffer_t(), 0);
        r.set_alias(c.alias);
        const vexnet::address_t a = r.to_address();
        EXPECT_EQ(a.kind(), c.kind);
        EXPECT_EQ(a.client_id(), c.want_id);
        if (c.kind == vexnet::address_alias) {
            EXPECT_EQ(text(a.text()), c.want_text);
        }
    }
}

TEST(invitation_item_t, equality_ignores_data_and_validity_only) {
    const uint8_t t1[] = {1, 2}, t2[] = {1, 3}, t3[] = {1, 2, 0};
    auto item = [](const uint8_t* token, uint32_t size, uint32_t id, const char* alias,
                   const char* name, uint64_t until, uint32_t number, const char* data) {
        invitation_item_t i;
        i.invitation = invitation_t(id, base::shared_buffer_t::from_bytes(token, size), until);
        i.invitation.set_alias(alias);
        i.invitation.set_name(name);
        i.number = number;
        i.data = base::shared_buffer_t::from_bytes(data, uint32_t(std::string(data).size()));
        return i;
    };
    const invitation_item_t base_item = item(t1, 2, 7, "a", "n", 1, 3, "x");
    struct case_t {
        const char* name;
        invitation_item_t other;
        bool equal;
    };
    const case_t cases[] = {
        {"other validity and data", item(t1, 2, 7, "a", "n", 999, 3, "yy"), true},
        {"other client ID", item(t1, 2, 8, "a", "n", 1, 3, "x"), false},
        {"other alias", item(t1, 2, 7, "b", "n", 1, 3, "x"), false},
        {"other name", item(t1, 2, 7, "a", "m", 1, 3, "x"), false},
        {"other token byte", item(t2, 2, 7, "a", "n", 1, 3, "x"), false},
        {"other token length", item(t3, 3, 7, "a", "n", 1, 3, "x"), false},
        {"other number", item(t1, 2, 7, "a", "n", 1, 4, "x"), false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base_item == c.other, c.equal);
        EXPECT_EQ(c.other == base_item, c.equal);
    }
    invitation_item_t a, b;
    EXPECT_FALSE(a == b) << "two records without tokens get a random one each";
    EXPECT_TRUE(a == a);
}

prot::packet_ref_t parse_check(const bytes_t& bytes) {
    base::prot::message_dispatcher_t d;
    d.register_decoder(0x60, &base::prot::decode_packet<invitation_check_msg_t>);
    d.register_decoder(0x61, &base::prot::decode_packet<invitation_check_result_msg_t>);
    base::prot::data_reader_be_t reader(bytes.data(), uint32_t(bytes.size()));
    return d.dispatch(reader);
}

TEST(invitation_check_msg_t, token_question_and_answer_on_the_wire) {
    const uint8_t token[] = {0xde, 0xad, 0xbe};
    const auto t = base::shared_buffer_t::from_bytes(token, 3);
    const bytes_t question = cat({{0x60}, u32(3), {0xde, 0xad, 0xbe}});
    EXPECT_EQ(::test::wire_of(invitation_check_msg_t(t)), question);
    EXPECT_EQ(::test::wire_of(invitation_check_result_msg_t(t, true)),
              cat({{0x61}, u32(3), {0xde, 0xad, 0xbe, 1}}));
    EXPECT_EQ(::test::wire_of(invitation_check_result_msg_t(t, false)).back(), 0);
    EXPECT_EQ(::test::wire_of(invitation_check_msg_t()), cat({{0x60}, u32(0)}));

    prot::packet_ref_t q = parse_check(question);
    auto* asked = dynamic_cast<invitation_check_msg_t*>(q.get());
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->token.size(), 3u);

    struct case_t {
        uint8_t byte;
        bool accepted;
    };
    for (const case_t c : {case_t{0, false}, case_t{1, true}, case_t{5, true}}) {
        SCOPED_TRACE(int(c.byte));
        prot::packet_ref_t a = parse_check(cat({{0x61}, u32(3), {0xde, 0xad, 0xbe, c.byte}}));
        auto* answer = dynamic_cast<invitation_check_result_msg_t*>(a.get());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->accepted, c.accepted);
        EXPECT_EQ(answer->token.size(), 3u);
    }
    const bytes_t whole = cat({{0x61}, u32(3), {0xde, 0xad, 0xbe, 1}});
    for (size_t cut = 1; cut < whole.size(); ++cut)
        EXPECT_FALSE(parse_check(bytes_t(whole.begin(), whole.end() - long(cut))))
            << cut << " bytes cut";
    for (size_t cut = 1; cut < question.size(); ++cut)
        EXPECT_FALSE(parse_check(bytes_t(question.begin(), question.end() - long(cut))))
            << cut << " bytes cut from the question";
}

TEST(invitation_peer_msg_t, create_packet_is_47_bytes_and_only_low_bytes_travel) {
    bytes_t token(16);
    for (size_t i = 0; i < token.size(); ++i)
        token[i] = uint8_t(0xa0 + i);
    const auto t = base::shared_buffer_t::from_bytes(token.data(), 16);
    const bytes_t wire = ::test::wire_of(invitation_peer_msg_t(1, t, 0, 0, "abc"));
    const bytes_t want = cat(
        {{0x00, 0x00}, bytes_t(8, 0), u32(16), token, {0x01}, bytes_t(8, 0), {0x00}, str("abc")});
    EXPECT_EQ(wire.size(), 47u);
    EXPECT_EQ(wire, want);
    const bytes_t wide = ::test::wire_of(invitation_peer_msg_t(0x104, t, 0, 0x206, ""));
    EXPECT_EQ(wide[14 + 16], 0x04);
    EXPECT_EQ(wide[23 + 16], 0x06);
}

}  // namespace
}  // namespace collab
