// base/threads/pipe.h: cross-thread wake-ups. pipe_set_t is a set of pipes that
// carry single "*" bytes (one pipe per pool worker once resized);
// wake_pipe_t is a waitable event built on one.
#pragma once

#include <cstdint>
#include <memory>

#include "base/log/log.h"
#include "base/threads/reactor.h"

namespace base {

// Chooses which entry of a resized (multi-pipe) pipe set a signal writes,
// i.e. which pool worker wakes. The pool installs one process-wide (its
// worker-state table: first idle worker, else a random blocked one); with
// none installed entry 0 is chosen.
class pipe_picker_t {
public:
    virtual ~pipe_picker_t();
    // A worker index; any thread may call it. An index >= the pipe set's
    // count is taken as the last entry.
    virtual uint32_t pick() = 0;
};

// Installs the process-wide picker (null: back to entry 0). `picker` is
// borrowed: it must stay alive until it is replaced or cleared, and no
// signal may run concurrently with its removal.
void set_pipe_picker(pipe_picker_t* picker);
pipe_picker_t* get_pipe_picker();

// A set of wake pipes. Every operation may be called from any thread (one
// internal mutex). A pipe never holds more than one byte: a second signal
// before the reset writes nothing. Descriptors are inherited by child
// processes. Failures of pipe(), of the byte write or read are logged at
// level explode.
class pipe_set_t : public reactor_handler_t {
public:
    pipe_set_t();            // one pipe
    ~pipe_set_t() override;  // closes both ends of every pipe

    // One entry: entry 0. Resized: the entry of the picker's choice.
    void signal();

    // Not supported: logged at level explode, wait_error.
    wait_result_t wait() override;
    wait_result_t wait_for(uint32_t timeout_ms) override;
    bool is_valid() const override;  // always true
    int fd() const override;         // read end of entry 0
    // Consumes the byte of entry min(index, count - 1), if signalled.
    void reset(uint32_t index) override;
    // Switches to per-worker signalling and grows to `count` entries;
    // existing pipes (and a pending byte) keep their indexes. Never shrinks.
    void resize(uint32_t count) override;
    // Resized: read end of entry `index` (index >= count explodes).
    // Otherwise the read end of entry 0 whatever the index.
    int fd_at(uint32_t index) const override;
    // Index >= 0: every later signal writes entry min(index, count - 1),
    // whatever the picker says, and a byte pending on another entry moves
    // there (a worker that does not watch this set would never read it).
    // -1: the picker chooses again.
    void steer(int32_t index) override;

    uint32_t count() const;
    bool is_multi() const;
    // Whether entry `index` holds its byte (index < count).
    bool is_signalled(uint32_t index) const;

    // Replaces the process-wide picker for this set only (tests, or a pool
    // of its own); null uses the process-wide one again. Borrowed.
    void set_picker(pipe_picker_t* picker);

private:
    struct state_t;  // in pipe.cpp
    logger_t logger_;
    std::unique_ptr<state_t> state_;
};

// A waitable event on one pipe: signal from any thread, wait on one.
class wake_pipe_t : public reactor_handler_t {
public:
    wake_pipe_t();
    ~wake_pipe_t() override;

    void signal();

    // Waits without limit; wait_ready once signalled (the signal is
    // consumed), wait_error when the wait fails.
    wait_result_t wait() override;
    // `timeout_ms` 0 waits without limit; wait_timeout when it passed.
    wait_result_t wait_for(uint32_t timeout_ms) override;
    bool is_valid() const override;
    int fd() const override;
    void reset(uint32_t index) override;
    void resize(uint32_t count) override;
    int fd_at(uint32_t index) const override;
    void steer(int32_t index) override;

private:
    logger_t logger_;
    pipe_set_t pipes_;
};

}  // namespace base
