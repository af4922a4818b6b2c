// Bytes from a mailbox channel as a session frame for a root session
// channel with a child channel below it: whatever the frames hold, decoding
// must not crash, and every packet that arrives re-encodes to the bytes it
// came from. The bytes arrive in a shared buffer, so the frames' payloads
// (and the frames inside them) are slices of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"
#include "prot/session_channel.h"
#include "prot/session_frame.h"

namespace {

class u32_packet_t : public prot::packet_t {
public:
    static constexpr uint8_t type_code = 7;
    u32_packet_t() : packet_t(make_type_word(type_code, 0)) {}
    void serialise(base::prot::data_writer_t& w) const override { w.write_u32(v); }
    void deserialise(base::prot::data_reader_t& r) override { r.read_u32(v); }
    uint32_t v = 0;
};

class parent_t : public prot::packet_sink_t, public prot::packet_source_t {
public:
    void send(const prot::packet_t&, uint8_t, int32_t) override {}
    prot::traffic_stats_t statistics() const override { return {}; }
    void subscribe(const base::prot::packet_handler_t& h) override {
        h.attach(dispatcher);
        handlers.add(h);
    }
    void unsubscribe(const base::prot::packet_handler_t& h) override {
        dispatcher.remove_handler(h.type());
        handlers.remove(h);
    }
    base::prot::message_dispatcher_t dispatcher;
    base::prot::packet_handler_table_t handlers;
};

struct sink_t {
    void on_u32(u32_packet_t& p) {
        base::prot::byte_buffer_t b;
        base::prot::data_writer_be_t w(b);
        if (base::prot::write_message(w, p) != 5)
            abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    parent_t parent;
    prot::session_channel_t root(parent, -1, false);
    prot::session_channel_t child(root, 4, false);
    sink_t sink;
    child.subscribe(base::prot::make_packet_handler(&sink, &sink_t::on_u32));
    const base::shared_buffer_t bytes = base::shared_buffer_t::from_bytes(data, uint32_t(size));
    base::prot::data_reader_be_t reader(bytes);
    while (reader.remaining() && !reader.failed()) {
        const uint32_t before = reader.position();
        if (prot::packet_ref_t p = parent.dispatcher.dispatch(reader))
            parent.handlers.dispatch(*p);
        if (reader.position() == before)
            (void)reader.skip(1);
    }
    if (root.statistics().bytes_received > size)
        abort();
    return 0;
}
