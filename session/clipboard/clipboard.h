// session/clipboard/clipboard.h: the monitor of the desktop's CLIPBOARD
// selection. clipboard_t tells its listeners what the local user copied:
// a text (as it travels to the peer: UTF-16 in a zlib stream) or a list
// of local file paths. It reaches the desktop only through a
// clipboard_port_t, which the GUI role hands in (GTK in ui/session), so
// this layer holds no toolkit call and its rules are tested without one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "base/time/clock.h"

namespace clipboard {

// Permission bits: texts, file lists.
inline constexpr uint32_t clipboard_text = 1;
inline constexpr uint32_t clipboard_files = 2;

// Decoded texts above this size are neither sent nor taken: a peer's
// declared size is never allocated beyond it.
inline constexpr uint32_t max_text_bytes = 16u << 20;

// "text files", "text", "files" or the empty text.
std::string clipboard_flags_text(uint32_t flags);

// One clipboard text as it travels between the peers.
struct clipboard_content_t {
    // Bit 1: the decoded bytes are UTF-8; bit 2: UTF-16 in host order.
    static constexpr uint8_t format_utf8 = 2;
    static constexpr uint8_t format_utf16 = 4;

    uint8_t format = format_utf16;
    // Decoded bytes, the terminating zero unit included.
    uint32_t size = 0;
    base::prot::byte_buffer_t data;  // zlib stream, sync-flushed
    bool compressed = true;
};

// The UTF-16 units of a UTF-8 text; nullopt when it is not valid UTF-8
// (overlong forms, surrogates and values above U+10FFFF included).
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// The paths of a copied-files text: lines split at line feeds (a carriage
// return stays in its line), the header and operation lines of a
// "x-special/nautilus-clipboard" text dropped, each line percent-decoded,
// "file://" URIs turned into their paths, URIs of other schemes dropped
// (unless the part before "://" holds a '/': then it is a path). A line
// whose escapes are broken or decode to a NUL is dropped.
std::vector<base::string_t> parse_file_list(std::string_view text);

// What the monitor needs of the desktop's clipboard; implemented over GTK
// by the GUI roles, by fakes in tests. Callbacks run on the GUI thread.
class clipboard_port_t {
public:
    // A window as the toolkit knows it: none (null), or one that is or is
    // not an X11 window.
    struct window_t {
        bool present = false;
        bool x11 = false;
        uint64_t xid = 0;
    };
    using owner_handler_t = std::function<void(const window_t& owner)>;
    using targets_handler_t = std::function<void(const std::vector<std::string>* targets)>;
    using text_handler_t = std::function<void(const char* utf8)>;

    virtual ~clipboard_port_t();

    virtual bool is_gui_thread() const = 0;
    // Runs `work` on the GUI thread later; returns at once.
    virtual void post(std::function<void()> work) = 0;
    // Runs `work` on the GUI thread and waits for it.
    virtual void invoke(std::function<void()> work) = 0;

    // GUI thread only. Owner changes of CLIPBOARD go to `handler` until
    // disconnected.
    virtual void connect_owner_change(owner_handler_t handler) = 0;
    virtual void disconnect_owner_change() = 0;
    // The window of this process's own clipboard widget; nullopt when the
    // process has no such widget.
    virtual std::optional<window_t> own_window() const = 0;
    virtual void request_targets(targets_handler_t handler) = 0;
    virtual void request_text(text_handler_t handler) = 0;
    // The bytes of one target as a text (null when it gives none).
    virtual void request_contents(const std::string& target, text_handler_t handler) = 0;
    // Puts a UTF-8 text into CLIPBOARD, owned by this process's widget.
    virtual void set_text(const std::string& utf8) = 0;
};

class clipboard_listener_t {
public:
    virtual ~clipboard_listener_t();
    virtual void on_text(const clipboard_content_t& content) = 0;
    virtual void on_files(const std::vector<base::string_t>& paths) = 0;
};

// One per GUI process, for its lifetime. Listeners are called on the GUI
// thread; they remove themselves before the monitor goes.
class clipboard_t {
public:
    // Owner changes closer than this to the previous one handled (or to
    // construction) are dropped.
    static constexpr int64_t owner_change_gap_us = 25000;

    // `port` and `clock` borrowed, they outlive the monitor; `clock` null:
    // the system's.
    clipboard_t(clipboard_port_t& port, uint32_t flags,
                const base::clock_source_t* clock = nullptr);
    clipboard_t(const clipboard_t&) = delete;
    clipboard_t& operator=(const clipboard_t&) = delete;
    // Waits for a notification that runs.
    virtual ~clipboard_t();

    // Any thread. The first listener starts the watch (posted to the GUI
    // thread from elsewhere, the caller does not wait); the last one leaving
    // stops it (the caller waits for that on the GUI thread).
    virtual void add_listener(clipboard_listener_t* listener);
    virtual void remove_listener(clipboard_listener_t* listener);
    // Every bit of `mask` is allowed.
    virtual bool allows(uint32_t mask) const;
    virtual uint32_t flags() const;
    void set_flags(uint32_t flags);

    bool watching() const;

private:
    void watch();
    void unwatch();
    void watch_here();
    void unwatch_here();
    void on_owner_change(const clipboard_port_t::window_t& owner);
    void on_targets(const std::vector<std::string>* targets);
    void on_text(const char* text);
    // `fallback`: the file target read when the text form gives nothing
    // (a program that offers only "text/uri-list"); empty for none.
    void on_file_list(const char* text, const std::string& fallback);
    void notify(const std::function<void(clipboard_listener_t&)>& call);

    base::logger_t logger_;
    clipboard_port_t& port_;
    std::atomic<uint32_t> flags_;
    // Notifications that run, and whether new ones may start; the
    // destructor waits for `running_` to reach 0.
    std::mutex guard_mutex_;
    std::condition_variable idle_;
    int32_t running_ = 0;
    bool enabled_ = true;
    // Held for a whole notification: a listener removed meanwhile is not
    // called after remove_listener returns.
    mutable base::recursive_mutex_t list_mutex_;
    std::vector<clipboard_listener_t*> listeners_;
    std::atomic<bool> watching_{false};
    base::stopwatch_t throttle_;
    // Work posted to the GUI thread runs only while this lives.
    std::shared_ptr<clipboard_t*> alive_;
};

}  // namespace clipboard
