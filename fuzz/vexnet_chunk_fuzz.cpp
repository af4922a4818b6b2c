// Chunk answers of any order, size and result into a chunked download.
// Whatever arrives, the download ends, never holds more than its window,
// never hands on more than the announced total, and succeeds only with
// exactly the announced file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/crypto/crypto.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "vexnet/chunk_download.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/relay_services.h"

namespace {

struct input_t {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool more() const { return at < size; }
};

vexnet::client_conn_t* fake() {
    static int place;
    return reinterpret_cast<vexnet::client_conn_t*>(&place);
}

class transport_t : public vexnet::chunk_transport_t {
public:
    result_t query(const base::string_t&, base::shared_buffer_t& info, uint32_t& total,
                   uint32_t& chunk) override {
        info = digest;
        total = total_size;
        chunk = chunk_size;
        return result_success;
    }
    result_t open(const base::string_t&, uint32_t& handle, bool) override {
        handle = 1;
        return result_success;
    }
    uint32_t fetch(uint32_t, uint32_t index) override {
        pending.push_back({next_id, index});
        wake();
        return next_id++;
    }
    result_t close(uint32_t) override { return result_success; }
    vexnet::client_conn_t* sender() const override { return fake(); }

    struct request_t {
        uint32_t id;
        uint32_t index;
    };
    std::string file;
    base::shared_buffer_t digest;
    uint32_t total_size = 0;
    uint32_t chunk_size = 1;
    uint32_t next_id = 1;
    std::vector<request_t> pending;
    std::function<void()> wake;
};

class listener_t : public vexnet::chunk_listener_t {
public:
    void on_chunk(const base::shared_buffer_t& data) override {
        got.append(reinterpret_cast<const char*>(data.data()), data.size());
    }
    std::string got;
};

class other_msg_t : public fiber::msg_impl_t<other_msg_t> {
public:
    static constexpr const char* class_name = "other_msg_t";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    input_t in{data, size};
    transport_t t;
    t.total_size = uint32_t(in.next()) | uint32_t(in.next() & 0x3) << 8;
    t.chunk_size = 1 + in.next() % 64;
    t.file.resize(t.total_size);
    for (uint32_t i = 0; i < t.total_size; ++i)
        t.file[i] = char(i * 7 + 3);
    t.digest = base::sha256(t.file.data(), t.total_size);
    if (in.next() == 0xff)
        t.digest.truncate(31);

    listener_t listener;
    result_t r = result_unknown;
    bool done = false;
    uint32_t peak = 0;
    fiber::scheduler_t scheduler;
    fiber::fiber_ref_t relay;
    // The relay side answers whatever was requested each time it is woken:
    // by each request, and once by the end of the download.
    t.wake = [&] { fiber::post(relay.get(), new other_msg_t()); };
    fiber::fiber_ref_t downloader(fiber::spawn(
                                      scheduler,
                                      [&] {
                                          // Something for an empty file to finish on.
                                          fiber::post(fiber::current(), new other_msg_t());
                                          vexnet::chunk_download_t d(&t, nullptr);
                                          d.set_listener(&listener);
                                          d.set_size_limit(1000);
                                          r = d.download("f", true);
                                          peak = d.peak_in_window();
                                          done = true;
                                          t.wake();
                                      },
                                      "downloader")
                                      .load()
                                      .get());
    relay =
        (fiber::spawn(
             scheduler,
             [&] {
                 while (!done) {
                     if (!fiber::receive(true))
                         break;
                     while (!done && !t.pending.empty()) {
                         const uint8_t how = in.more() ? in.next() : 0;
                         const size_t pick = in.more() ? in.next() % t.pending.size() : 0;
                         const transport_t::request_t req = t.pending[pick];
                         t.pending.erase(t.pending.begin() + long(pick));
                         if (how == 0xfe) {
                             fiber::post(downloader.get(),
                                         new vexnet::conn::request_error_msg_t(
                                             fake(), req.id, result_relay_offline));
                             continue;
                         }
                         base::ref_ptr_t<vexnet::relay_pkt_20_t> piece(
                             new vexnet::relay_pkt_20_t());
                         piece->result = how == 0xfd ? vexnet_not_found : result_success;
                         std::string part;
                         if (how >= 0xf0 && how < 0xfd)
                             part.assign(in.next(), 'x');  // any size
                         else if (uint64_t(req.index) * t.chunk_size < t.file.size())
                             part = t.file.substr(size_t(req.index) * t.chunk_size, t.chunk_size);
                         piece->chunk_data =
                             base::shared_buffer_t::from_bytes(part.data(), uint32_t(part.size()));
                         // Now and then an answer under an id answered before.
                         if (how == 0xef)
                             fiber::post(downloader.get(),
                                         new vexnet::conn::request_success_msg_t(
                                             fake(), req.id - 1, prot::packet_ref_t(piece.get())));
                         fiber::post(downloader.get(),
                                     new vexnet::conn::request_success_msg_t(
                                         fake(), req.id, prot::packet_ref_t(piece.get())));
                     }
                 }
             },
             "relay")
             .load()
             .get());
    scheduler.run();

    if (!done)
        abort();
    if (peak > vexnet::chunk_download_t::window)
        abort();
    if (listener.got.size() > t.total_size)
        abort();
    if (r == result_success && listener.got != t.file)
        abort();
    return 0;
}
