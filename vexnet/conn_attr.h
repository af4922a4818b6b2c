// vexnet/conn_attr.h: the attribute byte and the 64-bit option word that
// describe a connection between two clients and travel with the requests
// that open one.
#pragma once

#include <cstdint>

namespace base {
class string_t;
}
namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace vexnet {

class conn_attr_t {
public:
    static constexpr uint8_t direct = 0x01;
    static constexpr uint8_t scam = 0x02;
    static constexpr uint8_t has_extra = 0x08;    // tunnel answer: extra value follows
    static constexpr uint8_t has_options = 0x10;  // tunnel answer: options follow
    static constexpr uint8_t keepalive = 0x20;

    void clear() { bits_ = 0; }
    void set(uint32_t v) { bits_ = uint8_t(v); }
    uint8_t get() const { return bits_; }
    void add(uint8_t bits) { bits_ |= bits; }
    void write(base::prot::data_writer_t& writer) const;
    // A failed read leaves 0.
    void read(base::prot::data_reader_t& reader);
    // Names ("direct", "scam") or bit numbers, each followed by a blank;
    // "none" for 0.
    base::string_t to_string() const;

private:
    uint8_t bits_ = 0;
};

class conn_opts_t {
public:
    void clear() { word_ = 0; }
    void set(uint64_t v) { word_ = v; }
    uint64_t get() const { return word_; }
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);

private:
    uint64_t word_ = 0;
};

}  // namespace vexnet
