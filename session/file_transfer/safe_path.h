// session/file_transfer/safe_path.h: writing names a peer chose into a
// destination folder without ever leaving it. Names are checked word by
// word, paths are resolved beneath the destination's descriptor (no "..",
// no absolute link, no link out of the folder), and a received file is
// built in a hidden file of its own and renamed over its target only when
// complete, so a failed, cancelled or cut-off transfer leaves nothing and
// a replaced file keeps its old content until the new one is whole.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "base/text/string.h"

namespace file_transfer {

// 0 for a relative name of plain components ("a", "a/b"); 6 (invalid
// path) for an empty name, a leading '/', a NUL byte, an empty, "." or
// ".." component.
int32_t check_relative_name(const base::string_t& name);

// A name the peer gave for something in `folder` (a selection to
// expand or delete, a folder to make): 0 when it passes
// check_relative_name and what it names stays beneath the folder, links
// included (`follow_last`: the last component too, as an expansion
// follows it; else only the folders on the way); a name that is not
// there yet passes. 6 (invalid path) when it leaves the folder, else
// check_relative_name's code or the folder's own io code.
int32_t check_served_name(const base::string_t& folder, const base::string_t& name,
                          bool follow_last);

// A folder held open by descriptor; names below it resolve beneath it.
class destination_folder_t {
public:
    destination_folder_t() = default;
    destination_folder_t(const destination_folder_t&) = delete;
    destination_folder_t& operator=(const destination_folder_t&) = delete;
    ~destination_folder_t();

    // Opens `path` (a folder, links followed). 0 or the io code.
    int32_t open(const base::string_t& path);
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const base::string_t& path() const { return path_; }

    // Opens `relative` beneath the folder with open(2) `flags`; -1 with
    // errno on failure (EXDEV, ELOOP when it would leave the folder).
    int open_beneath(const base::string_t& relative, int flags, mode_t mode = 0) const;
    // mkdir of `relative` beneath the folder: 0, 10 (exists) or the code.
    int32_t make_folder(const base::string_t& relative, mode_t mode) const;
    // What `relative` names beneath the folder, links not followed at the
    // end: nothing there (or unreachable), a folder, anything else.
    static constexpr int32_t name_absent = 0;
    static constexpr int32_t name_folder = 1;
    static constexpr int32_t name_other = 2;
    int32_t kind_of(const base::string_t& relative) const;

private:
    int fd_ = -1;
    base::string_t path_;
};

// One received file under construction: an unnamed file (O_TMPFILE,
// 0600) in the target's folder, or where the file system has none a new
// hidden file of a random name (O_EXCL, 0600). Commit gives it a hidden
// random name and renames it over the target; the destructor removes it
// when not committed. Bytes reach the file in writes of stage_bytes at
// offsets aligned to it: the page cache takes a transfer's unaligned
// pieces of 61439 bytes at about half that speed, and larger writes
// (1 MiB) were slower again on a busy machine. Blocks of zero bytes are
// not written: the file is new and only ever appended to, so they stay
// holes that read as zeros, and a sparse file arrives sparse.
class partial_file_t {
public:
    partial_file_t() = default;
    partial_file_t(const partial_file_t&) = delete;
    partial_file_t& operator=(const partial_file_t&) = delete;
    ~partial_file_t();

    // `relative` must have passed check_relative_name. 0 or the io code.
    int32_t create(const destination_folder_t& folder, const base::string_t& relative);
    bool is_open() const { return fd_ >= 0; }
    uint64_t position() const { return position_; }
    // Appends all bytes at the current position: 0 or the io code, which
    // may be that of bytes appended earlier and written only now.
    int32_t write(const void* bytes, uint64_t count);
    static constexpr uint64_t stage_bytes = 64u << 10;
    // The errno of the last failed call, 0 when none failed: the io codes
    // fold many causes (a full disk among them) into one.
    int system_error() const { return error_; }
    // A time that commit leaves as the file system set it.
    static constexpr uint64_t keep_time = ~uint64_t(0);

    // Times in microseconds since 1970 (or keep_time); `mode` -1 leaves
    // 0600, otherwise
    // only its permission bits (& 0777) are applied. Then renames the file
    // over the target: 0 or the io code (the partial file is removed).
    int32_t commit(uint64_t accessed_us, uint64_t modified_us, int32_t mode);
    // Removes the partial file; nothing when none.
    void discard();

private:
    // A new hidden name in the folder: a created file (`create`) or a
    // link to the unnamed one. 0, or -1 with errno.
    int link_name(bool create);
    int open_named();
    // The io code of errno, kept in error_.
    int32_t failed();
    int32_t write_at(const uint8_t* bytes, uint64_t count, uint64_t offset);
    // Writes the staged bytes, zero blocks skipped, and empties the stage.
    int32_t flush();

    int fd_ = -1;
    int error_ = 0;
    int parent_fd_ = -1;
    bool unnamed_ = false;
    base::string_t temp_name_;
    base::string_t final_name_;
    uint64_t position_ = 0;
    // Bytes not yet written: from stage_offset_ (a multiple of
    // stage_bytes) to position_.
    std::unique_ptr<uint8_t[]> stage_;
    uint64_t stage_offset_ = 0;
};

}  // namespace file_transfer
