#include "prot/session_records.h"

#include <array>
#include <atomic>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "base/system/sysinfo.h"
#include "base/system/version.h"

namespace prot {

void ipc_properties_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u32(entries.count());
    for (const auto& node : entries) {
        writer.write_string(node.key);
        writer.write_string(node.value);
    }
}

void ipc_properties_t::read(base::prot::data_reader_t& reader) {
    uint32_t count = 0;
    reader.read_u32(count);
    // Each entry takes at least its two length fields.
    if (reader.failed() || uint64_t(count) * 8 > reader.remaining()) {
        reader.on_overflow();
        return;
    }
    for (uint32_t i = 0; i < count && !reader.failed(); ++i) {
        base::string_t key, value;
        reader.read_sized_string(key);
        reader.read_sized_string(value);
        if (!reader.failed())
            entries.insert(key, value);
    }
}

ipc_user_identity_t::ipc_user_identity_t() : name("-"), second_name("-") {}

void ipc_user_identity_t::write(base::prot::data_writer_t& writer) const {
    writer.write_bool(flag);
    writer.write_u32(number);
    writer.write_string(name);
    writer.write_string(second_name);
    const bool has_picture = picture.size() != 0;
    writer.write_bool(has_picture);
    if (has_picture)
        writer.write_shared_buffer(picture);
}

void ipc_user_identity_t::read(base::prot::data_reader_t& reader) {
    reader.read_bool(flag);
    read_session(reader);
}

void ipc_user_identity_t::write_session(base::prot::data_writer_t& writer) const {
    writer.write_u32(number);
    writer.write_string(name);
    writer.write_string(second_name);
    writer.write_bool(picture.has_storage());
    if (picture.has_storage())
        writer.write_shared_buffer(picture);
}

void ipc_user_identity_t::read_session(base::prot::data_reader_t& reader) {
    reader.read_u32(number);
    reader.read_sized_string(name);
    reader.read_sized_string(second_name);
    bool has_picture = false;
    reader.read_bool(has_picture);
    if (has_picture)
        reader.read_shared_buffer(picture);
}

bool ipc_user_identity_t::operator==(const ipc_user_identity_t& other) const {
    return flag == other.flag && number == other.number && name == other.name &&
           second_name == other.second_name && picture.size() == other.picture.size() &&
           (picture.size() == 0 || picture == other.picture);
}

client_caps_t client_caps_t::own() {
    client_caps_t record;
    record.caps = own_caps;
    record.os_kind = uint16_t(base::os_kind());
    record.set_version(base::program_version());
    return record;
}

client_caps_t client_caps_t::silent_peer() {
    client_caps_t record;
    record.caps = silent_peer_caps;
    record.set_version(base::program_version());
    return record;
}

void client_caps_t::set_version(const base::version_t& version) {
    major = uint16_t(version.major);
    minor = uint16_t(version.minor);
    patch = uint16_t(version.patch);
}

void client_caps_t::write_head(base::prot::data_writer_t& writer) const {
    writer.write_u64(caps);
    writer.write_u16(os_kind);
}

void client_caps_t::read_head(base::prot::data_reader_t& reader) {
    reader.read_u64(caps);
    reader.read_u16(os_kind);
}

void client_caps_t::write_version(base::prot::data_writer_t& writer) const {
    writer.write_u16(major);
    writer.write_u16(minor);
    writer.write_u16(patch);
}

void client_caps_t::read_version(base::prot::data_reader_t& reader) {
    reader.read_u16(major);
    reader.read_u16(minor);
    reader.read_u16(patch);
}

void clipboard_item_t::write(base::prot::data_writer_t& writer) const {
    writer.write_u8(format);
    writer.write_u32(item_value);
    writer.write_shared_buffer(data);
}

void clipboard_item_t::read(base::prot::data_reader_t& reader) {
    reader.read_u8(format);
    reader.read_u32(item_value);
    reader.read_shared_buffer(data);
}

bool clipboard_item_t::operator==(const clipboard_item_t& other) const {
    return format == other.format && item_value == other.item_value &&
           data.size() == other.data.size() && (data.size() == 0 || data == other.data);
}

element_t::~element_t() = default;

namespace {
std::array<std::atomic<element_factory_t>, element_kind_count> element_factories{};
}  // namespace

void set_element_factory(element_kind_t kind, element_factory_t factory) {
    if (uint32_t(kind) < element_kind_count)
        element_factories[uint32_t(kind)].store(factory, std::memory_order_release);
}

element_ref_t make_element(element_kind_t kind) {
    if (uint32_t(kind) >= element_kind_count)
        return nullptr;
    element_factory_t factory = element_factories[uint32_t(kind)].load(std::memory_order_acquire);
    return factory ? factory() : nullptr;
}

void write_element(base::prot::data_writer_t& writer, const element_t* element) {
    if (element)
        element->write(writer);
}

element_ref_t read_element(base::prot::data_reader_t& reader, element_kind_t kind) {
    if (reader.failed())
        return nullptr;
    element_ref_t element = make_element(kind);
    if (!element) {
        reader.on_overflow();
        return nullptr;
    }
    element->read(reader);
    return reader.failed() ? nullptr : element;
}

void element_list_t::write(base::prot::data_writer_t& writer) const {
    writer.write_varint(uint32_t(items.size()));
    for (const element_ref_t& item : items)
        write_element(writer, item.get());
}

void element_list_t::read(base::prot::data_reader_t& reader, element_kind_t kind) {
    uint32_t count = 0;
    reader.read_varint(count);
    if (reader.failed() || count > reader.remaining()) {
        reader.on_overflow();
        return;
    }
    items.reserve(count);
    for (uint32_t i = 0; i < count && !reader.failed(); ++i)
        if (element_ref_t item = read_element(reader, kind))
            items.push_back(std::move(item));
}

}  // namespace prot
