#include "session/clipboard/dir_lister.h"

#include <dirent.h>

#include <string_view>

namespace clipboard {

dir_lister_owner_t::~dir_lister_owner_t() = default;

dir_lister_t::dir_lister_t(dir_lister_owner_t& owner)
    : logger_("clipboard lister"), owner_(owner), thread_([this] { thread_main(); }) {}

dir_lister_t::~dir_lister_t() {
    stop();
    logger_.info("lister ends");
    top_.reset();
    result_.reset();
}

void dir_lister_t::stop() {
    cancel_ = true;
    thread_.join();
}

void dir_lister_t::add_path(const base::string_t& path) {
    if (!top_.load())
        top_.assign(new clip_entry_list_t);
    clip_entry_t entry(path);
    entry.set_name_start(top_level_name_start(path));
    top_.load()->entries.push_back(entry);
}

void dir_lister_t::start() {
    base::ref_ptr_t<clip_entry_list_t> top = top_.load();
    logger_.info("listing %u copied items", top ? top->count() : 0);
    // A run that ended is joined before the next.
    if (!thread_.is_running())
        thread_.join();
    if (!top)
        top = base::ref_ptr_t<clip_entry_list_t>(new clip_entry_list_t);
    bool folders = false;
    for (clip_entry_t& entry : top->entries) {
        entry.stat();
        folders = folders || entry.is_dir();
    }
    if (folders) {
        logger_.info("copied folders are walked on their own thread");
        cancel_ = false;
        thread_.start("dlist");
        return;
    }
    owner_.on_list_ready(clip_entry_list_ref_t(top.get()));
    finish();
}

void dir_lister_t::thread_main() {
    base::ref_ptr_t<clip_entry_list_t> result(new clip_entry_list_t);
    result_.assign(result.get());
    const base::ref_ptr_t<clip_entry_list_t> top = top_.load();
    for (const clip_entry_t& copied : top->entries) {
        if (cancel_)
            break;
        clip_entry_t entry = copied;
        entry.set_name_start(top_level_name_start(entry.path()));
        result->entries.push_back(entry);
        if (entry.is_dir())
            walk(entry.path(), entry.name_start(), *result);
    }
    if (cancel_) {
        logger_.info("walk cancelled after %u entries", result->count());
        finish();
        return;
    }
    owner_.on_list_ready(clip_entry_list_ref_t(result.get()));
    finish();
}

void dir_lister_t::walk(const base::string_t& folder, int32_t name_start,
                        clip_entry_list_t& result) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (!cancel_) {
        const dirent* e = ::readdir(dir);
        if (!e)
            break;
        const bool is_folder = e->d_type == DT_DIR;
        if (is_folder &&
            (std::string_view(e->d_name) == "." || std::string_view(e->d_name) == ".."))
            continue;
        // A copied "docs/" keeps one separator, so that what it holds
        // relativizes to "a", not "/a".
        base::string_t child = folder;
        if (child.length() == 0 || child.c_str()[child.length() - 1] != '/')
            child.append("/");
        child.append(e->d_name);
        clip_entry_t entry(child);
        entry.set_name_start(name_start);
        entry.stat();
        result.entries.push_back(entry);
        if (is_folder)
            walk(child, name_start, result);
    }
    ::closedir(dir);
}

void dir_lister_t::finish() {
    cancel_ = false;
    top_.reset();
    result_.reset();
    logger_.info("listing finished");
}

}  // namespace clipboard
