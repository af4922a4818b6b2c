// The ordered queue's generation numbers and sizes come from peer packets:
// drive it with arbitrary ones (inline processing, so one thread) and check
// that it neither crashes nor breaks its ordering promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/log/log.h"
#include "base/threads/ordered_queue.h"
#include "base/threads/pipe.h"
#include "base/threads/thread_pool.h"

namespace {

struct item_t : base::ordered_item_t {
    item_t(uint8_t g, uint8_t n) : g(g), n(n) {}
    uint8_t generation() const override { return g; }
    uint8_t generation_size() const override { return n; }
    uint8_t g, n;
    mutable int processed = 0;
};

struct client_t : base::ordered_queue_client_t {
    bool have_last = false;
    uint8_t last_done = 0;
    uint8_t in_process_generation = 0;
    void process(base::ordered_queue_t& q,
                 const base::ref_ptr_t<base::ordered_item_t>& item) override {
        const item_t& it = static_cast<const item_t&>(*item);
        if (++it.processed != 1)
            std::abort();  // once only
        if (it.g != q.consumer_generation())
            std::abort();  // its turn
    }
    void generation_done(base::ordered_queue_t&, uint8_t g) override {
        // Consecutive generations between resets.
        if (have_last && g != static_cast<uint8_t>(last_done + 1))
            std::abort();
        have_last = true;
        last_done = g;
    }
    bool reset_allowed(base::ordered_queue_t&) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static base::thread_pool_t* pool = [] {
        base::log_set_max_level(base::log_warning);
        return new base::thread_pool_t(1);  // never started: nothing drains
    }();
    static base::pipe_set_t* wake = new base::pipe_set_t;
    client_t client;
    {
        base::ordered_queue_t queue(*pool, *wake, client);
        for (size_t i = 0; i + 2 < size; i += 3) {
            uint8_t op = data[i], g = data[i + 1], n = data[i + 2];
            if ((op & 7) == 7) {
                queue.reset(g);
                client.have_last = false;
            } else {
                queue.push(new item_t(g, n), (op & 1) != 0);
            }
            if (queue.queued_count() > size)
                std::abort();
        }
    }
    return 0;
}
