#include "telemetry/telemetry_records.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"

namespace telemetry {

namespace {

uint32_t to_u32(const std::string& token, uint32_t max, const char* type_name) {
    uint32_t value = 0;
    if (!base::string_to_u32(token.c_str(), value) || value > max)
        throw base::strconv_exception_t(token.c_str(), type_name);
    return value;
}

uint64_t to_u64(const std::string& token) {
    if (token.find_first_not_of('0') == std::string::npos)
        return 0;
    errno = 0;
    const unsigned long long value = std::strtoull(token.c_str(), nullptr, 10);
    if (value == 0 || value == ~0ull)
        throw base::strconv_exception_t(token.c_str(), "uint64_t");
    return value;
}

}  // namespace

telemetry_consent_t telemetry_consent_t::parse(const base::string_t& text) {
    std::vector<std::string> tokens;
    const std::string all = text.c_str();
    size_t start = 0;
    for (;;) {
        const size_t at = all.find(',', start);
        std::string token =
            all.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (!token.empty())
            tokens.push_back(std::move(token));
        if (at == std::string::npos)
            break;
        start = at + 1;
    }
    if (tokens.empty())
        throw base::strconv_exception_t(text, "uint32_t");
    telemetry_consent_t record;
    record.client_id = to_u32(tokens[0], ~0u, "uint32_t");
    if (tokens.size() > 1)
        record.user_tag = uint16_t(to_u32(tokens[1], 0xffff, "uint16_t"));
    if (tokens.size() > 2)
        record.time_us = to_u64(tokens[2]);
    if (tokens.size() > 3)
        record.consent = to_u32(tokens[3], ~0u, "uint32_t");
    return record;
}

base::string_t telemetry_consent_t::to_text() const {
    return base::string_t::format("%u,%u,%llu,%u", client_id, unsigned(user_tag),
                                  (unsigned long long)time_us, consent);
}

void telemetry_consent_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u32(client_id);
    writer.write_u16(user_tag);
    writer.write_u64(time_us);
    writer.write_u32(consent);
}

void telemetry_consent_t::read(base::prot::data_reader_t& reader) {
    reader.read_u32(client_id);
    reader.read_u16(user_tag);
    reader.read_u64(time_us);
    reader.read_u32(consent);
}

void telemetry_rule_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u8(kind);
    writer.write_u8(category);
    writer.write_u8(subcategory);
    writer.write_u8(level);
    writer.write_u32(mask);
}

void telemetry_rule_t::read(base::prot::data_reader_t& reader) {
    reader.read_u8(kind);
    reader.read_u8(category);
    reader.read_u8(subcategory);
    reader.read_u8(level);
    reader.read_u32(mask);
}

}  // namespace telemetry
