// tests/service/helpers/clip/standin_clipboard.h: the clipboard of a
// stand-in backend or front end (--clipboard): a GUI thread running
// ui::gui_app_t on the process's DISPLAY with the real GTK clipboard port
// and one clipboard_t (flags 3), and, once the session runs, a real
// clipboard_channel_t over the session's frames. Commands, one a line,
// from standard input ("-") or a named pipe, opened again after each
// writer leaves:
//   paste newest      pastes the peer's newest offer  -> "pasting <id>"
//   flags <n>         the monitor's permission bits   -> "flags <n>"
//   sync              waits for the work the GUI thread has -> "synced"
//   quit              ends the process, also after the session -> "quitting"
// What happens is printed:
//   "clipboard ready"                  the GUI thread runs
//   "clipboard started" / "clipboard stopped"   the channel
//   "copied text <bytes>", "copied files <count>"   the local user copied
//   "offered <id>"                     the peer offered copied files
//   "progress <id> <percent>"          a paste moves
//   "text applied"                     a text of the peer went into CLIPBOARD
//   "opened <uri>"                     a paste's folder was opened
//   "refused <line>"                   a command that cannot run
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace prot {
class packet_t;
class session_frame_pkt_t;
}  // namespace prot

namespace standin {

class standin_clipboard_t {
public:
    // Sends an IPC 0x03 frame to the service; called from tick only.
    using send_t = std::function<void(const prot::packet_t& frame)>;
    using print_t = std::function<void(const std::string& line)>;

    // `controlled`: the CLIPBOARD is emptied when the session ends.
    // `commands`: "-" for standard input, else a named pipe.
    standin_clipboard_t(bool controlled, std::string commands, print_t print);
    ~standin_clipboard_t();

    // Opens the display and starts the GUI thread; false without one.
    bool open();
    // The session runs: the channel is made and commands start.
    void start();
    // A frame from the service: true when it carried a clipboard packet.
    bool on_frame(const prot::session_frame_pkt_t& frame);
    // Called, from any thread, when the channel queues a frame while none
    // waited; the owner then calls tick soon. Set before start.
    void set_wake(std::function<void()> wake);
    // Sends what the channel queued.
    void tick(const send_t& send);
    // The session ended: the channel goes (a controlled side empties its
    // CLIPBOARD), commands are refused.
    void stop();

private:
    struct state_t;
    std::unique_ptr<state_t> state_;
};

}  // namespace standin
