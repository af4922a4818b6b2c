// tests/fiber/fiber_fixture.h: small helpers shared by the fiber tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "base/text/string.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "tests/support/temp_dir.h"

namespace fiber::test {

// A message carrying one int (field 0).
class int_msg_t : public msg_impl_t<int_msg_t, base_msg_t<int>> {
public:
    static constexpr const char* class_name = "int_msg_t";
    using msg_impl_t::msg_impl_t;
};

inline msg_ref_t int_msg(int v) { return new int_msg_t(v); }

// The int of an int_msg_t, -1 for any other message or none.
inline int int_of(const msg_ref_t& m) { return m && m->is<int_msg_t>() ? msg_field0<int>(*m) : -1; }

// Runs `body` as the only root fiber of a fresh scheduler on the calling
// thread, its timers on `clock` (null: the system's); returns what run()
// returns.
inline int32_t run_in_fiber(const std::function<void(scheduler_t&)>& body,
                            const base::clock_source_t* clock = nullptr) {
    scheduler_t scheduler(clock);
    spawn(
        scheduler, [&] { body(scheduler); }, "test");
    return scheduler.run();
}

// Ints of the mailbox of `f`, front first, taken out without filters.
inline std::vector<int> take_ints(fiber_t* f) {
    std::vector<int> out;
    while (msg_ref_t m = poll(f, false))
        out.push_back(int_of(m));
    return out;
}

// Sends the process's log lines to a file of its own while it lives.
class log_capture_t {
public:
    log_capture_t() : previous_(base::log_sink_path()) {
        base::log_sink_set_path(base::string_t(dir_.file("capture.trace").c_str()));
    }
    log_capture_t(const log_capture_t&) = delete;
    log_capture_t& operator=(const log_capture_t&) = delete;
    ~log_capture_t() { base::log_sink_set_path(previous_); }

    std::string text() const { return ::test::read_file(dir_.file("capture.trace")); }
    bool has(const std::string& piece) const { return text().find(piece) != std::string::npos; }

private:
    ::test::temp_dir_t dir_;
    base::string_t previous_;
};

}  // namespace fiber::test
