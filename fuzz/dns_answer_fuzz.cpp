// DNS answers from the network, checked against a fixed query for each
// type; the parser must never read outside the answer or accept an
// answer whose id or question differs.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "vexnet/dns_resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (base::log_set_max_level(base::log_crash), true);
    (void)quiet;
    if (size > 4096)
        return 0;
    for (bool v6 : {false, true}) {
        base::prot::byte_buffer_t query;
        if (!vexnet::build_dns_query("relay.example.net", 0x5a5a, v6, query).succeeded())
            abort();
        vexnet::ip_address_t address;
        result_t r = vexnet::parse_dns_answer(data, uint32_t(size), query.read_pointer(),
                                              query.readable(), v6, address);
        if (r.succeeded()) {
            // Accepted only with our id and question.
            if (size < query.readable() || data[0] != 0x5a || data[1] != 0x5a ||
                std::memcmp(data + 12, query.read_pointer() + 12, query.readable() - 12) != 0)
                abort();
            if (address.family != (v6 ? vexnet::ip_v6 : vexnet::ip_v4))
                abort();
        }
    }
    return 0;
}
