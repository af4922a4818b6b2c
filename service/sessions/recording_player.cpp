// The recording file player and the requester-rights open of a recording.
#include "service/sessions/recording_player.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "base/log/log.h"
#include "fiber/fiber.h"
#include "fiber/timer.h"

namespace service {

namespace {

constexpr char magic[] = "QXREC1\n";
constexpr uint32_t magic_size = sizeof magic - 1;
constexpr uint32_t record_head = 12;
// Larger records are taken for damage, not allocated.
constexpr uint32_t max_record = 64u << 20;

uint64_t be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

bool read_at(int fd, void* out, size_t n, off_t at) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, static_cast<char*>(out) + got, n - got, at + off_t(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

// Wakes the player's fiber after a command.
class poke_msg_t : public fiber::msg_impl_t<poke_msg_t> {
public:
    static constexpr const char* class_name = "poke_msg_t";
};

class file_player_t : public recording_player_t {
public:
    explicit file_player_t(fiber::fiber_t* owner) : owner_(owner) {}
    ~file_player_t() override {
        if (fiber_) {
            try {
                fiber::join(fiber_.get());
            } catch (const std::exception&) {
                // The owner is quitting itself; the player ends with the scheduler.
            }
        }
        if (fd_ >= 0)
            close(fd_);
    }

    int32_t open(int fd) override {
        fd_ = fd;
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
            return recording_not_found;
        char head[magic_size];
        if (!read_at(fd, head, magic_size, 0) || std::memcmp(head, magic, magic_size) != 0)
            return recording_invalid;
        const uint64_t size = uint64_t(st.st_size);
        uint64_t at = magic_size;
        while (at < size) {
            uint8_t h[record_head];
            if (size - at < record_head || !read_at(fd, h, record_head, off_t(at)))
                return recording_damaged;
            const entry_t e{be64(h), at + record_head, be32(h + 8)};
            if (e.length == 0 || e.length > max_record || e.offset + e.length > size ||
                (!index_.empty() && e.time < index_.back().time))
                return recording_damaged;
            index_.push_back(e);
            at = e.offset + e.length;
        }
        return recording_opened;
    }

    void start() override {
        playing_ = true;
        fiber::scheduler_t* scheduler = fiber::current_scheduler();
        if (!scheduler)
            return;
        fiber_ = fiber::spawn(
                     *scheduler, [this] { play(); }, "recording_player")
                     .load();
        fiber::post(owner_, fiber::msg_ref_t(new get_renderer_state_msg_t));
        fiber::post(owner_, fiber::msg_ref_t(new inject_status_msg_t(1)));
    }
    void set_paused(bool paused) override {
        playing_ = !paused;
        poke();
    }
    void set_speed(double factor) override {
        speed_ = factor > 0 ? factor : 1.0;
        poke();
    }
    void seek(uint64_t position) override {
        next_ = 0;
        while (next_ < index_.size() && index_[next_].time < position)
            ++next_;
        clock_ = position;
        fiber::post(owner_, fiber::msg_ref_t(new inject_seek_status_t(true, position)));
        poke();
    }
    void renderer_ready(bool ready) override {
        renderer_ready_ = ready;
        poke();
    }
    void restart() override {
        next_ = 0;
        clock_ = 0;
        poke();
    }
    uint64_t length() const override { return index_.empty() ? 0 : index_.back().time; }
    double speed() const override { return speed_; }
    bool state() const override { return playing_; }

private:
    struct entry_t {
        uint64_t time;
        uint64_t offset;
        uint32_t length;
    };

    void poke() {
        if (fiber_)
            fiber::post(fiber_.get(), fiber::msg_ref_t(new poke_msg_t));
    }

    // Paces the records by their time stamps; a command re-plans the wait.
    void play() {
        fiber::timer_t pace;
        for (;;) {
            if (!playing_ || !renderer_ready_ || next_ >= index_.size() || failed_) {
                if (!fiber::receive(true))
                    return;
                continue;
            }
            const entry_t e = index_[next_];
            const uint64_t wait = e.time > clock_ ? uint64_t(double(e.time - clock_) / speed_) : 0;
            if (wait > 0) {
                pace.start(uint32_t(wait < 0xffffffffu ? wait : 0xffffffffu));
                fiber::msg_ref_t m = fiber::receive(true);
                if (!m)
                    return;
                if (!fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &pace)) {
                    pace.stop();
                    continue;
                }
            }
            std::vector<uint8_t> bytes(e.length);
            if (!read_at(fd_, bytes.data(), e.length, off_t(e.offset))) {
                failed_ = true;
                fiber::post(owner_, fiber::msg_ref_t(new inject_status_msg_t(0)));
                continue;
            }
            clock_ = e.time;
            ++next_;
            fiber::post(owner_, fiber::msg_ref_t(new inject_time_msg_t(e.time)));
            fiber::post(owner_, fiber::msg_ref_t(new inject_msg_t(base::shared_buffer_t::from_bytes(
                                    bytes.data(), uint32_t(bytes.size())))));
        }
    }

    fiber::fiber_t* owner_;
    fiber::fiber_ref_t fiber_;
    int fd_ = -1;
    std::vector<entry_t> index_;
    size_t next_ = 0;
    uint64_t clock_ = 0;
    double speed_ = 1.0;
    bool playing_ = false;
    bool renderer_ready_ = true;
    bool failed_ = false;
};

std::mutex factory_lock;
recording_player_factory_t factory;

}  // namespace

recording_player_t::~recording_player_t() = default;

std::unique_ptr<recording_player_t> make_file_player(fiber::fiber_t* owner) {
    return std::make_unique<file_player_t>(owner);
}

void set_recording_player_factory(recording_player_factory_t f) {
    std::lock_guard<std::mutex> hold(factory_lock);
    factory = std::move(f);
}

std::unique_ptr<recording_player_t> make_recording_player(fiber::fiber_t* owner) {
    recording_player_factory_t f;
    {
        std::lock_guard<std::mutex> hold(factory_lock);
        f = factory;
    }
    return f ? f(owner) : make_file_player(owner);
}

}  // namespace service
