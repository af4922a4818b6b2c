// tests/vexnet/wire_text.h: golden bytes written as text, and the wire
// bytes of a packet, for the packet tests of the network layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/prot/packet_wire.h"

namespace vexnet::test {

using bytes_t = std::vector<uint8_t>;

// "00 0a ff" gives those bytes; 'ab' gives the characters.
inline bytes_t hex(const std::string& text) {
    bytes_t out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
        } else if (text[i] == '\'') {
            const size_t end = text.find('\'', i + 1);
            out.insert(out.end(), text.begin() + long(i + 1), text.begin() + long(end));
            i = end + 1;
        } else {
            out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

using ::test::wire_of;

}  // namespace vexnet::test
