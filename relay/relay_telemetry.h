// relay/relay_telemetry.h: the relay's telemetry server. It answers the
// service's telemetry requests (0x40): a hello with the operator's rules, a
// batch of events and unacknowledged consent records with their
// acknowledgements. What a client sends is appended as JSON lines to
// "<dir>/<client ID>.log" (mode 0600), one line per hello, event and
// consent record, in arrival order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/memory/shared_buffer.h"

namespace base::prot {
class data_reader_t;
}

namespace relay {

// One rule of the server's settings: kind (0 a category pair, 1 a whole
// category), category, subcategory, level and consent mask.
struct telemetry_rule_line_t {
    uint8_t kind = 0;
    uint8_t category = 0;
    uint8_t subcategory = 0;
    uint8_t level = 0;
    uint32_t mask = 0;
};

// Lines "kind category subcategory level mask" (decimal, or 0x and hex);
// blank lines and lines starting with '#' are skipped. False with the
// first bad line's number in `error`.
bool parse_telemetry_rules(const std::string& text, std::vector<telemetry_rule_line_t>& out,
                           std::string& error);

class telemetry_server_t {
public:
    // `dir` "" keeps nothing (the answers are the same).
    telemetry_server_t(std::string dir, std::vector<telemetry_rule_line_t> rules);

    // The answer frame (0x41) to a request of `client`: the reader stands
    // after the revision byte and the request id. An empty buffer when the
    // request is malformed (the reader is then failed) or of an unknown
    // kind.
    base::shared_buffer_t answer(uint32_t client, uint32_t request_id,
                                 base::prot::data_reader_t& reader);

    const std::string& dir() const { return dir_; }

private:
    void append(uint32_t client, const std::string& lines) const;

    std::string dir_;
    std::vector<telemetry_rule_line_t> rules_;
    uint32_t batches_ = 0;
};

}  // namespace relay
