#include "vexnet/address.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace vexnet {
namespace {

struct parse_case_t {
    const char* input;
    uint32_t kind;
    const char* text_form;  // to_string
    const char* suffix;
};

const parse_case_t parse_cases[] = {
    {"123456789", address_client_id, "123456789", ""},
    {" 123 456\t789 ", address_client_id, "123456789", ""},
    {"123456789/np", address_client_id, "123456789", ""},
    {"123456789/abc", address_client_id, "123456789/abc", "/abc"},
    {"123456789/a/b", address_client_id, "123456789/a/b", "/a/b"},
    {"123456789/a/", address_client_id, "123456789", ""},
    {"123456789/a/b/c", address_client_id, "123456789", ""},
    {"\\123", address_client_id, "123", ""},
    {"4294967296", address_client_id, "0", ""},
    {"Desk1@Lab", address_alias, "desk1@lab", ""},
    {"a b@c", address_alias, "ab@c", ""},
    {"a@b@c", address_invalid, "invalid", ""},
    {"@abc", address_invalid, "invalid", ""},
    {"abc@", address_invalid, "invalid", ""},
    {"a+b@c", address_invalid, "invalid", ""},
    {"a:b@c", address_invalid, "invalid", ""},
    {"192.168.1.10", address_ip, "192.168.1.10", ""},
    {"192.168.1.10:7070", address_ip, "192.168.1.10:7070", ""},
    {"192.168.1.10:80:443", address_ip, "192.168.1.10:80:443", ""},
    {"192.168.1.10:80:80", address_ip, "192.168.1.10:80", ""},
    {"192.168.1.10:#1F90", address_ip, "192.168.1.10:8080", ""},
    {"192.168.1.10:#", address_ip, "192.168.1.10:0", ""},
    {"192.168.1.10:70000", address_invalid, "invalid", ""},
    {"192.168.1.10:", address_invalid, "invalid", ""},
    {"192.168.1.10:8x", address_invalid, "invalid", ""},
    {"192.168.1.10:1:2:3:4:5:6:7:8:9", address_invalid, "invalid", ""},
    {"192.168.1.10:1:2:3:4:5:6:7:8", address_ip, "192.168.1.10:1:2:3:4:5:6:7:8", ""},
    {"300.1.1.1", address_host, "300.1.1.1", ""},
    {"::1", address_ip, "0:0:0:0:0:0:0:1", ""},
    {"[::1]:7070", address_ip, "[0:0:0:0:0:0:0:1]:7070", ""},
    {"[::1]", address_invalid, "invalid", ""},
    {"office-pc", address_host, "office-pc", ""},
    {"Office-PC.lan:80:443", address_host, "Office-PC.lan:80:443", ""},
    {"a.b.c.d.e:80", address_host, "a.b.c.d.e:80", ""},
    {"12ab", address_host, "12ab", ""},
    {"7:1:2", address_host, "7:1:2", ""},
    // The same text with eight groups is an IPv6 literal: a numeric host
    // with seven ports does not print back to itself.
    {"7:3:4:7:77:76:7676:767", address_ip, "7:3:4:7:77:76:7676:767", ""},
    {"-pc", address_invalid, "invalid", ""},
    {"pc.", address_invalid, "invalid", ""},
    {"pc..lan", address_invalid, "invalid", ""},
    {"pc_1", address_invalid, "invalid", ""},
    {"", address_invalid, "invalid", ""},
    {"   ", address_invalid, "invalid", ""},
    {"/", address_invalid, "invalid", ""},
    {"/np", address_host, "np", ""},
    {"pc/x", address_host, "pc/x", "/x"},
};

TEST(address_t, parses_and_prints_each_text) {
    for (const parse_case_t& c : parse_cases) {
        SCOPED_TRACE(c.input);
        const address_t a = address_t::from_text(c.input);
        EXPECT_EQ(a.kind(), c.kind);
        EXPECT_EQ(a.to_string(), c.text_form);
        EXPECT_EQ(a.suffix_text(), c.suffix);
        if (c.kind == address_invalid) {  // nothing left behind
            EXPECT_FALSE(a.has_ports());
            EXPECT_TRUE(a.text().empty());
            EXPECT_TRUE(a.ip().is_unspecified());
        }
    }
    // Bytes that lower-casing turns into '?' or drops: no alias is left.
    EXPECT_FALSE(address_t::from_text(base::string_t::from_bytes("\xd5@\0\0\0\0", 6)).is_valid());
    EXPECT_EQ(address_t::from_text("\xc3\x84"
                                   "b@c")
                  .alias(),
              "\xc3\xa4"
              "b@c");  // UTF-8 letters fold

    EXPECT_EQ(address_t::from_text("Office-PC.lan:80").host_text(), "Office-PC.lan");
    EXPECT_EQ(address_t::from_text("[fe80::1]:1").host_text(), "fe80:0:0:0:0:0:0:1");
    EXPECT_EQ(address_t::from_text("10.0.0.1").to_ip().to_string(), "10.0.0.1");
    EXPECT_EQ(address_t::from_host("::2").to_ip().to_string(), "0:0:0:0:0:0:0:2");
    EXPECT_EQ(address_t::from_host("box").to_ip().to_string(), "0.0.0.0");
    EXPECT_EQ(address_t::from_alias("Ab@c").alias(), "Ab@c");  // unchanged
    EXPECT_STREQ(address_t::kind_name(4), "hostname");
    EXPECT_STREQ(address_t::kind_name(9), "invalid");

    // Single mode: the text after the first ':' is one port.
    address_t single;
    EXPECT_TRUE(single.parse_host("box:#50", true));
    EXPECT_EQ(single.to_string(), "box:80");
    address_t two;
    EXPECT_FALSE(two.parse_host("box:80:90", true));
    address_t none;
    EXPECT_TRUE(none.parse_host("box", true));
    EXPECT_FALSE(none.has_ports());
    address_t full = address_t::from_text("box:1:2:3:4:5:6:7:8");
    EXPECT_TRUE(full.parse_host("box:9", true));  // dropped, not a failure
    EXPECT_FALSE(full.has_port(9));
}

TEST(address_t, equality_covering_and_ports) {
    const address_t v4a = address_t::from_text("10.0.0.1:80");
    const address_t v4b = address_t::from_text("10.0.0.1:443");
    const address_t h1 = address_t::from_text("pc:80:443");
    const address_t h2 = address_t::from_text("pc:443:80");
    const address_t h3 = address_t::from_text("pc");
    struct case_t {
        const char* label;
        address_t a, b;
        bool equal, covers;
    };
    const case_t cases[] = {
        {"two invalid", address_t(), address_t(), false, false},
        {"same IP, other ports", v4a, v4b, true, true},
        {"host ports in another order", h1, h2, false, true},
        {"host without ports is covered", h1, h3, false, true},
        {"ports not covered", h3, h1, false, false},
        {"alias case matters", address_t::from_alias("a@b"), address_t::from_alias("A@b"), false,
         false},
        {"IDs", address_t::from_client_id(5), address_t::from_client_id(5), true, true},
        {"kinds differ", address_t::from_client_id(5), address_t::from_host("5"), false, false},
        {"0.0.0.0 and :: as IPs", address_t::from_ip(ip_address_t(ip_v4)),
         address_t::from_ip(ip_address_t(ip_v6)), true, true},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_EQ(c.a.covers(c.b), c.covers);
    }
    EXPECT_TRUE(address_t::from_text("10.0.0.1").same_host(address_t::from_host("10.0.0.1")));
    EXPECT_FALSE(address_t::from_text("pc").same_host(address_t::from_text("PC")));

    address_t a = address_t::from_host("pc");
    for (uint16_t p = 1; p <= 8; ++p)
        EXPECT_TRUE(a.add_port(p));
    EXPECT_TRUE(a.add_port(3));   // held already
    EXPECT_FALSE(a.add_port(9));  // full
    EXPECT_EQ(a.port_count_of(), 8u);
    EXPECT_EQ(a.first_port(), 1);
    a.reset();
    EXPECT_FALSE(a.is_valid());
    EXPECT_EQ(a.first_port(), 0);
}

std::vector<uint8_t> wire_of(const address_t& a) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    a.write(writer);
    return std::vector<uint8_t>(buffer.read_pointer(), buffer.read_pointer() + buffer.readable());
}

