#include "session/file_transfer/file_server.h"

#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <string>
#include <unordered_map>

#include "base/errors/io_code.h"
#include "base/time/clock.h"

namespace file_transfer {

namespace {

std::string key_of(const base::string_t& name) { return std::string(name.c_str(), name.length()); }

std::vector<base::string_t> split_patterns(const base::string_t& patterns) {
    std::vector<base::string_t> out;
    const char* text = patterns.c_str();
    uint32_t start = 0;
    for (uint32_t i = 0; i <= patterns.length(); ++i) {
        if (i < patterns.length() && text[i] != ',' && text[i] != ';')
            continue;
        if (i > start)
            out.push_back(patterns.substr(start, int32_t(i - start)));
        start = i + 1;
    }
    return out;
}

// A listing (or a recursive listing) of one folder, one entry per step.
class listing_request_t final : public file_request_t {
public:
    listing_request_t(const base::string_t& folder, const base::string_t& patterns,
                      file_browse_callback_t* callback, bool recursive)
        : folder_(folder), patterns_(patterns), callback_(callback), recursive_(recursive) {}

    void step() override {
        if (done_)
            return;
        entry_list_t entries;
        int32_t code = base::io_ok;
        try {
            if (!walker_)
                walker_ = std::make_unique<tree_walker_t>(folder_, patterns_, nullptr, recursive_);
            if (!walker_->step())
                return;
            entries = std::move(walker_->entries());
            code = walker_->result();
        } catch (const std::exception& e) {
            // A folder too large to hold: the requester hears of the
            // failure instead of waiting for ever.
            logger_.error("listing of %s failed: %s", folder_.c_str(), e.what());
            entries.clear();
            code = base::io_internal_error;
        }
        done_ = true;
        walker_.reset();
        callback_->on_listing(code, entries);
    }
    const void* owner() const override { return callback_; }
    void cancel() override { logger_.debug("listing of %s cancelled", folder_.c_str()); }
    bool is_done() const override { return done_; }

private:
    base::logger_t logger_{"file listing"};
    base::string_t folder_;
    base::string_t patterns_;
    file_browse_callback_t* callback_;
    bool recursive_;
    bool done_ = false;
    std::unique_ptr<tree_walker_t> walker_;
};

}  // namespace

file_request_t::~file_request_t() = default;

request_ref_t make_listing_request(const base::string_t& folder, const base::string_t& patterns,
                                   file_browse_callback_t* callback, bool recursive) {
    return request_ref_t(new listing_request_t(folder, patterns, callback, recursive));
}

directory_reader_t::~directory_reader_t() { close(); }

int32_t directory_reader_t::open(const base::string_t& folder, const base::string_t& patterns,
                                 file_entry_t& out, bool& has_entry) {
    close();
    has_entry = false;
    folder_ = folder;
    patterns_ = split_patterns(patterns);
    dir_ = ::opendir(folder.empty() ? "/" : folder.c_str());
    if (!dir_)
        return base::io_code_from_errno(errno);
    struct stat status;
    if (::fstat(::dirfd(dir_), &status) == 0) {
        device_ = status.st_dev;
        inode_ = status.st_ino;
    }
    errno = 0;
    if (next(out)) {
        has_entry = true;
        return base::io_ok;
    }
    return errno != 0 ? base::io_code_from_errno(errno) : int32_t(base::io_ok);
}

namespace {

bool vanished(const base::string_t& folder, const char* name) {
    struct stat own;
    return ::lstat(file_entry_t::join_relative(base::string_t(name), folder).c_str(), &own) != 0 &&
           errno == ENOENT;
}

}  // namespace

bool directory_reader_t::next(file_entry_t& out) {
    while (dir_) {
        errno = 0;
        const dirent* entry = ::readdir(dir_);
        if (!entry) {
            const int error = errno;
            close();
            errno = error;
            return false;
        }
        const char* name = entry->d_name;
        if ((name[0] == '.' && name[1] == 0) || (name[0] == '.' && name[1] == '.' && name[2] == 0))
            continue;
        if (!keep(*entry))
            continue;
        out = file_entry_t::from_directory(folder_, base::string_t(name));
        // An entry removed between readdir and its stat is gone, not an
        // entry without details (a dangling link still has its own).
        if ((out.present() & present_fs_times) == 0 && vanished(folder_, name))
            continue;
        return true;
    }
    return false;
}

bool directory_reader_t::keep(const dirent& entry) const {
    // Folders by their directory type are never filtered; a link to a
    // folder is filtered like a file.
    if (patterns_.empty() || entry.d_type == DT_DIR)
        return true;
    base::string_t lower(entry.d_name);
    lower.to_lower();
    for (const base::string_t& pattern : patterns_)
        if (lower.match_wildcard(pattern))
            return true;
    return false;
}

void directory_reader_t::close() {
    if (dir_)
        ::closedir(dir_);
    dir_ = nullptr;
}

tree_walker_t::tree_walker_t(const base::string_t& folder, const base::string_t& patterns,
                             const name_list_t* selection, bool recursive)
    : logger_("file walker"),
      folder_(folder),
      patterns_(patterns),
      recursive_(recursive),
      has_selection_(selection != nullptr),
      selection_(selection ? *selection : name_list_t()) {}

tree_walker_t::~tree_walker_t() = default;

bool tree_walker_t::on_path(dev_t device, ino_t inode) const {
    for (const auto& [d, i] : path_ids_)
        if (d == device && i == inode)
            return true;
    return false;
}

void tree_walker_t::on_entry(file_entry_t entry, const base::string_t& prefix,
                             const base::string_t& folder) {
    const base::string_t name = entry.name();
    if (!prefix.empty())
        entry.set_name(file_entry_t::join_relative(name, prefix));
    bool descend = recursive_ && entry.is_folder();
    if (descend && !follow_links_) {
        struct stat status;
        const base::string_t path = file_entry_t::join_relative(name, folder);
        descend = ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }
    const base::string_t relative = entry.name();
    entries_.push_back(std::move(entry));
    if (entries_.size() >= max_entries_) {
        logger_.error("walk of %s stopped at %u entries", folder_.c_str(), max_entries_);
        result_ = base::io_internal_error;
        finished_ = true;
        return;
    }
    if (!descend)
        return;
    auto frame = std::make_unique<frame_t>();
    frame->folder = file_entry_t::join_relative(name, folder);
    frame->prefix = relative;
    file_entry_t first;
    bool has_entry = false;
    const int32_t code = frame->reader.open(frame->folder, patterns_, first, has_entry);
    if (code != base::io_ok) {
        logger_.debug("folder %s not listed: %s", frame->folder.c_str(), base::io_error_name(code));
        return;
    }
    // A link back to a folder being walked would never end.
    if (on_path(frame->reader.device(), frame->reader.inode())) {
        logger_.warning("folder %s leads back into its own walk; not entered",
                        frame->folder.c_str());
        return;
    }
    path_ids_.emplace_back(frame->reader.device(), frame->reader.inode());
    stack_.push_back(std::move(frame));
    if (has_entry) {
        frame_t& top = *stack_.back();
        on_entry(std::move(first), top.prefix, top.folder);
    }
}

bool tree_walker_t::step() {
    if (finished_)
        return true;
    // Inside a sub-folder: its next entry, or back up when it is done.
    while (!stack_.empty()) {
        frame_t& top = *stack_.back();
        file_entry_t entry;
        if (top.reader.next(entry)) {
            const base::string_t prefix = top.prefix;
            const base::string_t folder = top.folder;
            on_entry(std::move(entry), prefix, folder);
            return finished_;
        }
        stack_.pop_back();
        path_ids_.pop_back();
        if (!has_selection_ && stack_.empty())
            break;
    }
    if (has_selection_) {
        if (!started_) {
            started_ = true;
            struct stat status;
            if (::stat(folder_.empty() ? "/" : folder_.c_str(), &status) == 0)
                path_ids_.emplace_back(status.st_dev, status.st_ino);
        }
        while (cursor_ < selection_.size()) {
            const base::string_t& name = selection_[cursor_++];
            file_entry_t entry(name);
            const base::string_t path = file_entry_t::join_relative(name, folder_);
            const int32_t code = entry.refresh(path);
            if (code != base::io_ok) {
                logger_.error("%s skipped: %s", path.c_str(), base::io_error_name(code));
                continue;
            }
            on_entry(std::move(entry), base::string_t(), folder_);
            return finished_;
        }
        finished_ = true;
        return true;
    }
    if (!started_) {
        started_ = true;
        auto frame = std::make_unique<frame_t>();
        frame->folder = folder_;
        file_entry_t first;
        bool has_entry = false;
        result_ = frame->reader.open(folder_, patterns_, first, has_entry);
        if (result_ != base::io_ok) {
            finished_ = true;
            return true;
        }
        path_ids_.emplace_back(frame->reader.device(), frame->reader.inode());
        stack_.push_back(std::move(frame));
        if (has_entry)
            on_entry(std::move(first), base::string_t(), folder_);
        return finished_;
    }
    finished_ = true;
    return true;
}

directory_watcher_t::directory_watcher_t(file_server_t& server)
    : logger_("folder watch"), server_(server) {}

directory_watcher_t::~directory_watcher_t() = default;

void directory_watcher_t::start(const base::string_t& path, folder_watch_listener_t* listener) {
    if (state_ != idle)
        server_.cancel_owner(this);
    {
        std::lock_guard lock(mutex_);
        listener_ = listener;
    }
    path_ = path;
    state_ = first_listing;
    server_.post(make_listing_request(path, base::string_t("*"), this, false));
}

void directory_watcher_t::refresh() {
    std::lock_guard lock(mutex_);
    if (!listener_)
        return;
    state_ = relisting;
    server_.post(make_listing_request(path_, base::string_t("*"), this, false));
}

void directory_watcher_t::set_listener(folder_watch_listener_t* listener) {
    std::lock_guard lock(mutex_);
    listener_ = listener;
}

void directory_watcher_t::on_listing(int32_t, const entry_list_t& entries) {
    if (state_ == idle)
        return;
    entry_list_t fresh;
    std::unordered_map<std::string, size_t> index;
    for (const file_entry_t& entry : entries) {
        auto [it, inserted] = index.emplace(key_of(entry.name()), fresh.size());
        if (inserted)
            fresh.push_back(entry);
        else
            fresh[it->second] = entry;
    }
    if (state_ == first_listing) {
        known_ = std::move(fresh);
        state_ = idle;
        return;
    }
    std::unordered_map<std::string, size_t> known_index;
    for (size_t i = 0; i < known_.size(); ++i)
        known_index.emplace(key_of(known_[i].name()), i);
    entry_list_t added, removed, changed;
    for (const file_entry_t& entry : fresh) {
        auto it = known_index.find(key_of(entry.name()));
        if (it == known_index.end()) {
            added.push_back(entry);
            continue;
        }
        const file_entry_t& old = known_[it->second];
        if (old.size() != entry.size() || old.modified() != entry.modified())
            changed.push_back(entry);
    }
    for (const file_entry_t& old : known_)
        if (!index.count(key_of(old.name())))
            removed.push_back(old);
    known_ = std::move(fresh);
    state_ = idle;
    std::lock_guard lock(mutex_);
    if (listener_ && (!added.empty() || !removed.empty() || !changed.empty()))
        listener_->on_changes(added, removed, changed);
}

file_server_t::file_server_t(const base::clock_source_t* pace_clock)
    : logger_("file server"),
      thread_([this] { run(); }),
      watcher_(*this),
      pace_clock_(pace_clock) {}

uint64_t file_server_t::pace_now_ms() const {
    return pace_clock_ ? uint64_t(pace_clock_->now_us() / 1000) : base::monotonic_ms();
}

file_server_t::~file_server_t() {
    stop();
    queue_.clear();
}

void file_server_t::start(const char* thread_name) {
    if (thread_.is_running())
        return;
    {
        std::lock_guard lock(queue_mutex_);
        queue_.clear();
        stop_ = false;
    }
    thread_.start(thread_name);
}

void file_server_t::stop() {
    if (!thread_.is_running() && !thread_.tid())
        return;
    {
        std::lock_guard lock(queue_mutex_);
        stop_ = true;
    }
    wake_.signal();
    thread_.join();
}

bool file_server_t::is_running() const { return thread_.is_running(); }

void file_server_t::set_ticker(std::function<bool(uint64_t)> ticker, uint64_t period_ms) {
    ticker_ = std::move(ticker);
    tick_period_ms_ = period_ms ? period_ms : 1;
}

void file_server_t::start_ticking() {
    {
        std::lock_guard lock(queue_mutex_);
        if (!ticker_ || tick_requested_)
            return;
        tick_requested_ = true;
    }
    wake_.signal();
}

int file_server_t::tick() {
    bool requested;
    {
        std::lock_guard lock(queue_mutex_);
        requested = tick_requested_;
        tick_requested_ = false;
    }
    if (!requested && next_tick_ms_ == 0)
        return -1;
    const uint64_t now = base::monotonic_ms();
    if (requested && next_tick_ms_ == 0)
        next_tick_ms_ = now + tick_period_ms_;
    if (now >= next_tick_ms_) {
        next_tick_ms_ = ticker_(now) ? now + tick_period_ms_ : 0;
        if (next_tick_ms_ == 0)
            return -1;
    }
    return int(next_tick_ms_ - now);
}

void file_server_t::post(const request_ref_t& request) {
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(request);
    }
    wake_.signal();
}

