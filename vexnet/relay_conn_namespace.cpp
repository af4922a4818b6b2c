// The namespace registration of the relay connection.
#include "base/config/config_store.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/dispatch.h"
#include "vexnet/relay_conn.h"
#include "vexnet/relay_namespace.h"

namespace vexnet {

relay_pkt_44_t::relay_pkt_44_t() : relay_request_t(make_type_word(type_code, 0)) {}
relay_pkt_44_t::~relay_pkt_44_t() = default;

void relay_pkt_44_t::serialise(base::prot::data_writer_t& writer) const {
    write_revision(writer);
    writer.write_u32(request_id);
    writer.write_string(name);
    writer.write_u8(flags);
    writer.write_string(namespace_id);
    writer.write_string(roster_id);
    writer.write_string(roster_tags);
}

relay_pkt_45_t::relay_pkt_45_t() : relay_response_t(make_type_word(type_code, 0)) {}
relay_pkt_45_t::~relay_pkt_45_t() = default;

void relay_pkt_45_t::deserialise(base::prot::data_reader_t& reader) {
    base::prot::check_revision(*this, reader);
    reader.read_u32(request_id);
    result.read_vexnet(reader);
    if (!reader.failed() && result == vexnet_success)
        reader.read_sized_string(text);
}

namespace {

base::string_t setting(const base::config_store_t& store, const char* key) {
    base::string_t text;
    if (!store.get_from(base::config_store_t::all_layers, base::string_t(key), text, nullptr,
                        nullptr))
        return base::string_t();
    return text;
}

bool setting_on(const base::config_store_t& store, const char* key) {
    bool on = false;
    return base::string_to_bool(setting(store, key), on) && on;
}

}  // namespace

result_t relay_conn_t::register_namespace(const base::string_t& name,
                                          const base::config_store_t& store, base::string_t& text) {
    auto* request = new relay_pkt_44_t;
    prot::packet_ref_t held(request);
    request->name = name;
    if (!name.empty()) {
        if (setting_on(store, "qx.vexnet.register.add_to_namespace"))
            request->flags |= relay_pkt_44_t::flag_add_to_namespace;
        if (setting_on(store, "qx.vexnet.register.add_to_roster"))
            request->flags |= relay_pkt_44_t::flag_add_to_roster;
        request->namespace_id = setting(store, "qx.vexnet.register.namespace_id");
        request->roster_id = setting(store, "qx.vexnet.register.roster_id");
        request->roster_tags = setting(store, "qx.vexnet.register.roster_tags");
    }
    prot::packet_ref_t answer;
    const result_t r =
        request_answer(held, relay_pkt_45_t::type_code, {}, request_timeout_ms_, answer);
    if (answer && r.succeeded())
        text = static_cast<relay_pkt_45_t*>(answer.get())->text;
    return r;
}

}  // namespace vexnet
