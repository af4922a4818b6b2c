// tests/telemetry/fake_update_relay.h: the relay as the updater sees it:
// one announced version and a file service of named files, every chunk
// answered at once on the asking fiber; what was opened is counted.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/crypto/crypto.h"
#include "fiber/fiber.h"
#include "telemetry/update/updater.h"
#include "vexnet/conn_msgs.h"
#include "vexnet/relay_services.h"

namespace test {

class fake_relay_t {
public:
    struct file_t {
        std::string bytes;
        // What the file service announces; empty: the bytes' SHA-256.
        std::string announced_digest;
        // Announced size; 0: the bytes' size.
        uint32_t announced_size = 0;
    };

    result_t info_result = result_success;
    vexnet::update_version_t version;
    std::string file = "quenlix-9.1.0";  // the announced update file
    std::map<std::string, file_t> files;
    std::map<std::string, int> opens;  // transfers opened per name

    class transport_t : public vexnet::chunk_transport_t {
    public:
        explicit transport_t(fake_relay_t& relay) : relay_(relay) {}
        result_t query(const base::string_t& name, base::shared_buffer_t& info, uint32_t& total,
                       uint32_t& chunk) override {
            auto it = relay_.files.find(name.c_str());
            if (it == relay_.files.end())
                return result_invalid_argument;
            const file_t& f = it->second;
            info = f.announced_digest.empty()
                       ? base::sha256(f.bytes.data(), uint32_t(f.bytes.size()))
                       : base::shared_buffer_t::from_bytes(f.announced_digest.data(),
                                                           uint32_t(f.announced_digest.size()));
            total = f.announced_size ? f.announced_size : uint32_t(f.bytes.size());
            chunk = 1000;
            return result_success;
        }
        result_t open(const base::string_t& name, uint32_t& handle, bool) override {
            ++relay_.opens[name.c_str()];
            name_ = name.c_str();
            handle = 5;
            return result_success;
        }
        uint32_t fetch(uint32_t, uint32_t index) override {
            const uint32_t id = next_id_++;
            const std::string& bytes = relay_.files[name_].bytes;
            base::ref_ptr_t<vexnet::relay_pkt_20_t> piece(new vexnet::relay_pkt_20_t());
            piece->answer_kind = vexnet::relay_pkt_20_t::answer_chunk;
            piece->result = result_success;
            const std::string part =
                size_t(index) * 1000 < bytes.size() ? bytes.substr(size_t(index) * 1000, 1000) : "";
            piece->chunk_data =
                base::shared_buffer_t::from_bytes(part.data(), uint32_t(part.size()));
            fiber::post(fiber::current(), new vexnet::conn::request_success_msg_t(
                                              sender(), id, prot::packet_ref_t(piece.get())));
            return id;
        }
        result_t close(uint32_t) override { return result_success; }
        vexnet::client_conn_t* sender() const override {
            static int place;
            return reinterpret_cast<vexnet::client_conn_t*>(&place);
        }

    private:
        fake_relay_t& relay_;
        std::string name_;
        uint32_t next_id_ = 10;
    };

    class source_t : public telemetry::update_source_t {
    public:
        explicit source_t(fake_relay_t& relay) : relay_(relay) {}
        result_t update_info(const base::string_t& channel, uint32_t platform,
                             vexnet::update_version_t& announced,
                             base::string_t& announced_file) override {
            EXPECT_STREQ(channel.c_str(), "main");
            EXPECT_EQ(platform, telemetry::updater_t::platform_linux);
            ++relay_.checks;
            announced = relay_.version;
            announced_file = relay_.file.c_str();
            return relay_.info_result;
        }
        std::unique_ptr<vexnet::chunk_transport_t> transfer() override {
            return std::make_unique<transport_t>(relay_);
        }

    private:
        fake_relay_t& relay_;
    };

    int checks = 0;
};

}  // namespace test
