#include "app/config/vxcl_config_store.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/config/config.h"
#include "tests/support/config_signer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace app {
namespace {

using vexnet::config_entry_t;
using vexnet::config_item_t;

class recorder_t : public config_observer_t {
public:
    void on_config_changed(config_store_t&, const base::string_t& key, int32_t layer) override {
        calls.push_back(std::string(key.c_str()) + "@" + std::to_string(layer));
    }
    std::vector<std::string> calls;
};

void add_table(config_store_t& store, int32_t id, const std::string& text) {
    store.add_table_layer(id, text.data(), text.size());
}

// Unsigned entries: the store installs what it is given, checking is the
// service's and load_cached's business.
base::ref_ptr_t<vexnet::relay_pkt_3d_t> plain_config(std::vector<config_item_t> items) {
    config_entry_t e;
    e.id = 1;
    e.items = std::move(items);
    return test::config_of({e});
}

// Defaults in layer 1, a user file in layer 7, a locked table in 12.
struct overlay_store_t {
    overlay_store_t() {
        add_table(store, 1, "qx.k=one\nqx.u=one\nqx.ui.a=one\nqx.ui.b=one\n");
        store.add_file_layer(6, dir.file("system.conf").c_str());
        store.add_file_layer(7, dir.file("user.conf").c_str());
        add_table(store, 12, "qx.t=twelve\n");
        EXPECT_TRUE(store.set(7, "qx.u", "user"));
        owner_calls = 0;
    }
    test::temp_dir_t dir;
    int32_t owner_calls = 0;
    int32_t owner_layer = 0;
    vxcl_config_store_t store{[this](int32_t layer) {
        ++owner_calls;
        owner_layer = layer;
    }};
};

TEST(vxcl_config_store_t, overlay_lookup) {
    struct case_t {
        const char* name;
        std::vector<config_item_t> items;
        const char* key;
        uint32_t selector;
        const char* value;  // nullptr: not found
        int32_t layer;
        uint8_t locked;
    };
    const case_t cases[] = {
        {"system.conf code over a default", {{4, 1, "qx.k", "ov"}}, "qx.k", 13, "ov", 6, 0},
        {"system.conf code under the user's file",
         {{4, 1, "qx.u", "ov"}},
         "qx.u",
         13,
         "user",
         7,
         0},
        {"code 0xffff above every layer", {{0xffff, 1, "qx.t", "ov"}}, "qx.t", 13, "ov", 13, 0},
        {"code 9 ties with layer 12 and locks", {{9, 1, "qx.u", "ov"}}, "qx.u", 13, "ov", 12, 1},
        {"code 7 locks in layer 9", {{7, 1, "qx.k", "ov"}}, "qx.k", 13, "ov", 9, 1},
        {"priority 5 after 3",
         {{4, 3, "qx.k", "three"}, {4, 5, "qx.k", "five"}},
         "qx.k",
         13,
         "five",
         6,
         0},
        {"priority 5 before 3",
         {{4, 5, "qx.k", "five"}, {4, 3, "qx.k", "three"}},
         "qx.k",
         13,
         "five",
         6,
         0},
        {"equal priorities: the first",
         {{4, 2, "qx.k", "first"}, {4, 2, "qx.k", "second"}},
         "qx.k",
         13,
         "first",
         6,
         0},
        {"higher priority in a lower layer loses",
         {{6, 1, "qx.k", "eight"}, {4, 2, "qx.k", "six"}},
         "qx.k",
         13,
         "eight",
         8,
         0},
        {"priority 0 never applies", {{0xffff, 0, "qx.k", "ov"}}, "qx.k", 13, "one", 1, 0},
        {"selector 6 sees code 4 only",
         {{5, 1, "qx.k", "seven"}, {4, 1, "qx.k", "six"}},
         "qx.k",
         6,
         "six",
         6,
         0},
        {"selector 6 without code 4", {{5, 1, "qx.k", "seven"}}, "qx.k", 6, nullptr, 0, 0},
        {"a key no layer holds", {{4, 1, "qx.new", "ov"}}, "qx.new", 13, "ov", 6, 0},
        {"an unknown code acts nowhere", {{42, 1, "qx.new", "ov"}}, "qx.new", 13, nullptr, 0, 0},
        {"keys compare exactly", {{0xffff, 1, "qx.K", "ov"}}, "qx.k", 13, "one", 1, 0},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        overlay_store_t s;
        s.store.apply(plain_config(c.items));
        base::string_t value = "<none>";
        uint8_t locked = 7;
        int32_t layer = -1;
        const bool found = s.store.get_raw(c.key, nullptr, value, 0, c.selector, &locked, &layer);
        if (!c.value) {
            EXPECT_FALSE(found);
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_STREQ(value.c_str(), c.value);
        EXPECT_EQ(layer, c.layer);
        EXPECT_EQ(locked, c.locked);
    }
}

TEST(vxcl_config_store_t, the_fallback_key_is_not_looked_for_in_the_overlay) {
    overlay_store_t s;
    s.store.apply(plain_config({{0xffff, 1, "qx.shared", "ov"}}));
    base::string_t value;
    EXPECT_FALSE(s.store.get_scoped("qx", "scope", "shared", value));
}

TEST(vxcl_config_store_t, installing_notifies_the_watchers_of_changed_keys) {
    overlay_store_t s;
    recorder_t ui, other;
    ASSERT_TRUE(s.store.watch("qx.ui.*", &ui));
    ASSERT_TRUE(s.store.watch("qx.u", &other));

    const auto first = plain_config(
        {{4, 1, "qx.ui.a", "x"}, {4, 1, "qx.ui.b", "y"}, {4, 1, "qx.u", "under the user's value"}});
    s.store.apply(first);
    // Two keys of one pattern: one call; qx.u's value did not change.
    EXPECT_EQ(ui.calls.size(), 1u);
    EXPECT_TRUE(other.calls.empty());
    EXPECT_EQ(s.owner_calls, 1);
    EXPECT_EQ(s.owner_layer, 13);
    EXPECT_EQ(s.store.overlay().get(), first.get());

    // The same configuration again, or an equal one: nobody is told.
    s.store.apply(first);
    s.store.apply(plain_config({{4, 1, "qx.ui.a", "x"}, {4, 1, "qx.ui.b", "y"}}));
    EXPECT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(s.owner_calls, 1);

    // A lock alone is a change.
    s.store.apply(
        plain_config({{4, 1, "qx.ui.a", "x"}, {4, 1, "qx.ui.b", "y"}, {7, 1, "qx.u", "user"}}));
    EXPECT_EQ(other.calls.size(), 1u);

    // An empty configuration gives every key back to the layers.
    s.store.apply(test::config_of({}));
    EXPECT_EQ(ui.calls.size(), 2u);
    EXPECT_EQ(other.calls.size(), 2u);
    base::string_t value;
    ASSERT_TRUE(s.store.get("qx.ui.a", value));
    EXPECT_STREQ(value.c_str(), "one");
    s.store.unwatch_all(&ui);
    s.store.unwatch_all(&other);
}

TEST(vxcl_config_store_t, listing_adds_the_overlay_keys_no_layer_lists) {
    overlay_store_t s;
    s.store.apply(plain_config(
        {{0xffff, 1, "qx.ui.a", "ov"}, {4, 1, "qx.ui.new", "fresh"}, {4, 1, "qx.other", "no"}}));
    base::config_pairs_t pairs;
    s.store.list_keys(pairs, "qx.ui.");
    std::vector<std::string> got;
    for (const base::config_pair_t& p : pairs)
        got.push_back(std::string(p.name.c_str()) + "=" + p.value.c_str());
    // A listed name keeps its listed value; the read gives the effective one.
    EXPECT_EQ(got, (std::vector<std::string>{"a=one", "b=one", "new=fresh"}));
}

// The cached configuration and the key it is checked with, in system.conf.
struct cached_t {
    base::string_t cache;
    const char* key;  // "k1", "k2", "" or "junk"
    std::vector<std::string> expect;
};

TEST(vxcl_config_store_t, load_cached_installs_only_what_the_current_key_verifies) {
    test::config_signer_t k1, k2;
    const auto signed_k1 =
        test::cache_text_of(*test::config_of({k1.entry(1, {{4, 1, "qx.k", "cached"}})}));
    config_entry_t forged = k1.entry(2, {{4, 1, "qx.k", "forged"}});
    forged.items[0].value = "changed after signing";
    const auto mixed = test::cache_text_of(*test::config_of(
        {forged, k1.entry(3, {{4, 1, "qx.u2", "kept"}, {4, 1, " qx.vxcl.pubkey\n", "evil"}})}));
    const base::string_t cut = base::string_t(signed_k1).substr(0, signed_k1.length() / 2);
    const cached_t cases[] = {
        {signed_k1, "k1", {"qx.k=cached"}},
        {signed_k1, "k2", {"qx.k=one"}},    // made under another key
        {signed_k1, "", {"qx.k=one"}},      // no key: nothing applies
        {signed_k1, "junk", {"qx.k=one"}},  // a key that does not load
        {mixed, "k1", {"qx.k=one", "qx.u2=kept"}},
        {"%%% not base64 %%%", "k1", {"qx.k=one"}},
        {cut, "k1", {"qx.k=one"}},
        {"", "k1", {"qx.k=one"}},
    };
    for (const cached_t& c : cases) {
        SCOPED_TRACE(std::string(c.cache.c_str()).substr(0, 20) + " " + c.key);
        overlay_store_t s;
        const std::string which = c.key;
        const base::string_t pem = which == "k1"   ? k1.public_pem()
                                   : which == "k2" ? k2.public_pem()
                                   : which == ""   ? base::string_t()
                                                   : base::string_t("-----BEGIN junk");
        ASSERT_TRUE(s.store.set(6, "qx.vxcl.pubkey", pem));
        ASSERT_TRUE(s.store.set(6, "qx.vxcl.cached_config.v1", c.cache));
        const int32_t told = s.owner_calls;
        ::test::trace_capture_t quiet;
        s.store.load_cached();
        EXPECT_EQ(s.owner_calls, told);  // loading tells nobody
        ASSERT_TRUE(s.store.overlay());
        for (const std::string& kv : c.expect) {
            const std::string key = kv.substr(0, kv.find('='));
            base::string_t value = "<none>";
            (void)s.store.get(key.c_str(), value);
            EXPECT_EQ(key + "=" + value.c_str(), kv);
        }
        base::string_t pubkey;
        ASSERT_TRUE(s.store.get("qx.vxcl.pubkey", pubkey));
        EXPECT_TRUE(pubkey == pem);
    }
}

TEST(vxcl_config_store_t, every_process_configuration_installs_the_cache) {
    test::config_signer_t k1;
    test::temp_dir_t dir;
    {
        vxcl_config_store_t writer;
        writer.add_file_layer(6, dir.file("system.conf").c_str());
        ASSERT_TRUE(writer.set(6, "qx.vxcl.pubkey", k1.public_pem()));
        ASSERT_TRUE(writer.set(
            6, "qx.vxcl.cached_config.v1",
            test::cache_text_of(*test::config_of({k1.entry(1, {{4, 1, "qx.ui.lang", "de"}})}))));
    }
    config_clear_hooks();
    config_paths_t with_system;
    with_system.system_conf = dir.file("system.conf").c_str();
    config_t config(20, config_load_system, with_system);
    base::string_t value;
    int32_t layer = 0;
    ASSERT_TRUE(config.store().get("qx.ui.lang", value, nullptr, &layer));
    EXPECT_STREQ(value.c_str(), "de");
    EXPECT_EQ(layer, 6);

    // A role without system.conf keeps no overlay.
    config_t bare(20, 0, config_paths_t());
    auto* overlaid = dynamic_cast<vxcl_config_store_t*>(&bare.store());
    ASSERT_NE(overlaid, nullptr);
    EXPECT_FALSE(overlaid->overlay());
}

}  // namespace
}  // namespace app
