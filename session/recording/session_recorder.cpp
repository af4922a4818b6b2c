// session/recording/session_recorder.cpp
#include "session/recording/session_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/crypto/xxh32.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "codec/screen_packets.h"
#include "prot/dispatch.h"
#include "prot/option_packets.h"
#include "prot/screen_packets.h"
#include "prot/setup_packets.h"
#include "prot/transfer_packets.h"
#include "session/recording/stream_types.h"

namespace recording {
namespace {

using marker_t = prot::sess_stream_ack_pkt_t;

// "true", "t", or 1 in decimal or "#"-hexadecimal; anything else is off.
bool feature_on(const char* text) {
    if (text == nullptr || *text == '\0')
        return false;
    if (!std::strcmp(text, "true") || !std::strcmp(text, "t"))
        return true;
    const bool hex = text[0] == '#';
    const char* digits = hex ? text + 1 : text;
    unsigned long long value = 0;
    for (const char* p = digits; *p; ++p) {
        const int d = (*p >= '0' && *p <= '9')                          ? *p - '0'
                      : hex && (*p | 0x20) >= 'a' && (*p | 0x20) <= 'f' ? (*p | 0x20) - 'a' + 10
                                                                        : -1;
        if (d < 0)
            return false;
        value = value * (hex ? 16 : 10) + unsigned(d);
        if (value > 1)
            return false;
    }
    return value == 1;
}

int open_exclusive(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd >= 0 ? fd : -errno;
}

bool path_exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

recording_sink_t::recording_sink_t(uint32_t kind, session_recorder_t& owner, bool active)
    : kind_(kind),
      owner_(&owner),
      stream0_(active ? playback_resync_t::forwarding : playback_resync_t::off, 0, *this),
      stream2_(active ? playback_resync_t::forwarding : playback_resync_t::off, 2, *this) {
    add_screen_stream_types(stream0_.dispatcher());
    add_sound_stream_types(stream2_.dispatcher());
}

void recording_sink_t::deliver(const uint8_t* bytes, uint32_t length) {
    const std::vector<uint8_t> changed = owner_->transform(bytes, length);
    if (!changed.empty())
        owner_->on_packet(changed.data(), uint32_t(changed.size()), kind_);
    else
        owner_->on_packet(bytes, length, kind_);
}

void recording_sink_t::feed(const uint8_t* bytes, uint32_t length) {
    stream0_.on_bytes(bytes, length);
    stream2_.on_bytes(bytes, length);
}

void recording_sink_t::arm() {
    stream0_.arm();
    stream2_.arm();
}

void recording_sink_t::clear() {
    stream0_.disarm();
    stream2_.disarm();
}

void recording_sink_t::rebase() {
    stream0_.rebase();
    stream2_.rebase();
}

session_recorder_t::session_recorder_t(bool auto_start, bool incoming,
                                       const recording_names_t& names,
                                       i_recording_listener_t& listener,
                                       const base::clock_source_t* clock)
    : logger_("session_recorder"),
      names_(names),
      stopwatch_(clock),
      listener_(&listener),
      opener_(&open_exclusive),
      exists_(&path_exists) {
    sinks_[0] = std::make_unique<recording_sink_t>(0, *this, auto_start);
    sinks_[1] = std::make_unique<recording_sink_t>(1, *this, auto_start);
    buffered_.reserve(5);
    if (auto_start)
        state_ = incoming ? armed : waiting;
    notify_listener();
}

session_recorder_t::~session_recorder_t() { finish(); }

void session_recorder_t::set_names(const recording_names_t& names) { names_ = names; }

void session_recorder_t::feed(const uint8_t* bytes, uint32_t length, uint32_t direction) {
    for (auto& sink : sinks_)
        if (sink->kind() == direction)
            sink->feed(bytes, length);
}

void session_recorder_t::on_packet(const uint8_t* bytes, uint32_t length, uint32_t kind) {
    record(bytes, length, kind);
}

// A stream-0 reset is recorded as the last screen format renumbered to
// it, so a player that starts there knows the picture's size; a stream-2
// reset as an empty sound frame of its number.
std::vector<uint8_t> session_recorder_t::transform(const uint8_t* bytes, uint32_t length) {
    if (length == 0)
        return {};
    base::prot::data_reader_be_t reader(bytes + 1, length - 1);
    if (bytes[0] == 0x0a) {
        codec::sess_pkt_0a_t format;
        format.deserialise(reader);
        if (!reader.failed())
            format_.assign(bytes, bytes + length);
        return {};
    }
    if (bytes[0] != marker_t::type_code)
        return {};
    marker_t marker;
    marker.deserialise(reader);
    if (reader.failed())
        return {};
    if (marker.stream_kind == 0) {
        if (format_.empty())
            return {};
        std::vector<uint8_t> out = format_;
        out[1] = uint8_t(marker.sequence());  // the format's frame number
        return out;
    }
    if (marker.stream_kind == 2)
        return message_bytes(prot::sess_audio_frame_pkt_t(uint8_t(marker.sequence()),
                                                          base::shared_buffer_t::empty_buffer()));
    return {};
}

void session_recorder_t::buffer(uint64_t time_ms, uint32_t kind, const uint8_t* bytes,
                                uint32_t length) {
    buffered_bytes_ += length;
    if (buffered_bytes_ > max_buffered_bytes) {
        logger_.error("more than %llu bytes came before the first picture; recording stops",
                      (unsigned long long)max_buffered_bytes);
        abort_recording();
        notify_listener();
        return;
    }
    buffered_.push_back({time_ms, kind, base::shared_buffer_t::from_bytes(bytes, length)});
}

void session_recorder_t::record(const uint8_t* bytes, uint32_t length, uint32_t kind) {
    const bool frame = length > 0 && bytes[0] == 0x0b;
    switch (state_) {
    case armed:
        if (!frame)
            return buffer(0, kind, bytes, length);
        stopwatch_.restart();
        open_file();
        if (state_ == recording)
            write_record(elapsed_ms(), bytes, length, kind);
        return;
    case waiting:
        if (!frame)
            return buffer(0, kind, bytes, length);
        stopwatch_.restart();
        state_ = buffering;
        [[fallthrough]];
    case buffering:
        buffer(elapsed_ms(), kind, bytes, length);
        if (state_ == buffering && buffered_.size() > max_buffered_for_permission) {
            logger_.error("no permission to record came in time; recording stops");
            abort_recording();
            notify_listener();
        }
        return;
    case recording: write_record(elapsed_ms(), bytes, length, kind); return;
    default: return;
    }
}

void session_recorder_t::on_permission(bool allowed) {
    if (!allowed)
        return finish();
    if (state_ == buffering) {
        open_file();
    } else if (state_ == waiting) {
        state_ = armed;
        notify_listener();
    }
}

void session_recorder_t::start_manual(const char* feature_text) {
    if (!feature_on(feature_text) || state_ != off)
        return;
    state_ = armed;
    for (auto& sink : sinks_)
        sink->arm();
    notify_listener();
}

void session_recorder_t::rebase_streams() {
    if (state_ != recording)
        return;
    for (auto& sink : sinks_)
        sink->rebase();
}

void session_recorder_t::open_file() {
    path_.clear();
    for (int i = 0; i < 999999; ++i) {
        char name[512];
        std::snprintf(name, sizeof name, names_.pattern.c_str(), i);
        const std::string candidate = names_.folder + "/" + name;
        if (exists_(candidate))
            continue;
        const int fd = opener_(candidate);
        // Someone made that name between the test and the creation: the
        // next one, never a file that is not ours.
        if (fd == -EEXIST)
            continue;
        path_ = candidate;
        if (fd < 0) {
            logger_.error("cannot create the recording %s: %s", candidate.c_str(),
                          std::strerror(-fd));
            abort_recording();
            notify_listener();
            return;
        }
        fd_ = fd;
        break;
    }
    if (fd_ < 0) {
        logger_.error("no free recording name in %s", names_.folder.c_str());
        abort_recording();
        notify_listener();
        return;
    }
    logger_.debug("recording into %s", path_.c_str());
    header_ = recording_header_t();
    header_.start_time = base::now_us();
    header_.remote_alias = names_.remote_alias;
    header_.remote_id = names_.remote_id;
    header_.local_alias = names_.local_alias;
    header_.local_id = names_.local_id;
    const std::vector<uint8_t> body = header_.body();
    header_.digest = base::xxh32(body.data(), body.size(), 19);
    std::vector<uint8_t> head(recording_magic, recording_magic + 8);
    const uint32_t n = uint32_t(body.size());
    head.insert(head.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    head.insert(head.end(), body.begin(), body.end());
    if (!write_all(head.data(), head.size())) {
        logger_.error("cannot write the recording %s: %s", path_.c_str(), std::strerror(errno));
        abort_recording();
        notify_listener();
        return;
    }
    header_.file_length = head.size();
    state_ = recording;
    std::vector<buffered_record_t> kept;
    kept.swap(buffered_);
    buffered_bytes_ = 0;
    for (const buffered_record_t& r : kept) {
        if (state_ != recording)
            break;
        write_record(r.time_ms, r.bytes.data(), r.bytes.size(), r.kind);
    }
    notify_listener();
}

bool session_recorder_t::write_all(const void* bytes, size_t length) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        const ssize_t n = ::write(fd_, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        length -= size_t(n);
    }
    return true;
}

void session_recorder_t::write_record(uint64_t time_ms, const uint8_t* bytes, uint32_t length,
                                      uint32_t kind) {
    const std::vector<uint8_t> head = record_header(kind, time_ms, length);
    std::vector<uint8_t> out;
    out.reserve(2 + head.size() + length);
    out.push_back(uint8_t(head.size() >> 8));
    out.push_back(uint8_t(head.size()));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), bytes, bytes + length);
    // One write per record: a record is in the file whole or not at all,
    // unless the disk fills in the middle of it.
    if (!write_all(out.data(), out.size())) {
        logger_.error("writing the recording %s failed: %s", path_.c_str(), std::strerror(errno));
        // A part of the record may be in the file: cut it off, so the file
        // ends with the last whole record and reads to its end.
        if (::ftruncate(fd_, off_t(header_.file_length)) != 0)
            logger_.error("cannot cut the last record off %s", path_.c_str());
        return finish();
    }
    header_.file_length += out.size();
    ++header_.records[kind & 1];
    header_.duration = time_ms;
}

