// Texts a user types and the wire forms a peer sends: peer addresses, IP
// addresses (literal and settings forms), peer information and relay
// frames. A valid address prints to a text that parses back valid, and
// equal unless it is a host name (a suffix ending in "/np" aside); an address read from bytes writes a form
// no longer than what it read, which reads back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/string.h"
#include "vexnet/address.h"
#include "vexnet/ip_address.h"
#include "vexnet/peer_info.h"
#include "vexnet/relay_msgs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::ensure_utf8_locale();  // as the program's main: lower-casing depends on it
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    const base::string_t text =
        base::string_t::from_bytes(reinterpret_cast<const char*>(data), uint32_t(size));

    const vexnet::address_t a = vexnet::address_t::from_text(text);
    // A suffix ending in "/np" prints a text whose "/np" the parser drops.
    const base::string_t suffix = a.suffix_text();
    const bool np_suffix = suffix.length() >= 3 && suffix.substr(suffix.length() - 3) == "/np";
    if (a.is_valid() && !np_suffix) {
        // A numeric host with eight ports prints as an IPv6 literal: only
        // the other kinds must come back equal.
        const vexnet::address_t again = vexnet::address_t::from_text(a.to_string());
        if (!again.is_valid())
            abort();
        if (a.kind() != vexnet::address_host &&
            (!(again == a) || !(again.suffix_text() == a.suffix_text())))
            abort();
    }
    if (a.port_count_of() > vexnet::address_t::max_ports)
        abort();

    vexnet::ip_address_t ip;
    if (vexnet::ip_address_t::try_parse(text, ip)) {
        vexnet::ip_address_t back;
        if (!vexnet::ip_address_t::try_parse(ip.to_string(), back) || !(back == ip))
            abort();
    }
    if (vexnet::ip_address_t::parse_text(text, ip)) {
        vexnet::ip_address_t back;
        if (!vexnet::ip_address_t::parse_text(ip.to_config_text(), back) || !(back == ip))
            abort();
    }

    base::prot::data_reader_be_t reader(data, uint32_t(size));
    vexnet::peer_info_t info;
    info.read(reader);
    vexnet::address_t wire;
    base::prot::data_reader_be_t reader2(data, uint32_t(size));
    wire.read(reader2);
    if (!reader2.failed()) {
        // Text reads drop a byte-order mark and a trailing NUL, so each
        // rewrite may be shorter, never longer, and always readable.
        base::prot::byte_buffer_t first;
        base::prot::data_writer_be_t writer(first);
        wire.write(writer);
        if (first.readable() > reader2.position())
            abort();
        base::prot::data_reader_be_t reader3(first);
        vexnet::address_t again;
        again.read(reader3);
        if (reader3.failed() || reader3.remaining() != 0)
            abort();
    }

    vexnet::relay_packet_table_t table;
    vexnet::register_relay_packets(table);
    (void)table.translate(nullptr, base::shared_buffer_t::from_bytes(data, uint32_t(size)));
    return 0;
}
