// tests/support/pulse_server.h: a PulseAudio server of the test's own in a
// temporary folder (runtime folder and home), with one null sink "qx_a"
// whose monitor is the default source (and more null sinks when asked),
// reached through PULSE_SERVER=unix:<folder>/pa.sock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace test {

class child_process_t;

class pulse_server_t {
public:
    // Starts the server and waits until its socket answers; skip_reason()
    // says why not when it could not (no pulseaudio installed).
    // `more_sinks`: names of further null sinks, after "qx_a".
    explicit pulse_server_t(const std::vector<std::string>& more_sinks = {});
    pulse_server_t(const pulse_server_t&) = delete;
    pulse_server_t& operator=(const pulse_server_t&) = delete;
    ~pulse_server_t();  // stops it by pid

    bool running() const { return ready_; }
    const std::string& skip_reason() const { return why_; }
    std::string socket_path() const { return dir_.file("pa.sock"); }
    // The value for PULSE_SERVER.
    std::string address() const { return "unix:" + socket_path(); }

private:
    temp_dir_t dir_;
    std::unique_ptr<child_process_t> daemon_;
    bool ready_ = false;
    std::string why_;
};

}  // namespace test
