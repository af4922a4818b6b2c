#include "telemetry/config/vxcl_service.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "base/prot/data_reader.h"
#include "tests/support/config_signer.h"
#include "tests/support/map_store.h"
#include "tests/support/trace_capture.h"
#include "vexnet/config_overlay.h"

namespace telemetry {
namespace {

using vexnet::config_entry_t;
using vexnet::relay_pkt_3d_t;

struct fake_overlay_t : vexnet::config_overlay_t {
    base::ref_ptr_t<relay_pkt_3d_t> overlay() const override { return held; }
    void apply(const base::ref_ptr_t<relay_pkt_3d_t>& config) override {
        held = config;
        ++applies;
    }
    base::ref_ptr_t<relay_pkt_3d_t> held;
    int applies = 0;
};

// "id:key=value,key=value" per entry, in order.
std::vector<std::string> describe(const relay_pkt_3d_t& config) {
    std::vector<std::string> out;
    for (const config_entry_t& e : config.entries) {
        std::string text = std::to_string(e.id) + ":";
        for (size_t i = 0; i < e.items.size(); ++i)
            text +=
                std::string(i ? "," : "") + e.items[i].key.c_str() + "=" + e.items[i].value.c_str();
        out.push_back(text);
    }
    return out;
}

base::ref_ptr_t<relay_pkt_3d_t> decode_cache(const std::string& text) {
    base::ref_ptr_t<relay_pkt_3d_t> p(new relay_pkt_3d_t);
    const base::shared_buffer_t bytes = base::base64_decode(text.c_str());
    base::prot::data_reader_le_t reader(bytes.data(), bytes.size());
    p->deserialise(reader);
    EXPECT_FALSE(reader.failed());
    return p;
}

struct rig_t {
    rig_t() { store.values["qx.vxcl.pubkey"] = key.public_pem().c_str(); }
    test::config_signer_t key;
    test::map_store_t store;
    fake_overlay_t overlay;
    vxcl_service_t vxcl{&store, &overlay, nullptr};
};

TEST(vxcl_service_t, verify_merge_and_cache) {
    test::config_signer_t other;
    struct case_t {
        const char* name;
        std::vector<config_entry_t> (*held)(const test::config_signer_t&);
        std::vector<config_entry_t> (*received)(const test::config_signer_t& key,
                                                const test::config_signer_t& other);
        std::vector<std::string> merged;
        uint32_t count;
    };
    using signer = const test::config_signer_t&;
    const case_t cases[] = {
        {"nothing held, nothing received",
         [](signer) { return std::vector<config_entry_t>(); },
         [](signer, signer) { return std::vector<config_entry_t>(); },
         {},
         0},
        {"received first, then the held entries no one replaced",
         [](signer k) {
             return std::vector<config_entry_t>{k.entry(1, {{4, 1, "qx.a", "held"}}),
                                                k.entry(2, {{4, 1, "qx.b", "held"}})};
         },
         [](signer k, signer) {
             return std::vector<config_entry_t>{k.entry(2, {{4, 1, "qx.b", "new"}}),
                                                k.entry(3, {{4, 1, "qx.c", "new"}})};
         },
         {"2:qx.b=new", "3:qx.c=new", "1:qx.a=held"},
         2},
        {"an emptied entry removes the held one",
         [](signer k) {
             return std::vector<config_entry_t>{k.entry(1, {{4, 1, "qx.a", "held"}}),
                                                k.entry(2, {{4, 1, "qx.b", "held"}})};
         },
         [](signer k, signer) { return std::vector<config_entry_t>{k.entry(1, {})}; },
         {"2:qx.b=held"},
         0},
        {"a forged entry removes the held one",
         [](signer k) {
             return std::vector<config_entry_t>{k.entry(1, {{4, 1, "qx.a", "held"}})};
         },
         [](signer, signer o) {
             return std::vector<config_entry_t>{o.entry(1, {{4, 1, "qx.a", "forged"}})};
         },
         {},
         0},
        {"a tampered value fails the check",
         [](signer) { return std::vector<config_entry_t>(); },
         [](signer k, signer) {
             config_entry_t e = k.entry(5, {{4, 1, "qx.a", "signed"}});
             e.items[0].value = "changed";
             return std::vector<config_entry_t>{e};
         },
         {"5:"},
         0},
        {"protected keys dropped, trimmed or not",
         [](signer) { return std::vector<config_entry_t>(); },
         [](signer k, signer) {
             return std::vector<config_entry_t>{
                 k.entry(7, {{4, 1, " qx.vxcl.pubkey\n", "evil"},
                             {4, 1, "qx.vxcl.cached_config.v1", "evil"},
                             {4, 1, "qx.ui.lang", "de"}}),
                 k.entry(8, {{4, 1, "qx.vxcl.pubkey", "evil"}})};
         },
         {"7:qx.ui.lang=de", "8:"},
         1},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        rig_t rig;
        rig.overlay.held = test::config_of(c.held(rig.key));
        ::test::trace_capture_t quiet;
        rig.vxcl.apply(test::config_of(c.received(rig.key, other)));
        ASSERT_TRUE(rig.overlay.held);
        EXPECT_EQ(describe(*rig.overlay.held), c.merged);
        EXPECT_EQ(rig.overlay.applies, 1);
        // The cache holds exactly what was installed, in system.conf.
        ASSERT_EQ(rig.store.layers, std::vector<int32_t>{6});
        const std::string cache = rig.store.value("qx.vxcl.cached_config.v1");
        if (c.merged.empty())
            EXPECT_EQ(cache, "");
        else
            EXPECT_EQ(describe(*decode_cache(cache)), c.merged);
    }
}

TEST(vxcl_service_t, without_a_key_every_entry_fails) {
    for (const char* key :
         {"", "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n"}) {
        SCOPED_TRACE(key);
        rig_t rig;
        rig.store.values["qx.vxcl.pubkey"] = key;
        rig.overlay.held = test::config_of({rig.key.entry(1, {{4, 1, "qx.a", "held"}}),
                                            rig.key.entry(2, {{4, 1, "qx.b", "held"}})});
        auto received = test::config_of({rig.key.entry(1, {{4, 1, "qx.a", "new"}})});
        ::test::trace_capture_t quiet;
        EXPECT_EQ(rig.vxcl.verify(*received), 0u);
        rig.vxcl.merge(*received);
        EXPECT_EQ(describe(*received), std::vector<std::string>{"2:qx.b=held"});
    }
}

TEST(vxcl_service_t, the_received_packet_is_left_as_it_came) {
    rig_t rig;
    config_entry_t forged = rig.key.entry(1, {{4, 1, "qx.a", "x"}});
    forged.items[0].value = "y";
    const auto received = test::config_of({forged});
    ::test::trace_capture_t quiet;
    rig.vxcl.apply(received);
    EXPECT_EQ(describe(*received), std::vector<std::string>{"1:qx.a=y"});
    EXPECT_NE(rig.overlay.held.get(), received.get());
}

TEST(vxcl_service_t, an_update_before_the_start_does_nothing) {
    rig_t rig;
    rig.vxcl.request_update();
    EXPECT_EQ(rig.overlay.applies, 0);
}

}  // namespace
}  // namespace telemetry
