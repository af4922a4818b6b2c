// session/file_transfer/file_server.h: the thread that does a file-
// transfer session's file-system work in small slices (one directory
// entry per step, requests taking turns), the readers its listings use,
// and the watch of the current folder that reports added, removed and
// changed entries at most once per 500 ms.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/system/inotify_watch.h"
#include "base/text/string.h"
#include "base/threads/pipe.h"
#include "base/threads/thread.h"
#include "session/file_transfer/file_system.h"

namespace file_transfer {

// One piece of work of the file server. Steps run on the server's thread
// only; cancel runs there too, or on the thread that stops the server.
class file_request_t : public base::ref_counted_t {
public:
    ~file_request_t() override;
    // One slice of work.
    virtual void step() = 0;
    // What the request answers to; cancel_owner drops requests by it.
    virtual const void* owner() const = 0;
    // Dropped unfinished: tells its owner as far as its kind requires.
    virtual void cancel() = 0;
    virtual bool is_done() const = 0;
};
using request_ref_t = base::ref_ptr_t<file_request_t>;

// The entries of one folder, "." and ".." left out. Entries that are not
// folders by their directory type are kept only when a pattern matches
// their lower-cased name ('*' and '?'; patterns split at ',' and ';').
class directory_reader_t {
public:
    directory_reader_t() = default;
    directory_reader_t(const directory_reader_t&) = delete;
    directory_reader_t& operator=(const directory_reader_t&) = delete;
    ~directory_reader_t();

    // Opens `folder` and reads up to its first kept entry into `out`
    // (`has_entry` tells). 0, or the io code of the failure: 2 for a path
    // that is not a folder, 3 for a missing one.
    int32_t open(const base::string_t& folder, const base::string_t& patterns, file_entry_t& out,
                 bool& has_entry);
    // The next kept entry; false (and the folder closed) at the end.
    bool next(file_entry_t& out);
    void close();
    bool is_open() const { return dir_ != nullptr; }
    // Device and inode of the open folder.
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }

private:
    bool keep(const dirent& entry) const;

    std::vector<base::string_t> patterns_;
    DIR* dir_ = nullptr;
    base::string_t folder_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

// Walks a folder (folder mode) or a selection of names in a folder
// (selection mode), one entry per step, optionally down every sub-folder,
// depth first: a folder's entry comes before its contents, names relative
// to the base folder. A folder already on the current descent path (a
// link loop) is listed but not entered; a walk stops at
// max_entries (or the cap set) with result 14.
class tree_walker_t {
public:
    static constexpr uint32_t max_entries = 1000000;

    // `selection` null: folder mode.
    tree_walker_t(const base::string_t& folder, const base::string_t& patterns,
                  const name_list_t* selection, bool recursive);
    tree_walker_t(const tree_walker_t&) = delete;
    tree_walker_t& operator=(const tree_walker_t&) = delete;
    ~tree_walker_t();

    // Off: a link to a folder is listed but never entered.
    void set_follow_links(bool on) { follow_links_ = on; }
    // Lowers the cap, so a test reaches it without a million entries.
    void set_max_entries(uint32_t cap) { max_entries_ = cap; }
    // One entry; true once finished.
    bool step();
    // The io code of opening the base folder (folder mode), 14 when the
    // cap was reached; 0 otherwise.
    int32_t result() const { return result_; }
    entry_list_t& entries() { return entries_; }

private:
    struct frame_t {
        directory_reader_t reader;
        base::string_t folder;  // absolute path
        base::string_t prefix;  // relative to the base folder
    };
    void on_entry(file_entry_t entry, const base::string_t& prefix, const base::string_t& folder);
    bool on_path(dev_t device, ino_t inode) const;

    base::logger_t logger_;
    base::string_t folder_;
    base::string_t patterns_;
    bool recursive_;
    bool follow_links_ = true;
    uint32_t max_entries_ = max_entries;
    bool has_selection_;
    name_list_t selection_;
    uint32_t cursor_ = 0;
    bool started_ = false;
    bool finished_ = false;
    int32_t result_ = 0;
    std::vector<std::unique_ptr<frame_t>> stack_;
    // (device, inode) of every folder on the current descent path, the
    // base folder first.
    std::vector<std::pair<dev_t, ino_t>> path_ids_;
    entry_list_t entries_;
};

class file_server_t;

// Re-lists the watched folder on request and reports the differences to
// its listener: added and removed names, and names whose size or
// modification time changed. Runs on the file server's thread.
class directory_watcher_t : public file_browse_callback_t {
public:
    explicit directory_watcher_t(file_server_t& server);
    ~directory_watcher_t() override;

