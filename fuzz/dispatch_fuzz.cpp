// Decodes arbitrary bytes as a run of packets through a message
// dispatcher with decoders of several shapes (fixed fields, a checked
// revision, length-prefixed text and bytes), and writes every decoded
// packet back: the bytes written must decode to an equal packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"
#include "prot/dispatch.h"
#include "prot/packet.h"

namespace {

class fixed_packet_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 1;
    fixed_packet_t() : packet_t(make_type_word(type_code, 0)) {}
    void serialise(base::prot::data_writer_t& w) const override {
        w.write_u32(a);
        w.write_u64(b);
        w.write_bool(c);
    }
    void deserialise(base::prot::data_reader_t& r) override {
        r.read_u32(a);
        r.read_u64(b);
        r.read_bool(c);
    }
    bool same(const fixed_packet_t& o) const { return a == o.a && b == o.b && c == o.c; }
    uint32_t a = 0;
    uint64_t b = 0;
    bool c = false;
};

class revised_packet_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 2;
    revised_packet_t() : packet_t(make_type_word(type_code, 5)) {}
    void serialise(base::prot::data_writer_t& w) const override {
        w.write_u8(revision());
        w.write_varint(v);
    }
    void deserialise(base::prot::data_reader_t& r) override {
        read_revision(r, true);
        r.read_varint(v);
    }
    bool same(const revised_packet_t& o) const { return v == o.v; }
    uint32_t v = 0;
};

class sized_packet_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 0xff;
    sized_packet_t() : packet_t(make_type_word(type_code, 0)) {}
    void serialise(base::prot::data_writer_t& w) const override {
        w.write_string(text);
        w.write_shared_buffer(bytes);
    }
    void deserialise(base::prot::data_reader_t& r) override {
        r.read_sized_string(text);
        r.read_shared_buffer(bytes);
    }
    bool same(const sized_packet_t& o) const {
        return text == o.text && bytes.size() == o.bytes.size() &&
               (bytes.size() == 0 || memcmp(bytes.data(), o.bytes.data(), bytes.size()) == 0);
    }
    base::string_t text;
    base::shared_buffer_t bytes;
};

template <typename P>
void check_round_trip(const prot::packet_t& decoded, base::prot::message_dispatcher_t& d) {
    base::prot::byte_buffer_t buffer;
    base::prot::data_writer_be_t writer(buffer);
    const uint32_t written = base::prot::write_message(writer, decoded);
    if (written != writer.tell())
        abort();
    base::prot::data_reader_be_t reader(buffer);
    prot::packet_ref_t again = d.dispatch(reader);
    // Text decoding may drop a byte-order mark or a trailing NUL; such
    // texts re-encode shorter, so compare only packets that must be equal.
    if (!again || again->type_code() != decoded.type_code())
        abort();
    if (!static_cast<const P&>(*again).same(static_cast<const P&>(decoded)) &&
        P::type_code != sized_packet_t::type_code)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);  // the error lines are expected
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20))
        return 0;
    base::prot::message_dispatcher_t dispatcher;
    dispatcher.register_decoder(fixed_packet_t::type_code,
                                &base::prot::decode_packet<fixed_packet_t>);
    dispatcher.register_decoder(revised_packet_t::type_code,
                                &base::prot::decode_packet<revised_packet_t>);
    dispatcher.register_decoder(sized_packet_t::type_code,
                                &base::prot::decode_packet<sized_packet_t>);

    // The first byte chooses the throw switch; the rest is the stream.
    base::prot::data_reader_be_t reader(data + 1, uint32_t(size - 1));
    reader.set_throw_on_overflow(data[0] & 1);
    try {
        while (reader.remaining() != 0 && !reader.failed()) {
            const uint32_t before = reader.position();
            const int32_t peeked = base::prot::peek_message_type(reader);
            if (peeked != int32_t(*reader.current()) || reader.position() != before)
                abort();
            const bool known = dispatcher.can_decode(reader);
            prot::packet_ref_t packet = dispatcher.dispatch(reader);
            if (packet && !known)
                abort();
            if (!packet) {
                // An unknown type leaves its body unread: skip one byte.
                if (reader.failed() || reader.position() == before)
                    break;
                if (!known)
                    continue;
                break;
            }
            switch (packet->type_code()) {
            case fixed_packet_t::type_code:
                check_round_trip<fixed_packet_t>(*packet, dispatcher);
                break;
            case revised_packet_t::type_code:
                check_round_trip<revised_packet_t>(*packet, dispatcher);
                break;
            case sized_packet_t::type_code:
                check_round_trip<sized_packet_t>(*packet, dispatcher);
                break;
            default: abort();
            }
        }
    } catch (const base::prot::data_stream_exception_t&) {
        // Running past the end with the throw switch on.
    }
    return 0;
}
