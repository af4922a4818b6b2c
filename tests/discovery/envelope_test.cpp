#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "discovery/announcement.h"
#include "discovery/engine.h"
#include "tests/support/trace_capture.h"

namespace discovery {
namespace {

using buffer_t = base::shared_buffer_t;

discovery_announcement_t sample() {
    discovery_announcement_t a;
    a.port = 50001;
    a.network_id = "office";
    a.entry.item.client_id = 424242;
    a.entry.item.name = "Ada";
    a.entry.text1 = "lab-pc";
    a.entry.text2 = "qx";
    a.entry.word2 = 2;
    return a;
}

buffer_t bytes(std::initializer_list<uint8_t> list) {
    return buffer_t::from_bytes(std::data(list), uint32_t(list.size()));
}

TEST(discovery_envelope, built_datagram_opens_with_the_same_key) {
    discovery_t sender;
    sender.set_key("k3y-of-the-network");
    discovery_t receiver;
    receiver.set_key("k3y-of-the-network");

    const buffer_t datagram = sender.build_datagram(sample());
    ASSERT_TRUE(datagram.has_storage());
    ASSERT_GE(datagram.size(), 4u + 16u + 16u);
    EXPECT_EQ((datagram.size() - 20) % 16, 0u);
    const uint8_t* p = datagram.data();
    EXPECT_EQ(p[0] << 8 | p[1], 23017);
    EXPECT_EQ(p[2] << 8 | p[3], 3);

    buffer_t body, record;
    ASSERT_TRUE(discovery_t::split_envelope(datagram, body));
    ASSERT_TRUE(receiver.unseal(body, record));
    EXPECT_TRUE(record.equals(sample().to_bytes()));
    const discovery_announcement_t back = discovery_announcement_t::from_bytes(record);
    EXPECT_EQ(back.entry.item.client_id, 424242u);

    // A fresh IV every time.
    const buffer_t again = sender.build_datagram(sample());
    EXPECT_EQ(again.size(), datagram.size());
    EXPECT_NE(std::memcmp(again.data() + 4, datagram.data() + 4, 16), 0);
    EXPECT_NE(std::memcmp(again.data() + 20, datagram.data() + 20, datagram.size() - 20), 0);
}

// The sealer keeps its keyed contexts and a pool of IVs across messages:
// past several refills of the pool every IV is new, and each datagram,
// whole and as the fragment that goes on the wire, opens on its own with
// the plain cipher as well as in sequence with one receiver.
TEST(discovery_envelope, every_datagram_stands_alone_across_many_seals) {
    discovery_t sender;
    sender.set_key("k3y");
    discovery_t receiver;
    receiver.set_key("k3y");
    const buffer_t key = base::derive_key(base::string_t("k3y"), 16);
    const base::cipher_t aes;
    std::set<std::string> ivs;
    for (uint32_t i = 0; i < 300; ++i) {
        discovery_announcement_t a = sample();
        a.entry.item.client_id = 1000 + i;
        a.entry.item.name = base::string_t(std::string(i % 40, 'n').c_str());
        const std::vector<buffer_t> pieces = sender.build_fragments(a);
        ASSERT_EQ(pieces.size(), 1u) << i;
        const buffer_t datagram = pieces[0].slice(17);
        ASSERT_GE(datagram.size(), 20u);
        ivs.insert(std::string(reinterpret_cast<const char*>(datagram.data() + 4), 16));

        buffer_t body, record, plain;
        ASSERT_TRUE(discovery_t::split_envelope(datagram, body)) << i;
        ASSERT_TRUE(aes.decrypt(key, body.slice_range(0, 16), body.slice(16), plain)) << i;
        EXPECT_TRUE(plain.slice(32).equals(a.to_bytes())) << i;
        ASSERT_TRUE(receiver.unseal(body, record)) << i;
        EXPECT_EQ(discovery_announcement_t::from_bytes(record).entry.item.client_id, 1000 + i);
    }
    EXPECT_EQ(ivs.size(), 300u);
}

TEST(discovery_envelope, key_is_pbkdf2_of_the_text) {
    // Anyone holding the text decrypts the body with the documented key.
    discovery_t sender;
    sender.set_key("shared text");
    buffer_t body;
    const buffer_t record = sample().to_bytes();
    ASSERT_TRUE(sender.seal(record, body));
    const buffer_t key = base::derive_key(base::string_t("shared text"), 16);
    base::cipher_t aes;
    buffer_t plain;
    ASSERT_TRUE(aes.decrypt(key, body.slice_range(0, 16), body.slice(16), plain));
    ASSERT_EQ(plain.size(), 32u + record.size());
    EXPECT_TRUE(plain.slice_range(0, 32).equals(base::sha256(record)));
    EXPECT_TRUE(plain.slice(32).equals(record));
}

TEST(discovery_envelope, refused_envelopes) {
    struct case_t {
        const char* label;
        buffer_t datagram;
    };
    const case_t cases[] = {
        {"envelope only", bytes({0x59, 0xe9, 0x00, 0x03})},
        {"version 2", bytes({0x59, 0xe9, 0x00, 0x02, 1, 2, 3})},
        {"version 4", bytes({0x59, 0xe9, 0x00, 0x04, 1, 2, 3})},
        {"other magic", bytes({0x59, 0xea, 0x00, 0x03, 1, 2, 3})},
        {"three bytes", bytes({0x59, 0xe9, 0x00})},
        {"nothing", buffer_t()},
    };
    for (const case_t& c : cases) {
        buffer_t body;
        EXPECT_FALSE(discovery_t::split_envelope(c.datagram, body)) << c.label;
    }
}

TEST(discovery_envelope, bodies_that_do_not_open) {
    discovery_t ours;
    ours.set_key("ours");
    discovery_t theirs;
    theirs.set_key("another network");
    const buffer_t record = sample().to_bytes();
    buffer_t sealed;
    ASSERT_TRUE(theirs.seal(record, sealed));

    // A flipped record byte under intact padding: decrypt with the right
    // key, change one record byte, re-encrypt with the same IV.
    const buffer_t key = base::derive_key(base::string_t("ours"), 16);
    base::cipher_t aes;
    const buffer_t iv = base::random_bytes(16);
    buffer_t plain = buffer_t::concat(base::sha256(record), record);
    plain = buffer_t::clone(plain);
    plain.data()[40] ^= 0x01;
    buffer_t cipher_text;
    ASSERT_TRUE(aes.encrypt(key, iv, plain, cipher_text));
    const buffer_t tampered = buffer_t::concat(iv, cipher_text);

    // Digest alone, too short to hold one.
    buffer_t short_cipher;
    ASSERT_TRUE(aes.encrypt(key, iv, base::random_bytes(20), short_cipher));

    struct case_t {
        const char* label;
        buffer_t body;
    };
    const case_t cases[] = {
        {"another network's key", sealed},
        {"IV only", base::random_bytes(16)},
        {"shorter than an IV", base::random_bytes(15)},
        {"record byte flipped", tampered},
        {"plaintext shorter than a digest", buffer_t::concat(iv, short_cipher)},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.label);
        test::trace_capture_t log;
        buffer_t out;
        EXPECT_FALSE(ours.unseal(c.body, out));
        EXPECT_FALSE(out.has_storage());
    }
}

TEST(discovery_envelope, replaced_key_is_used_from_the_next_datagram) {
    discovery_t sender;
    discovery_t receiver;
    sender.set_key("first");
    receiver.set_key("first");
    buffer_t body, record;
    ASSERT_TRUE(discovery_t::split_envelope(sender.build_datagram(sample()), body));
    ASSERT_TRUE(receiver.unseal(body, record));

    sender.set_key("second");
    ASSERT_TRUE(discovery_t::split_envelope(sender.build_datagram(sample()), body));
    test::trace_capture_t log;
    EXPECT_FALSE(receiver.unseal(body, record));
    receiver.set_key("second");
    EXPECT_TRUE(receiver.unseal(body, record));
}

}  // namespace
}  // namespace discovery
