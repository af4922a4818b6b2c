// tests/service/helpers/files/frontend_files.h: the file manager of the
// stand-in front end: a real file_channel_t over the running session,
// driven by commands, one a line, from a script file or standard input
// ("-"). Commands never wait; what they cause is printed:
//   cd <path>              peer's folder        -> "folder <code> <path>"
//   lcd <path>             this side's folder   -> "local folder <code> <path>"
//   list                   peer's folder        -> "listed <code> <count>", "entry <size> <name>"
//   get <name>...          download into this side's folder
//   put <name>...          upload of this side's names into the peer's folder
//   mkdir <name>           a folder in the peer's folder -> "made <code>"
//   rename <name> <new>    in the peer's folder -> "renamed <code>"
//   expand <name>...       the peer expands a selection -> "expanded <code> <count>"
//   delete <name>...       delete on the peer
//   decide <job> <handle> <decision> <all>      a conflict (0 ask, 1 skip, 2 replace)
//   confirm <job> <decision> <all>              a delete confirmation
//   cancel <job>
//   watch | unwatch        the peer's folder    -> "changed <added> <removed> <changed>"
//   stall <ms>             this side's jobs fail when the peer is silent this long
// Jobs print "job <id> kind <k> event <e> state <s> done <n> failed <n>
// error <code> files <n> [current <handle> <name>]"; a command that cannot
// run prints "refused <line>". Names split at blanks and are printed with
// bytes outside 0x21..0x7e as \xNN.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace prot {
class packet_t;
class session_frame_pkt_t;
}  // namespace prot

namespace file_transfer {
class file_channel_t;
}  // namespace file_transfer

namespace standin {

class frontend_files_t {
public:
    // Sends an IPC 0x03 frame to the service; called on the caller's
    // thread from tick only.
    using send_t = std::function<void(const prot::packet_t& frame)>;

    // `script`: a file of commands, "-" for standard input, or empty for
    // none (a host's window drives the channel).
    explicit frontend_files_t(const std::string& script);
    ~frontend_files_t();

    // Told on the session's fiber once the channel is made (in start) and
    // before it stops (in stop): a host hands the channel to its window
    // and takes it back. Set before start.
    void set_channel_hooks(std::function<void(file_transfer::file_channel_t&)> made,
                           std::function<void()> stopping);

    // The session runs: the channel is made and commands start.
    void start();
    // A frame from the service: true when it carried a file packet.
    bool on_frame(const prot::session_frame_pkt_t& frame);
    // Called, from any thread, when the channel queues a frame while none
    // waited or a command arrives; the owner then calls tick soon. Set
    // before start.
    void set_wake(std::function<void()> wake);
    // Sends what the channel queued and runs the commands that arrived;
    // on the front end's fiber, when woken and every few milliseconds.
    void tick(const send_t& send);
    // The session ended: every job stops (what still ran is printed as
    // failed) and no command runs any more.
    void stop();

private:
    struct state_t;
    std::unique_ptr<state_t> state_;
};

}  // namespace standin
