#include "session/file_transfer/session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/crypto/digest.h"
#include "base/errors/io_code.h"
#include "base/system/folders.h"

namespace file_transfer {

namespace {

constexpr uint32_t md5_algorithm = 2;

// Every entry under the selection, recursively; handles are given by the
// owner when the walk ends. A walk for a delete job does not enter links.
class expand_request_t final : public file_request_t {
public:
    expand_request_t(expand_owner_t& owner, file_transfer_callback_t* callback,
                     const base::string_t& folder, const name_list_t& names, bool follow_links)
        : owner_(owner),
          callback_(callback),
          folder_(folder),
          names_(names),
          follow_links_(follow_links) {}

    void step() override {
        if (done_)
            return;
        if (!walker_) {
            logger_.debug("expanding %zu names in %s", names_.size(), folder_.c_str());
            walker_ = std::make_unique<tree_walker_t>(folder_, base::string_t(), &names_, true);
            walker_->set_follow_links(follow_links_);
        }
        if (!walker_->step())
            return;
        done_ = true;
        entry_list_t entries = std::move(walker_->entries());
        const int32_t code = walker_->result();
        walker_.reset();
        owner_.on_expanded(callback_, folder_, code, entries);
    }
    const void* owner() const override { return callback_; }
    void cancel() override { logger_.debug("expansion in %s cancelled", folder_.c_str()); }
    bool is_done() const override { return done_; }

private:
    base::logger_t logger_{"file expansion"};
    expand_owner_t& owner_;
    file_transfer_callback_t* callback_;
    base::string_t folder_;
    name_list_t names_;
    bool follow_links_;
    bool done_ = false;
    std::unique_ptr<tree_walker_t> walker_;
};

// Deletes one entry: a folder (not a link to one) with rmdir, anything
// else with unlink.
class deletion_request_t final : public file_request_t {
public:
    deletion_request_t(const file_entry_t& entry, const base::string_t& folder,
                       file_transfer_callback_t* owner)
        : entry_(entry), folder_(folder), owner_(owner) {}

