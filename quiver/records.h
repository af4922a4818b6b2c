// quiver/records.h: the framework's own records (apartment addresses,
// exported-interface addresses, counted references, logout notices) and
// their versioned stream forms, which older readers skip forward through.
#pragma once

#include <cstdint>
#include <set>

#include "quiver/ids.h"

namespace base {
class string_t;
}

namespace quiver {

class i_message_writer_t;
class i_message_reader_t;

// The address of an apartment. Ordered field by field: thread id, process
// id, fiber number, client id, each unsigned.
struct rpc_address_t {
    uint32_t thread_id = 0;
    uint32_t process_id = 0;  // 0 in the in-process apartment's own address
    uint32_t fiber = 0;       // 0 outside fibers
    uint64_t client_id = 0;   // 0 in every apartment's own address

    // Fills the process id and the client id where they are 0.
    void complete(uint32_t process, uint64_t client);
    auto operator<=>(const rpc_address_t&) const = default;
};

// One exported interface. `object` is an export handle issued by the owner
// apartment, never an address: only the owner's export table turns it
// back into an interface. 0 names no object.
struct rpc_stub_address_t {
    rpc_address_t owner;
    iid_t iid;
    uint64_t object = 0;
    int32_t offset = 0;  // interface minus identity, in bytes

    bool operator==(const rpc_stub_address_t& other) const;
    bool operator<(const rpc_stub_address_t& other) const;
};

// One counted reference on an exported object.
struct rpc_ref_t {
    iid_t iid;
    uint64_t object = 0;
    rpc_address_t holder;

    bool operator==(const rpc_ref_t& other) const;
    bool operator<(const rpc_ref_t& other) const;
};

struct rpc_address_logout_t {
    rpc_address_t address;
    int32_t code = 0;
};

// Written only: how a network connection reaches its peer.
struct connection_info_t {
    int32_t route_kind = 0;
    uint8_t route_flag = 0;
    const base::string_t* peer = nullptr;         // borrowed for the write
    const base::string_t* description = nullptr;  // borrowed for the write
};

// "(%llu|%u|%u|%u)": client id, process id, thread id, fiber number.
base::string_t rpc_address_text(const rpc_address_t& address);

// Versioned record frame: u32 field count N, u32 length L (from the first
// byte of L to the record's end), the fields. Readers take the first field
// always, field j when N >= j, and continue at the end given by L. L is
// checked: below 4, beyond the bytes left (or the enclosing record) or
// short of the fields read raises read_boundary_error, and the reader is
// back where the record started. Fields not present keep their defaults.
void write_record(i_message_writer_t& writer, const rpc_address_t& record);
void write_record(i_message_writer_t& writer, const rpc_stub_address_t& record);
void write_record(i_message_writer_t& writer, const rpc_ref_t& record);
void write_record(i_message_writer_t& writer, const rpc_address_logout_t& record);
void write_record(i_message_writer_t& writer, const connection_info_t& record);
void write_u64_record(i_message_writer_t& writer, uint64_t value);
void read_record(i_message_reader_t& reader, rpc_address_t& record);
void read_record(i_message_reader_t& reader, rpc_stub_address_t& record);
void read_record(i_message_reader_t& reader, rpc_ref_t& record);
void read_record(i_message_reader_t& reader, rpc_address_logout_t& record);
uint64_t read_u64_record(i_message_reader_t& reader);

// u32 count, then each value as a single-value record, ascending. The
// reader checks the count against the bytes left (16 per element at
// least) before it inserts anything; repeated values collapse.
void write_u64_set(i_message_writer_t& writer, const std::set<uint64_t>& values);
void read_u64_set(i_message_reader_t& reader, std::set<uint64_t>& values);

}  // namespace quiver