TEST(address_t, wire_form_round_trips_without_the_suffix) {
    EXPECT_EQ(wire_of(address_t::from_text("10.0.0.1:7070/x")),
              (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x1b, 0x9e, 0, 10, 0, 0, 1}));
    for (const char* text : {"pc:1:2:3:4:5:6:7:8/a/b", "[fe80::1]:22", "77", "x@y", "10.1.1.1"}) {
        SCOPED_TRACE(text);
        const address_t a = address_t::from_text(text);
        const std::vector<uint8_t> wire = wire_of(a);
        base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
        address_t back;
        back.read(reader);
        EXPECT_FALSE(reader.failed());
        EXPECT_EQ(reader.remaining(), 0u);
        EXPECT_TRUE(back == a);
        EXPECT_EQ(back.suffix_text(), "");
    }
    struct hostile_t {
        const char* label;
        std::vector<uint8_t> wire;
    };
    const hostile_t hostile[] = {
        {"port count 9", {4, 0, 0, 0, 1, 'p', 0, 0, 0, 0, 9, 0, 1, 0, 2, 0, 3,
                          0, 4, 0, 5, 0, 6,   0, 7, 0, 8, 0, 9, 0, 1, 2, 3, 4}},
        {"port count 255", {4, 0, 0, 0, 0, 0, 0, 0, 0, 255}},
        {"text beyond the bytes", {1, 0xff, 0xff, 0xff, 0xff, 'a'}},
        {"unknown family", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}},
    };
    for (const hostile_t& h : hostile) {
        SCOPED_TRACE(h.label);
        base::prot::data_reader_be_t reader(h.wire.data(), uint32_t(h.wire.size()));
        address_t back;
        back.read(reader);
        EXPECT_TRUE(reader.failed());
        EXPECT_LE(back.port_count_of(), address_t::max_ports);
    }
    // A text whose last byte is NUL reads without it: the address then
    // writes one byte shorter, and that form is stable.
    const std::vector<uint8_t> nul_text = {0x76, 0, 0, 0, 1, 0, 0x76, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    base::prot::data_reader_be_t nul_reader(nul_text.data(), uint32_t(nul_text.size()));
    address_t with_nul;
    with_nul.read(nul_reader);
    EXPECT_FALSE(nul_reader.failed());
    EXPECT_TRUE(with_nul.text().empty());
    EXPECT_EQ(with_nul.to_string(), "invalid");  // kind 0x76
    EXPECT_EQ(wire_of(with_nul).size(), nul_text.size() - 1);
    // Two trailing NULs: each read drops one, so each rewrite is shorter.
    const std::vector<uint8_t> two_nuls = {4, 0, 0, 0, 4, 'a', 'b', 0, 0, 0,
                                           0, 0, 0, 0, 0, 0,   0,   0, 1};
    base::prot::data_reader_be_t two_reader(two_nuls.data(), uint32_t(two_nuls.size()));
    address_t once;
    once.read(two_reader);
    EXPECT_FALSE(two_reader.failed());
    EXPECT_EQ(once.text().length(), 3u);
    const std::vector<uint8_t> rewritten = wire_of(once);
    EXPECT_EQ(rewritten.size(), two_nuls.size() - 1);
    base::prot::data_reader_be_t again_reader(rewritten.data(), uint32_t(rewritten.size()));
    address_t twice;
    twice.read(again_reader);
    EXPECT_EQ(twice.text(), "ab");

    const std::vector<uint8_t> bad = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    base::prot::data_reader_be_t throwing(bad.data(), uint32_t(bad.size()));
    throwing.set_throw_on_overflow(true);
    address_t back;
    EXPECT_THROW(back.read(throwing), base::prot::data_stream_exception_t);
}

}  // namespace
}  // namespace vexnet
