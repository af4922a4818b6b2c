// session/clipboard/clip_file_writer.h: one pasted file being received.
// Chunks from the peer are written in index order and acknowledged; the
// file is built hidden beneath the paste folder and gets its name only
// when its announced size has arrived whole, so a failed, cut or
// abandoned file leaves nothing. A peer's path never leaves the paste
// folder, and its bytes never go past the announced size.
#pragma once

#include <cstdint>
#include <map>

#include "base/log/log.h"
#include "base/memory/shared_buffer.h"
#include "session/clipboard/clip_entry.h"
#include "session/file_transfer/safe_path.h"

namespace clipboard {

// Chunks a writer keeps ahead of the next one to write: the copying side
// never runs further ahead of its acknowledgements.
inline constexpr uint32_t clip_writer_window = 10;

// Where a writer's acknowledgements and its end go (the sink).
class clip_writer_owner_t {
public:
    virtual ~clip_writer_owner_t();
    virtual void send_ack(uint32_t key, uint32_t index) = 0;
    // The writer goes; `count` is always 0 (the peer only needs the key).
    virtual void on_file_closed(uint32_t key, uint64_t count) = 0;
};

class clip_file_writer_t {
public:
    enum class state_t { receiving, complete, failed };

    // `folder` borrowed: the open paste folder, which outlives the writer.
    // `entry` holds the peer's relative path and announced size.
    clip_file_writer_t(const file_transfer::destination_folder_t& folder,
                       const clip_entry_t& entry);
    clip_file_writer_t(const clip_file_writer_t&) = delete;
    clip_file_writer_t& operator=(const clip_file_writer_t&) = delete;
    // Tells the owner the file is closed; an unfinished file is removed.
    ~clip_file_writer_t();

    // Checks the path and creates the hidden file: 0, 6 for a path that
    // would leave the folder (or is empty, or holds "." / ".." or NUL),
    // 10 when the path exists already (a second entry of one path), or
    // the io code of the creation.
    int32_t open();
    // `owner` borrowed, outlives the writer.
    void set_owner(clip_writer_owner_t* owner, uint32_t key);

    // One chunk: written (with those it releases) in index order, each
    // acknowledged. A chunk past the announced size, or whose index is
    // clip_writer_window or more ahead of the next one, fails the file.
    state_t on_chunk(uint32_t index, const base::shared_buffer_t& data);
    // The peer could not read the file: it fails and is removed.
    void on_error();

    state_t state() const { return state_; }
    uint64_t written() const { return written_; }
    const clip_entry_t& entry() const { return entry_; }

private:
    void fail(const char* why);

    base::logger_t logger_;
    const file_transfer::destination_folder_t& folder_;
    clip_entry_t entry_;
    file_transfer::partial_file_t file_;
    clip_writer_owner_t* owner_ = nullptr;
    uint32_t key_ = 0;
    uint64_t written_ = 0;
    uint32_t next_index_ = 0;
    std::map<uint32_t, base::shared_buffer_t> waiting_;
    state_t state_ = state_t::receiving;
};

}  // namespace clipboard
