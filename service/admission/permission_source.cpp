#include "service/admission/permission_source.h"

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/text/encoding.h"
#include "service/admission/profile_store.h"

namespace service {

permission_source_t::permission_source_t() = default;

permission_source_t permission_source_t::from_text(const base::string_t& text) {
    permission_source_t s;
    s.kind_ = kind_text;
    s.text_ = text;
    return s;
}

permission_source_t permission_source_t::from_profile_id(const base::string_t& id) {
    permission_source_t s;
    s.kind_ = kind_profile_id;
    s.text_ = id;
    return s;
}

permission_source_t::permission_source_t(const permission_profile_t& profile)
    : kind_(kind_profile), profile_(profile) {}

permission_source_t::permission_source_t(const base::shared_buffer_t& buffer)
    : kind_(kind_buffer), buffer_(buffer) {}

void permission_source_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u32(uint32_t(kind_));
    switch (kind_) {
    case kind_text:
    case kind_profile_id: writer.write_string(text_); break;
    case kind_profile: writer.write_string(profile_.to_text()); break;
    case kind_buffer: writer.write_shared_buffer(buffer_); break;
    default: break;
    }
}

void permission_source_t::read(base::prot::data_reader_t& reader) {
    uint32_t kind = 0;
    reader.read_u32(kind);
    if (reader.failed())
        return;
    kind_ = int32_t(kind);
    switch (kind_) {
    case kind_text:
    case kind_profile_id: reader.read_sized_string(text_); break;
    case kind_profile: {
        base::string_t text;
        reader.read_sized_string(text);
        if (!reader.failed())
            profile_ = permission_profile_t::decode(text);
        break;
    }
    case kind_buffer: reader.read_shared_buffer(buffer_); break;
    default: break;
    }
}

base::string_t permission_source_t::to_hex() const {
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    write(writer);
    return base::to_hex(base::shared_buffer_t::from_bytes(bytes.read_pointer(), bytes.readable()));
}

bool permission_source_t::from_hex(const base::string_t& hex) {
    const base::shared_buffer_t bytes = base::from_hex(hex);
    if (!bytes.has_storage())
        return false;
    base::prot::data_reader_be_t reader(bytes);
    permission_source_t read_back;
    read_back.read(reader);
    if (reader.failed())
        return false;
    *this = read_back;
    return true;
}

bool permission_source_t::parse_text(base::config_store_t& config, const base::string_t& text,
                                     permission_source_t& target) {
    const int32_t bar = text.find("|");
    const base::string_t index_part = bar >= 0 ? text.substr(0, bar) : text;
    const base::string_t payload = bar >= 0 ? text.substr(uint32_t(bar) + 1) : text;
    if (index_part.empty())
        return false;
    const bool hex = index_part.at(0) == '#';
    uint32_t index = 0;
    for (uint32_t i = hex ? 1 : 0; i < index_part.length(); ++i) {
        const char ch = index_part.at(i);
        const int digit =
            hex ? base::hex_digit_value(ch) : (ch >= '0' && ch <= '9' ? ch - '0' : -1);
        if (digit < 0)
            return false;
        index = index * (hex ? 16 : 10) + uint32_t(digit);
        if (index > 255)
            return false;
    }
    switch (index) {
    case 0: target = from_text(base::string_t()); return false;
    case 1: target = select_default_profile(config); return true;
    case 2: {
        permission_profile_store_t store(&config);
        permission_profile_t profile;
        base::string_t name, id;
        if (!store.find_by_password_hash(payload, profile, name, &id))
            return false;
        target = from_profile_id(id);
        return true;
    }
    default: return false;
    }
}

permission_source_t select_default_profile(base::config_store_t& config) {
    permission_profile_store_t store(&config);
    if (store.has_profile("_default") && store.load_profile("_default").is_enabled())
        return permission_source_t::from_profile_id("_default");
    const base::string_list_t ids = store.list_profiles(false, false, 0x7fffffff);
    if (!ids.empty())
        return permission_source_t::from_profile_id(*ids.begin());
    throw base::invalid_state_exception_t("No Profile found!");
}

}  // namespace service