void file_server_t::cancel_owner(const void* owner) {
    if (!thread_.is_running())
        return;
    send_command(command_cancel, owner, nullptr, base::string_t());
}

void file_server_t::watch(folder_watch_listener_t* listener, const base::string_t& path) {
    send_command(command_watch, nullptr, listener, path);
}

void file_server_t::unwatch() {
    watcher_.set_listener(nullptr);
    send_command(command_unwatch, nullptr, nullptr, base::string_t());
}

void file_server_t::refresh() { send_command(command_refresh, nullptr, nullptr, base::string_t()); }

void file_server_t::send_command(int32_t command, const void* owner,
                                 folder_watch_listener_t* listener, const base::string_t& path) {
    if (thread_.is_current()) {
        run_command(command, owner, listener, path);
        return;
    }
    if (!thread_.is_running())
        return;
    std::lock_guard serial(command_mutex_);
    std::unique_lock lock(queue_mutex_);
    command_ = command;
    command_owner_ = owner;
    command_listener_ = listener;
    command_path_ = path;
    wake_.signal();
    // The thread clears the command once done, or drops it when it stops.
    command_done_.wait(lock, [this] { return command_ == command_none; });
}

void file_server_t::drop_owner(const void* owner) {
    std::vector<request_ref_t> dropped;
    {
        std::lock_guard lock(queue_mutex_);
        for (auto it = queue_.begin(); it != queue_.end();) {
            if ((*it)->owner() == owner) {
                dropped.push_back(*it);
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (request_ref_t& request : dropped)
        request->cancel();
    if (!dropped.empty())
        logger_.debug("%zu requests dropped", dropped.size());
}

void file_server_t::stop_watching() {
    if (watching_)
        inotify_.unwatch();
    watching_ = false;
}

void file_server_t::run_command(int32_t command, const void* owner,
                                folder_watch_listener_t* listener, const base::string_t& path) {
    switch (command) {
    case command_cancel:
        if (owner)
            drop_owner(owner);
        break;
    case command_watch:
        stop_watching();
        if (!path.empty()) {
            watcher_.start(path, listener);
            if (inotify_.watch(path))
                watching_ = true;
        }
        break;
    case command_unwatch:
        watcher_.set_listener(nullptr);
        stop_watching();
        break;
    case command_refresh: paced_relisting(); break;
    default: break;
    }
}

void file_server_t::paced_relisting() {
    const uint64_t now = pace_now_ms();
    if (now - last_relisting_ms_ >= relist_pace_ms) {
        last_relisting_ms_ = now;
        watcher_.refresh();
        while (inotify_.wait() == base::wait_ready) {}
        relist_due_ms_ = 0;
    } else {
        relist_due_ms_ = last_relisting_ms_ + relist_pace_ms;
    }
}

bool file_server_t::step_guarded(file_request_t& request) {
    try {
        request.step();
        return true;
    } catch (const std::exception& e) {
        // Nothing a peer asks for or a folder holds ends this thread; the
        // request is dropped, the others go on.
        logger_.error("file request failed: %s", e.what());
        return false;
    }
}

void file_server_t::run() {
    logger_.debug("file server started");
    for (;;) {
        int32_t command;
        const void* owner;
        folder_watch_listener_t* listener;
        base::string_t path;
        bool busy;
        {
            std::lock_guard lock(queue_mutex_);
            if (stop_)
                break;
            command = command_;
            owner = command_owner_;
            listener = command_listener_;
            path = command_path_;
        }
        if (command != command_none) {
            run_command(command, owner, listener, path);
            std::lock_guard lock(queue_mutex_);
            command_ = command_none;
            command_owner_ = nullptr;
            command_listener_ = nullptr;
            command_done_.notify_all();
        }
        request_ref_t request;
        {
            std::lock_guard lock(queue_mutex_);
            busy = !queue_.empty();
            if (busy) {
                request = queue_.front();
                queue_.pop_front();
            }
        }
        if (request) {
            // A long walk does not hold the ticks back.
            if (next_tick_ms_ != 0)
                (void)tick();
            if (!step_guarded(*request)) {
                request->cancel();
            } else if (!request->is_done()) {
                std::lock_guard lock(queue_mutex_);
                queue_.push_back(request);
            }
            request.reset();
            continue;
        }
        int timeout = tick();
        if (relist_due_ms_ != 0) {
            // A hand-moved pace clock is looked at again at the latest
            // after the pace in real time, or at once on a refresh.
            const uint64_t now = pace_now_ms();
            if (now >= relist_due_ms_) {
                paced_relisting();
                continue;
            }
            if (timeout < 0 || uint64_t(timeout) > relist_due_ms_ - now)
                timeout = int(relist_due_ms_ - now);
        }
        // While a re-listing is already due, changes wait in the kernel's
        // queue, where repeats of one change fold into one event, instead
        // of waking this thread for every write into the folder (a copy
        // into it writes thousands of times a second).
        const bool hear_changes = watching_ && relist_due_ms_ == 0;
        pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {hear_changes ? inotify_.fd() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR)
            logger_.explode("file server wait failed: errno %d", errno);
        if (fds[0].revents & POLLIN)
            (void)wake_.wait_for(1);
        if (fds[1].revents & POLLIN) {
            // Drained now, or a pending re-listing would spin on it.
            while (inotify_.wait() == base::wait_ready) {}
            paced_relisting();
        }
    }
    std::deque<request_ref_t> left;
    {
        std::lock_guard lock(queue_mutex_);
        left.swap(queue_);
        // A caller still waiting for a command is released.
        command_ = command_none;
        command_done_.notify_all();
    }
    for (request_ref_t& request : left)
        request->cancel();
    if (!left.empty())
        logger_.debug("%zu requests cancelled at stop", left.size());
    stop_watching();
    logger_.debug("file server stopped");
}

}  // namespace file_transfer