void session_recorder_t::abort_recording() {
    buffered_.clear();
    buffered_bytes_ = 0;
    state_ = off;
    clear_filters();
    close_file();
}

void session_recorder_t::finish() {
    if (state_ == recording) {
        recording_header_t final_header = header_;
        final_header.flags = flags_;
        const std::vector<uint8_t> rest = final_header.body_after_version();
        if (::pwrite(fd_, rest.data(), rest.size(), off_t(recording_header_offset + 2)) !=
            ssize_t(rest.size())) {
            logger_.error("cannot finish the recording %s: %s", path_.c_str(),
                          std::strerror(errno));
            return;
        }
        logger_.info("recorded %llu ms into %s", (unsigned long long)final_header.duration,
                     path_.c_str());
        if (flags_ != 0) {
            const uint8_t version[2] = {0, 2};
            if (::pwrite(fd_, version, 2, off_t(recording_header_offset)) != 2) {
                logger_.error("cannot finish the recording %s: %s", path_.c_str(),
                              std::strerror(errno));
                return;
            }
            logger_.info("recording %s is of version 2", path_.c_str());
        }
    }
    abort_recording();
    notify_listener();
}

void session_recorder_t::clear_filters() {
    for (auto& sink : sinks_)
        sink->clear();
}

void session_recorder_t::close_file() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void session_recorder_t::notify_listener() {
    listener_->on_recording_state(state_ == recording || state_ == armed);
}

}  // namespace recording
