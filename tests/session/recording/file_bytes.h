// tests/session/recording/file_bytes.h: hand-made recording files, so a
// test can craft exactly the damage it is about.
#pragma once

#include <cstdint>
#include <vector>

#include "session/recording/recording_file.h"

namespace recording::test_files {

using bytes_t = std::vector<uint8_t>;

inline void put_u32(bytes_t& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(uint8_t(v >> s));
}

// Magic, header length, header body.
inline bytes_t file_head(const bytes_t& body) {
    bytes_t out(recording_magic, recording_magic + 8);
    put_u32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline bytes_t header_body(uint16_t version, uint64_t flags, uint64_t duration = 1234) {
    recording_header_t h;
    h.version = version;
    h.duration = duration;
    h.remote_alias = base::string_t("peer");
    h.flags = flags;
    return h.body();
}

inline void add_record(bytes_t& out, uint32_t kind, uint64_t time, const bytes_t& data) {
    const bytes_t head = record_header(kind, time, uint32_t(data.size()));
    out.push_back(uint8_t(head.size() >> 8));
    out.push_back(uint8_t(head.size()));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), data.begin(), data.end());
}

}  // namespace recording::test_files
