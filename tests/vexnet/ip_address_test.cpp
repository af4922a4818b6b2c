#include "vexnet/ip_address.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"

namespace vexnet {
namespace {

// The address of a text that must parse (as try_parse reads it).
ip_address_t ip(const char* text) {
    ip_address_t a(7);
    EXPECT_TRUE(ip_address_t::try_parse(text, a)) << text;
    return a;
}

// try_parse's verdict and what it produced: the text form, or "fails".
std::string parsed(const char* text) {
    ip_address_t a = ip_address_t::v4(9, 9, 9, 9);
    if (!ip_address_t::try_parse(text, a))
        return a.equals(ip_address_t::v4(9, 9, 9, 9)) ? "fails" : "fails but wrote";
    return (a.is_ipv6() ? "v6 " : "v4 ") + std::string(a.to_string().c_str());
}

std::string config(const char* text) {
    ip_address_t a = ip_address_t::v4(9, 9, 9, 9);
    if (!ip_address_t::parse_text(text, a))
        return "fails";
    return (a.is_ipv6() ? "v6 " : "v4 ") + std::string(a.to_string().c_str());
}

std::string hex_of_binary(const ip_address_t& a) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    a.write(writer);
    std::string out;
    for (uint32_t i = 0; i < buffer.readable(); ++i)
        out += base::string_t::format("%02x", buffer.read_pointer()[i]).c_str();
    return out;
}

std::string yes(bool b) { return b ? "true" : "false"; }
std::string text(const base::string_t& s) { return s.c_str(); }

const ip_address_t mask24 = ip_address_t::v4(255, 255, 255, 0);

TEST(ip_address_t, behaves_as_each_row_says) {
    const ip_address_t unknown(7);
    ip_address_t all_ones = ip("255.255.255.255");
    all_ones.next();
    ip_address_t carry = ip("::ffff:ffff:ffff:ffff");
    carry.next();
    ip_address_t cleared = ip("fe80::1");
    const uint8_t family_after_clear = cleared.clear();
    struct row_t {
        const char* label;
        std::string actual;
        std::string expected;
    };
    const row_t rows[] = {
        // Text forms.
        {"print ::1", text(ip("::1").to_string()), "0:0:0:0:0:0:0:1"},
        {"print fe80::1", text(ip("fe80::1").to_string()), "fe80:0:0:0:0:0:0:1"},
        {"v6 with port", text(ip("fe80::1").to_string_with_port(443)), "[fe80:0:0:0:0:0:0:1]:443"},
        {"v4 with port", text(ip("10.1.2.3").to_string_with_port(443)), "10.1.2.3:443"},
        {"unknown family", text(unknown.to_string()) + text(unknown.to_string_with_port(1)),
         "errorerror"},
        // Dotted quads.
        {"leading zeros are decimal", parsed("010.001.000.001"), "v4 10.1.0.1"},
        {"huge group", parsed("4294967296.1.1.1"), "fails"},
        {"256", parsed("256.1.1.1"), "fails"},
        {"three parts", parsed("1.2.3"), "fails"},
        {"trailing dot", parsed("1.2.3.4."), "fails"},
        {"empty part", parsed("1..2.3"), "fails"},
        {"empty text", parsed(""), "fails"},
        {"hash form is not a quad", parsed("#7f.0.0.1"), "fails"},
        {"blank", parsed(" 1.2.3.4"), "fails"},
        // IPv6 literals.
        {"::", parsed("::"), "v6 0:0:0:0:0:0:0:0"},
        {"1::", parsed("1::"), "v6 1:0:0:0:0:0:0:0"},
        {"fe80::1:2", parsed("fe80::1:2"), "v6 fe80:0:0:0:0:0:1:2"},
        {"mapped", parsed("::ffff:192.168.0.1"), "v6 0:0:0:0:0:ffff:c0a8:1"},
        {"eight groups", parsed("1:2:3:4:5:6:7:8"), "v6 1:2:3:4:5:6:7:8"},
        {"six groups and a quad", parsed("1:2:3:4:5:6:1.2.3.4"), "v6 1:2:3:4:5:6:102:304"},
        {"gap for one group", parsed("1::3:4:5:6:7:8"), "v6 1:0:3:4:5:6:7:8"},
        {"1::quad", parsed("1::1.2.3.4"), "v6 1:0:0:0:0:0:102:304"},
        {"::quad", parsed("::1.2.3.4"), "v6 0:0:0:0:0:0:102:304"},
        {"upper-case hex", parsed("FE80::A"), "v6 fe80:0:0:0:0:0:0:a"},
        {"leading :: and seven groups", parsed("::2:3:4:5:6:7:8"), "fails"},
        {"seven groups and trailing ::", parsed("1:2:3:4:5:6:7::"), "fails"},
        {":::", parsed(":::"), "fails"},
        {"1:::2", parsed("1:::2"), "fails"},
        {":1::2", parsed(":1::2"), "fails"},
        {"single trailing colon", parsed("1:2:3:4:5:6:7:"), "fails"},
        {"two gaps", parsed("1::2::3"), "fails"},
        {"five hex digits", parsed("12345::1"), "fails"},
        {"eight parts with a quad", parsed("1:2:3:4:5:6:7:1.2.3.4"), "fails"},
        {"brackets", parsed("[::1]"), "fails"},
        {"zone", parsed("fe80::1%eth0"), "fails"},
        {"seven groups", parsed("1:2:3:4:5:6:7"), "fails"},
        // Configuration text.
        {"config of 0.0.0.0", text(ip("0.0.0.0").to_config_text()), "0"},
        {"config of 192.168.1.2", text(ip("192.168.1.2").to_config_text()), "3232235778"},
        {"config of ::1", text(ip("::1").to_config_text()), "v6_0_72057594037927936"},
        {"config of unknown", text(unknown.to_config_text()), ""},
        {"0 back", config("0"), "v4 0.0.0.0"},
        {"hex", config("#7f000001"), "v4 127.0.0.1"},
        {"lone #", config("#"), "v4 0.0.0.0"},
        {"decimal keeps 32 bits", config("4294967297"), "v4 0.0.0.1"},
        {"v6_0_0", config("v6_0_0"), "v6 0:0:0:0:0:0:0:0"},
        {"first part ignored", config("x_1_2"), "v6 100:0:0:0:200:0:0:0"},
        {"::1 back", config("v6_0_72057594037927936"), "v6 0:0:0:0:0:0:0:1"},
        {"two parts", config("v6_1"), "fails"},
        {"four parts", config("v6_1_2_3"), "fails"},
        {"max u64", config("v6_18446744073709551615_1"), "fails"},
        {"not a number", config("v6_abc_1"), "fails"},
        {"empty", config(""), "fails"},
        // Binary form through a big-endian writer.
        {"binary 10.0.0.1", hex_of_binary(ip("10.0.0.1")), "000a000001"},
        {"binary ::1", hex_of_binary(ip("::1")), "0100000000000000000000000000000001"},
        {"binary unknown", hex_of_binary(unknown), "07"},
        // Comparisons.
        {"0.0.0.0 == ::", yes(ip("0.0.0.0") == ip("::")), "true"},
        {"127.0.0.1 != mapped", yes(ip("127.0.0.1") == ip("::ffff:127.0.0.1")), "false"},
        {"same unknown family", yes(unknown == ip_address_t(7)), "false"},
        {"unknown counts as unspecified", yes(unknown == ip("0.0.0.0")), "true"},
        {"unknown is unspecified, not set", yes(unknown.is_unspecified()) + yes(unknown.is_set()),
         "truefalse"},
        {"across families <",
         yes(ip("10.0.0.1") < ip("::1")) + yes(ip("::1") < ip("10.0.0.1")) +
             yes(ip("10.0.0.1") > ip("::1")) + yes(ip("::1") <= ip("10.0.0.1")),
         "falsefalsefalsefalse"},
        {"v4 order",
         yes(ip("9.255.255.255") < ip("10.0.0.0")) + yes(ip("10.0.0.0") <= ip("10.0.0.0")),
         "truetrue"},
        {"v6 order by halves", yes(ip("::2") < ip("1::")) + yes(ip("1::1") > ip("1::")),
         "truetrue"},
        {"equals_ipv4 on zero v6",
         yes(ip("::").equals_ipv4(ipv4_t::any)) + yes(ip("::1").equals_ipv4(ipv4_t::any)),
         "truefalse"},
        {"equals_ipv6",
         yes(ip("::1").equals_ipv6(ipv6_t::loopback)) + yes(unknown.equals_ipv6(ipv6_t::any)),
         "truefalse"},
        {"clear keeps the family",
         yes(cleared.is_unspecified()) + std::to_string(family_after_clear), "true1"},
        {"private",
         yes(ip("169.254.3.4").is_private()) + yes(ip("172.31.255.255").is_private()) +
             yes(ip("fd00::1").is_private()) + yes(ip("172.32.0.1").is_private()) +
             yes(ip("fe80::1").is_private()) + yes(unknown.is_private()),
         "truetruetruefalsefalsefalse"},
        // Subnet arithmetic.
        {"broadcast v4", text(ip_address_t::broadcast(ip("192.168.1.7"), mask24).to_string()),
         "192.168.1.255"},
        {"broadcast v6", text(ip_address_t::broadcast(ip("fe80::9"), ip("ffff::")).to_string()),
         "ff02:0:0:0:0:0:0:1"},
        {"broadcast mixed", text(ip_address_t::broadcast(ip("fe80::9"), mask24).to_string()),
         "0.0.0.0"},
        {"next network", text(ip_address_t::next_network(ip("192.168.1.7"), mask24).to_string()),
         "192.168.2.0"},
        {"next of all ones", text(all_ones.to_string()), "0.0.0.0"},
        {"next carries", text(carry.to_string()), "0:0:0:1:0:0:0:0"},
        {"host test",
         yes(ip_address_t::is_host_in(ip("192.168.1.0"), mask24)) +
             yes(ip_address_t::is_host_in(ip("192.168.1.255"), mask24)) +
             yes(ip_address_t::is_host_in(ip("192.168.1.1"), mask24)) +
             yes(ip_address_t::is_host_in(ip("192.168.1.254"), mask24)),
         "falsefalsetruetrue"},
        {"network of unknown", hex_of_binary(ip_address_t::network(unknown, 8)), "0000000000"},
        {"netmask v6 /65", text(ip_address_t::from_ipv6(ipv6_t::netmask(65)).to_string()),
         "ffff:ffff:ffff:ffff:8000:0:0:0"},
        {"netmask v4 /0 and /40",
         text(ipv4_t::netmask(0).to_string()) + " " + text(ipv4_t::netmask(40).to_string()),
         "0.0.0.0 255.255.255.255"},
        {"subnet from netmask",
         text(ip_subnet_t::from_netmask(ip("192.168.1.77"), mask24).to_string()), "192.168.1.0/24"},
        {"prefix stops at the first zero",
         std::to_string(ip_subnet_t::from_netmask(ip("1.2.3.4"), ip("255.255.0.255")).prefix),
         "16"},
        {"/32 contains only itself",
         yes(ip_subnet_t::from_prefix(ip("192.168.1.5"), 32).contains(ip("192.168.1.5"))) +
             yes(ip_subnet_t::from_prefix(ip("192.168.1.5"), 32).contains(ip("192.168.1.6"))),
         "truefalse"},
        {"0.0.0.0/0 holds v4 and v6",
         yes(ip_subnet_t::from_prefix(ip("0.0.0.0"), 0).contains(ip("8.8.8.8"))) +
             yes(ip_subnet_t::from_prefix(ip("0.0.0.0"), 0).contains(ip("2001:db8::1"))),
         "truetrue"},
    };
    for (const row_t& r : rows)
        EXPECT_EQ(r.actual, r.expected) << r.label;
}

TEST(ip_address_t, failures_leave_their_targets_alone) {
    try {
        (void)ip_address_t::from_string("abc");
        ADD_FAILURE() << "no exception";
    } catch (const base::strconv_exception_t& e) {
        EXPECT_STREQ(e.what(), "String conversion error: \"abc\" -> ip_address_t");
    }
    EXPECT_EQ(ip_address_t::from_string("v6_0_72057594037927936").to_string(), "0:0:0:0:0:0:0:1");

    // Binary round trips, and an unknown family byte failing the reader.
    for (const char* t : {"10.0.0.1", "fe80::1:2", "0.0.0.0"}) {
        SCOPED_TRACE(t);
        base::prot::byte_buffer_t buffer;
        base::prot::data_writer_be_t writer(buffer);
        ip(t).write(writer);
        base::prot::data_reader_be_t reader(buffer);
        ip_address_t back(7);
        back.read(reader);
        EXPECT_FALSE(reader.failed());
        EXPECT_EQ(back.to_string(), ip(t).to_string());
        EXPECT_EQ(back.family, ip(t).family);
    }
    const uint8_t hostile[] = {2, 1, 2, 3, 4};
    base::prot::data_reader_be_t reader(hostile, sizeof hostile);
    ip_address_t kept = ip_address_t::v4(1, 1, 1, 1);
    kept.read(reader);
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(kept.to_string(), "1.1.1.1");
    base::prot::data_reader_be_t throwing(hostile, sizeof hostile);
    throwing.set_throw_on_overflow(true);
    EXPECT_THROW(kept.read(throwing), base::prot::data_stream_exception_t);
    const uint8_t short_v6[] = {1, 0, 0};
    base::prot::data_reader_be_t short_reader(short_v6, sizeof short_v6);
    kept.read(short_reader);
    EXPECT_TRUE(short_reader.failed());
    EXPECT_EQ(kept.to_string(), "1.1.1.1");
}

}  // namespace
}  // namespace vexnet
