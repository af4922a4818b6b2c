// tests/support/blob_element.h: a stand-in for the element classes that
// packets carry (file entries, transfer records, tunnel rules): one length
// byte and that many bytes. Header-only, so the fuzz targets use it too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/session_records.h"

namespace test {

class blob_element_t : public prot::element_t {
public:
    blob_element_t() = default;
    explicit blob_element_t(std::vector<uint8_t> b) : bytes(std::move(b)) {}
    explicit blob_element_t(const std::string& text) : bytes(text.begin(), text.end()) {}

    void write(base::prot::data_writer_t& writer) const override {
        writer.write_u8(uint8_t(bytes.size()));
        writer.write_bytes(bytes.data(), uint32_t(bytes.size()));
    }
    void read(base::prot::data_reader_t& reader) override {
        uint8_t n = 0;
        reader.read_u8(n);
        if (reader.failed() || n > reader.remaining()) {
            reader.on_overflow();
            return;
        }
        bytes.resize(n);
        reader.read_bytes(bytes.data(), n);
    }

    std::vector<uint8_t> bytes;
};

inline prot::element_ref_t make_blob() { return std::make_shared<blob_element_t>(); }

}  // namespace test
