// session/recording/recording_reader.cpp
#include "session/recording/recording_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace recording {
namespace {

constexpr uint32_t cache_size = 256 * 1024;

}  // namespace

recording_reader_t::recording_reader_t() : logger_("recording_reader") {}

recording_reader_t::~recording_reader_t() {
    if (fd_ >= 0)
        ::close(fd_);
}

uint8_t recording_reader_t::open_path(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        logger_.error("cannot open the recording %s: %s", path.c_str(), std::strerror(errno));
        return cannot_open;
    }
    return open(fd);
}

int32_t recording_reader_t::read_exact(void* out, uint32_t n) {
    auto* dest = static_cast<uint8_t*>(out);
    while (n > 0) {
        if (position_ >= cache_at_ && position_ < cache_at_ + cache_.size()) {
            const uint64_t from = position_ - cache_at_;
            const uint32_t take = uint32_t(std::min<uint64_t>(n, cache_.size() - from));
            std::memcpy(dest, cache_.data() + from, take);
            dest += take;
            n -= take;
            position_ += take;
            continue;
        }
        if (position_ >= size_)
            return 1;
        // Large reads go straight to their destination.
        if (n >= cache_size) {
            const ssize_t got = ::pread(fd_, dest, n, off_t(position_));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return -errno;
            if (got == 0)
                return 1;
            dest += got;
            n -= uint32_t(got);
            position_ += uint64_t(got);
            continue;
        }
        cache_.resize(cache_size);
        const ssize_t got = ::pread(fd_, cache_.data(), cache_size, off_t(position_));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            cache_.clear();
            return -errno;
        }
        cache_.resize(size_t(got));
        cache_at_ = position_;
        if (got == 0)
            return 1;
    }
    return 0;
}

uint8_t recording_reader_t::open(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    cache_.clear();
    position_ = 0;
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        logger_.error("cannot open the recording");
        return cannot_open;
    }
    size_ = uint64_t(st.st_size);
    char magic[8];
    const int32_t m = read_exact(magic, 8);
    if (m != 0) {
        logger_.error("the recording is shorter than its magic");
        return bad_header;
    }
    if (std::memcmp(magic, recording_magic, 8) != 0) {
        logger_.error("not a recording (no magic)");
        return not_recording;
    }
    uint8_t length_bytes[4];
    if (read_exact(length_bytes, 4) != 0) {
        logger_.error("the recording's header length is cut off");
        return bad_header;
    }
    const uint32_t length = uint32_t(length_bytes[0]) << 24 | length_bytes[1] << 16 |
                            length_bytes[2] << 8 | length_bytes[3];
    if (length > recording_max_header || length > size_ - position_) {
        logger_.error("the recording's header of %u bytes is longer than allowed or the file",
                      length);
        return bad_header;
    }
    std::vector<uint8_t> body(length);
    if (read_exact(body.data(), length) != 0) {
        logger_.error("the recording's header cannot be read");
        return bad_header;
    }
    const int32_t parsed = header_.parse(body.data(), length);
    if (parsed == recording_header_t::unsupported) {
        logger_.error("recording version %u with flags %llu is not supported", header_.version,
                      (unsigned long long)header_.flags);
        return not_recording;
    }
    if (parsed != recording_header_t::parsed) {
        logger_.error("the recording's header is cut off");
        return bad_header;
    }
    logger_.info("recording of %llu ms, %s (%u) recorded by %s (%u), version %u",
                 (unsigned long long)header_.duration, header_.remote_alias.c_str(),
                 header_.remote_id, header_.local_alias.c_str(), header_.local_id, header_.version);
    first_record_ = position_;
    return opened;
}

void recording_reader_t::rewind() { position_ = first_record_; }

// The end of the file before a record starts, or an error of the file.
recording_reader_t::next_t recording_reader_t::read_failure(int32_t r, int32_t& code) {
    if (r == 1)
        return end_of_file;
    code = -r;
    logger_.error("reading the recording failed: %s", std::strerror(code));
    return failed;
}

recording_reader_t::next_t recording_reader_t::next(base::shared_buffer_t& data, uint64_t& time_ms,
                                                    int32_t& code) {
    code = 0;
    for (;;) {
        uint8_t head[2 + recording_max_record_header];
        int32_t r = read_exact(head, 2);
        if (r != 0)
            return read_failure(r, code);
        const uint32_t n = uint32_t(head[0]) << 8 | head[1];
        if (n > recording_max_record_header) {
            logger_.error("a record header of %u bytes: the recording is damaged", n);
            code = damaged_code;
            return failed;
        }
        r = read_exact(head + 2, n);
        if (r != 0)
            return read_failure(r, code);
        record_view_t view;
        if (parse_record_header(head, 2 + n, view) != 0) {
            logger_.error("a record header does not parse: the recording is damaged");
            code = damaged_code;
            return failed;
        }
        if (view.data_length > size_ - position_) {
            logger_.error("a record of %u bytes runs past the end of the recording",
                          view.data_length);
            code = damaged_code;
            return failed;
        }
        if (view.kind == 1) {
            position_ += view.data_length;
            continue;
        }
        base::shared_buffer_t out(view.data_length);
        r = read_exact(out.data(), view.data_length);
        if (r != 0) {
            code = r == 1 ? damaged_code : -r;
            logger_.error("a record cannot be read whole");
            return failed;
        }
        data = std::move(out);
        time_ms = view.time_ms;
        return record;
    }
}

}  // namespace recording
