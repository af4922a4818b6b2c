// The tunnel script settings: flag texts, which keys a load reads, what a
// save writes, and the IPC form.
#include "session/tunnel/tcp_tunnel_script.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/config/config_store.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace tunnel {
namespace {

std::string str(const base::string_t& s) { return {s.c_str(), s.length()}; }

class store_t final : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        const auto it = values.find(str(key));
        if (it == values.end())
            return false;
        value = base::string_t::from_bytes(it->second.data(), uint32_t(it->second.size()));
        return true;
    }
    bool set_text(int32_t layer, const base::string_t& key, const base::string_t& text) override {
        values[str(key)] = str(text);
        writes.push_back(std::to_string(layer) + " " + str(key) + "=" + str(text));
        return true;
    }
    std::map<std::string, std::string> values;
    std::vector<std::string> writes;
};

const std::string prefix = "qx.session.tcp_tunneling.script.";

TEST(tcp_tunnel_script, flag_texts) {
    const struct {
        const char* text;
        bool value, well_formed;
    } cases[] = {
        {"true", true, true},   {"t", true, true},     {"1", true, true},
        {"#1", true, true},     {"001", true, true},   {"false", false, true},
        {"f", false, true},     {"0", false, true},    {"#0", false, true},
        {"2", false, false},    {"yes", false, false}, {"TRUE", false, false},
        {"True", false, false}, {"", false, false},    {"#", false, false},
        {" 1", false, false},   {"#g", false, false},  {"10", false, false},
    };
    for (const auto& c : cases) {
        bool ok = !c.well_formed;
        EXPECT_EQ(parse_flag_text(c.text, ok), c.value) << c.text;
        EXPECT_EQ(ok, c.well_formed) << c.text;
    }
}

TEST(tcp_tunnel_script, load_picks_alias_or_client_keys) {
    store_t store;
    // "echo hi" and, for the client ID, "ls" behind a byte-order mark.
    store.values[prefix + "office.enabled"] = "false";
    store.values[prefix + "office.script"] = "ZWNobyBoaQ==";
    store.values[prefix + "office.in_terminal"] = "t";
    store.values[prefix + "42.enabled"] = "true";
    store.values[prefix + "42.script"] = "77u/bHM=";
    store.values[prefix + "42.in_terminal"] = "false";

    // A well-formed alias flag chooses the alias keys; either flag enables.
    tcp_tunnel_script_t s(&store, 42, "office");
    EXPECT_TRUE(s.enabled());
    EXPECT_EQ(str(s.script()), "echo hi");
    EXPECT_TRUE(s.in_terminal());

    // A missing (or malformed) alias flag: the client-ID keys alone.
    store.values.erase(prefix + "office.enabled");
    s = tcp_tunnel_script_t(&store, 42, "office");
    EXPECT_TRUE(s.enabled());
    EXPECT_EQ(str(s.script()), "ls");  // the mark dropped
    EXPECT_FALSE(s.in_terminal());
    store.values[prefix + "42.enabled"] = "yes";
    s = tcp_tunnel_script_t(&store, 42, "office");
    EXPECT_FALSE(s.enabled());

    store.values[prefix + "42.script"] = "not base64!";
    s = tcp_tunnel_script_t(&store, 42, "");
    EXPECT_EQ(str(s.script()), "");

    s = tcp_tunnel_script_t(nullptr, 42, "office");
    EXPECT_FALSE(s.enabled());
    EXPECT_EQ(s.client_id(), 42u);
    EXPECT_EQ(str(s.alias()), "office");
}

TEST(tcp_tunnel_script, save_writes_one_key_set_into_the_user_file) {
    store_t store;
    store.values[prefix + "42.enabled"] = "true";
    store.values[prefix + "42.script"] = "bHM=";
    tcp_tunnel_script_t s(&store, 42, "office");
    ASSERT_EQ(str(s.script()), "ls");
    s.set_script("echo hi");
    s.set_in_terminal(true);
    s.save(store);
    // The alias keys, although loaded from the client-ID keys, which stay.
    EXPECT_EQ(store.writes, (std::vector<std::string>{"7 " + prefix + "office.enabled=true",
                                                      "7 " + prefix + "office.script=ZWNobyBoaQ==",
                                                      "7 " + prefix + "office.in_terminal=true"}));
    EXPECT_EQ(store.values[prefix + "42.script"], "bHM=");

    store.writes.clear();
    tcp_tunnel_script_t(7, "", false, "", false).save(store);
    EXPECT_EQ(store.writes, (std::vector<std::string>{"7 " + prefix + "7.enabled=false",
                                                      "7 " + prefix + "7.script=",
                                                      "7 " + prefix + "7.in_terminal=false"}));
    const tcp_tunnel_script_t back(&store, 7, "");
    EXPECT_EQ(str(back.script()), "");
    EXPECT_FALSE(back.enabled());
}

TEST(tcp_tunnel_script, ipc_form) {
    const auto written = [](const tcp_tunnel_script_t& s) {
        base::prot::byte_buffer_t bytes;
        {
            base::prot::data_writer_be_t writer(bytes);
            s.write_ipc(writer);
        }
        const uint8_t* p = bytes.read_pointer();
        return std::vector<uint8_t>(p, p + bytes.readable());
    };
    const std::vector<uint8_t> on = written(tcp_tunnel_script_t(1, "a", true, "ls", true));
    EXPECT_EQ(on, (std::vector<uint8_t>{1, 0, 0, 0, 2, 'l', 's', 1}));
    // Disabled: the flag alone, and the reader empties what it held.
    const std::vector<uint8_t> off = written(tcp_tunnel_script_t(1, "a", false, "ls", true));
    EXPECT_EQ(off, std::vector<uint8_t>{0});

    tcp_tunnel_script_t got(2, "b", true, "old", true);
    base::prot::data_reader_be_t off_reader(off.data(), uint32_t(off.size()));
    got.read_ipc(off_reader);
    EXPECT_FALSE(got.enabled());
    EXPECT_EQ(str(got.script()), "");
    EXPECT_FALSE(got.in_terminal());
    EXPECT_EQ(got.client_id(), 2u);  // not carried

    const std::vector<uint8_t> odd = {7, 0, 0, 0, 1, 'x', 2};
    base::prot::data_reader_be_t odd_reader(odd.data(), uint32_t(odd.size()));
    got.read_ipc(odd_reader);
    EXPECT_FALSE(odd_reader.failed());
    EXPECT_TRUE(got.enabled());
    EXPECT_EQ(str(got.script()), "x");
    EXPECT_TRUE(got.in_terminal());
    for (uint32_t cut = 0; cut < on.size(); ++cut) {
        base::prot::data_reader_be_t reader(on.data(), cut);
        tcp_tunnel_script_t part;
        part.read_ipc(reader);
        EXPECT_TRUE(reader.failed()) << cut;
    }
}

}  // namespace
}  // namespace tunnel
