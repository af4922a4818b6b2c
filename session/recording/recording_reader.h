// session/recording/recording_reader.h: reads a ".quenlix" recording back:
// the header, then the records of the controlled side one at a time, as
// the player asks for them (never ahead). The sizes a file names are
// checked against the limits and the bytes the file really holds before
// anything is allocated, so a damaged or hostile file ends the playback
// with an error instead of exhausting memory or stalling it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "session/recording/recording_file.h"

namespace recording {

class recording_reader_t {
public:
    // open(): 0 ok, 1 cannot be opened, 2 header unreadable (short,
    // longer than the file or than the limit), 3 not a recording (magic,
    // version, version-2 flags).
    enum open_result_t : uint8_t { opened = 0, cannot_open = 1, bad_header = 2, not_recording = 3 };
    enum next_t { record, end_of_file, failed };
    // The error code of a damaged record (a size beyond the limits or the
    // file); read errors give their errno.
    static constexpr int32_t damaged_code = 14;

    recording_reader_t();
    recording_reader_t(const recording_reader_t&) = delete;
    recording_reader_t& operator=(const recording_reader_t&) = delete;
    ~recording_reader_t();

    // Takes over `fd` (opened for reading by the caller, with the rights
    // of whoever asked to play the file); it is closed on failure too.
    uint8_t open(int fd);
    // The same for a path (tests, tools).
    uint8_t open_path(const std::string& path);

    // The next record of the controlled side: its packet and time stamp.
    // Records of the viewing side are skipped. `failed` sets `code`.
    next_t next(base::shared_buffer_t& data, uint64_t& time_ms, int32_t& code);
    // Back to the first record.
    void rewind();

    const recording_header_t& header() const { return header_; }
    uint64_t duration() const { return header_.duration; }
    uint64_t first_record() const { return first_record_; }

private:
    // Reads exactly n bytes at the position: 0 done, 1 end of file first,
    // -errno on an error.
    int32_t read_exact(void* out, uint32_t n);
    next_t read_failure(int32_t r, int32_t& code);

    base::logger_t logger_;
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    uint64_t first_record_ = 0;
    recording_header_t header_;
    // Read-ahead of the file's bytes (not of records: a record reaches
    // the player only when asked for).
    std::vector<uint8_t> cache_;
    uint64_t cache_at_ = 0;
};

}  // namespace recording
