// vexnet/relay_namespace.h: the client's registration in a namespace of
// the network (request 0x44, answer 0x45).
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "vexnet/relay_request_base.h"

namespace vexnet {

// 0x44, revision 0, client to relay: registers this client in a namespace
// (or removes the registration); answered by 0x45. u32 id, the namespace
// (empty: remove the
// registration), u8 flags, then the namespace id, the roster id and the
// roster tags as texts.
class relay_pkt_44_t : public relay_request_t {
public:
    static constexpr uint8_t type_code = 0x44;
    static constexpr uint8_t flag_add_to_namespace = 1;
    static constexpr uint8_t flag_add_to_roster = 2;
    relay_pkt_44_t();
    ~relay_pkt_44_t() override;
    void serialise(base::prot::data_writer_t& writer) const override;

    base::string_t name;
    uint8_t flags = 0;
    base::string_t namespace_id;
    base::string_t roster_id;
    base::string_t roster_tags;
};

// 0x45, revision 0, from the relay: u32 id, the result byte and, on
// success, the name the relay registered (empty after a removal).
class relay_pkt_45_t : public relay_response_t {
public:
    static constexpr uint8_t type_code = 0x45;
    relay_pkt_45_t();
    ~relay_pkt_45_t() override;
    void deserialise(base::prot::data_reader_t& reader) override;

    base::string_t text;
};

}  // namespace vexnet
