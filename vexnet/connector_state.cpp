#include "vexnet/connector_state.h"

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace vexnet {

// The smallest attempt on the wire: two empty texts, the status, a result.
static constexpr uint32_t min_attempt_bytes = 4 + 4 + 4 + 5;

bool connector_attempt_t::operator==(const connector_attempt_t& other) const {
    return method == other.method && target == other.target && status == other.status &&
           result == other.result;
}

connector_address_record_t::connector_address_record_t() = default;
connector_address_record_t::connector_address_record_t(const connector_address_record_t& other) =
    default;
connector_address_record_t& connector_address_record_t::operator=(
    const connector_address_record_t& other) = default;
connector_address_record_t::~connector_address_record_t() = default;

void connector_address_record_t::serialise(base::prot::data_writer_t& writer) const {
    writer.write_u32(state);
    result.write(writer);
    writer.write_u8(flags);
    writer.write_string(method);
    writer.write_string(target);
    writer.write_u32(stage);
    writer.write_string(stage_text);
    writer.write_u32(uint32_t(attempts.size()));
    for (const connector_attempt_t& a : attempts) {
        writer.write_string(a.method);
        writer.write_string(a.target);
        writer.write_u32(a.status);
        a.result.write(writer);
    }
}

void connector_address_record_t::read(base::prot::data_reader_t& reader) {
    connector_address_record_t r;
    reader.read_u32(r.state);
    r.result.read(reader);
    reader.read_u8(r.flags);
    reader.read_sized_string(r.method);
    reader.read_sized_string(r.target);
    reader.read_u32(r.stage);
    reader.read_sized_string(r.stage_text);
    uint32_t count = 0;
    reader.read_u32(count);
    if (reader.failed())
        return;
    if (count > reader.remaining() / min_attempt_bytes) {
        reader.on_overflow();
        return;
    }
    r.attempts.resize(count);
    for (connector_attempt_t& a : r.attempts) {
        reader.read_sized_string(a.method);
        reader.read_sized_string(a.target);
        reader.read_u32(a.status);
        a.result.read(reader);
    }
    if (!reader.failed())
        *this = std::move(r);
}

result_t connector_address_record_t::connection_result() const {
    if (state != connector_state_t::waiting && !(flags & flag_via_proxy))
        return vexnet_success;
    for (const connector_attempt_t& a : attempts) {
        if (a.status != connector_attempt_t::status_failed)
            continue;
        if (a.result == result_proxy_login_required || a.result == result_proxy_login_failed)
            return a.result;
    }
    return vexnet_success;
}

bool connector_address_record_t::operator==(const connector_address_record_t& other) const {
    return state == other.state && result == other.result && flags == other.flags &&
           method == other.method && target == other.target && stage == other.stage &&
           stage_text == other.stage_text && attempts == other.attempts;
}

}  // namespace vexnet
