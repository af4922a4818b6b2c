// prot/session_records.h: the field groups and records that session packets
// and IPC packets both carry: the user identity and the properties map, a
// client's capability record, a clipboard item, and the element interface
// through which packets carry records whose classes live in other layers
// (file entries, transfer records and items, tunnel rules and scripts).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/text/string_containers.h"

namespace base {
struct version_t;
}
namespace base::prot {
class data_reader_t;
class data_writer_t;
}  // namespace base::prot

namespace prot {

// Text keys to text values. Wire: u32 count, then (key, value) texts in
// the map's iteration order. A reader keeps the first value of a key that
// arrives twice; a count that cannot fit in the bytes left fails the
// reader before anything is inserted.
struct ipc_properties_t {
    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);

    base::string_map_t entries;
};

// The identity of the user on one side of a session. IPC wire: bool flag,
// u32 number, name, second name, then the picture as an optional byte block
// (bool 1 and the block exactly when it is non-empty). Session wire: the
// same without the flag, and the bool is 1 whenever the picture has
// storage (so an empty block read from a peer is written back as one).
struct ipc_user_identity_t {
    ipc_user_identity_t();

    void write(base::prot::data_writer_t& writer) const;
    void read(base::prot::data_reader_t& reader);
    void write_session(base::prot::data_writer_t& writer) const;
    // Leaves `flag` false.
    void read_session(base::prot::data_reader_t& reader);

    bool operator==(const ipc_user_identity_t& other) const;

    bool flag = false;
    uint32_t number = 0;
    base::string_t name;         // "-" by default
    base::string_t second_name;  // "-" by default
    base::shared_buffer_t picture;
};

// A client's capability record: capability bits, operating-system kind and
// program version. Packets write it in two pieces: the head (caps u64,
// os_kind u16) and, where their flags say so, the version (3 x u16).
struct client_caps_t {
    // What this client announces before the service adjusts single bits.
    static constexpr uint64_t own_caps = 0xc76b78cfd9f;
    // Assumed for a peer whose hello stops before its capability fields:
    // bits 0, 1, 2, 4, 5, 7, 8, 9 and 10.
    static constexpr uint64_t silent_peer_caps = 1975;

    // own_caps, this system's os kind and the program version.
    static client_caps_t own();
    // silent_peer_caps, os kind 0 and this program's version.
    static client_caps_t silent_peer();

    // The low 16 bits of each number.
    void set_version(const base::version_t& version);
    bool has_bit(uint32_t bit) const { return bit < 64 && (caps >> bit & 1) != 0; }

    void write_head(base::prot::data_writer_t& writer) const;
    void read_head(base::prot::data_reader_t& reader);
    void write_version(base::prot::data_writer_t& writer) const;
    void read_version(base::prot::data_reader_t& reader);

    bool operator==(const client_caps_t& other) const = default;

    uint64_t caps = 0;
    uint16_t os_kind = 0;
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;
};

// One clipboard entry. Wire: u8 format, u32 value, byte block.
struct clipboard_item_t {
    void write(base::prot::data_writer_t& writer) const;
    // A block longer than the bytes left fails the reader unallocated.
    void read(base::prot::data_reader_t& reader);
    bool operator==(const clipboard_item_t& other) const;

    uint8_t format = 0;
    uint32_t item_value = 0;
    base::shared_buffer_t data;
};

// A record that a packet carries but whose class belongs to another layer:
// it writes and reads its own wire form. Every element takes at least one
// byte on the wire, which bounds a list's count by the bytes left.
class element_t {
public:
    virtual ~element_t();
    virtual void write(base::prot::data_writer_t& writer) const = 0;
    // Fails the reader on short or malformed bytes; never throws for them.
    virtual void read(base::prot::data_reader_t& reader) = 0;
};
using element_ref_t = std::shared_ptr<element_t>;

// The element classes packets carry. Their owners register a factory for
// each at start-up; a packet that needs a kind without one cannot be
// decoded (the reader fails) unless its list is empty.
enum class element_kind_t : uint8_t {
    file_entry,       // lists of 0x28 kinds 3 and 9 and of 0x29 kind 4
    transfer_record,  // 0x29 kind 0: a job record
    transfer_item,    // the list of 0x29 kind 7
    tunnel_rules,     // IPC 0x42
    tunnel_scripts,   // IPC 0x42
};
inline constexpr uint32_t element_kind_count = 5;

// A new empty element of its kind.
using element_factory_t = element_ref_t (*)();
// Any thread; the last registration wins. Null removes the factory.
void set_element_factory(element_kind_t kind, element_factory_t factory);
// Null when no factory is registered.
element_ref_t make_element(element_kind_t kind);

// Writes the element, or fails nothing and writes nothing for null.
void write_element(base::prot::data_writer_t& writer, const element_t* element);
// A new element of `kind` read from the stream; null with the reader
// failed when the kind has no factory or the bytes do not hold one.
element_ref_t read_element(base::prot::data_reader_t& reader, element_kind_t kind);

// An ordered list of elements of one kind. Wire: varint count, then each
// element in its own form.
struct element_list_t {
    void write(base::prot::data_writer_t& writer) const;
    // A count above the bytes left fails the reader before anything is
    // reserved; so does a missing factory for a non-empty list.
    void read(base::prot::data_reader_t& reader, element_kind_t kind);

    std::vector<element_ref_t> items;
};

}  // namespace prot
