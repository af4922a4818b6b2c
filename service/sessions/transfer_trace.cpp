#include "service/sessions/transfer_trace.h"

#include <memory>
#include <mutex>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/session_records.h"
#include "prot/transfer_packets.h"

namespace service {

namespace {

constexpr uint8_t clip_file_data = prot::sess_clip_file_data_pkt_t::type_code;
constexpr uint8_t clip_file_request = prot::sess_clip_file_request_pkt_t::type_code;
constexpr uint8_t file_list = prot::sess_file_response_pkt_t::type_code;
constexpr uint8_t clip_file_closed = 3;
constexpr uint8_t file_trace_event = 7;
// The least bytes one item takes on the wire: an empty name and two u64.
constexpr uint32_t item_min_bytes = 4 + 8 + 8;

class status_item_element_t final : public prot::element_t {
public:
    void write(base::prot::data_writer_t& writer) const override {
        writer.write_string(item.name);
        writer.write_u64(item.size);
        writer.write_u64(item.transferred);
    }
    void read(base::prot::data_reader_t& reader) override { read_item(reader, item); }

    static void read_item(base::prot::data_reader_t& reader, transfer_status_item_t& out) {
        reader.read_sized_string(out.name);
        reader.read_u64(out.size);
        reader.read_u64(out.transferred);
    }

    transfer_status_item_t item;
};

prot::element_ref_t make_status_item() { return std::make_shared<status_item_element_t>(); }

ft_trace_entry_t entry_of(const base::string_t& name, uint64_t size, uint64_t transferred) {
    ft_trace_entry_t entry;
    entry.name = name;
    entry.total = size;
    entry.transferred = transferred;
    return entry;
}

// 0x29: sequence, kind, then for kind 7 the action and, when bytes remain,
// a varint count and that many items.
transfer_event_t read_file_list(base::prot::data_reader_t& reader) {
    transfer_event_t event;
    uint8_t sequence = 0;
    uint8_t kind = 0;
    uint8_t action = 0;
    reader.read_u8(sequence);
    reader.read_u8(kind);
    reader.read_u8(action);
    if (reader.failed() || kind != file_trace_event || reader.remaining() == 0)
        return event;
    uint32_t count = 0;
    reader.read_varint(count);
    // A count the bytes left cannot hold is refused before anything grows.
    if (reader.failed() || count > reader.remaining() / item_min_bytes)
        return event;
    std::vector<ft_trace_entry_t> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        transfer_status_item_t item;
        status_item_element_t::read_item(reader, item);
        if (reader.failed())
            return event;
        entries.push_back(entry_of(item.name, item.size, item.transferred));
    }
    event.kind = transfer_event_kind_t::file_manager;
    event.action = action;
    event.entries = std::move(entries);
    return event;
}

}  // namespace

const transfer_status_item_t* transfer_status_item_of(const prot::element_t* element) {
    const auto* typed = dynamic_cast<const status_item_element_t*>(element);
    return typed ? &typed->item : nullptr;
}

void register_transfer_status_items() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!prot::make_element(prot::element_kind_t::transfer_item))
            prot::set_element_factory(prot::element_kind_t::transfer_item, &make_status_item);
    });
}

transfer_event_t read_transfer_event(const uint8_t* bytes, uint32_t length) {
    transfer_event_t event;
    if (!bytes || length == 0)
        return event;
    base::prot::data_reader_be_t reader(bytes + 1, length - 1);
    switch (bytes[0]) {
    case clip_file_request: {
        prot::sess_clip_file_request_pkt_t request;
        request.deserialise(reader);
        if (reader.failed() || !request.has_description)
            return event;
        event.kind = transfer_event_kind_t::clipboard_start;
        const prot::clip_file_description_t& d = request.description;
        event.entries.push_back(entry_of(d.path, d.value_a, d.value_b));
        return event;
    }
    case clip_file_data: {
        // Only a closing is read: the other kinds carry file data.
        if (length < 2 || bytes[1] != clip_file_closed || length == 1 + 1 + 8 + 4)
            return event;
        prot::sess_clip_file_data_pkt_t closed;
        closed.deserialise(reader);
        if (reader.failed())
            return event;
        event.kind = transfer_event_kind_t::clipboard_finish;
        const prot::clip_file_description_t& d = closed.description;
        event.entries.push_back(entry_of(d.path, d.value_a, d.value_b));
        return event;
    }
    case file_list: return read_file_list(reader);
    default: return event;
    }
}

void trace_transfer_record(trace_location_t location, const uint8_t* bytes, uint32_t length,
                           uint32_t direction) {
    const transfer_event_t event = read_transfer_event(bytes, length);
    switch (event.kind) {
    case transfer_event_kind_t::clipboard_start:
        ft_trace_clipboard_start(location, &event.entries[0], direction);
        break;
    case transfer_event_kind_t::clipboard_finish:
        ft_trace_clipboard_finish(location, clip_file_closed, &event.entries[0], direction);
        break;
    case transfer_event_kind_t::file_manager:
        ft_trace_file_manager(location, file_trace_event, &event.action, event.entries, direction);
        break;
    case transfer_event_kind_t::none: break;
    }
}

}  // namespace service
