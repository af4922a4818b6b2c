// session/recording/recording_file.h: the ".quenlix" recording file. All
// integers big-endian. The file is the magic "quenlix\0", a uint32 header
// length L, the header body (L bytes), then records to the end: uint16
// record-header length n, the record header (uint8 flags with bit 0 for
// the viewing side, varint64 time stamp in ms, varint32 data length d),
// then d bytes of one session packet (type byte and body).
#pragma once

#include <cstdint>
#include <vector>

#include "base/text/string.h"

namespace recording {

constexpr char recording_magic[8] = {'q', 'u', 'e', 'n', 'l', 'i', 'x', '\0'};
constexpr const char* recording_extension = ".quenlix";
// Where the fields after the version start (the final header's rewrite).
constexpr uint64_t recording_header_offset = 12;
// Limits of what a reader takes from a file: a longer header, record
// header or record is a damaged or hostile file, never allocated.
constexpr uint32_t recording_max_header = 64 * 1024;
constexpr uint32_t recording_max_record_header = 1024;
constexpr uint32_t recording_max_record_data = 64 * 1024 * 1024;

struct recording_header_t {
    uint16_t version = 1;   // 2 once flags are non-zero
    uint64_t duration = 0;  // ms of the last record
    uint64_t file_length = 0;
    uint32_t records[2] = {0, 0};  // by kind
    uint32_t digest = 0;           // XXH32 (seed 19) of the provisional body
    uint64_t start_time = 0;       // wall clock, µs since the epoch
    base::string_t remote_alias;
    uint32_t remote_id = 0;
    base::string_t local_alias;
    uint32_t local_id = 0;
    uint64_t flags = 0;

    // The body, all fields in order.
    std::vector<uint8_t> body() const;
    // The body after the version (what the final rewrite writes at 14).
    std::vector<uint8_t> body_after_version() const;
    // Reads a whole body: 0 done, 1 short, 2 unsupported (a version
    // other than 1 or 2, or version-2 flags other than 0 or 1). Version 1
    // carries no meaning in its flags: they read as 0.
    enum parse_t : int32_t { parsed = 0, short_body = 1, unsupported = 2 };
    int32_t parse(const uint8_t* bytes, uint32_t length);
};

// The record header of one record: flags, varint time, varint length.
std::vector<uint8_t> record_header(uint32_t kind, uint64_t time_ms, uint32_t length);

// One record as a reader takes it apart.
struct record_view_t {
    uint32_t kind = 0;
    uint64_t time_ms = 0;
    uint32_t data_offset = 0;  // from the record's start
    uint32_t data_length = 0;
};
// Parses the record header at `bytes` (the uint16 length included, so at
// most 2 + 1024 bytes are needed). 0: a record whose data is
// `data_length` bytes at `data_offset`; 1: more bytes needed; 2: damaged
// (record-header length above 1024 or below 3, a varint that runs past
// it, data above the limit). Bytes after the three fields are skipped.
int32_t parse_record_header(const uint8_t* bytes, uint32_t length, record_view_t& out);

}  // namespace recording
