#include "session/file_transfer/jobs.h"

#include <cstring>
#include <set>
#include <string>

#include "base/errors/io_code.h"
#include "base/time/clock.h"

namespace file_transfer {

receive_job_observer_t::~receive_job_observer_t() = default;
delete_job_observer_t::~delete_job_observer_t() = default;

namespace {

// The io code's name and the system's own text of what failed: a full
// disk and many other causes share io_unknown_error, and the log is where
// the user learns which it was.
base::string_t failure_text(int32_t code, const partial_file_t& file) {
    if (file.system_error() == 0)
        return base::string_t(base::io_error_name(code));
    return base::string_t::format("%s (%s)", base::io_error_name(code),
                                  std::strerror(file.system_error()));
}

}  // namespace

uint32_t first_reply_requests(uint64_t remaining) {
    if (remaining < 2 * uint64_t(piece_bytes))
        return 1;
    if (remaining >= 10 * uint64_t(piece_bytes))
        return 10;
    return uint32_t(remaining / piece_bytes);
}

receive_job_t::receive_job_t(file_system_t& transport, receive_job_observer_t& owner,
                             const name_list_t& names, const base::string_t& folder, int32_t number)
    : logger_("receive job"),
      transport_(transport),
      owner_(owner),
      names_(names),
      record_(new file_transfer_t(job_download)),
      number_(number) {
    record_->set_id(number);
    record_->set_folder(folder);
    folder_ = record_->folder();
}

receive_job_t::~receive_job_t() { transport_.forget_requests(this); }

void receive_job_t::start() {
    std::lock_guard lock(mutex_);
    logger_.debug("job %d starts: %zu names into %s", number_, names_.size(), folder_.c_str());
    record_->set_state(state_waiting);
    // Everything of the job is written beneath this one descriptor.
    const int32_t code = destination_.open(folder_);
    if (code != base::io_ok) {
        logger_.error("job %d: destination %s: %s", number_, folder_.c_str(),
                      base::io_error_name(code));
        owner_.job_started(*this);
        fail(code);
        return;
    }
    expanding_ = true;
    last_answer_ms_ = base::monotonic_ms();
    transport_.expand(this, names_);
    owner_.job_started(*this);
}

void receive_job_t::refuse_entry(const file_entry_t& entry, int32_t code) {
    logger_.warning("job %d refuses the entry \"%s\" (%u bytes of name): %s", number_,
                    entry.name().c_str(), entry.name().length(), base::io_error_name(code));
    ++record_->failed_count;
    record_->last_error = uint32_t(code);
}

void receive_job_t::on_entries(int32_t, const entry_list_t& entries) {
    std::lock_guard lock(mutex_);
    expanding_ = false;
    last_answer_ms_ = base::monotonic_ms();
    if (ended_ || cancelled_)
        return;
    queue_.clear();
    file_transfer_t& record = *record_;
    record.total_bytes = 0;
    record.done_bytes = 0;
    record.files = record.folders = record.done_count = record.failed_count = 0;
    // Names come from the peer: each must stay beneath the destination,
    // and a name only once (a second entry would overwrite the first).
    std::set<std::string> seen;
    for (const file_entry_t& entry : entries) {
        const int32_t check = check_relative_name(entry.name());
        if (check != base::io_ok) {
            refuse_entry(entry, check);
            continue;
        }
        if (!seen.emplace(entry.name().c_str(), entry.name().length()).second) {
            refuse_entry(entry, base::io_already_exists);
            continue;
        }
        queue_.push_back(entry);
        if (!entry.selected())
            continue;
        if (entry.is_folder()) {
            ++record.folders;
        } else {
            ++record.files;
            record.total_bytes += entry.size();
        }
    }
    if (record.files + record.folders == 0) {
        logger_.info("job %d: nothing to receive", number_);
        fail(record.last_error ? int32_t(record.last_error) : int32_t(base::io_file_not_found));
        return;
    }
    if (queue_.size() > 1)
        record.set_last(queue_.back());
    record.set_first(queue_.front());
    record.resume_clock();
    record.set_state(state_running);
    owner_.job_changed(*this);
    if (!paused_) {
        pump();
        finish_check();
    }
    flush_requests();
}

void receive_job_t::pump() {
    while (!ended_ && !cancelled_ && pump_step()) {}
}

bool receive_job_t::pump_step() {
    if (in_flight_.size() >= max_files_in_flight)
        return false;
    if (!current_) {
        if (queue_.empty())
            return false;
        file_entry_t entry = std::move(queue_.front());
        queue_.pop_front();
        if (!entry.selected())
            return true;
        current_ = std::make_unique<transfer_file_t>();
        current_->entry = std::move(entry);
    }
    return current_->entry.is_folder() ? make_folder() : start_file();
}

bool receive_job_t::make_folder() {
    const file_entry_t& entry = current_->entry;
    const base::string_t path = file_entry_t::join_relative(entry.name(), folder_);
    int32_t code = destination_.make_folder(entry.name(), 0755);
    if (code == base::io_already_exists) {
        const int32_t policy = folder_policy_ ? folder_policy_ : current_->policy;
        if (policy == decide_ask) {
            paused_ = true;
            logger_.debug("job %d: folder %s exists, asking", number_, path.c_str());
            record_->pause_clock();
            record_->set_current(entry, path);
            owner_.job_conflict(*this);
            return false;
        }
        if (policy == decide_skip) {
            // The folder's contents go with it.
            base::string_t prefix = entry.name();
            prefix.append("/");
            for (auto it = queue_.begin(); it != queue_.end();) {
                if (it->name().length() > prefix.length() &&
                    it->name().substr(0, int32_t(prefix.length())).equals(prefix)) {
                    ++record_->done_count;
                    record_->done_bytes += it->size();
                    it = queue_.erase(it);
                } else {
                    ++it;
                }
            }
            ++record_->done_count;
            current_.reset();
            return true;
        }
        code = base::io_ok;  // merge into it
    }
    if (code != base::io_ok) {
        logger_.error("job %d: folder %s: %s", number_, path.c_str(), base::io_error_name(code));
        fail(code);
        return false;
    }
    ++record_->done_count;
    current_.reset();
    return true;
}

bool receive_job_t::start_file() {
    const file_entry_t& entry = current_->entry;
    if (destination_.kind_of(entry.name()) == destination_folder_t::name_other) {
        const int32_t policy = file_policy_ ? file_policy_ : current_->policy;
        if (policy == decide_ask) {
            paused_ = true;
            record_->pause_clock();
            record_->set_current(entry, file_entry_t::join_relative(entry.name(), folder_));
            owner_.job_conflict(*this);
            return false;
        }
        if (policy == decide_skip) {
            ++record_->done_count;
            current_.reset();
            return true;
        }
    }
    const uint32_t handle = entry.handle_or_none();
    if (handle == file_entry_t::no_handle) {
        refuse_entry(entry, base::io_invalid_handle);
        current_.reset();
        return true;
    }
    std::unique_ptr<transfer_file_t>& slot = in_flight_[handle];
    slot = std::move(current_);
    logger_.debug("job %d: file %s (handle %u, %llu bytes)", number_, slot->entry.name().c_str(),
                  handle, static_cast<unsigned long long>(slot->entry.size()));
    trace(0, slot.get());
    request_piece(*slot);
    return true;
}

void receive_job_t::request_piece(transfer_file_t& file) {
    ++file.outstanding;
    requests_.push_back(file.entry.handle_or_none());
}

void receive_job_t::flush_requests() {
    // A transport may answer inside read_chunk: its answer queues the next
    // requests here instead of nesting one call in the other.
    if (flushing_)
        return;
    flushing_ = true;
    while (!requests_.empty()) {
        const uint32_t handle = requests_.front();
        requests_.pop_front();
        auto it = in_flight_.find(handle);
        if (it != in_flight_.end())
            transport_.read_chunk(handle, piece_bytes, it->second->mode, this);
    }
    flushing_ = false;
}

void receive_job_t::on_chunk(int32_t code, uint32_t handle, uint64_t end_offset, uint8_t mode,
                             const base::shared_buffer_t& data) {
    std::lock_guard lock(mutex_);
    last_answer_ms_ = base::monotonic_ms();
    take_piece(code, handle, end_offset, mode, data);
    flush_requests();
}

void receive_job_t::take_piece(int32_t code, uint32_t handle, uint64_t end_offset, uint8_t mode,
                               const base::shared_buffer_t& data) {
    auto it = in_flight_.find(handle);
    if (it == in_flight_.end()) {
        logger_.warning("job %d: piece for handle %u, which has no file in flight", number_,
                        handle);
        return;
    }
    transfer_file_t& file = *it->second;
    if (cancelled_ || ended_) {
        file.destination.discard();
        return;
    }
    if ((mode & file_system_t::chunk_mode_digest) !=
        (file.mode & file_system_t::chunk_mode_digest)) {
        logger_.error("job %d: piece of mode %u for a request of mode %u", number_, mode,
                      file.mode);
        fail(base::io_internal_error);
        return;
    }
    if (file.outstanding <= 0) {
        logger_.error("job %d: piece for %s that was not asked for", number_,
                      file.entry.name().c_str());
        finish_file(handle, base::io_internal_error);
        return;
    }
    --file.outstanding;
    if (code != base::io_ok) {
        finish_file(handle, code);
        return;
    }
    if (!file.destination.is_open()) {
        const int32_t open_code = file.destination.create(destination_, file.entry.name());
        if (open_code == base::io_access_denied || open_code == base::io_file_busy) {
            logger_.error("job %d: %s cannot be written: %s", number_, file.entry.name().c_str(),
                          failure_text(open_code, file.destination).c_str());
            ++record_->failed_count;
            fail(open_code);
            return;
        }
        if (open_code != base::io_ok) {
            logger_.warning("job %d: %s cannot be written: %s", number_, file.entry.name().c_str(),
                            failure_text(open_code, file.destination).c_str());
            finish_file(handle, open_code);
            return;
        }
    }
    if (data.size() == 0) {
        finish_file(handle, code);
        return;
    }
    // A piece must continue the file exactly and stay within the largest
    // piece: anything else would write where no request pointed.
    if (data.size() > max_piece_bytes || end_offset != file.written + data.size()) {
        logger_.error("job %d: piece of %u bytes ending at %llu after %llu bytes of %s", number_,
                      data.size(), static_cast<unsigned long long>(end_offset),
                      static_cast<unsigned long long>(file.written), file.entry.name().c_str());
        finish_file(handle, base::io_internal_error);
        return;
    }
    const int32_t write_code = file.destination.write(data.data(), data.size());
    if (write_code != base::io_ok) {
        logger_.error("job %d: writing %s: %s", number_, file.entry.name().c_str(),
                      failure_text(write_code, file.destination).c_str());
        ++record_->failed_count;
        fail(write_code);
        return;
    }
    file.written = end_offset;
    record_->done_bytes += data.size();
    const uint64_t size = file.entry.size();
    if (file.written == size) {
        finish_file(handle, code);
        return;
    }
    if (file.written > size) {
        // The file grew at the source: one piece at a time until it ends.
        if (file.outstanding == 0)
            request_piece(file);
    } else if (file.first_reply) {
        file.first_reply = false;
        for (uint32_t n = first_reply_requests(size - file.written); n > 0; --n)
            request_piece(file);
    } else if (size >= file.written + uint64_t(file.outstanding) * piece_bytes) {
        request_piece(file);
    }
    if (record_->progress_due())
        owner_.job_changed(*this);
}

void receive_job_t::on_result(int32_t code, uint32_t handle) {
    logger_.error("job %d: unexpected result %d for handle %u", number_, code, handle);
}

void receive_job_t::finish_file(uint32_t handle, int32_t code) {
    auto it = in_flight_.find(handle);
    if (it == in_flight_.end())
        return;
    std::unique_ptr<transfer_file_t> file = std::move(it->second);
    in_flight_.erase(it);
    logger_.debug("job %d: %s ends: %s", number_, file->entry.name().c_str(),
                  base::io_error_name(code));
    trace(3, file.get());
    if (code == base::io_ok) {
        const file_entry_t& entry = file->entry;
        const uint64_t omit = partial_file_t::keep_time;
        code = file->destination.commit(
            entry.present() & present_accessed ? entry.accessed() : omit,
            entry.present() & present_modified ? entry.modified() : omit, entry.mode());
        if (code != base::io_ok)
            logger_.warning("job %d: %s not kept: %s", number_, entry.name().c_str(),
                            failure_text(code, file->destination).c_str());
    }
    file->destination.discard();
    if (code != base::io_ok) {
        ++record_->failed_count;
        record_->last_error = uint32_t(code);
    } else {
        ++record_->done_count;
    }
    if (record_->progress_due())
        owner_.job_changed(*this);
    if (!paused_) {
        pump();
        finish_check();
    }
}

void receive_job_t::finish_check() {
    if (ended_ || cancelled_ || !queue_.empty() || current_ || !in_flight_.empty())
        return;
    if (record_->files + record_->folders == 0)
        return;
    ended_ = true;
    record_->set_state(record_->failed_count ? state_failed : state_finished);
    record_->mark_elapsed();
    owner_.job_finished(*this);
}

void receive_job_t::fail(int32_t code) {
    if (ended_)
        return;
    ended_ = true;
    // No partial file is left once the failure shows; the handles stay
    // for the teardown to close at the source.
    for (const auto& [handle, file] : in_flight_)
        file->destination.discard();
    record_->set_state(state_failed);
    record_->last_error = uint32_t(code);
    record_->mark_elapsed();
    owner_.job_failed(*this);
}

void receive_job_t::trace(uint8_t action, const transfer_file_t* file) {
    status_items_t items;
    auto item_of = [](const transfer_file_t& f) {
        return transfer_status_item_t(f.entry.display_name(), f.entry.size(), f.written);
    };
    if (file) {
        items.push_back(item_of(*file));
    } else {
        for (const auto& [handle, f] : in_flight_)
            items.push_back(item_of(*f));
    }
    transport_.trace_event(action, items);
}

bool receive_job_t::conflict_decision(uint32_t handle, uint32_t decision, bool apply_to_all) {
    std::lock_guard lock(mutex_);
    if (!current_ || current_->entry.handle_or_none() != handle || !paused_) {
        logger_.error("job %d: no conflict waits for handle %u", number_, handle);
        return false;
    }
    current_->policy = int32_t(decision);
    if (apply_to_all)
        (current_->entry.is_folder() ? folder_policy_ : file_policy_) = int32_t(decision);
    paused_ = false;
    // The time the user took is not the source's.
    last_answer_ms_ = base::monotonic_ms();
    record_->set_state(state_running);
    record_->resume_clock();
    pump();
    finish_check();
    flush_requests();
    return true;
}

void receive_job_t::cancel() {
    std::lock_guard lock(mutex_);
    record_->set_state(state_cancelled);
    owner_.job_changed(*this);
    if (cancelled_)
        return;
    trace(1, nullptr);
    for (const auto& [handle, file] : in_flight_)
        transport_.close_file(handle);
    cancelled_ = true;
    // Nothing of an unfinished file stays behind.
    requests_.clear();
    in_flight_.clear();
    current_.reset();
    queue_.clear();
}

void receive_job_t::abort() {
    std::lock_guard lock(mutex_);
    logger_.debug("job %d torn down", number_);
    if (!cancelled_ && !in_flight_.empty()) {
        trace(2, nullptr);
        for (const auto& [handle, file] : in_flight_)
            transport_.close_file(handle);
    }
    // A job still running when its session stops (the peer or the
    // session went away) ends failed where the user sees it, not silently.
    const bool running = !ended_ && !cancelled_;
    ended_ = true;
    current_.reset();
    requests_.clear();
    in_flight_.clear();
    queue_.clear();
    if (running) {
        record_->set_state(state_failed);
        record_->last_error = uint32_t(base::io_unknown_error);
        record_->mark_elapsed();
        owner_.job_failed(*this);
    }
}

bool receive_job_t::check_stall(uint64_t now_ms, uint64_t timeout_ms) {
    std::lock_guard lock(mutex_);
    if (ended_ || cancelled_)
        return false;
    bool waiting = expanding_;
    for (const auto& [handle, file] : in_flight_)
        waiting = waiting || file->outstanding > 0;
    if (!waiting || now_ms < last_answer_ms_ + timeout_ms)
        return true;
    // The peer's session may live on while whatever served it (the tray
    // of its desktop) is gone: without this the job would wait for ever.
    logger_.error("job %d: the source has not answered for %llu ms; %zu files in flight", number_,
                  static_cast<unsigned long long>(now_ms - last_answer_ms_), in_flight_.size());
    record_->failed_count += uint32_t(in_flight_.size());
    fail(base::io_timed_out);
    return false;
}

bool receive_job_t::same_selection(const receive_job_t& other) const {
    if (record_->kind() != other.record_->kind() || !folder_.equals(other.folder_) ||
        names_.size() != other.names_.size())
        return false;
    for (const base::string_t& name : names_) {
        bool found = false;
        for (const base::string_t& theirs : other.names_)
            found = found || name.equals(theirs);
        if (!found)
            return false;
    }
    return true;
}

delete_job_t::delete_job_t(file_system_t& transport, delete_job_observer_t& owner,
                           const name_list_t& names, const base::string_t& folder, int32_t number)
    : logger_("delete job"),
      transport_(transport),
      owner_(owner),
      names_(names),
      record_(new file_transfer_t(job_delete)),
      number_(number) {
    record_->set_id(number);
    record_->set_folder(folder);
}

delete_job_t::~delete_job_t() { transport_.forget_requests(this); }

void delete_job_t::start() {
    std::lock_guard lock(mutex_);
    logger_.debug("delete job %d starts: %zu names", number_, names_.size());
    record_->set_state(state_waiting);
    transport_.expand(this, names_);
    owner_.delete_started(*this);
}

void delete_job_t::on_entries(int32_t, const entry_list_t& entries) {
    std::lock_guard lock(mutex_);
    if (ended_)
        return;
    queue_.assign(entries.begin(), entries.end());
    file_transfer_t& record = *record_;
    record.total_bytes = 0;
    record.files = record.folders = record.done_count = record.failed_count = 0;
    if (!queue_.empty()) {
        record.set_first(queue_.front());
        if (queue_.size() > 1)
            record.set_last(queue_.back());
    }
    for (const file_entry_t& entry : queue_)
        ++(entry.is_folder() ? record.folders : record.files);
    logger_.debug("delete job %d: %u entries", number_, record.files + record.folders);
    record.resume_clock();
    record.set_state(state_running);
    next_entry();
}

void delete_job_t::next_entry() {
    if (ended_)
        return;
    if (queue_.empty()) {
        finish();
        return;
    }
    // From the end: a folder's contents go before the folder.
    current_ = std::make_unique<file_entry_t>(std::move(queue_.back()));
    queue_.pop_back();
    if (apply_to_all_ && decision_ == decide_replace) {
        delete_current();
        return;
    }
    record_->set_current_only(*current_);
    owner_.delete_confirm(*this);
}

void delete_job_t::decide(uint32_t decision, bool apply_to_all) {
    std::lock_guard lock(mutex_);
    if (ended_ || !current_)
        return;
    decision_ = decision;
    apply_to_all_ = apply_to_all;
    record_->set_state(state_running);
    if (decision == decide_skip && apply_to_all) {
        finish();
        return;
    }
    if (decision == decide_replace) {
        delete_current();
        return;
    }
    next_entry();
}

void delete_job_t::delete_current() {
    const uint32_t handle = current_->handle_or_none();
    const int32_t code = transport_.delete_entry(handle, this);
    if (code != base::io_async_operation)
        on_result(code, handle);
}

void delete_job_t::on_chunk(int32_t, uint32_t handle, uint64_t, uint8_t,
                            const base::shared_buffer_t&) {
    logger_.error("delete job %d: unexpected piece for handle %u", number_, handle);
}

void delete_job_t::on_result(int32_t code, uint32_t handle) {
    std::lock_guard lock(mutex_);
    if (ended_)
        return;
    if (code != base::io_ok) {
        logger_.warning("delete job %d: handle %u: %s", number_, handle, base::io_error_name(code));
        ++record_->failed_count;
        record_->last_error = uint32_t(code);
    } else {
        ++record_->done_count;
    }
    if (record_->progress_due())
        owner_.delete_changed(*this);
    next_entry();
}

void delete_job_t::finish() {
    if (ended_)
        return;
    ended_ = true;
    queue_.clear();
    current_.reset();
    record_->set_state(record_->failed_count ? state_failed : state_finished);
    record_->mark_elapsed();
    transport_.forget_requests(this);
    owner_.delete_ended(*this);
}

void delete_job_t::cancel() {
    std::lock_guard lock(mutex_);
    record_->set_state(state_cancelled);
    transport_.forget_requests(this);
    logger_.debug("delete job %d cancelled", number_);
    if (ended_)
        return;
    ended_ = true;
    owner_.delete_ended(*this);
}

}  // namespace file_transfer
