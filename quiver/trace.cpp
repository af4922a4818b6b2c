#include "quiver/trace.h"

#include "quiver/except.h"
#include "quiver/message.h"
#include "quiver/registries.h"

namespace quiver {

rpc_trace_recorder_t::rpc_trace_recorder_t() = default;
rpc_trace_recorder_t::~rpc_trace_recorder_t() = default;

void rpc_trace_recorder_t::push(const base::string_t& name) {
    saved_.push_back(state_);
    state_.traced = true;
    state_.sequence = 0;
    state_.trace_name = name;
}

void rpc_trace_recorder_t::pop() {
    if (saved_.empty())
        throw except_t(e_fail);
    state_ = std::move(saved_.back());
    saved_.pop_back();
}

void rpc_trace_recorder_t::write_block(i_message_writer_t& writer, const mid_t& method) {
    writer.write_bool(state_.traced);
    if (!state_.traced)
        return;
    state_.method = method;
    writer.write_u32(state_.sequence + 1);
    writer.write_string(state_.trace_name);
}

void rpc_trace_recorder_t::read_block(i_message_reader_t& reader, const mid_t& method,
                                      rpc_trace_state_t& block) {
    block.traced = reader.read_bool();
    if (!block.traced)
        return;
    block.method = method;
    block.sequence = reader.read_u32();
    reader.read_string(block.trace_name);
}

void rpc_trace_recorder_t::read_block(i_message_reader_t& reader, const mid_t& method,
                                      std::unique_ptr<rpc_trace_state_t>& block) {
    block.reset();
    if (!reader.read_bool())
        return;
    auto traced = std::make_unique<rpc_trace_state_t>();
    traced->traced = true;
    traced->method = method;
    traced->sequence = reader.read_u32();
    reader.read_string(traced->trace_name);
    block = std::move(traced);
}

void rpc_trace_recorder_t::log_step(const base::logger_t& logger) const {
    if (!state_.traced)
        return;
    logger.debug("trace %s #%u: %s", state_.trace_name.c_str(), state_.sequence,
                 get_id_name_registry().mid_name(state_.method).c_str());
}

void rpc_trace_recorder_t::log_step_and_count(const base::logger_t& logger) {
    if (!state_.traced)
        return;
    log_step(logger);
    ++state_.sequence;
}

rpc_trace_recorder_t::invoke_scope_t::invoke_scope_t(rpc_trace_recorder_t& recorder,
                                                     const rpc_trace_state_t& block,
                                                     const base::logger_t& logger)
    : recorder_(&recorder) {
    recorder.state_.traced = block.traced;
    recorder.state_.sequence = block.sequence;
    // Mostly both are empty: no copy (a copy allocates, even of ""), and
    // no comparison either.
    if (!(recorder.state_.trace_name.empty() && block.trace_name.empty()) &&
        recorder.state_.trace_name != block.trace_name)
        recorder.state_.trace_name = block.trace_name;
    recorder.state_.method = block.method;
    if (block.traced)
        recorder.log_step_and_count(logger);
}

rpc_trace_recorder_t::invoke_scope_t::~invoke_scope_t() { recorder_->state_.traced = false; }

rpc_trace_recorder_t::suspend_scope_t::suspend_scope_t(rpc_trace_recorder_t& recorder)
    : recorder_(&recorder), traced_(recorder.state_.traced) {
    recorder.state_.traced = false;
}

rpc_trace_recorder_t::suspend_scope_t::~suspend_scope_t() { recorder_->state_.traced = traced_; }

}  // namespace quiver
