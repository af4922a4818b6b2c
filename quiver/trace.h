// quiver/trace.h: the RPC trace of one runtime. While a trace runs, every
// request an apartment sends carries a block {traced, sequence, name} and
// the receiving side continues the trace while it invokes the call, so a
// chain of calls writes numbered debug lines under one name.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "quiver/ids.h"

namespace quiver {

class i_message_reader_t;
class i_message_writer_t;

struct rpc_trace_state_t {
    bool traced = false;
    uint32_t sequence = 0;  // the last traced step
    base::string_t trace_name;
    mid_t method;  // of the call last written or invoked
};

// One per runtime, shared by its apartments; used on the runtime's thread.
class rpc_trace_recorder_t : public base::ref_counted_t {
public:
    rpc_trace_recorder_t();
    ~rpc_trace_recorder_t() override;

    // Saves the current state and starts a trace under `name` (sequence 0).
    void push(const base::string_t& name);
    // Back to the state the matching push saved; e_fail with nothing
    // pushed (nothing changes).
    void pop();
    // One byte `traced`; when traced, sequence + 1 and the name. The
    // recorder's own sequence is not changed.
    void write_block(i_message_writer_t& writer, const mid_t& method);
    // The block of a received request into `block`.
    static void read_block(i_message_reader_t& reader, const mid_t& method,
                           rpc_trace_state_t& block);
    // The same, making `block` only for a traced request (most are not).
    static void read_block(i_message_reader_t& reader, const mid_t& method,
                           std::unique_ptr<rpc_trace_state_t>& block);
    // A debug line with the sequence, the name and the method's name, when
    // traced; the counting form then adds 1 to the sequence.
    void log_step(const base::logger_t& logger) const;
    void log_step_and_count(const base::logger_t& logger);

    const rpc_trace_state_t& state() const { return state_; }
    size_t depth() const { return saved_.size(); }

    // Continues a received trace while a call is invoked; afterwards the
    // recorder is not traced (the earlier state is not restored).
    class invoke_scope_t {
    public:
        invoke_scope_t(rpc_trace_recorder_t& recorder, const rpc_trace_state_t& block,
                       const base::logger_t& logger);
        invoke_scope_t(const invoke_scope_t&) = delete;
        invoke_scope_t& operator=(const invoke_scope_t&) = delete;
        ~invoke_scope_t();

    private:
        rpc_trace_recorder_t* recorder_;  // outlives the scope (its engine holds it)
    };

    // Sends without tracing while it lives; the flag comes back after.
    class suspend_scope_t {
    public:
        explicit suspend_scope_t(rpc_trace_recorder_t& recorder);
        suspend_scope_t(const suspend_scope_t&) = delete;
        suspend_scope_t& operator=(const suspend_scope_t&) = delete;
        ~suspend_scope_t();

    private:
        base::ref_ptr_t<rpc_trace_recorder_t> recorder_;
        bool traced_;
    };

private:
    rpc_trace_state_t state_;
    std::vector<rpc_trace_state_t> saved_;
};

}  // namespace quiver
