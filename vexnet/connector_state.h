// vexnet/connector_state.h: the relay connector's state as other
// processes see it: the state kind with the last result, and the record
// of the last round of attempts that travels between processes.
#pragma once

#include <cstdint>
#include <vector>

#include "base/errors/result.h"
#include "base/text/string.h"

namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace vexnet {

// Plain copyable value.
struct connector_state_t {
    enum kind_t : uint32_t { idle = 0, connecting = 1, waiting = 2, failed = 3, connected = 4 };

    uint32_t kind = idle;
    result_t result;

    bool operator==(const connector_state_t& other) const {
        return kind == other.kind && result == other.result;
    }
};

// One attempt of a round: which method, at which target, how it ended.
struct connector_attempt_t {
    enum status_t : uint32_t { status_failed = 0, status_succeeded = 1, status_skipped = 2 };

    base::string_t method;
    base::string_t target;
    uint32_t status = status_failed;
    result_t result;

    bool operator==(const connector_attempt_t& other) const;
};

// Big-endian: u32 state kind, result (u8 category, u32 code), u8 flags,
// method name, target text, u32 progress stage, stage text, u32 count,
// then per attempt: method, target, u32 status, result. Texts are a u32
// length and UTF-8 bytes.
class connector_address_record_t {
public:
    static constexpr uint8_t flag_via_proxy = 0x01;

    connector_address_record_t();
    connector_address_record_t(const connector_address_record_t& other);
    connector_address_record_t& operator=(const connector_address_record_t& other);
    ~connector_address_record_t();

    void serialise(base::prot::data_writer_t& writer) const;
    // A count the bytes left cannot hold fails the reader before anything
    // is allocated; on failure the record is left as it was.
    void read(base::prot::data_reader_t& reader);

    // What a user is told about the connection: a proxy that wants or
    // refused the login when the connector waits or the round went through
    // a proxy; vexnet_success otherwise.
    result_t connection_result() const;

    bool operator==(const connector_address_record_t& other) const;

    uint32_t state = connector_state_t::idle;
    result_t result;
    uint8_t flags = 0;
    base::string_t method;
    base::string_t target;
    uint32_t stage = 0;
    base::string_t stage_text;
    std::vector<connector_attempt_t> attempts;
};

}  // namespace vexnet
