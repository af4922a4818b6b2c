#include "prot/packet_sink.h"

namespace prot {

packet_sink_t::~packet_sink_t() = default;
packet_source_t::~packet_source_t() = default;

}  // namespace prot
