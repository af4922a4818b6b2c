// The relay's answer to an account request (0x3f): which body follows
// which operation and result, and what a hostile body cannot make it do.
#include "vexnet/relay_account.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "prot/dispatch.h"
#include "tests/abook/abook_wire.h"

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
              str("a"),
              str("b"),
              str("c"),
              u32(1),
              u32(2),
              u32(3),
              str("d")}),
         true, 0, "", 0, 0, 0},
        {"login, success, with the optional text",
         cat({head(1, 3), u32(0), str("a"), str("b"), str("c"), u32(1), u32(2), u32(3), str("d"),
              str("e")}),
         true, 0, "e", 0, 0, 0},
        {"request login, success: no body", cat({head(1, 2), {22}}), true, 1, "", 0, 0, 0},
        {"request login, auth required, method 22: the method alone", cat({head(31, 2), {22}}),
         true, 0, "", 22, 0, 0},
        {"request login, auth required, method 3: a method record",
         cat({head(31, 2), {3, 1, 2}, u32(7), u32(1), {0xaa}, u32(0)}), true, 0, "", 3, 0, 0},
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
}

}  // namespace
}  // namespace vexnet
