#include "vexnet/relay_config.h"

#include <algorithm>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include "base/crypto/crypto.h"
#include "base/crypto/zlib_stream.h"
#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace vexnet {
namespace {

// u32 entry flags, id, version, u16 kind, u32 item count: the least an
// entry takes; an item takes at least its two u16 and two lengths.
constexpr uint32_t min_entry_bytes = 18;
constexpr uint32_t min_item_bytes = 12;

void read_entries(base::prot::data_reader_t& reader, std::vector<config_entry_t>& entries) {
    uint32_t count = 0;
    reader.read_u32(count);
    if (reader.failed() || uint64_t(count) * min_entry_bytes > reader.remaining()) {
        reader.on_overflow();
        return;
    }
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        config_entry_t e;
        reader.read_u32(e.entry_flags);
        reader.read_u32(e.id);
        reader.read_u32(e.version);
        reader.read_u16(e.kind);
        uint32_t items = 0;
        reader.read_u32(items);
        if (reader.failed() || uint64_t(items) * min_item_bytes > reader.remaining()) {
            reader.on_overflow();
            return;
        }
        e.items.resize(items);
        for (config_item_t& item : e.items) {
            reader.read_u16(item.layer_code);
            reader.read_u16(item.priority);
            reader.read_sized_string(item.key);
            reader.read_sized_string(item.value);
        }
        std::stable_sort(e.items.begin(), e.items.end(),
                         [](const config_item_t& x, const config_item_t& y) {
                             return std::strcmp(x.key.c_str(), y.key.c_str()) < 0;
                         });
        if (e.entry_flags & config_entry_t::flag_signed) {
            reader.read_u8(e.key_slot);
            reader.read_u8(e.signature_kind);
            reader.read_shared_buffer(e.signature);
        }
        entries.push_back(std::move(e));
    }
}

// Inflates `compressed` into `out` in steps of 16384 bytes; false on a
// corrupt stream or as soon as the output passes `limit`.
bool inflate_bounded(base::prot::byte_buffer_t& compressed, base::prot::byte_buffer_t& out,
                     uint32_t limit) {
    base::inflate_stream_t stream(&compressed);
    for (;;) {
        uint8_t* room = out.reserve(base::inflate_stream_t::drain_step);
        const uint32_t n = stream.inflate_into(room, base::inflate_stream_t::drain_step);
        out.commit(n);
        if (out.readable() > limit)
            return false;
        const int32_t r = stream.last_result();
        if (r == Z_STREAM_END)
            return true;
        // Nothing more came out: the input is used up (a stream cut short
        // then fails the entries' reader) or corrupt.
        if (n == 0)
            return r == Z_OK || r == Z_BUF_ERROR;
    }
}

}  // namespace

bool config_entry_t::verify(const base::string_t& public_key_pem) const {
    if (!is_signed())
        return false;
    if (signature_kind != 0) {
        static const base::logger_t logger("remote_config");
        logger.error("configuration entry %u: signature kind %u is not supported", id,
                     unsigned(signature_kind));
        return false;
    }
    base::prot::byte_buffer_t signed_bytes;
    for (const config_item_t& item : items) {
        signed_bytes.append(item.key.c_str(), item.key.length());
        signed_bytes.append(item.value.c_str(), item.value.length());
    }
    const base::shared_buffer_t digest =
        base::sha256(signed_bytes.read_pointer(), signed_bytes.readable());
    BIO* bio = BIO_new_mem_buf(public_key_pem.c_str(), int(public_key_pem.length()));
    EVP_PKEY* key = bio ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!key)
        return false;
    bool ok = false;
    if (EVP_MD_CTX* ctx = EVP_MD_CTX_new()) {
        ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
             EVP_DigestVerify(ctx, signature.data(), signature.size(), digest.data(),
                              digest.size()) == 1;
        EVP_MD_CTX_free(ctx);
    }
    EVP_PKEY_free(key);
    return ok;
}

relay_pkt_3c_t::relay_pkt_3c_t() : relay_request_t(make_type_word(type_code, 1)) {
    known.reserve(5);
}

void relay_pkt_3c_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(request_id);
    writer.write_u64(0);
    writer.write_string(custom_client_id);
    writer.write_string(reserved_text);
    writer.write_u32(uint32_t(known.size()));
    for (const config_ref_t& r : known) {
        writer.write_u32(r.id);
        writer.write_u32(r.version);
        writer.write_u16(uint16_t(r.kind));
    }
}

relay_pkt_3d_t::relay_pkt_3d_t() : relay_response_t(make_type_word(type_code, 1)) {}
relay_pkt_3d_t::~relay_pkt_3d_t() = default;

void relay_pkt_3d_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(request_id);
    result.write_vexnet(writer);
    if (!(result == vexnet_success))
        return;
    writer.write_u32(config_flags & ~flag_compressed);
    writer.write_u32(uint32_t(entries.size()));
    for (const config_entry_t& e : entries) {
        writer.write_u32(e.entry_flags);
        writer.write_u32(e.id);
        writer.write_u32(e.version);
        writer.write_u16(e.kind);
        writer.write_u32(uint32_t(e.items.size()));
        for (const config_item_t& item : e.items) {
            writer.write_u16(item.layer_code);
            writer.write_u16(item.priority);
            writer.write_string(item.key);
            writer.write_string(item.value);
        }
        if (e.entry_flags & config_entry_t::flag_signed) {
            writer.write_u8(e.key_slot);
            writer.write_u8(e.signature_kind);
            writer.write_shared_buffer(e.signature);
        }
    }
}

void relay_pkt_3d_t::deserialise(base::prot::data_reader_t& reader) {
    const uint8_t revision_byte = read_revision(reader, false);
    reader.read_u32(request_id);
    result.read_vexnet(reader);
    if (reader.failed() || !(result == vexnet_success))
        return;
    reader.read_u32(config_flags);
    if (reader.failed() || revision_byte != revision())
        return;
    if (!(config_flags & flag_compressed)) {
        read_entries(reader, entries);
        return;
    }
    base::prot::byte_buffer_t compressed;
    reader.read_byte_buffer(compressed);
    if (reader.failed())
        return;
    base::prot::byte_buffer_t inflated;
    if (!inflate_bounded(compressed, inflated, max_inflated_bytes)) {
        reader.on_overflow();
        return;
    }
    base::prot::data_reader_be_t inner(inflated);
    read_entries(inner, entries);
    if (inner.failed())
        reader.on_overflow();
}

}  // namespace vexnet
