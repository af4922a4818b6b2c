// session/clipboard/dir_lister.h: the flat list of one clipboard file
// offer. The copied paths come in, the list goes out to the owner: every
// copied item and, below each copied folder, everything it holds, in
// pre-order (a folder before its content, content in readdir order,
// copied items in clipboard order). Folders are walked on a thread of
// its own, "dlist"; a selection of files alone is handed over at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/thread.h"
#include "session/clipboard/clip_entry.h"

namespace clipboard {

using clip_entry_list_ref_t = base::locked_ref_ptr_t<clip_entry_list_t>;

// Who takes the finished list (the offer's file source).
class dir_lister_owner_t {
public:
    virtual ~dir_lister_owner_t();
    // On the thread of start (files alone) or on "dlist".
    virtual void on_list_ready(const clip_entry_list_ref_t& list) = 0;
};

class dir_lister_t {
public:
    // `owner` borrowed: it outlives the lister.
    explicit dir_lister_t(dir_lister_owner_t& owner);
    dir_lister_t(const dir_lister_t&) = delete;
    dir_lister_t& operator=(const dir_lister_t&) = delete;
    // Cancels a walk between two folder entries and joins "dlist"; a
    // cancelled walk hands nothing over, its owner being on its way out.
    ~dir_lister_t();

    // A copied path, with the name start of its own (top_level_name_start).
    void add_path(const base::string_t& path);
    // Reads the copied paths' status; starts "dlist" when one is a folder,
    // else hands the list over on this thread. Once per set of paths.
    void start();
    bool is_running() const { return thread_.is_running(); }
    // Cancels a walk between two folder entries and joins "dlist"; an owner
    // calls it first thing in its destructor, while it can still be called.
    void stop();

private:
    void thread_main();
    void walk(const base::string_t& folder, int32_t name_start, clip_entry_list_t& result);
    void finish();

    base::logger_t logger_;
    dir_lister_owner_t& owner_;
    base::thread_t thread_;
    std::atomic<bool> cancel_{false};
    clip_entry_list_ref_t top_;
    clip_entry_list_ref_t result_;
};

}  // namespace clipboard