    // A first listing of `path`; nothing is reported for it.
    void start(const base::string_t& path, folder_watch_listener_t* listener);
    // A re-listing when a listener is set.
    void refresh();
    void set_listener(folder_watch_listener_t* listener);

    void on_listing(int32_t code, const entry_list_t& entries) override;
    void on_folder(int32_t, const base::string_t&) override {}
    void on_current_folder(const base::string_t&) override {}
    void on_folder_made(int32_t) override {}
    void on_rename_result(int32_t) override {}

private:
    enum state_t { idle = 0, first_listing = 1, relisting = 2 };

    base::logger_t logger_;
    file_server_t& server_;
    std::recursive_mutex mutex_;
    folder_watch_listener_t* listener_ = nullptr;
    int32_t state_ = idle;
    base::string_t path_;
    entry_list_t known_;
};

// A listing of `folder` answered through `callback` (on_listing with the
// walk's code and the entries) once the walk ends; nothing when
// cancelled.
request_ref_t make_listing_request(const base::string_t& folder, const base::string_t& patterns,
                                   file_browse_callback_t* callback, bool recursive);

// The worker thread. Commands (cancel_owner, watch, unwatch, refresh)
// from another thread wait until the thread has carried them out; on the
// thread itself they run at once. Any thread may post.
class file_server_t {
public:
    // Re-listings of the watched folder are at least this far apart.
    static constexpr uint64_t relist_pace_ms = 500;

    // `pace_clock`: where the pace of re-listings reads the time (tests
    // move it by hand); the system's monotonic clock when null. Borrowed,
    // it outlives the server.
    explicit file_server_t(const base::clock_source_t* pace_clock = nullptr);
    file_server_t(const file_server_t&) = delete;
    file_server_t& operator=(const file_server_t&) = delete;
    // Stops the thread; queued requests are cancelled.
    ~file_server_t();

    void start(const char* thread_name);
    // Cancels every queued request and joins the thread.
    void stop();
    bool is_running() const;
    bool is_current() const { return thread_.is_current(); }

    void post(const request_ref_t& request);
    // Drops (and cancels) every queued request of `owner`.
    void cancel_owner(const void* owner);
    // Watches `path` for `listener` (any earlier watch ends).
    void watch(folder_watch_listener_t* listener, const base::string_t& path);
    void unwatch();
    // A paced re-listing of the watched folder.
    void refresh();
    // The thread calls `ticker` with the monotonic time about every
    // `period_ms` from start_ticking on, until it returns false. Set
    // before start.
    void set_ticker(std::function<bool(uint64_t now_ms)> ticker, uint64_t period_ms);
    // Any thread; ticks resume (or go on) within one period.
    void start_ticking();

private:
    enum command_t {
        command_none = 0,
        command_cancel = 1,
        command_watch = 2,
        command_unwatch = 3,
        command_refresh = 4
    };

    void run();
    // Runs one slice; false, with an error line, when it threw.
    bool step_guarded(file_request_t& request);
    void run_command(int32_t command, const void* owner, folder_watch_listener_t* listener,
                     const base::string_t& path);
    void send_command(int32_t command, const void* owner, folder_watch_listener_t* listener,
                      const base::string_t& path);
    void drop_owner(const void* owner);
    void stop_watching();
    void paced_relisting();
    uint64_t pace_now_ms() const;
    // Runs a due tick; the poll time-out in ms until the next one, -1
    // when not ticking.
    int tick();

    base::logger_t logger_;
    base::thread_t thread_;
    base::wake_pipe_t wake_;
    std::mutex command_mutex_;  // one command at a time
    std::mutex queue_mutex_;
    std::condition_variable command_done_;
    int32_t command_ = command_none;
    const void* command_owner_ = nullptr;
    folder_watch_listener_t* command_listener_ = nullptr;
    base::string_t command_path_;
    bool stop_ = false;
    std::deque<request_ref_t> queue_;
    base::file_watch_t inotify_;
    bool watching_ = false;
    directory_watcher_t watcher_;
    const base::clock_source_t* pace_clock_;
    uint64_t last_relisting_ms_ = 0;
    uint64_t relist_due_ms_ = 0;  // a re-listing waits for the pace; 0 none
    std::function<bool(uint64_t)> ticker_;
    uint64_t tick_period_ms_ = 1000;
    bool tick_requested_ = false;  // under queue_mutex_
    uint64_t next_tick_ms_ = 0;    // the thread's; 0 not ticking
};

}  // namespace file_transfer
