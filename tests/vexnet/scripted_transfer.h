// tests/vexnet/scripted_transfer.h: a chunked transfer's steps answered by
// the test: info and open as told, every chunk request recorded, chunk
// answers posted to the calling fiber when the script says.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "fiber/fiber.h"
#include "vexnet/chunk_download.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/relay_services.h"

namespace vexnet {

// Answers the info and open steps as told and records every chunk request;
// chunk answers are posted to the downloading fiber by the script.
class scripted_transfer_t : public chunk_transport_t {
public:
    explicit scripted_transfer_t(std::string file, uint32_t chunk)
        : bytes(std::move(file)), chunk_size(chunk), total(uint32_t(bytes.size())) {
        info = base::sha256(bytes.data(), uint32_t(bytes.size()));
    }

    result_t query(const base::string_t&, base::shared_buffer_t& out, uint32_t& total_size,
                   uint32_t& chunk) override {
        out = info;
        total_size = total;
        chunk = chunk_size;
        return query_result;
    }
    result_t open(const base::string_t&, uint32_t& handle, bool wait) override {
        ++opens;
        opened_waiting = wait;
        if (on_open)
            on_open();
        handle = 77;
        return open_result;
    }
    uint32_t fetch(uint32_t handle, uint32_t index) override {
        EXPECT_EQ(handle, 77u);
        requests.push_back(index);
        const uint32_t id = next_id++;
        ids.push_back(id);
        if (on_fetch)
            on_fetch(index);
        return id;
    }
    result_t close(uint32_t handle) override {
        EXPECT_EQ(handle, 77u);
        ++closes;
        return result_success;
    }
    client_conn_t* sender() const override { return fake(); }
    static client_conn_t* fake() {
        static int place;
        return reinterpret_cast<client_conn_t*>(&place);
    }

    // The bytes of chunk `index` (or `data` when given) under the request
    // that asked for it, posted to `to` or the calling fiber.
    void answer(uint32_t index, const std::string* data = nullptr, result_t r = result_success) {
        base::ref_ptr_t<relay_pkt_20_t> piece(new relay_pkt_20_t());
        piece->answer_kind = relay_pkt_20_t::answer_chunk;
        piece->result = r;
        const std::string part = data ? *data : bytes.substr(index * chunk_size, chunk_size);
        piece->chunk_data = base::shared_buffer_t::from_bytes(part.data(), uint32_t(part.size()));
        fiber::post(
            to ? to.get() : fiber::current(),
            new conn::request_success_msg_t(fake(), id_of(index), prot::packet_ref_t(piece.get())));
    }
    uint32_t id_of(uint32_t index) const {
        for (size_t i = requests.size(); i-- > 0;)
            if (requests[i] == index)
                return ids[i];
        return 0;
    }

    std::string bytes;
    uint32_t chunk_size;
    uint32_t total;
    base::shared_buffer_t info;
    result_t query_result = result_success;
    result_t open_result = result_success;
    std::vector<uint32_t> requests, ids;
    uint32_t next_id = 100;
    uint32_t opens = 0, closes = 0;
    bool opened_waiting = false;
    std::function<void(uint32_t)> on_fetch;
    // Where answers go; none: the calling fiber.
    fiber::fiber_ref_t to;
    std::function<void()> on_open;
};

}  // namespace vexnet
