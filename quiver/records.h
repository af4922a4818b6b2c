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
// The frame of one record for the code that writes or reads its fields.
// The writer puts N and a placeholder for L; finish patches L.
class record_writer_t {
public:
    record_writer_t(i_message_writer_t& writer, uint32_t fields);
    void finish();

private:
    i_message_writer_t& writer_;
    uint32_t at_;
};

// Reads N and L, confines the reader to the record, and on finish
// continues at the record's end. A failure (or leaving without finish)
// puts the reader back at the record's start.
class record_reader_t {
public:
    explicit record_reader_t(i_message_reader_t& reader);
    record_reader_t(const record_reader_t&) = delete;
    record_reader_t& operator=(const record_reader_t&) = delete;
    ~record_reader_t();
    // Fields count from 1 in the order written; an older writer wrote
    // fewer, so a reader takes a field after the first only when the
    // record holds it.
    bool has(uint32_t field) const { return field == 1 || fields_ >= field; }
    void finish();

private:
    i_message_reader_t& reader_;
    uint32_t start_;
    uint32_t fields_ = 0;
    uint32_t token_ = 0;
    bool open_ = false;
};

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
