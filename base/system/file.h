// base/system/file.h: the file handle of the system and an owning bare descriptor.
// File operations report their outcome as io codes (base/errors/io_code.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/errors/io_code.h"
#include "base/log/log.h"
#include "base/text/string.h"
#include "base/threads/reactor.h"

namespace base {

// Open modes of file_t. Any access other than file_read_write opens for
// reading only.
enum file_access_t : int32_t {
    file_read = 0,
    file_read_write = 1,
};

// Dispositions: 0 and values above 4 need an existing file. Each
// creating disposition has a twin of the same effect, which callers of
// the stored formats may still pass.
enum file_disposition_t : int32_t {
    file_open_existing = 0,
    file_open_or_create = 1,
    file_open_or_create_twin = 2,
    file_create_or_truncate = 3,
    file_create_or_truncate_twin = 4,
};

// An owning file handle. Operations do not throw (except read_checked and
// write_checked): each returns a plain result and stores an io code, read
// back with last_error(). Success of most operations leaves the stored code
// as it was, so it keeps the latest failure until the next open, sync,
// copy_owner_from or replace_from. One thread uses a handle at a time.
class file_t {
public:
    file_t();
    // Opens as reopen() does; check is_open() or last_error().
    // `reserved` has no effect on this platform (callers pass 0, or 4).
    // `mode` is used only when the disposition may create (umask applies).
    file_t(const string_t& path, int32_t access, int32_t disposition, uint32_t reserved,
           uint32_t mode);
    file_t(const file_t&) = delete;
    file_t& operator=(const file_t&) = delete;
    ~file_t();

    // Closes any open descriptor, stores the path (kept even on failure)
    // and opens it. A failure logs a warning and stores the io code of
    // errno. True on success.
    [[nodiscard]] bool reopen(const string_t& path, int32_t access, int32_t disposition,
                              uint32_t reserved, uint32_t mode);
    // Closes and forgets the path.
    void reset();

    bool is_open() const { return fd_ >= 0; }
    const string_t& path() const { return path_; }
    int32_t last_error() const { return last_error_; }
    // The descriptor, -1 when closed; still owned by the handle.
    int32_t fd() const { return fd_; }

    // Reads until `count` bytes, end of file or a failure; returns the bytes
    // read. A failure's io code is stored, and also in *io_code when given.
    uint32_t read(void* buffer, uint32_t count, uint32_t* io_code = nullptr);
    // One read call of up to `count` bytes. Throws file_io_exception_t with
    // io_invalid_handle when closed, with the failure's code, with
    // io_end_of_file when nothing was read, and with any code an earlier
    // operation left stored (sticky) even when this read succeeded.
    int32_t read_checked(void* buffer, uint32_t count);
    // Writes until all bytes are written, a write takes none, or a failure.
    uint32_t write(const void* bytes, uint32_t count, uint32_t* io_code = nullptr);
    // Writes all bytes or throws file_io_exception_t; like read_checked, a
    // code stored earlier is raised too.
    void write_checked(const void* bytes, uint32_t count);
    // The text's bytes without the terminator.
    void write_string(const string_t& text);

    // Size from fstat; 0 on failure.
    uint64_t size();
    // Current offset; 0 on failure.
    uint64_t tell();
    // origin 1: from the current offset, 2: from the end, else from the start.
    [[nodiscard]] bool seek(int32_t offset, int32_t origin);
    [[nodiscard]] bool seek_to(uint64_t offset);
    // Cuts the file to length 0 (the offset stays).
    [[nodiscard]] bool truncate();
    // Outcome in last_error(); nothing happens on a closed handle.
    void set_size(uint64_t length);
    // fsync. Clears the stored code first; true when it stays clear.
    [[nodiscard]] bool sync();
    // Advisory whole-file flock, waiting until granted.
    [[nodiscard]] bool lock(bool exclusive);
    [[nodiscard]] bool unlock();
    // Gives this file the owner and group of `other`'s open file. Clears the
    // stored code first.
    [[nodiscard]] bool copy_owner_from(const file_t& other);
    // Renames `source_path` onto this handle's path. Clears the stored code
    // first.
    [[nodiscard]] bool replace_from(const string_t& source_path);
    // Sets access and modification time (microseconds since 1970, cut to
    // whole seconds) of the open file and, unless `mode` is -1, its mode
    // masked with `allowed_mode_bits` (pass 07777 to allow setuid, setgid
    // and sticky). `create_us` has no effect on this platform. Works on the
    // open descriptor, never on the path. False with the io code stored on
    // failure.
    [[nodiscard]] bool set_times(uint64_t create_us, uint64_t access_us, uint64_t modify_us,
                                 int32_t mode, uint32_t allowed_mode_bits = 0777);

private:
    void store_errno(int error_number);
    void close_fd();

    logger_t logger_;
    int32_t last_error_ = io_ok;
    string_t path_;
    int32_t fd_ = -1;
};

// Owns one bare descriptor (-1 when empty) and closes it on destruction;
// waitable like its base (wait is not supported, wait_for explodes).
// Closing a descriptor of 0, 1 or 2 is a fault of the caller: it is logged
// at level explode, which ends the process.
class owned_fd_t : public reactor_handler_t {
public:
    owned_fd_t();
    explicit owned_fd_t(int fd);
    ~owned_fd_t() override;

    // Closes the held descriptor, then holds `fd`.
    void assign(int fd);
    // Closes the held descriptor and holds -1; the result of close(), or -1
    // without a call when nothing was held.
    int close();
};

// write() until all `count` bytes are written; EINTR repeats the call.
// False on an error or a write that takes nothing (errno tells which).
bool write_all(int fd, const void* bytes, size_t count);

// Replaces the file at `path` so that it is never seen half-written: the
// content goes to `path` + ".new" (exclusively locked; owner and mode
// copied from the existing file when there is one, else mode 0644), is
// synced, and is then renamed onto `path`. Logs the failing step with its io code; returns the
// io code of the failure, or io_ok.
io_code_t replace_file_contents(const string_t& path, const void* bytes, uint32_t count);

}  // namespace base
