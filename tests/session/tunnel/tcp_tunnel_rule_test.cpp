// The tunnel rule: port and host texts, the stored form read back as the
// list files hold it, and the debug line.
#include "session/tunnel/tcp_tunnel_rule.h"

#include <cstring>

#include <gtest/gtest.h>

#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace tunnel {
namespace {

std::string str(const base::string_t& s) { return {s.c_str(), s.length()}; }

struct port_case_t {
    const char* text;
    bool valid;
    uint16_t port;  // the number after the text; 7 when left unchanged
};

TEST(tcp_tunnel_rule, port_texts_set_number_and_flag) {
    const port_case_t cases[] = {
        {"8080", true, 8080},   {"1", true, 1},
        {"65535", true, 65535}, {"#1F90", true, 8080},
        {"#1f90", true, 8080},  {"0", false, 0},  // a number, but not a port: flag clear
        {"#0", false, 0},       {"#", false, 0},  // "#" alone is 0
        {"", false, 7},         {"65536", false, 7},
        {"70000", false, 7},    {"12345678901234567890", false, 7},
        {"+80", false, 7},      {" 80", false, 7},
        {"80 ", false, 7},      {"8o", false, 7},
        {"#G1", false, 7},      {"#10000", false, 7},
    };
    for (const port_case_t& c : cases) {
        tcp_tunnel_rule_t rule(scope_cid);
        rule.set_listen_port_text("7");
        rule.set_target_port_text("7");
        rule.set_listen_port_text(c.text);
        rule.set_target_port_text(c.text);
        EXPECT_EQ(rule.listen_port_valid(), c.valid) << c.text;
        EXPECT_EQ(rule.listen_port(), c.port) << c.text;
        EXPECT_EQ(rule.target_port_valid(), c.valid) << c.text;
        EXPECT_EQ(rule.target_port(), c.port) << c.text;
        // The text is kept as entered, valid or not.
        EXPECT_EQ(str(rule.listen_port_text()), c.text);
    }
}

TEST(tcp_tunnel_rule, host_texts) {
    const struct {
        const char* text;
        const char* stored;
        bool valid;
    } cases[] = {
        {"", "localhost", true},
        {"server", "server", true},
        {"my_host", "my_host", true},
        {"10.1.2.3", "10.1.2.3", true},
        {"a-b.example.org", "a-b.example.org", true},
        {"::1", "::1", false},
        {"two words", "two words", false},
        {"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f", false},
    };
    for (const auto& c : cases) {
        tcp_tunnel_rule_t rule;
        rule.set_target_host("x");
        rule.set_target_host(c.text);
        EXPECT_EQ(str(rule.target_host()), c.stored) << c.text;
        EXPECT_EQ(rule.target_host_valid(), c.valid) << c.text;
    }
}

TEST(tcp_tunnel_rule, a_new_rule_is_blank_and_not_usable) {
    const tcp_tunnel_rule_t rule(scope_alias);
    EXPECT_TRUE(rule.is_blank());
    EXPECT_FALSE(rule.is_usable());
    EXPECT_EQ(str(rule.target_host()), "localhost");
    EXPECT_TRUE(rule.target_host_valid());
    EXPECT_EQ(rule.listen_port(), 0);
    EXPECT_EQ(rule.target_port(), 0);
    EXPECT_EQ(str(rule.debug_text()), "--h-  -> localhost: alias");
}

struct stored_case_t {
    const char* text;
    const char* listen_text;
    uint16_t listen;
    const char* host;
    const char* port_text;
    uint16_t port;
    bool listen_ok, host_ok, port_ok, usable, blank;
};

TEST(tcp_tunnel_rule, stored_texts_read_back) {
    const stored_case_t cases[] = {
        {"8080@localhost:80", "8080", 8080, "localhost", "80", 80, true, true, true, true, false},
        // No target: only the listen part, the host flag clear.
        {"8080", "8080", 8080, "localhost", "", 0, true, false, false, false, false},
        // A host without a port: port 0, yet both target flags set.
        {"8080@server", "8080", 8080, "server", "0", 0, true, true, true, true, false},
        {"8080@server:", "8080", 8080, "localhost", "", 0, true, false, false, false, false},
        {"8080@server:abc", "8080", 8080, "localhost", "", 0, true, false, false, false, false},
        // Hexadecimal texts: the target port text becomes decimal.
        {"#1F90@host:#50", "#1F90", 8080, "host", "80", 80, true, true, true, true, false},
        {"@host:80", "", 0, "host", "80", 80, false, true, true, false, false},
        // The underscore passes the editor but not the stored target.
        {"8080@my_host:80", "8080", 8080, "localhost", "", 0, true, false, false, false, false},
        {"8080@a:1@b:2", "8080", 8080, "a", "1", 1, true, true, true, true, false},
        {"8080@ spaced :22", "8080", 8080, "spaced", "22", 22, true, true, true, true, false},
        {"8080@-bad:22", "8080", 8080, "localhost", "", 0, true, false, false, false, false},
        {"8080@host:70000", "8080", 8080, "localhost", "", 0, true, false, false, false, false},
        {"8080@10.0.0.7:0", "8080", 8080, "10.0.0.7", "0", 0, true, true, true, true, false},
        {"", "", 0, "localhost", "", 0, false, false, false, false, true},
    };
    for (const stored_case_t& c : cases) {
        const tcp_tunnel_rule_t r = tcp_tunnel_rule_t::from_stored_text(scope_cid, c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(r.scope(), scope_cid);
        EXPECT_EQ(str(r.listen_port_text()), c.listen_text);
        EXPECT_EQ(r.listen_port(), c.listen);
        EXPECT_EQ(str(r.target_host()), c.host);
        EXPECT_EQ(str(r.target_port_text()), c.port_text);
        EXPECT_EQ(r.target_port(), c.port);
        EXPECT_EQ(r.listen_port_valid(), c.listen_ok);
        EXPECT_EQ(r.target_host_valid(), c.host_ok);
        EXPECT_EQ(r.target_port_valid(), c.port_ok);
        EXPECT_EQ(r.is_usable(), c.usable);
        EXPECT_EQ(r.is_blank(), c.blank);
    }
}

TEST(tcp_tunnel_rule, stored_form_keeps_invalid_texts_and_debug_line_names_flags) {
    tcp_tunnel_rule_t rule(scope_cid);
    rule.set_listen_port_text("8080");
    rule.set_target_port_text("80");
    EXPECT_EQ(str(rule.stored_text()), "8080@localhost:80");
    EXPECT_EQ(str(rule.debug_text()), "-fht 8080 -> localhost:80 cid");
    const tcp_tunnel_rule_t back =
        tcp_tunnel_rule_t::from_stored_text(scope_cid, "8080@localhost:80");
    EXPECT_EQ(back.target(), rule.target());

    rule.set_conflict(true);
    EXPECT_FALSE(rule.is_usable());
    EXPECT_EQ(str(rule.debug_text()), "cfht 8080 -> localhost:80 cid");

    tcp_tunnel_rule_t bad(tcp_tunnel_scope_t(9));
    bad.set_listen_port_text("70000");
    bad.set_target_host("a b");
    bad.set_target_port_text("x");
    EXPECT_EQ(str(bad.stored_text()), "70000@a b:x");
    EXPECT_EQ(str(bad.debug_text()), "---- 70000 -> a b:x unknown");
    EXPECT_EQ(str(tcp_tunnel_rule_t(scope_global).debug_text()), "--h-  -> localhost: global");
}

TEST(tcp_tunnel_target, equality_wire_and_ip) {
    const tcp_tunnel_target_t a("Host", 80);
    EXPECT_EQ(a, tcp_tunnel_target_t("Host", 80));
    EXPECT_NE(a, tcp_tunnel_target_t("host", 80));  // case counts
    EXPECT_NE(a, tcp_tunnel_target_t("Host", 81));
    EXPECT_EQ(tcp_tunnel_target_t(), tcp_tunnel_target_t("", 0));

    base::prot::byte_buffer_t bytes;
    {
        base::prot::data_writer_be_t writer(bytes);
        tcp_tunnel_target_t("10.1.2.3", 0x1234).write(writer);
    }
    const uint8_t expected[] = {0, 0, 0, 8, '1', '0', '.', '1', '.', '2', '.', '3', 0x12, 0x34};
    ASSERT_EQ(bytes.readable(), sizeof expected);
    EXPECT_EQ(std::memcmp(bytes.read_pointer(), expected, sizeof expected), 0);
    for (uint32_t cut = 0; cut <= sizeof expected; ++cut) {
        base::prot::data_reader_be_t reader(expected, cut);
        tcp_tunnel_target_t back;
        back.read(reader);
        EXPECT_EQ(reader.failed(), cut < sizeof expected) << cut;
        if (cut == sizeof expected) {
            EXPECT_EQ(back, tcp_tunnel_target_t("10.1.2.3", 0x1234));
        }
    }

    EXPECT_EQ(str(tcp_tunnel_target_t("10.1.2.3", 1).ip().to_string()), "10.1.2.3");
    EXPECT_EQ(str(tcp_tunnel_target_t("::1", 1).ip().to_string()), "0:0:0:0:0:0:0:1");
    const vexnet::ip_address_t none = tcp_tunnel_target_t("localhost", 1).ip();
    EXPECT_TRUE(none.is_ipv4());
    EXPECT_EQ(str(none.to_string()), "0.0.0.0");
}

}  // namespace
}  // namespace tunnel
