#include "vexnet/relay_config.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "base/crypto/crypto.h"
#include "base/crypto/zlib_stream.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "tests/support/trace_capture.h"
#include "tests/vexnet/wire_text.h"
#include "vexnet/relay_msgs.h"

namespace vexnet {
namespace {

using test::bytes_t;
using test::hex;
using test::wire_of;

base::ref_ptr_t<relay_pkt_3d_t> decode(const bytes_t& wire) {
    relay_packet_table_t table;
    register_relay_packets(table);
    ::test::trace_capture_t quiet;
    base::prot::data_reader_be_t reader(wire.data(), uint32_t(wire.size()));
    prot::packet_ref_t p = table.dispatcher().dispatch(reader);
    return base::ref_ptr_t<relay_pkt_3d_t>(static_cast<relay_pkt_3d_t*>(p.get()));
}

config_entry_t entry_with_keys(std::initializer_list<const char*> keys) {
    config_entry_t e;
    e.id = 5;
    e.version = 2;
    for (const char* k : keys) {
        config_item_t item;
        item.key = k;
        item.value = (std::string("v") + k).c_str();
        e.items.push_back(item);
    }
    return e;
}

// The entries of a success answer, as the serialiser writes them (after
// the flags word).
bytes_t entries_body(const std::vector<config_entry_t>& entries) {
    relay_pkt_3d_t p;
    p.result = vexnet_success;
    p.entries = entries;
    const bytes_t w = wire_of(p);
    return bytes_t(w.begin() + 11, w.end());  // type, revision, id, result, flags
}

TEST(relay_pkt_3d_t, items_sorted_by_key_and_round_trip) {
    relay_pkt_3d_t answer;
    answer.request_id = 4;
    answer.result = vexnet_success;
    answer.config_flags = 0x3;  // the compressed bit is never written
    answer.entries = {entry_with_keys({"b", "a", "c"})};
    const bytes_t wire = wire_of(answer);
    EXPECT_EQ(bytes_t(wire.begin() + 7, wire.begin() + 11), (bytes_t{0, 0, 0, 2}));
    auto back = decode(wire);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->entries.size(), 1u);
    std::string keys;
    for (const config_item_t& i : back->entries[0].items)
        keys += i.key.c_str();
    EXPECT_EQ(keys, "abc");
    EXPECT_EQ(back->request_id, 4u);

    // A refused answer and another revision byte carry no entries.
    relay_pkt_3d_t refused;
    refused.result = vexnet_invalid_cid;
    auto none = decode(wire_of(refused));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->entries.empty());
    bytes_t other = wire;
    other[1] = 2;
    auto other_rev = decode(other);
    ASSERT_TRUE(other_rev);
    EXPECT_EQ(other_rev->config_flags, 2u);
    EXPECT_TRUE(other_rev->entries.empty());
}

bytes_t compressed_answer(const bytes_t& body) {
    base::prot::byte_buffer_t packed;
    {
        base::deflate_stream_t deflate(packed);
        deflate.write(body.data(), int32_t(body.size()));
        deflate.flush();
    }
    bytes_t wire = {0x3d, 1, 0, 0, 0, 9, 1, 0, 0, 0, 1};
    const uint32_t n = packed.readable();
    for (int s = 24; s >= 0; s -= 8)
        wire.push_back(uint8_t(n >> s));
    wire.insert(wire.end(), packed.read_pointer(), packed.read_pointer() + n);
    return wire;
}

TEST(relay_pkt_3d_t, compressed_bodies_are_inflated_within_a_bound) {
    auto small = decode(compressed_answer(entries_body({entry_with_keys({"k"})})));
    ASSERT_TRUE(small);
    ASSERT_EQ(small->entries.size(), 1u);
    EXPECT_EQ(small->entries[0].items[0].value, "vk");

    // 17 MiB of zeros compress to a few KiB: refused, not inflated whole.
    bytes_t bomb = entries_body({entry_with_keys({"k"})});
    bomb.resize(bomb.size() + (17u << 20), 0);
    EXPECT_FALSE(decode(compressed_answer(bomb)));

    bytes_t corrupt = compressed_answer(entries_body({entry_with_keys({"k"})}));
    corrupt[corrupt.size() - 3] ^= 0xff;
    EXPECT_FALSE(decode(corrupt));
}

// A fresh RSA key: its public PEM, and the signature of an entry as the
// relay makes it.
struct signer_t {
    signer_t() { key = EVP_RSA_gen(2048); }
    ~signer_t() { EVP_PKEY_free(key); }
    base::string_t public_pem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        base::string_t pem = base::string_t::from_bytes(data, uint32_t(n));
        BIO_free(bio);
        return pem;
    }
    void sign(config_entry_t& e) const {
        std::string all;
        for (const config_item_t& i : e.items)
            all += std::string(i.key.c_str()) + i.value.c_str();
        const base::shared_buffer_t digest = base::sha256(all.data(), uint32_t(all.size()));
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        size_t n = 0;
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key);
        EVP_DigestSign(ctx, nullptr, &n, digest.data(), digest.size());
        std::vector<uint8_t> sig(n);
        EVP_DigestSign(ctx, sig.data(), &n, digest.data(), digest.size());
        EVP_MD_CTX_free(ctx);
        e.signature = base::shared_buffer_t::from_bytes(sig.data(), uint32_t(n));
        e.entry_flags |= config_entry_t::flag_signed;
    }
    EVP_PKEY* key = nullptr;
};

TEST(config_entry_t, signatures_cover_the_sorted_items) {
    signer_t signer;
    const base::string_t pem = signer.public_pem();
    config_entry_t sorted = entry_with_keys({"a", "b", "c"});
    signer.sign(sorted);

    // Received in another order, sorted on reading: the signature holds.
    config_entry_t shuffled = entry_with_keys({"b", "a", "c"});
    shuffled.entry_flags = sorted.entry_flags;
    shuffled.signature = sorted.signature;
    relay_pkt_3d_t answer;
    answer.result = vexnet_success;
    answer.entries = {shuffled};
    auto back = decode(wire_of(answer));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->entries.size(), 1u);
    EXPECT_TRUE(back->entries[0].verify(pem));

    struct case_t {
        const char* name;
        void (*spoil)(config_entry_t&);
    };
    const case_t cases[] = {
        {"not flagged as signed", [](config_entry_t& e) { e.entry_flags = 0; }},
        {"signature kind 1", [](config_entry_t& e) { e.signature_kind = 1; }},
        {"changed value", [](config_entry_t& e) { e.items[1].value = "x"; }},
        {"no signature", [](config_entry_t& e) { e.signature = base::shared_buffer_t(); }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        config_entry_t e = back->entries[0];
        c.spoil(e);
        ::test::trace_capture_t quiet;
        EXPECT_FALSE(e.verify(pem));
    }
    EXPECT_FALSE(back->entries[0].verify("not a key"));
}

TEST(relay_pkt_3c_t, request_wire_form) {
    relay_pkt_3c_t request;
    request.request_id = 1;
    request.custom_client_id = "c";
    request.known = {{7, 8, 0x10009}};
    EXPECT_EQ(wire_of(request),
              (bytes_t{0x3c, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'c',
                       0,    0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 8, 0, 9}));
}

}  // namespace
}  // namespace vexnet
