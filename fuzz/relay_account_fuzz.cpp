// Account requests (0x3e) a client sends the relay: each input is a run of
// requests ([u16 length][body after the type byte]) on one link of a fresh
// in-memory account service, with the input's tail as the attached buffer.
// Reading and answering must not crash or allocate beyond the bytes, and
// every answer is written and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "relay/relay_accounts.h"
#include "vexnet/relay_account.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    relay::account_settings_t settings;
    settings.iterations = relay::account_store_t::min_iterations;
    settings.now_s = [] { return int64_t(1700000000); };
    relay::account_store_t store(settings);
    if (!store.load())
        abort();
    // A link with an origin, so that the lock-out's counts and trusted
    // origins are on the path.
    store.set_link_origin(1, "192.0.2.1", 100000001);
    size_t at = 0;
    int requests = 0;
    while (at + 2 <= size && requests++ < 16) {
        const size_t n = std::min<size_t>(size - at - 2, size_t(data[at]) << 8 | data[at + 1]);
        const uint8_t* body = data + at + 2;
        at += 2 + n;
        const base::shared_buffer_t attached =
            base::shared_buffer_t::from_bytes(data + at, uint32_t(size - at));
        base::ref_ptr_t<vexnet::relay_pkt_3e_t> request(new vexnet::relay_pkt_3e_t());
        base::prot::data_reader_be_t reader(body, uint32_t(n));
        try {
            request->deserialise(reader);
        } catch (const base::exception_t&) {
            continue;
        }
        if (reader.failed())
            continue;
        vexnet::relay_pkt_3f_t answer;
        if (!store.answer(1, *request, attached, answer))
            continue;
        base::prot::byte_buffer_t buffer;
        base::prot::data_writer_be_t writer(buffer);
        answer.write_body(writer);
        base::ref_ptr_t<vexnet::relay_pkt_3f_t> back(new vexnet::relay_pkt_3f_t());
        base::prot::data_reader_be_t again(buffer.read_pointer(), buffer.readable());
        back->deserialise(again);
        if (again.failed() || again.remaining() != 0 || back->result != answer.result)
            abort();
    }
    return 0;
}
