// The rule lists of one remote client: what loads from which key, the
// checks of single rules and of rule pairs, what a save writes, and the
// list edits.
#include "session/tunnel/tcp_tunnel_rules.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/config/config_store.h"
#include "base/errors/exception.h"

namespace tunnel {
namespace {

std::string str(const base::string_t& s) { return {s.c_str(), s.length()}; }

// Settings in memory: one layer; every write recorded with its layer.
class store_t final : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        const auto it = values.find(str(key));
        if (it == values.end()) {
            value = "";
            return false;
        }
        value = it->second.c_str();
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

const char* fwd_cid = "qx.session.tcp_tunneling.fwd.local.42";
const char* fwd_alias = "qx.session.tcp_tunneling.fwd.local.office";

std::vector<std::string> debug_lines(const tcp_tunnel_rules_t& list) {
    std::vector<std::string> out;
    for (const tcp_tunnel_rule_t& rule : list.rules())
        out.push_back(str(rule.debug_text()));
    return out;
}

TEST(tcp_tunnel_rules, keys_and_load_order) {
    store_t store;
    store.values[fwd_alias] = "1000@a:1,";
    store.values[fwd_cid] = "8080@localhost:80,,9090@localhost:90,";
    store.values["qx.session.tcp_tunneling.bwd.local.42"] = "7@b:7";
    const tcp_tunnel_rules_t fwd(store, tcp_tunnel_rules_t::forward, 42, "office");
    EXPECT_EQ(str(fwd.alias_key()), fwd_alias);
    EXPECT_EQ(str(fwd.cid_key()), fwd_cid);
    EXPECT_EQ(fwd.default_scope(), scope_alias);
    // Alias rules first; the empty item and the trailing comma add none.
    EXPECT_EQ(debug_lines(fwd),
              (std::vector<std::string>{"-fht 1000 -> a:1 alias", "-fht 8080 -> localhost:80 cid",
                                        "-fht 9090 -> localhost:90 cid"}));
    EXPECT_FALSE(fwd.has_problem());

    const tcp_tunnel_rules_t bwd(store, tcp_tunnel_rules_t::backward, 42, "");
    EXPECT_EQ(str(bwd.cid_key()), "qx.session.tcp_tunneling.bwd.local.42");
    EXPECT_EQ(str(bwd.alias_key()), "");
    EXPECT_EQ(bwd.default_scope(), scope_cid);
    EXPECT_EQ(debug_lines(bwd), std::vector<std::string>{"-fht 7 -> b:7 cid"});

    // Client ID 0 and no alias: nothing loads, yet a key is built.
    store.values["qx.session.tcp_tunneling.fwd.local.0"] = "1@a:1";
    const tcp_tunnel_rules_t none(store, tcp_tunnel_rules_t::forward, 0, "");
    EXPECT_EQ(none.count(), 0u);
    EXPECT_EQ(none.default_scope(), scope_global);
    EXPECT_EQ(str(none.cid_key()), "qx.session.tcp_tunneling.fwd.local.0");

    for (const char* empty : {"", ",", ",,,"}) {
        store.values[fwd_cid] = empty;
        EXPECT_EQ(tcp_tunnel_rules_t(store, 0, 42, "").count(), 0u) << empty;
    }
}

TEST(tcp_tunnel_rules, malformed_items_load_as_invalid_rules) {
    store_t store;
    store.values[fwd_cid] = "8080@localhost:80,junk,8081@server:";
    const tcp_tunnel_rules_t list(store, 0, 42, "");
    ASSERT_EQ(list.count(), 3u);
    EXPECT_TRUE(list.has_invalid());
    EXPECT_TRUE(list.has_problem());
    EXPECT_FALSE(list.has_conflict());
    EXPECT_TRUE(list.at(0).is_usable());
    EXPECT_FALSE(list.at(1).is_usable());
    EXPECT_FALSE(list.at(2).is_usable());
}

// Listen port 80 everywhere; targets as named.
TEST(tcp_tunnel_rules, conflicts_between_rules_on_one_port) {
    const struct {
        std::vector<const char*> stored;
        const char* conflicting;  // one letter per rule: c conflict, - none
    } cases[] = {
        {{"80@a:1", "80@b:1"}, "cc"},
        {{"80@a:1", "80@a:2"}, "cc"},  // another port is another target
        {{"80@a:1", "80@A:1"}, "cc"},  // hosts compare case-sensitively
        {{"80@a:1", "80@a:1"}, "--"},  // the same target twice is no conflict
        {{"80@a:1", "81@b:1"}, "--"},
        {{"80@a:1", "80@b:1", "80@b:1"}, "c-c"},
        {{"80@a:1", "80@b:1", "80@a:1"}, "-cc"},
        // An invalid rule takes no part.
        {{"80@a:1", "80@b:x", "80@a:1"}, "---"},
    };
    for (const auto& c : cases) {
        store_t store;
        std::string value;
        for (const char* item : c.stored)
            value += std::string(item) + ",";
        store.values[fwd_cid] = value;
        const tcp_tunnel_rules_t list(store, 0, 42, "");
        std::string got;
        for (const tcp_tunnel_rule_t& rule : list.rules())
            got += rule.conflict() ? 'c' : '-';
        EXPECT_EQ(got, c.conflicting) << value;
        const bool any = got.find('c') != std::string::npos;
        EXPECT_EQ(list.has_conflict(), any) << value;
        for (const tcp_tunnel_rule_t& rule : list.rules()) {
            if (rule.conflict()) {
                EXPECT_FALSE(rule.is_usable()) << value;
            }
        }
    }
}

TEST(tcp_tunnel_rules, alias_and_client_rules_on_one_port_both_conflict) {
    store_t store;
    store.values[fwd_alias] = "80@a:1,";
    store.values[fwd_cid] = "80@b:1,";
    const tcp_tunnel_rules_t list(store, 0, 42, "office");
    ASSERT_EQ(list.count(), 2u);
    EXPECT_TRUE(list.at(0).conflict());
    EXPECT_TRUE(list.at(1).conflict());
    EXPECT_TRUE(list.has_problem());
    EXPECT_FALSE(list.has_invalid());
}

TEST(tcp_tunnel_rules, save_writes_each_scope_to_its_key_in_the_user_file) {
    store_t store;
    tcp_tunnel_rules_t list(store, 0, 42, "office");
    tcp_tunnel_rule_t alias_rule(scope_alias);
    alias_rule.set_listen_port_text("1000");
    alias_rule.set_target_host("a");
    alias_rule.set_target_port_text("1");
    list.append(alias_rule);
    list.append(tcp_tunnel_rule_t(scope_cid));  // blank: not written
    list.append(tcp_tunnel_rule_t::from_stored_text(scope_cid, "70000@x y:z"));
    list.append(tcp_tunnel_rule_t::from_stored_text(scope_global, "5@g:5"));
    list.append(tcp_tunnel_rule_t::from_stored_text(scope_cid, "8080@localhost:80"));
    EXPECT_TRUE(list.has_invalid());
    list.save(store);
    // The invalid rule keeps its texts as entered; the global one is never
    // written.
    EXPECT_EQ(store.writes, (std::vector<std::string>{std::string("7 ") + fwd_alias + "=1000@a:1,",
                                                      std::string("7 ") + fwd_cid +
                                                          "=70000@localhost:,8080@localhost:80,"}));

    // Reading the saved lists back gives the same rules.
    const tcp_tunnel_rules_t back(store, 0, 42, "office");
    ASSERT_EQ(back.count(), 3u);
    EXPECT_EQ(str(back.at(0).stored_text()), "1000@a:1");
    EXPECT_EQ(str(back.at(2).stored_text()), "8080@localhost:80");

    // Nothing to write still replaces the list, with an empty value; a
    // list without an alias writes only its client-ID key.
    store_t empty;
    tcp_tunnel_rules_t zero(empty, 0, 0, "");
    zero.append(tcp_tunnel_rule_t(scope_global));
    zero.append(tcp_tunnel_rule_t::from_stored_text(scope_global, "5@g:5"));
    zero.save(empty);
    EXPECT_EQ(empty.writes, std::vector<std::string>{"7 qx.session.tcp_tunneling.fwd.local.0="});
}

TEST(tcp_tunnel_rules, edits_revalidate_and_bad_indexes_throw) {
    store_t store;
    store.values[fwd_cid] = "80@a:1,80@b:1,";
    tcp_tunnel_rules_t list(store, 0, 42, "");
    EXPECT_TRUE(list.has_conflict());
    list.replace_at(1, tcp_tunnel_rule_t::from_stored_text(scope_cid, "80@a:1"));
    EXPECT_FALSE(list.has_problem());
    list.append(tcp_tunnel_rule_t(scope_cid));
    list.append(tcp_tunnel_rule_t::from_stored_text(scope_cid, "81@b:1"));
    list.append(tcp_tunnel_rule_t(scope_cid));
    EXPECT_EQ(list.count(), 5u);
    EXPECT_FALSE(list.has_problem());  // blank rules are no problem
    list.append(tcp_tunnel_rule_t::from_stored_text(scope_cid, "81@c:1"));
    EXPECT_TRUE(list.has_conflict());
    list.remove_at(5);
    EXPECT_FALSE(list.has_conflict());
    list.remove_blank();
    EXPECT_EQ(debug_lines(list),
              (std::vector<std::string>{"-fht 80 -> a:1 cid", "-fht 80 -> a:1 cid",
                                        "-fht 81 -> b:1 cid"}));

    const tcp_tunnel_rules_t copy = list;
    list.remove_at(0);
    EXPECT_EQ(copy.count(), 3u);

    for (const size_t bad : {size_t(2), size_t(7)}) {
        EXPECT_THROW((void)list.at(bad), base::invalid_argument_exception_t);
        EXPECT_THROW(list.remove_at(bad), base::invalid_argument_exception_t);
        EXPECT_THROW(list.replace_at(bad, tcp_tunnel_rule_t()), base::invalid_argument_exception_t);
    }
    EXPECT_EQ(list.count(), 2u);
}

}  // namespace
}  // namespace tunnel