    void step() override {
        if (done_)
            logger_.explode("deletion of %s stepped after its end", entry_.name().c_str());
        const base::string_t path = file_entry_t::join_relative(entry_.name(), folder_);
        struct stat status;
        int32_t code = base::io_ok;
        if (::lstat(path.c_str(), &status) != 0)
            code = base::io_code_from_errno(errno);
        else if (S_ISDIR(status.st_mode))
            code = base::remove_directory(path);
        else
            code = base::file_unlink(path);
        done_ = true;
        owner_->on_result(code, entry_.handle_or_none());
    }
    const void* owner() const override { return owner_; }
    void cancel() override {}
    bool is_done() const override { return done_; }

private:
    base::logger_t logger_{"file deletion"};
    file_entry_t entry_;
    base::string_t folder_;
    file_transfer_callback_t* owner_;
    bool done_ = false;
};

std::string key_of(const name_list_t& names) {
    std::string key;
    for (const base::string_t& name : names)
        key.append(name.c_str(), name.length());
    return key;
}

bool is_trimmed(char ch) { return ch == ' ' || ch == '\r' || ch == '\n' || ch == '"'; }

// Outer blanks, line ends and quotes go, '\' becomes '/', trailing '/'
// go ("/" when nothing is left).
base::string_t clean_path(const base::string_t& path) {
    const char* text = path.c_str();
    uint32_t begin = 0, end = path.length();
    while (begin < end && is_trimmed(text[begin]))
        ++begin;
    while (end > begin && is_trimmed(text[end - 1]))
        --end;
    base::string_t clean = path.substr(begin, int32_t(end - begin));
    clean.replace_char('\\', '/');
    uint32_t n = clean.length();
    while (n > 0 && clean.c_str()[n - 1] == '/')
        --n;
    return n == 0 ? base::string_t("/") : clean.substr(0, int32_t(n));
}

bool path_exists(const base::string_t& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace

file_handle_table_t::~file_handle_table_t() {
    for (auto& [handle, file] : files)
        if (file.fd >= 0)
            ::close(file.fd);
}

expand_owner_t::~expand_owner_t() = default;

file_transfer_session_t::file_transfer_session_t(const base::string_t& home,
                                                 const base::clock_source_t* pace_clock)
    : logger_("file transfer session"),
      server_(pace_clock),
      current_(home.empty() ? base::home_folder() : home) {
    server_.set_ticker([this](uint64_t now_ms) { return check_stalls(now_ms); }, stall_check_ms);
    server_.start("filetransfer");
}

bool file_transfer_session_t::check_stalls(uint64_t now_ms) {
    std::vector<receive_ref_t> jobs;
    stall_watcher_t watcher;
    {
        base::mutex_guard_t lock(mutex_);
        jobs = receive_jobs_;
        watcher = stall_watcher_;
    }
    bool running = false;
    for (const receive_ref_t& job : jobs)
        running = job->check_stall(now_ms, stall_timeout_ms_) || running;
    if (watcher)
        running = watcher(now_ms, stall_timeout_ms_) || running;
    return running;
}

void file_transfer_session_t::set_stall_watcher(stall_watcher_t watcher) {
    base::mutex_guard_t lock(mutex_);
    stall_watcher_ = std::move(watcher);
}

file_transfer_session_t::~file_transfer_session_t() {
    if (server_.is_running())
        logger_.explode("file transfer session destroyed without stop_all");
    receive_jobs_.clear();
    delete_jobs_.clear();
    finished_receive_.reset();
    finished_delete_.reset();
    tables_.clear();
    logger_.info("file transfer session ends");
}

void file_transfer_session_t::add_listener(registry_listener_t* listener) {
    transfer_registry_t::add_listener(listener);
}

void file_transfer_session_t::remove_listener(registry_listener_t* listener) {
    transfer_registry_t::remove_listener(listener);
}

std::vector<record_ref_t> file_transfer_session_t::lists() const {
    return transfer_registry_t::lists();
}

file_transfer_session_t::receive_ref_t file_transfer_session_t::find_receive_job(int32_t number) {
    base::mutex_guard_t lock(mutex_);
    for (const receive_ref_t& job : receive_jobs_)
        if (job->number() == number)
            return job;
    return nullptr;
}

file_transfer_session_t::delete_ref_t file_transfer_session_t::find_delete_job(int32_t number) {
    base::mutex_guard_t lock(mutex_);
    for (const delete_ref_t& job : delete_jobs_)
        if (job->number() == number)
            return job;
    return nullptr;
}

bool file_transfer_session_t::conflict_decision(int32_t job_id, uint32_t handle, uint32_t decision,
                                                bool apply_to_all) {
    receive_ref_t job = find_receive_job(job_id);
    if (!job)
        return false;
    // The job is called outside the session's lock: it calls back into
    // the session from other threads too.
    job->conflict_decision(handle, decision, apply_to_all);
    if (decision == decide_replace) {
        std::vector<receive_ref_t> same;
        {
            base::mutex_guard_t lock(mutex_);
            for (const receive_ref_t& other : receive_jobs_)
                if (other->number() != job_id && other->same_selection(*job))
                    same.push_back(other);
        }
        for (const receive_ref_t& other : same)
            other->cancel();
    }
    return true;
}

bool file_transfer_session_t::delete_decision(int32_t job_id, uint32_t decision,
                                              bool apply_to_all) {
    delete_ref_t job = find_delete_job(job_id);
    if (!job)
        return false;
    job->decide(decision, apply_to_all);
    return true;
}

bool file_transfer_session_t::cancel_job(int32_t job_id) {
    if (receive_ref_t job = find_receive_job(job_id)) {
        logger_.info("job %d cancelled", job_id);
        job->cancel();
        return true;
    }
    if (delete_ref_t job = find_delete_job(job_id)) {
        logger_.info("delete job %d cancelled", job_id);
        job->cancel();
        return true;
    }
    return false;
}

void file_transfer_session_t::stop_all() {
    logger_.info("stopping every job");
    std::vector<receive_ref_t> receives;
    std::vector<delete_ref_t> deletes;
    {
        base::mutex_guard_t lock(mutex_);
        receives = receive_jobs_;
        deletes = delete_jobs_;
    }
    for (const delete_ref_t& job : deletes)
        job->cancel();
    for (const receive_ref_t& job : receives)
        job->abort();
    unwatch();
    server_.stop();
}

void file_transfer_session_t::cancel_requests(file_browse_callback_t* callback) {
    server_.cancel_owner(callback);
}

void file_transfer_session_t::forget_requests(file_transfer_callback_t* callback) {
    server_.cancel_owner(callback);
}

base::string_t file_transfer_session_t::folder() const {
    base::mutex_guard_t lock(mutex_);
    return current_;
}

void file_transfer_session_t::current_folder(file_browse_callback_t* callback) {
    callback->on_current_folder(folder());
}

void file_transfer_session_t::change_folder(file_browse_callback_t* callback,
                                            const base::string_t& path) {
    base::string_t target = path;
    const bool unc = path.length() >= 2 && path.c_str()[0] == '/' && path.c_str()[1] == '/';
    if (!unc)
        target = base::expand_words(clean_path(path));
    int32_t code = base::io_ok;
    base::string_t current = folder();
    if (target.empty() || target.equals(base::string_t("/"))) {
        current = "/";
    } else if (target.c_str()[0] == '/' && path_exists(target)) {
        current = target;
    } else {
        const base::string_t joined = file_entry_t::join_relative(target, current);
        if (path_exists(joined))
            current = joined;
        else
            code = base::io_no_such_directory;
    }
    if (code == base::io_ok) {
        {
            base::mutex_guard_t lock(mutex_);
            current_ = current;
        }
        unwatch();
    }
    callback->on_folder(code, current);
}

void file_transfer_session_t::special_folder(file_browse_callback_t* callback, int32_t location) {
    base::string_t path;
    switch (location) {
    case 0: {
        const base::string_t up = file_entry_t::join_relative("..", folder());
        char resolved[PATH_MAX];
        path = ::realpath(up.c_str(), resolved) ? base::string_t(resolved) : base::string_t("/");
        break;
    }
    case 1:
    case 4:
    case 5: path = base::home_folder(); break;
    case 2: path = base::desktop_folder(); break;
    case 3: path = base::temp_folder(); break;
    default: return;
    }
    change_folder(callback, path);
}

void file_transfer_session_t::list_folder(file_browse_callback_t* callback,
                                          const base::string_t& pattern) {
    server_.post(make_listing_request(folder(), pattern, callback, false));
}

void file_transfer_session_t::make_folder(file_browse_callback_t* callback,
                                          const base::string_t& name) {
    const base::string_t path = file_entry_t::join_relative(name, folder());
    const int32_t code =
        ::mkdir(path.c_str(), 0755) == 0 ? int32_t(base::io_ok) : base::io_code_from_errno(errno);
    callback->on_folder_made(code);
}

void file_transfer_session_t::rename(file_browse_callback_t* callback, const base::string_t& name,
                                     const base::string_t& new_name) {
    auto has_separator = [](const base::string_t& text) {
        for (uint32_t i = 0; i < text.length(); ++i)
            if (text.c_str()[i] == '/' || text.c_str()[i] == '\\')
                return true;
        return false;
    };
    if (has_separator(name) || has_separator(new_name)) {
        callback->on_rename_result(base::io_invalid_parameter);
        return;
    }
    const base::string_t current = folder();
    const base::string_t from = file_entry_t::join_relative(name, current);
    const base::string_t to = file_entry_t::join_relative(new_name, current);
    // No replacing: an existing target stays.
    int32_t code = base::io_ok;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
        code = base::io_code_from_errno(errno);
    callback->on_rename_result(code);
}

void file_transfer_session_t::expand(file_transfer_callback_t* callback, const name_list_t& names) {
    base::string_t folder;
    {
        base::mutex_guard_t lock(mutex_);
        auto it = remembered_.find(key_of(names));
        if (it != remembered_.end()) {
            folder = it->second;
            remembered_.erase(it);
        } else {
            folder = current_;
        }
    }
    // Deleting a link deletes the link, never what it points to.
    const bool follow_links = dynamic_cast<delete_job_t*>(callback) == nullptr;
    server_.post(request_ref_t(new expand_request_t(*this, callback, folder, names, follow_links)));
}

namespace {

// Walks the names for the properties dialog: entries only, no handle.
class properties_request_t final : public file_request_t {
public:
    properties_request_t(const base::ref_ptr_t<properties_sink_t>& sink,
                         const base::string_t& folder, const name_list_t& names)
        : sink_(sink), folder_(folder), names_(names) {}

    void step() override {
        if (done_)
            return;
        if (!walker_)
            walker_ = std::make_unique<tree_walker_t>(folder_, base::string_t(), &names_, true);
        if (!walker_->step())
            return;
        done_ = true;
        const entry_list_t entries = std::move(walker_->entries());
        const int32_t code = walker_->result();
        walker_.reset();
        sink_->on_properties(code, entries);
        sink_ = nullptr;
    }
    const void* owner() const override { return sink_.get(); }
    void cancel() override {
        // The owner's sink still hears once, so nothing waits for ever.
        if (sink_ && !done_)
            sink_->on_properties(base::io_unknown_error, entry_list_t());
        done_ = true;
        sink_ = nullptr;
    }
    bool is_done() const override { return done_; }

private:
    base::ref_ptr_t<properties_sink_t> sink_;
    base::string_t folder_;
    name_list_t names_;
    bool done_ = false;
    std::unique_ptr<tree_walker_t> walker_;
};

}  // namespace

void file_transfer_session_t::request_properties(const base::ref_ptr_t<properties_sink_t>& sink,
                                                 const name_list_t& names) {
    if (!sink)
        return;
    base::string_t folder;
    {
        base::mutex_guard_t lock(mutex_);
        folder = current_;
    }
    server_.post(request_ref_t(new properties_request_t(sink, folder, names)));
}

void file_transfer_session_t::on_expanded(file_transfer_callback_t* callback,
                                          const base::string_t& folder, int32_t code,
                                          entry_list_t& entries) {
    logger_.debug("expanded %zu entries in %s: %s", entries.size(), folder.c_str(),
                  base::io_error_name(code));
    auto table = std::make_unique<file_handle_table_t>();
    table->folder = folder;
    {
        base::mutex_guard_t lock(mutex_);
        for (file_entry_t& entry : entries) {
            entry.set_handle(next_handle_++);
            table->files.emplace(entry.handle_or_none(), file_handle_table_t::open_file_t{entry});
        }
        tables_.push_back(std::move(table));
    }
    callback->on_entries(code, entries);
}

void file_transfer_session_t::watch(folder_watch_listener_t* listener) {
    server_.watch(listener, folder());
}

void file_transfer_session_t::unwatch() { server_.unwatch(); }

void file_transfer_session_t::refresh() { server_.refresh(); }

void file_transfer_session_t::copy_from(file_system_t& source, const name_list_t& names) {
    if (names.empty())
        return;
    (void)copy_from_into(source, names, folder());
}

int32_t file_transfer_session_t::copy_from_into(file_system_t& source, const name_list_t& names,
                                                const base::string_t& folder) {
    receive_ref_t job;
    {
        base::mutex_guard_t lock(mutex_);
        job = std::make_shared<receive_job_t>(source, *this, names, folder, next_job_++);
        receive_jobs_.push_back(job);
    }
    job->start();
    return job->number();
}

void file_transfer_session_t::delete_names(const name_list_t& names) {
    delete_ref_t job;
    {
        base::mutex_guard_t lock(mutex_);
        job = std::make_shared<delete_job_t>(*this, *this, names, current_, next_job_++);
        job->record().set_silent(true);
        delete_jobs_.push_back(job);
    }
    job->start();
}

file_handle_table_t::open_file_t* file_transfer_session_t::find_handle(
    uint32_t handle, file_handle_table_t** table) {
    for (const auto& t : tables_) {
        auto it = t->files.find(handle);
        if (it != t->files.end()) {
            if (table)
                *table = t.get();
            return &it->second;
        }
    }
    return nullptr;
}

void file_transfer_session_t::read_chunk(uint32_t handle, uint32_t maximum, uint8_t mode,
                                         file_transfer_callback_t* callback) {
    const base::shared_buffer_t none;
    if (maximum > max_piece_bytes) {
        logger_.warning("piece of %u bytes asked for handle %u; at most %u", maximum, handle,
                        max_piece_bytes);
        callback->on_chunk(base::io_invalid_parameter, handle, 0, mode, none);
        return;
    }
    int32_t code = base::io_ok;
    base::shared_buffer_t data;
    uint64_t end_offset = 0;
    {
        // One read of a handle at a time: pieces must follow each other.
        base::mutex_guard_t lock(mutex_);
        file_handle_table_t* table = nullptr;
        file_handle_table_t::open_file_t* file = find_handle(handle, &table);
        if (!file) {
            logger_.warning("piece of %u bytes asked for unknown handle %u", maximum, handle);
            code = base::io_invalid_handle;
        } else if (file->fd < 0) {
            const base::string_t path =
                file_entry_t::join_relative(file->entry.name(), table->folder);
            // Not blocking on a FIFO: only regular files are read.
            const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            struct stat status;
            if (fd < 0) {
                code = base::io_code_from_errno(errno);
                logger_.debug("%s not opened: %s", path.c_str(), base::io_error_name(code));
            } else if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
                ::close(fd);
                code = base::io_invalid_parameter;
            } else {
                (void)::fcntl(fd, F_SETFL, 0);
                file->fd = fd;
                file->offset = 0;
            }
        }
        if (code == base::io_ok) {
            // Read straight into the piece's block: no zeroing, no copy.
            base::shared_buffer_t bytes(maximum);
            uint32_t got = 0;
            while (got < maximum) {
                const ssize_t n =
                    ::pread(file->fd, bytes.data() + got, maximum - got, off_t(file->offset + got));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    code = base::io_code_from_errno(errno);
                    break;
                }
                if (n == 0)
                    break;
                got += uint32_t(n);
            }
            file->offset += got;
            end_offset = file->offset;
            if (code != base::io_ok || got < maximum) {
                // The end: a later request starts the file over.
                ::close(file->fd);
                file->fd = -1;
            }
            if (code == base::io_ok) {
                if (mode & file_system_t::chunk_mode_digest) {
                    base::hash_t md5(md5_algorithm);
                    md5.update(bytes.data(), got);
                    data = md5.finish();
                } else {
                    bytes.truncate(got);
                    data = std::move(bytes);
                }
            }
        }
    }
    if (code != base::io_ok) {
        logger_.debug("piece of handle %u: %s", handle, base::io_error_name(code));
        callback->on_chunk(code, handle, 0, mode, none);
        return;
    }
    callback->on_chunk(base::io_ok, handle, end_offset, mode, data);
}

void file_transfer_session_t::close_file(uint32_t handle) {
    base::mutex_guard_t lock(mutex_);
    file_handle_table_t* table = nullptr;
    file_handle_table_t::open_file_t* file = find_handle(handle, &table);
    if (!file) {
        logger_.warning("close of unknown handle %u", handle);
        return;
    }
    if (file->fd >= 0)
        ::close(file->fd);
    table->files.erase(handle);
}

int32_t file_transfer_session_t::delete_entry(uint32_t handle, file_transfer_callback_t* callback) {
    base::mutex_guard_t lock(mutex_);
    file_handle_table_t* table = nullptr;
    file_handle_table_t::open_file_t* file = find_handle(handle, &table);
    if (!file) {
        logger_.warning("delete of unknown handle %u", handle);
        return base::io_invalid_handle;
    }
    server_.post(request_ref_t(new deletion_request_t(file->entry, table->folder, callback)));
    return base::io_async_operation;
}

void file_transfer_session_t::remember_folder(const base::string_t& folder,
                                              const name_list_t& names) {
    base::mutex_guard_t lock(mutex_);
    remembered_.emplace(key_of(names), folder);
}

void file_transfer_session_t::publish(uint8_t event, const record_ref_t& record,
                                      bool only_if_known) {
    base::mutex_guard_t lock(registry_mutex_);
    const bool known = add_or_replace(record);
    if (!only_if_known || known)
        notify(event, *record);
}

void file_transfer_session_t::job_started(receive_job_t& job) {
    logger_.info("job %d started", job.number());
    server_.start_ticking();
    publish(event_started, job.record_ref(), false);
}

void file_transfer_session_t::end_receive_job(receive_job_t& job, uint8_t event) {
    receive_ref_t held;
    {
        base::mutex_guard_t lock(mutex_);
        for (auto it = receive_jobs_.begin(); it != receive_jobs_.end(); ++it)
            if (it->get() == &job) {
                held = *it;
                receive_jobs_.erase(it);
                break;
            }
    }
    publish(event, job.record_ref(), false);
    job.abort();
    if (held) {
        // Released outside the lock: the earlier job may still be in a
        // call of its own on this thread.
        receive_ref_t earlier;
        base::mutex_guard_t lock(mutex_);
        earlier = std::move(finished_receive_);
        finished_receive_ = std::move(held);
    }
}

void file_transfer_session_t::job_finished(receive_job_t& job) {
    logger_.info("job %d finished: %u done, %u failed", job.number(), job.record().done_count,
                 job.record().failed_count);
    end_receive_job(job, event_finished);
}

void file_transfer_session_t::job_changed(receive_job_t& job) {
    publish(event_changed, job.record_ref(), true);
}

void file_transfer_session_t::job_failed(receive_job_t& job) {
    logger_.info("job %d failed: %s", job.number(), base::io_error_name(job.record().last_error));
    end_receive_job(job, event_failed);
}

void file_transfer_session_t::job_conflict(receive_job_t& job) {
    publish(event_conflict, job.record_ref(), false);
}

void file_transfer_session_t::delete_started(delete_job_t& job) {
    publish(event_delete_started, job.record_ref(), false);
}

void file_transfer_session_t::delete_ended(delete_job_t& job) {
    delete_ref_t held;
    {
        base::mutex_guard_t lock(mutex_);
        for (auto it = delete_jobs_.begin(); it != delete_jobs_.end(); ++it)
            if (it->get() == &job) {
                held = *it;
                delete_jobs_.erase(it);
                break;
            }
    }
    publish(event_delete_ended, job.record_ref(), false);
    if (held) {
        delete_ref_t earlier;
        base::mutex_guard_t lock(mutex_);
        earlier = std::move(finished_delete_);
        finished_delete_ = std::move(held);
    }
}

void file_transfer_session_t::delete_changed(delete_job_t& job) {
    publish(event_delete_changed, job.record_ref(), true);
}

void file_transfer_session_t::delete_confirm(delete_job_t& job) {
    publish(event_delete_confirm, job.record_ref(), false);
}

}  // namespace file_transfer
