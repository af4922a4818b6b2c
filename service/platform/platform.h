// service/platform/platform.h: small platform functions the service hub offers its
// neighbours: forwarding POSIX signals to the running role's object, the
// restart questions, thumbnail files and a few functions this platform
// answers with fixed results. The desktop wallpaper is app/frontend/wallpaper.h's:
// it needs the desktop integration and the image codec, which the service
// does not link.
#pragma once

#include <cstdint>

#include "base/math/geometry.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"

namespace base {
class shared_buffer_t;
}
namespace vexnet {
class address_t;
}

namespace service {

// --- Signals.

// The object that receives forwarded signals: the running role's object
// (the service, the backend, the front end).
class signal_target_t {
public:
    signal_target_t();
    signal_target_t(const signal_target_t&) = delete;
    signal_target_t& operator=(const signal_target_t&) = delete;
    virtual ~signal_target_t();

    // Called by deliver_forwarded_signals on the thread that calls it,
    // never in signal context, so it may lock, allocate and post.
    virtual void on_signal(int signal_number) = 0;
};

// Stores the process-wide target (null: none). Set at role start-up, and
// cleared before the target is destroyed.
void set_signal_target(signal_target_t* target);
signal_target_t* signal_target();

// Installs a handler for `signal_number` (empty mask, no flags; the
// result of sigaction is ignored). In signal context the handler only
// records the number on a non-blocking pipe, and only while a target is
// set: a signal that arrives before set_signal_target is ignored.
// SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT cannot wait for the owner:
// they take their default action (the process ends), as without a handler.
void forward_signal(int signal_number);

// The pipe's read end, for the owner's scheduler to watch (readable when
// signals wait); -1 when the pipe could not be made. Made on first use.
int forwarded_signal_fd();
// Reads every recorded signal and hands each to the current target (none
// set: dropped). Returns the number of signals read. Call it on the thread
// that owns the target, when forwarded_signal_fd() is readable.
uint32_t deliver_forwarded_signals();

// --- Restart questions, through the process-wide desktop-session
// provider (the base provider answers false to both).

bool can_reboot();
// Asks the provider to restart the machine when it can; its answer, else
// false.
bool reboot_if_possible();
// The running session's second restart variant: not on this platform.
bool restart_option_supported(const base::string_t& first, const base::string_t& second);
bool restart_option(const base::string_t& first, const base::string_t& second);
// An optional backend capability this platform lacks: false.
bool optional_capability();

// --- Thumbnails, in the folder "thumbnails" of the user's data folder.

// Where the user's data folder comes from: the role's paths, installed by
// the process at start-up. Without a source (or when it answers "") the
// paths below are empty.
using data_folder_source_t = base::string_t (*)();
void set_data_folder_source(data_folder_source_t source);

// 210 x 150 pixels.
base::size_t thumbnail_size();
// "<data>/thumbnails/<first 16 hex digits of SHA-256 of the address
// text>.png"; with `png` false ".ico" is appended to the whole path.
base::string_t thumbnail_path(bool png, const vexnet::address_t& address);
// The hashed name when that file exists, else (client ID not 0)
// "<client ID>.png" (".png.ico" without `png`) when that file exists:
// true with `out` set. Otherwise false and `out` empty. Never throws.
bool thumbnail_path_find(base::string_t& out, bool png, const vexnet::address_t& address,
                         uint32_t client_id);

// --- Other.

// `text` and a line feed on standard output.
void print_line(const base::string_t& text);
// Data appended to the executable: not on this platform. Returns 7 and
// leaves `out` empty (no storage).
uint32_t read_executable_payload(const base::string_t& executable_path, base::shared_buffer_t& out);

}  // namespace service
