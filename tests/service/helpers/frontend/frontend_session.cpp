// tests/service/helpers/frontend/frontend_session.cpp: the stand-in front
// end's session, shared by frontend_standin and the hosts of real windows.
// A stand-in front end for the outgoing-session tests: registers as the
// front end of its desktop session, opens a channel to the service and
// sends the session request (IPC 0x00), then plays the viewer's part:
// a password challenge (IPC 0x09 code 0) is answered with IPC 0x0a, a
// two-factor request (code 2) with IPC 0x51, the announcement (IPC 0x01)
// with IPC 0x04; in the running session chat records go out as IPC 0x03.
// Proofs and codes are computed here with OpenSSL from the published
// formulas, never with the service's own code:
//   digest = SHA-256(password ‖ 0x00 ‖ salt), one per 16-byte salt
//   proof  = SHA-256(digest ‖ nonce ‖ client nonce)
//   code   = HOTP(HMAC-SHA-1(key, now / 30 s)) mod 10^6, "%06d"
// Every packet that arrives is printed on standard output, one line each,
// so that a test can follow the session:
//   0x09 <code>       0x14 <code>       0x2d <category> <code> <client id>
//   0x0b <category> <code>              0x0c <client id> <name>
//   0x01 <mode>       0x15 <code> <credential length>
//   0x2b <kind> <flag> <value> <value64>
//   record <type> <channel> <length> <sequence>   (IPC 0x03)
//   caps <capability word, hex>   (after 0x0c)
//   input sent        (after --keys / --click went out)
//   sess 3f <option> <value> <status> <detail>   (session option replies)
//   sess 14 <kind> <state> <first> <second>      (session notices)
//   sess 49 <monitor index>   sess 1d <layout id, hex>
//   sess 0c image|id <shape id, hex>  (a pointer shape with its picture or by id)
//   frame <n> <width>x<height> <batches> <bytes> <picture hash, hex>
//   screen stale batches <n>   (batches of frames a later format overtook)
//   closed            timeout
// Usage: frontend_standin --namespace=<name> [--type=1|2|3]
//   [--address=<text>] [--recording=<path>] [--channels=<n>] [--no-direct]
//   [--password=<text>] [--two-factor-key=<hex>] [--code=<text>] [--empty-code]
//   [--proofs-out=<file>] [--proofs-in=<file>] [--wake]
//   [--chat=<n>] [--chat-channel=<n>] [--echo] [--records=<n>]
//   [--tray-text=<text>] [--chat-during-auth] [--close-on=<line prefix>]
//   [--option=<kind>,<flag>,<value>,<value64>]... [--timeout=<ms>]
//   [--global]
//   [--nobody] [--credential=<code>:<hex>] [--invitation-token=<hex>] [--accept] [--pad-proofs=<n>] [--record]
//   [--record-folder=<folder>] [--dump=<file>] [--play-through]
//   [--ready-on-line] [--hold-challenge] [--files=<script>] [--keys=<text>] [--click=<x>,<y>]
//   [--probe] [--collab] [--clipboard] [--session-option=<code>,<value>]...
//   [--select-monitor=<n>] [--screen-png=<path>]
//   [--tunnels=<rules>] [--tunnel-script=<text>] [--tunnel-script-terminal]
//   [--vpn=auto:<base>/<mask>|fixed:<controlled>,<viewer>/<mask>] [--vpn-stop]
// --tunnels: the session's TCP tunnels, sent as IPC 0x42 with the ready
// answer (IPC 0x04): rules "f<port>=<host>:<port>" (this side listens,
// the peer connects to the target) and "b<port>=<host>:<port>" (the peer
// listens, this side connects), separated by commas; a rule that does not
// parse is said on standard error and left out. --tunnel-script: the
// script that runs once the tunnels stand (in a terminal with
// --tunnel-script-terminal).
// --vpn: the session's VPN asked for with the ready answer (IPC 0x43 kind
// 0 automatic from a base address, kind 1 with fixed addresses); each VPN
// report (IPC 0x44) is said as "vpn state <state> <detail>", "vpn
// addresses <controlled> <viewer>" or "vpn traffic". --vpn-stop: the VPN
// is stopped (kind 3) as soon as it runs.
// A result (IPC 0x0b) ends the process, except in a peer query, which
// ends when the service closes the channel. --records: end after that
// many records arrived. --close-on: end as soon
// as a line starting with that text was printed (the channel closes).
// --option: IPC 0x2b packets sent once a playback is ready. --nobody: the
// process drops to the user nobody before it opens the namespace.
// --empty-code: a two-factor request is answered with an empty code.
// --credential: an IPC 0x15 {code, bytes} sent during the authentication.
// --invitation-token=<hex>: the token of an invitation of the called side
// goes out as that credential (code 2) and no challenge is answered.
// --pad-proofs: n bytes more after the proofs (beyond the salt list).
// --record-size: chat records padded to n bytes. --slow: a pause of n ms
// after each record read (a front end that drains slowly); a record out
// of its order is printed as "out of order <n>".
// --ready-on-line: IPC 0x04 waits after the announcement until a line
// arrives on standard input (the test says when the front end is ready).
// --record: the session is announced with recording on and the front end
// asks at once to start the recording (IPC 0x17 code 10).
// --files: the file manager once the session runs, driven by the script's
// commands ("-": standard input); see helpers/files/frontend_files.h.
// --keys, --click: once the seventeen permission states (session records
// 0x06) arrived, the text goes out as one text record (0x4e) and the
// click as pointer records (0x10: move, left button down, up).
// --probe: timing probes for the benchmarks, asked for on standard input
// (polled every millisecond): "key <n>" prints "key <n> <ns>" (the
// monotonic clock) and sends a key-down and a key-up record (0x1e, 'A') at
// once; the request (IPC 0x00) is said as "0x00 <ns>" as it goes;
// "click <n> <x> <y>" prints "click <n> <ns>" and sends pointer
// records there (move, left down, left up); "echo <n>" sends a key-down record and, when a record of that type
// comes back (an echoing stand-in backend), prints "echo <n> <round trip ns>";
// "close" ends the session as a user closes it.
// --collab: the viewer's chat and whiteboard, driven by commands on
// standard input (polled as the probes are): "say <text>" sends a chat
// text (0x1b); "tool <n>" selects a whiteboard tool (0x3e, 11 sent as 0);
// "colour <r> <g> <b>" the pen's colour; "drag <x0> <y0> <x1> <y1>" presses
// there (0x3c), moves the pointer in 20 steps (0x10, left button held)
// and releases (0x3d); "erase" erases this session's shapes (tool 10).
// A chat text of the peer is said as "chat <text>"; "collab ready" once
// the permission states arrived.
// --session-option, --select-monitor: once the permission states arrived,
// the viewer's session options (0x07, in the order given) and its choice
// of monitor (0x09) go out on session channel 0.
// --screen-png: the screen packets are decoded as a viewer does; after
// each complete frame the picture is written to the path (replaced at
// once: written beside it, then renamed). A frame line follows each
// complete frame whenever the screen is watched; its hash is
// codec::image_buffer_t::hash() of the decoded picture.
// --clipboard: the desktop's clipboard on DISPLAY and, once the session
// runs, a real clipboard channel; its commands come from standard input
// (see helpers/clip/standin_clipboard.h).
// --record-folder: the folder a recording the front end asks for goes to
// (sent with IPC 0x04). --dump: each screen packet (0x0a, 0x0b) and sound
// packet (0x12) that arrives appends "<type> <length> <hash>" to the
// file, the sound packet without its sequence byte. --play-through (with
// --type=3): answers the player's renderer question (0x2b kind 7) at once;
// at the first time report of the full length it writes "replay" to the
// dump, says "seeking to the start" and seeks to 0; at the second it says
// "played through" and ends.
// --accept (a switch of sides): no request; the process listens like a
// backend, takes the service's channel and, once announced (IPC 0x01),
// sends its identity (IPC 0x00) and IPC 0x04. Without --namespace it uses
// the product's namespace.
#include <fcntl.h>
#include <grp.h>

#include <algorithm>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/roles/roles.h"
#include "base/prot/data_reader.h"
#include "base/system/folders.h"
#include "base/text/encoding.h"
#include "codec/image.h"
#include "collab/whiteboard/whiteboard_session.h"
#include "desktop/session_provider_scope.h"
#include "fiber/fiber.h"
#include "fiber/msg.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "input/key_event.h"
#include "ipc/ipc_socket.h"
#include "ipc/ipc_stream.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/controller_packets.h"
#include "prot/dispatch.h"
#include "prot/input_packets.h"
#include "prot/option_packets.h"
#include "prot/packet_sink.h"
#include "prot/screen_packets.h"
#include "prot/session_frame.h"
#include "service/hub/local_peer.h"
#include "service/hub/packet_msg.h"
#include "service/hub/raw_packets.h"
#include "session/tunnel/tcp_tunnel_elements.h"
#include "tests/service/helpers/clip/standin_clipboard.h"
#include "tests/service/helpers/files/frontend_files.h"
#include "tests/service/helpers/frontend/frontend_session.h"
#include "tests/session/support/screen_probe.h"

namespace {

using bytes_t = std::vector<uint8_t>;

struct script_t {
    std::string space;
    uint32_t type = 1;
    std::string address;
    std::string recording;
    uint32_t channels = 61;
    bool no_direct = false;
    std::string password;
    std::string two_factor_key;  // hex
    std::string code;
    std::string proofs_out;
    std::string proofs_in;
    bool wake = false;
    uint32_t chat = 0;
    uint32_t chat_channel = 5;
    bool echo = false;
    uint32_t records = 0;
    std::string tray_text;
    bool chat_during_auth = false;
    std::string close_on;
    std::vector<ipc::ipc_session_option_pkt_t> options;
    uint32_t timeout_ms = 60000;
    bool nobody = false;
    bool global = false;  // --global: the machine's namespace, not a user's own
    bool empty_code = false;
    std::string credential;   // "<code>:<hex>"
    bool invitation = false;  // the credential is an invitation's token
    bool accept = false;
    uint32_t pad_proofs = 0;
    bool record = false;          // answer with recording on, then ask to start it
    uint32_t record_size = 5;     // bytes of each chat record (at least 5)
    uint32_t slow_ms = 0;         // a pause after each record read
    bool ready_on_line = false;   // IPC 0x04 waits for a line on stdin
    bool hold_challenge = false;  // no answer to a password challenge
    std::string files;            // the file manager's script
    std::string keys;             // typed once the permission states arrived
    int32_t click_x = -1;         // clicked then, when not negative
    int32_t click_y = -1;
    bool probe = false;   // timing probes asked for on standard input
    bool collab = false;  // chat and whiteboard commands on standard input
    bool clipboard = false;
    std::vector<std::pair<uint8_t, int32_t>> session_options;  // sent as 0x07
    int32_t select_monitor = -1;                               // sent as 0x09 when set
    std::string screen_png;
    std::string tunnels;        // rules sent as IPC 0x42
    std::string tunnel_script;  // runs once the tunnels stand
    bool tunnel_script_terminal = false;
    std::string vpn;  // sent as IPC 0x43
    bool vpn_stop = false;
    std::string record_folder;  // where a recording the front end asks for goes
    std::string dump;           // the screen's and the sound's payloads, a line each
    bool play_through = false;  // a playback played to its end twice
    bool watches_screen() const {
        return !screen_png.empty() || !session_options.empty() || select_monitor >= 0;
    }
};

bool closing = false;
const script_t* active = nullptr;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (active && !active->close_on.empty() && line.rfind(active->close_on, 0) == 0)
        closing = true;
}

bytes_t sha256(const std::vector<const bytes_t*>& parts) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bytes_t out(32);
    unsigned int n = 0;
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (const bytes_t* p : parts)
        EVP_DigestUpdate(ctx, p->data(), p->size());
    EVP_DigestFinal_ex(ctx, out.data(), &n);
    EVP_MD_CTX_free(ctx);
    return out;
}

bytes_t to_bytes(const base::shared_buffer_t& b) { return bytes_t(b.data(), b.data() + b.size()); }

base::shared_buffer_t to_buffer(const bytes_t& b) {
    return base::shared_buffer_t::from_bytes(b.data(), uint32_t(b.size()));
}

bytes_t from_hex(const std::string& text) {
    bytes_t out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const bytes_t& b) {
    std::string out;
    char two[3];
    for (uint8_t c : b) {
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// One proof per 16-byte salt, in salt order.
bytes_t proofs_for(const std::string& password, const bytes_t& salts, const bytes_t& nonce,
                   const bytes_t& client_nonce) {
    bytes_t proofs;
    bytes_t secret(password.begin(), password.end());
    secret.push_back(0);
    for (size_t at = 0; at + 16 <= salts.size(); at += 16) {
        const bytes_t salt(salts.begin() + long(at), salts.begin() + long(at) + 16);
        const bytes_t digest = sha256({&secret, &salt});
        const bytes_t proof = sha256({&digest, &nonce, &client_nonce});
        proofs.insert(proofs.end(), proof.begin(), proof.end());
    }
    return proofs;
}

std::string totp_now(const bytes_t& key) {
    const uint64_t counter = uint64_t(std::time(nullptr)) / 30;
    uint8_t message[8];
    for (int i = 0; i < 8; ++i)
        message[i] = uint8_t(counter >> (56 - 8 * i));
    uint8_t h[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!HMAC(EVP_sha1(), key.data(), int(key.size()), message, sizeof message, h, &n) || n != 20)
        return "";
    const int o = h[19] & 0x0f;
    const uint32_t v = (uint32_t(h[o] & 0x7f) << 24) | (uint32_t(h[o + 1]) << 16) |
                       (uint32_t(h[o + 2]) << 8) | uint32_t(h[o + 3]);
    char text[8];
    std::snprintf(text, sizeof text, "%06u", v % 1000000);
    return text;
}

std::string result_text(const result_t& r) {
    return std::to_string(r.category()) + " " + std::to_string(r.code());
}

// Wakes the front end's fiber: the file or clipboard channel queued
// frames.
class files_flush_msg_t : public fiber::msg_impl_t<files_flush_msg_t> {
public:
    static constexpr const char* class_name = "files_flush_msg_t";
};

class frontend_t {
public:
    frontend_t(const script_t& script, const standin::frontend_hooks_t& hooks)
        : s_(script), hooks_(hooks) {
        if (!s_.files.empty() || hooks_.files) {
            files_ = std::make_unique<standin::frontend_files_t>(s_.files);
            if (hooks_.files)
                hooks_.files(*files_);
        }
        if (s_.clipboard)
            clip_ = std::make_unique<standin::standin_clipboard_t>(false, "-", say);
        if (s_.watches_screen())
            screen_ = std::make_unique<test::screen_probe_t>();
    }

    int run() {
        ipc::ipc_namespace_t space;
        if (!space.open_existing(s_.space.c_str(), s_.global)) {
            say("no namespace");
            return 2;
        }
        // find_service opens the namespace again, which would drop a row.
        const base::process_handle_t service = space.find_service(s_.space.c_str());
        if (!s_.accept && !base::process_handle_valid(service)) {
            say("no service row in the namespace");
            return 2;
        }
        if (!space.open_existing(s_.space.c_str(), s_.global)) {
            say("no namespace");
            return 2;
        }
        const base::process_handle_t own = base::process_handle_from_pid(getpid());
        if (!space.register_self(ipc::process_kind_t::frontend, own)) {
            say("not registered");
            return 2;
        }
        if (clip_ && !clip_->open())
            return 2;
        if (s_.accept ? !take_service_channel(space, own) : !open_channel(space, own, service))
            return 2;
        socket_ = new ipc::ipc_socket_t(stream_.get(), true);
        service::install_wrappers<
            ipc::ipc_auth_request_pkt_t, ipc::ipc_result_pkt_t, ipc::ipc_session_features_pkt_t,
            ipc::ipc_session_info_pkt_t, ipc::ipc_pkt_14_t, ipc::ipc_auth_pkt_t,
            ipc::ipc_session_end_pkt_t, prot::session_frame_pkt_t, service::ipc_pkt_10_t,
            ipc::ipc_session_option_pkt_t, ipc::ipc_pkt_17_t, ipc::ipc_vpn_state_pkt_t>(*socket_);
        if (!s_.accept)
            send_request();
        const int code = loop();
        if (files_)
            files_->stop();
        if (clip_)
            clip_->stop();
        socket_->unbind();
        stream_->close();
        space.unregister_self();
        return code;
    }

private:
    // A closed channel comes as its close message, which ends the stand-in.
    void send(const prot::packet_t& packet) { (void)socket_->send(packet); }

    bool open_channel(ipc::ipc_namespace_t& space, const base::process_handle_t& own,
                      const base::process_handle_t& service) {
        stream_ = new ipc::ipc_stream_t(vexnet::framing_u32);
        try {
            stream_->connect(space, own, service);
        } catch (const std::exception& e) {
            say(std::string("no service: ") + e.what());
            return false;
        }
        return true;
    }

    // Accept mode: the service connects, as to a backend; only the
    // registered service running as root or this user is taken.
    bool take_service_channel(ipc::ipc_namespace_t& space, const base::process_handle_t& own) {
        base::ref_ptr_t<ipc::ipc_stream_t> listener(new ipc::ipc_stream_t(vexnet::framing_raw));
        listener->listen(space, own);
        say("listening");
        fiber::timer_t limit;
        limit.start(s_.timeout_ms);
        while (fiber::msg_ref_t m = fiber::receive(true)) {
            if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &limit))
                break;
            if (!fiber::msg_as_from<ipc::accept_msg_t>(m, listener.get()))
                continue;
            stream_ = new ipc::ipc_stream_t(vexnet::framing_u32);
            stream_->accept(space, *listener);
            const base::process_handle_t service =
                space.find_process(ipc::process_kind_t::service, ipc::any_session);
            if (!service::service_channel_allowed(stream_->peer_credential(), getuid(),
                                                  service.pid)) {
                say("refused a channel");
                stream_->close();
                break;
            }
            listener->close();
            say("attached");
            return true;
        }
        listener->close();
        say("nobody attached");
        return false;
    }

    void send_request() {
        ipc::ipc_session_request_pkt_t request;
        request.kind = s_.type;
        request.value = s_.channels;
        request.flags = s_.no_direct ? ipc::ipc_session_request_pkt_t::flag_no_direct : 0;
        if (!s_.address.empty())
            request.address = vexnet::address_t::from_text(s_.address.c_str());
        request.target_text = s_.recording.c_str();
        request.identity.flag = false;
        request.identity.name = "standin";
        // The benchmarks time the session start from here.
        if (s_.probe)
            say("0x00 " + std::to_string(now_ns()));
        send(request);
        // A playback waits for the requester's readiness at once.
        if (s_.type == 3)
            send(ipc::ipc_recording_outgoing_pkt_t(false, ""));
    }

    void send_record(uint8_t type, uint32_t channel, uint32_t sequence) {
        prot::session_frame_pkt_t frame;
        std::vector<uint8_t> bytes{type, uint8_t(sequence >> 24), uint8_t(sequence >> 16),
                                   uint8_t(sequence >> 8), uint8_t(sequence)};
        bytes.resize(std::max<size_t>(bytes.size(), s_.record_size), uint8_t(sequence));
        frame.payload = base::shared_buffer_t::from_bytes(bytes.data(), bytes.size());
        frame.channel = channel;
        send(frame);
    }

    void on_challenge(const ipc::ipc_auth_request_pkt_t& request) {
        bytes_t client_nonce(8);
        RAND_bytes(client_nonce.data(), int(client_nonce.size()));
        bytes_t proofs = proofs_for(s_.password, to_bytes(request.block_c),
                                    to_bytes(request.block_b), client_nonce);
        if (!s_.proofs_in.empty()) {
            std::ifstream in(s_.proofs_in);
            std::string nonce_hex, proofs_hex;
            in >> nonce_hex >> proofs_hex;
            client_nonce = from_hex(nonce_hex);
            proofs = from_hex(proofs_hex);
        }
        proofs.resize(proofs.size() + s_.pad_proofs, 0x5a);
        if (!s_.proofs_out.empty()) {
            std::ofstream out(s_.proofs_out);
            out << to_hex(client_nonce) << "\n" << to_hex(proofs) << "\n";
        }
        send(ipc::ipc_password_answer_pkt_t(to_buffer(client_nonce), to_buffer(proofs), false));
    }

    // Before the answer: what the script adds during the authentication.
    void during_auth() {
        if (auth_extras_sent_)
            return;
        auth_extras_sent_ = true;
        if (!s_.tray_text.empty()) {
            ipc::ipc_pkt_17_t notice(15);
            notice.text_c = s_.tray_text.c_str();
            send(notice);
        }
        if (s_.chat_during_auth)
            send_record(0x1b, s_.chat_channel, 0);
        if (const size_t colon = s_.credential.find(':'); colon != std::string::npos)
            send(ipc::ipc_auth_pkt_t(uint32_t(std::stoul(s_.credential.substr(0, colon))),
                                     to_buffer(from_hex(s_.credential.substr(colon + 1))), {}));
    }

    void on_packet(const fiber::msg_ref_t& p) {
        const void* from = socket_.get();
        if (auto request = service::packet_from<ipc::ipc_auth_request_pkt_t>(from, p)) {
            say("0x09 " + std::to_string(request->kind));
            during_auth();
            if (request->kind == ipc::ipc_auth_request_pkt_t::authenticate) {
                // With an invitation's token the token alone must admit.
                // Held: a viewer's user who types nothing while the
                // controlled side's user decides.
                if (!s_.invitation && !s_.hold_challenge)
                    on_challenge(*request);
            } else if (request->kind == ipc::ipc_auth_request_pkt_t::two_factor) {
                const std::string code = s_.empty_code      ? std::string()
                                         : !s_.code.empty() ? s_.code
                                                            : totp_now(from_hex(s_.two_factor_key));
                send(ipc::ipc_pkt_51_t(code.c_str()));
            }
        } else if (auto state = service::packet_from<ipc::ipc_pkt_14_t>(from, p)) {
            say("0x14 " + std::to_string(state->value));
        } else if (auto end = service::packet_from<ipc::ipc_session_end_pkt_t>(from, p)) {
            say("0x2d " + result_text(end->result) + " " + std::to_string(end->flags));
            if (s_.wake && !wake_sent_ && end->result == result_t(result_category_general, 12)) {
                wake_sent_ = true;
                send(ipc::ipc_wake_pkt_t());
            }
        } else if (auto result = service::packet_from<ipc::ipc_result_pkt_t>(from, p)) {
            say("0x0b " + result_text(result->result));
            // A peer query ends when the service closes the channel.
            done_ = s_.type != 2;
        } else if (auto peer = service::packet_from<ipc::ipc_session_features_pkt_t>(from, p)) {
            say("0x0c " + std::to_string(peer->identity.number) + " " +
                peer->identity.name.c_str());
            char caps[40];
            std::snprintf(caps, sizeof caps, "caps %llx",
                          static_cast<unsigned long long>(peer->caps.caps));
            say(caps);
        } else if (auto info = service::packet_from<ipc::ipc_session_info_pkt_t>(from, p)) {
            say("0x01 " + std::to_string(info->code));
            if (s_.accept) {
                // After a switch of sides: this side's identity, then ready.
                ipc::ipc_session_request_pkt_t identity;
                identity.kind = 1;
                identity.identity.name = "standin";
                send(identity);
            }
            if (s_.type == 1) {
                if (s_.ready_on_line) {
                    // The whole thread waits, as a busy front end would.
                    char line[64];
                    if (!std::fgets(line, sizeof line, stdin))
                        say("no ready line");
                }
                send(ipc::ipc_recording_outgoing_pkt_t(s_.record, s_.record_folder.c_str()));
                if (!s_.tunnels.empty())
                    send_tunnels();
                if (!s_.vpn.empty())
                    send_vpn();
                if (s_.record)
                    send(ipc::ipc_pkt_17_t(ipc::ipc_pkt_17_t::command_record_start));
                for (uint32_t i = 0; i < s_.chat; ++i)
                    send_record(0x1b, s_.chat_channel, i);
                if (files_)
                    files_->start();
                if (clip_)
                    clip_->start();
            }
        } else if (auto report = service::packet_from<ipc::ipc_vpn_state_pkt_t>(from, p)) {
            on_vpn_report(*report);
        } else if (auto token = service::packet_from<ipc::ipc_auth_pkt_t>(from, p)) {
            say("0x15 " + std::to_string(token->kind) + " " + std::to_string(token->block.size()));
        } else if (auto option = service::packet_from<ipc::ipc_session_option_pkt_t>(from, p)) {
            say("0x2b " + std::to_string(option->kind) + " " + std::to_string(option->flag) + " " +
                std::to_string(option->value) + " " + std::to_string(option->value64));
            if (s_.play_through)
                play_through(*option);
            if (option->kind == 0 && !options_sent_) {
                options_sent_ = true;
                for (const ipc::ipc_session_option_pkt_t& o : s_.options)
                    send(o);
            }
        } else if (auto frame = service::packet_from<prot::session_frame_pkt_t>(from, p)) {
            if (clip_ && clip_->on_frame(*frame)) {
                clip_->tick([this](const prot::packet_t& f) { send(f); });
                return;
            }
            if (files_ && files_->on_frame(*frame)) {
                // The requests a piece causes leave before the next piece is
                // read, so that the window of pieces keeps moving.
                files_->tick([this](const prot::packet_t& f) { send(f); });
                return;
            }
            const uint32_t n = frame->payload.size();
            const uint8_t* b = frame->payload.data();
            const uint32_t sequence =
                n >= 5 ? uint32_t(b[1]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 8 | b[4]
                       : 0;
            if (echo_sent_ns_ && n > 0 && b[0] == prot::sess_key_event_pkt_t::type_code) {
                say("echo " + std::to_string(echo_probe_) + " " +
                    std::to_string(now_ns() - echo_sent_ns_));
                echo_sent_ns_ = 0;
                return;
            }
            char line[96];
            std::snprintf(line, sizeof line, "record %02x %u %u %u", n ? b[0] : 0, frame->channel,
                          n, sequence);
            say(line);
            dump_payload(b, n);
            if (hooks_.record)
                hooks_.record(*frame);
            if (screen_)
                watch_screen(b, n);
            if (s_.echo) {
                prot::session_frame_pkt_t echo;
                echo.payload = frame->payload;
                echo.channel = frame->channel;
                send(echo);
            }
            // Records of one run come back numbered 0, 1, 2, ...
            if (n >= 5 && sequence != next_sequence_)
                say("out of order " + std::to_string(sequence));
            if (n >= 5)
                next_sequence_ = sequence + 1;
            // The whole process stops reading, as a busy front end does
            // (a fiber sleep would take the mailbox's messages meanwhile).
            if (s_.slow_ms)
                usleep(s_.slow_ms * 1000);
            if (s_.records && ++records_ >= s_.records)
                done_ = true;
            if (s_.collab && n > 0 && b[0] == prot::sess_chat_pkt_t::type_code)
                say_chat(frame->payload);
            if (n > 0 && b[0] == 0x06 && ++states_ == 17) {
                send_input();
                if (s_.collab) {
                    // The peer's permission states are in: the viewer may draw.
                    pen_.set_allowed(true);
                    say("collab ready");
                }
            }
        } else if (service::packet_from<service::ipc_pkt_10_t>(from, p)) {
            say("0x10");
        } else if (auto command = service::packet_from<ipc::ipc_pkt_17_t>(from, p)) {
            say("0x17 " + std::to_string(command->command));
        }
    }

    int loop() {
        fiber::timer_t limit;
        limit.start(s_.timeout_ms);
        fiber::timer_t files_tick;
        if (files_) {
            // What the file channel sends and the commands leave at once, as
            // a front end's session channel sends them; the tick is a
            // fallback.
            files_->set_wake([owner = base::ref_ptr_t<fiber::fiber_t>(fiber::current())] {
                fiber::post(owner.get(), fiber::msg_ref_t(new files_flush_msg_t));
            });
            files_tick.start(files_tick_ms);
        }
        if (clip_)
            clip_->set_wake([owner = base::ref_ptr_t<fiber::fiber_t>(fiber::current())] {
                fiber::post(owner.get(), fiber::msg_ref_t(new files_flush_msg_t));
            });
        fiber::timer_t probe_tick;
        if (s_.probe || s_.collab) {
            (void)fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
            probe_tick.start(probe_tick_ms);
        }
        while (!done_ && !closing) {
            fiber::msg_ref_t m = fiber::receive(true);
            if (!m)
                break;
            if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &files_tick)) {
                files_->tick([this](const prot::packet_t& frame) { send(frame); });
                files_tick.start(files_tick_ms);
                continue;
            }
            if (m->is<files_flush_msg_t>()) {
                if (files_)
                    files_->tick([this](const prot::packet_t& frame) { send(frame); });
                if (clip_)
                    clip_->tick([this](const prot::packet_t& frame) { send(frame); });
                continue;
            }
            if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &probe_tick)) {
                read_probes();
                probe_tick.start(probe_tick_ms);
                continue;
            }
            if (fiber::msg_as_from<fiber::timer_t::expired_msg_t>(m, &limit)) {
                say("timeout");
                return 1;
            }
            if (fiber::msg_as_from<vexnet::close_msg_t>(m, stream_.get())) {
                say("closed");
                return 0;
            }
            if (fiber::msg_as_from<vexnet::data_msg_t>(m, stream_.get()))
                if (fiber::msg_ref_t p = socket_->on_message(m))
                    on_packet(p);
        }
        return 0;
    }

    static constexpr uint32_t files_tick_ms = 5;
    static constexpr uint32_t probe_tick_ms = 1;

    static int64_t now_ns() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    }

    // The benchmark's requests on standard input, one a line.
    void read_probes() {
        char buffer[256];
        for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) > 0;)
            probe_input_.append(buffer, size_t(n));
        for (size_t end; (end = probe_input_.find('\n')) != std::string::npos;) {
            const std::string line = probe_input_.substr(0, end);
            probe_input_.erase(0, end + 1);
            unsigned long n = 0;
            if (std::sscanf(line.c_str(), "key %lu", &n) == 1) {
                // Stamped as the echo probe is, just before the record
                // leaves: the line follows, so that writing it (and waking
                // its reader) is no part of the time measured.
                const int64_t sent_ns = now_ns();
                send_input_record(prot::sess_key_event_pkt_t(++input_sequence_, input::op_key,
                                                             input::KC_A, 0, 0));
                send_input_record(prot::sess_key_event_pkt_t(
                    ++input_sequence_, input::op_key, input::KC_A, input::key_event_t::flag_up, 0));
                say("key " + std::to_string(n) + " " + std::to_string(sent_ns));
            } else if (unsigned x = 0, y = 0;
                       std::sscanf(line.c_str(), "click %lu %u %u", &n, &x, &y) == 3) {
                say("click " + std::to_string(n) + " " + std::to_string(now_ns()));
                // Move, left down, left up: a probe clicks again and again.
                for (uint32_t buttons : {0u, 1u, 2u})
                    send_input_record(prot::sess_pointer_pkt_t(++input_sequence_, uint16_t(x),
                                                               uint16_t(y), 0, buttons));
            } else if (s_.collab && collab_command(line)) {
            } else if (line == "close") {
                closing = true;
            } else if (std::sscanf(line.c_str(), "echo %lu", &n) == 1) {
                echo_probe_ = n;
                echo_sent_ns_ = now_ns();
                send_input_record(prot::sess_key_event_pkt_t(++input_sequence_, input::op_key,
                                                             input::KC_A, 0, 0));
            }
        }
    }
    void say_chat(const base::shared_buffer_t& payload) {
        const base::shared_buffer_t body = payload.slice(1);
        base::prot::data_reader_be_t reader(body);
        const prot::packet_ref_t packet = base::prot::decode_packet<prot::sess_chat_pkt_t>(reader);
        if (reader.failed())
            say("chat unreadable");
        else
            say("chat " +
                std::string(static_cast<const prot::sess_chat_pkt_t&>(*packet).text.c_str()));
    }

    // The viewer's chat and whiteboard: false when `line` is none of them.
    bool collab_command(const std::string& line) {
        if (line.rfind("say ", 0) == 0) {
            prot::session_frame_pkt_t frame;
            frame.set_packet(prot::sess_chat_pkt_t(line.substr(4).c_str()));
            frame.channel = s_.chat_channel;
            send(frame);
            return true;
        }
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (std::sscanf(line.c_str(), "tool %u", &a) == 1) {
            pen_.select_tool(uint8_t(a));
            return true;
        }
        if (std::sscanf(line.c_str(), "colour %u %u %u", &a, &b, &c) == 3) {
            pen_.set_colour(base::color_t::make(uint8_t(a), uint8_t(b), uint8_t(c), 255));
            return true;
        }
        if (line == "erase") {
            pen_.erase_all();
            return true;
        }
        if (std::sscanf(line.c_str(), "drag %u %u %u %u", &a, &b, &c, &d) == 4) {
            (void)pen_.on_pointer(int32_t(a), int32_t(b), collab::whiteboard_pen_t::flag_press);
            for (int i = 1; i <= 20; ++i) {
                const auto x = uint16_t(int(a) + (int(c) - int(a)) * i / 20);
                const auto y = uint16_t(int(b) + (int(d) - int(b)) * i / 20);
                send_input_record(prot::sess_pointer_pkt_t(++input_sequence_, x, y, 0, 1));
            }
            (void)pen_.on_pointer(int32_t(c), int32_t(d), collab::whiteboard_pen_t::flag_release);
            say("dragged");
            return true;
        }
        return false;
    }
    // The pen's packets go out as session records.
    struct pen_sink_t final : prot::packet_sink_t {
        explicit pen_sink_t(frontend_t& owner) : owner_(owner) {}
        void send(const prot::packet_t& packet, uint8_t, int32_t) override {
            owner_.send_input_record(packet);
        }
        prot::traffic_stats_t statistics() const override { return {}; }
        frontend_t& owner_;
    };

    // A playback taken as a viewer would: the renderer is always ready; at
    // the end the recording is sought back to its start once, and the
    // second end ends the process.
    void play_through(const ipc::ipc_session_option_pkt_t& option) {
        if (option.kind == 0)
            length_ = option.value64;
        if (option.kind == 7)
            send(ipc::ipc_session_option_pkt_t(6, true, 0, 0));
        // A report of the end that was on its way when the seek went is no
        // second end: that counts only once a report shows the seek done.
        if (option.kind == 3 && ends_ == 1 && option.value64 < length_)
            restarted_ = true;
        if (option.kind != 3 || length_ == 0 || option.value64 < length_)
            return;
        if (ends_ == 1 && !restarted_)
            return;
        if (ends_++ == 0) {
            if (FILE* f = std::fopen(s_.dump.c_str(), "a")) {
                std::fputs("replay\n", f);
                std::fclose(f);
            }
            say("seeking to the start");
            send(ipc::ipc_session_option_pkt_t(5, false, 0, 0));
        } else if (ends_ == 2) {
            say("played through");
            done_ = true;
        }
    }

    // A screen or sound payload as "<type> <length> <hash>": the picture's
    // packets whole, a sound packet without its sequence byte (a player
    // numbers its packets anew).
    void dump_payload(const uint8_t* b, uint32_t n) {
        if (s_.dump.empty() || n == 0 || (b[0] != 0x0a && b[0] != 0x0b && b[0] != 0x12))
            return;
        const uint32_t skip = b[0] == 0x12 ? std::min<uint32_t>(n, 2) : 0;
        uint64_t hash = 1469598103934665603ull;  // FNV-1a
        for (uint32_t i = skip; i < n; ++i)
            hash = (hash ^ b[i]) * 1099511628211ull;
        char line[64];
        std::snprintf(line, sizeof line, "%02x %u %016llx\n", b[0], n - skip,
                      static_cast<unsigned long long>(hash));
        if (FILE* f = std::fopen(s_.dump.c_str(), "a")) {
            std::fputs(line, f);
            std::fclose(f);
        }
    }

    // The viewer's input on session channel 0, as a viewer sends it.
    void send_input_record(const prot::packet_t& packet) {
        prot::session_frame_pkt_t frame;
        frame.set_packet(packet);
        send(frame);
    }

    // What a viewer shows of the screen packets, as lines and the picture.
    void watch_screen(const uint8_t* b, uint32_t n) {
        const uint32_t frames = screen_->frames();
        const prot::packet_ref_t packet = screen_->take(b, n);
        char line[128] = "";
        if (auto* r = dynamic_cast<const prot::sess_option_reply_pkt_t*>(packet.get()))
            std::snprintf(line, sizeof line, "sess 3f %u %d %u %u", r->option, r->value, r->status,
                          r->detail);
        else if (auto* notice = dynamic_cast<const prot::sess_state_notice_pkt_t*>(packet.get()))
            std::snprintf(line, sizeof line, "sess 14 %u %d %d %d", notice->kind,
                          notice->state ? 1 : 0, notice->first, notice->second);
        else if (auto* index = dynamic_cast<const prot::sess_monitor_index_pkt_t*>(packet.get()))
            std::snprintf(line, sizeof line, "sess 49 %u", index->monitor);
        else if (auto* layout = dynamic_cast<const prot::sess_keyboard_layout_pkt_t*>(packet.get()))
            std::snprintf(line, sizeof line, "sess 1d %08x", layout->layout);
        else if (auto* shape = dynamic_cast<const prot::sess_cursor_shape_pkt_t*>(packet.get()))
            std::snprintf(line, sizeof line, "sess 0c %s %08x",
                          shape->cursor.image.size() ? "image" : "id", shape->cursor.shape_id);
        if (line[0])
            say(line);
        if (screen_->stale_batches() != stale_reported_) {
            stale_reported_ = screen_->stale_batches();
            std::snprintf(line, sizeof line, "screen stale batches %u", stale_reported_);
            say(line);
        }
        if (screen_->frames() == frames)
            return;
        const codec::image_buffer_t& picture = screen_->picture();
        if (!s_.screen_png.empty()) {
            const std::string part = s_.screen_png + ".part";
            try {
                codec::image_t(picture, false).save_png(part.c_str());
                (void)std::rename(part.c_str(), s_.screen_png.c_str());
            } catch (...) {
                say("png not written");
            }
        }
        std::snprintf(line, sizeof line, "frame %u %ux%u %u %zu %08x", screen_->frames(),
                      picture.width(), picture.height(), screen_->batches_per_frame().back(),
                      screen_->last_frame_bytes(), screen_->picture_hash());
        say(line);
    }

    void send_screen_requests() {
        for (const auto& [code, value] : s_.session_options)
            send_input_record(prot::sess_option_pkt_t(code, value));
        if (s_.select_monitor >= 0)
            send_input_record(prot::sess_select_monitor_pkt_t(uint8_t(s_.select_monitor)));
        if (!s_.session_options.empty() || s_.select_monitor >= 0)
            say("screen requests sent");
    }

    // "auto:<base>/<mask>" or "fixed:<controlled>,<viewer>/<mask>".
    void send_vpn() {
        const std::string& wanted = s_.vpn;
        const size_t colon = wanted.find(':'), slash = wanted.rfind('/');
        const bool automatic = wanted.rfind("auto:", 0) == 0;
        ipc::ipc_vpn_request_pkt_t request(automatic ? 0 : 1);
        const auto address = [](const std::string& text, vexnet::ip_address_t& out) {
            return vexnet::ip_address_t::try_parse(base::string_t(text.c_str()), out);
        };
        bool ok = colon != std::string::npos && slash != std::string::npos && slash > colon &&
                  address(wanted.substr(slash + 1), request.address_d);
        const std::string addresses = ok ? wanted.substr(colon + 1, slash - colon - 1) : "";
        if (ok && automatic) {
            ok = address(addresses, request.address_a);
        } else if (ok) {
            const size_t comma = addresses.find(',');
            ok = comma != std::string::npos &&
                 address(addresses.substr(0, comma), request.address_b) &&
                 address(addresses.substr(comma + 1), request.address_c);
        }
        if (!ok) {
            std::fprintf(stderr, "frontend_standin: VPN setting \"%s\" left out\n", wanted.c_str());
            return;
        }
        send(request);
        say("vpn sent");
    }

    void on_vpn_report(const ipc::ipc_vpn_state_pkt_t& report) {
        if (report.kind == ipc::ipc_vpn_state_pkt_t::kind_state) {
            say("vpn state " + std::to_string(report.state) + " " + std::to_string(report.detail));
            if (report.state == 2 && s_.vpn_stop && !vpn_stopped_) {
                vpn_stopped_ = true;
                send(ipc::ipc_vpn_request_pkt_t(3));
                say("vpn stop sent");
            }
        } else if (report.kind == ipc::ipc_vpn_state_pkt_t::kind_addresses) {
            say(std::string("vpn addresses ") + report.address_a.to_string().c_str() + " " +
                report.address_b.to_string().c_str());
        } else if (report.kind == ipc::ipc_vpn_state_pkt_t::kind_counters) {
            say("vpn traffic");
        }
    }

    void send_tunnels() {
        tunnel::tcp_tunnel_port_map_t maps[2];
        size_t begin = 0;
        while (begin <= s_.tunnels.size()) {
            const size_t end = std::min(s_.tunnels.find(',', begin), s_.tunnels.size());
            const std::string rule = s_.tunnels.substr(begin, end - begin);
            begin = end + 1;
            char side = 0;
            unsigned port = 0, target_port = 0;
            char host[256] = "";
            if (std::sscanf(rule.c_str(), "%c%u=%255[^:]:%u", &side, &port, host, &target_port) !=
                    4 ||
                (side != 'f' && side != 'b') || port > 65535 || target_port > 65535) {
                std::fprintf(stderr, "frontend_standin: tunnel rule \"%s\" left out\n",
                             rule.c_str());
                continue;
            }
            maps[side == 'f' ? 0 : 1][uint16_t(port)] =
                tunnel::tcp_tunnel_target_t(host, uint16_t(target_port));
        }
        const tunnel::tcp_tunnel_script_t script(
            0, "", !s_.tunnel_script.empty(), s_.tunnel_script.c_str(), s_.tunnel_script_terminal);
        send(*tunnel::make_tunnel_rules_packet(tunnel::tcp_tunnel_set_t(maps[0], maps[1]), script));
        say("tunnels sent");
    }

    void send_input() {
        send_screen_requests();
        if (s_.keys.empty() && s_.click_x < 0)
            return;
        if (!s_.keys.empty())
            send_input_record(prot::sess_text_input_pkt_t(++input_sequence_, s_.keys.c_str()));
        if (s_.click_x >= 0 && s_.click_y >= 0) {
            const auto x = uint16_t(s_.click_x), y = uint16_t(s_.click_y);
            for (uint32_t buttons : {0u, 1u, 0u})
                send_input_record(prot::sess_pointer_pkt_t(++input_sequence_, x, y, 0, buttons));
        }
        say("input sent");
    }

    const script_t& s_;
    const standin::frontend_hooks_t& hooks_;
    pen_sink_t pen_sink_{*this};
    collab::whiteboard_pen_t pen_{pen_sink_};
    std::unique_ptr<standin::frontend_files_t> files_;
    std::unique_ptr<standin::standin_clipboard_t> clip_;
    std::unique_ptr<test::screen_probe_t> screen_;
    // Batches of frames sent before a format, last told.
    uint32_t stale_reported_ = 0;
    base::ref_ptr_t<ipc::ipc_stream_t> stream_;
    base::ref_ptr_t<ipc::ipc_socket_t> socket_;
    bool done_ = false;
    bool wake_sent_ = false;
    bool vpn_stopped_ = false;
    bool auth_extras_sent_ = false;
    bool options_sent_ = false;
    uint64_t length_ = 0;  // the recording's, from the player's ready report
    uint32_t ends_ = 0;
    bool restarted_ = false;  // a report after the seek showed a position before the end
    uint32_t records_ = 0;
    uint32_t next_sequence_ = 0;
    uint32_t states_ = 0;
    uint8_t input_sequence_ = 0;
    std::string probe_input_;
    unsigned long echo_probe_ = 0;
    int64_t echo_sent_ns_ = 0;
};

bool take(const char* arg, const char* name, std::string& out) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=')
        return false;
    out = arg + n + 1;
    return true;
}

script_t parse(int argc, char** argv) {
    script_t s;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        std::string v;
        if (take(a, "--namespace", s.space) || take(a, "--address", s.address) ||
            take(a, "--recording", s.recording) || take(a, "--password", s.password) ||
            take(a, "--two-factor-key", s.two_factor_key) || take(a, "--code", s.code) ||
            take(a, "--proofs-out", s.proofs_out) || take(a, "--proofs-in", s.proofs_in) ||
            take(a, "--tray-text", s.tray_text) || take(a, "--close-on", s.close_on) ||
            take(a, "--credential", s.credential) || take(a, "--files", s.files) ||
            take(a, "--keys", s.keys) || take(a, "--screen-png", s.screen_png) ||
            take(a, "--tunnels", s.tunnels) || take(a, "--tunnel-script", s.tunnel_script) ||
            take(a, "--vpn", s.vpn) || take(a, "--record-folder", s.record_folder) ||
            take(a, "--dump", s.dump))
            continue;
        if (take(a, "--invitation-token", v)) {
            s.credential = "2:" + v;
            s.invitation = true;
            continue;
        }
        if (take(a, "--type", v))
            s.type = uint32_t(std::stoul(v));
        else if (take(a, "--channels", v))
            s.channels = uint32_t(std::stoul(v));
        else if (take(a, "--chat", v))
            s.chat = uint32_t(std::stoul(v));
        else if (std::strcmp(a, "--collab") == 0)
            s.collab = true;
        else if (take(a, "--chat-channel", v))
            s.chat_channel = uint32_t(std::stoul(v));
        else if (take(a, "--record-size", v))
            s.record_size = uint32_t(std::stoul(v));
        else if (take(a, "--slow", v))
            s.slow_ms = uint32_t(std::stoul(v));
        else if (std::strcmp(a, "--ready-on-line") == 0)
            s.ready_on_line = true;
        else if (std::strcmp(a, "--hold-challenge") == 0)
            s.hold_challenge = true;
        else if (take(a, "--records", v))
            s.records = uint32_t(std::stoul(v));
        else if (take(a, "--pad-proofs", v))
            s.pad_proofs = uint32_t(std::stoul(v));
        else if (take(a, "--timeout", v))
            s.timeout_ms = uint32_t(std::stoul(v));
        else if (take(a, "--click", v)) {
            if (std::sscanf(v.c_str(), "%d,%d", &s.click_x, &s.click_y) != 2)
                s.click_x = s.click_y = -1;
        } else if (take(a, "--session-option", v)) {
            unsigned code = 0;
            int value = 0;
            if (std::sscanf(v.c_str(), "%u,%d", &code, &value) == 2)
                s.session_options.emplace_back(uint8_t(code), int32_t(value));
        } else if (take(a, "--select-monitor", v)) {
            s.select_monitor = int32_t(std::stol(v));
        } else if (take(a, "--option", v)) {
            unsigned kind = 0, flag = 0, value = 0;
            unsigned long long value64 = 0;
            if (std::sscanf(v.c_str(), "%u,%u,%u,%llu", &kind, &flag, &value, &value64) == 4)
                s.options.emplace_back(kind, flag != 0, value, value64);
        } else if (std::strcmp(a, "--no-direct") == 0)
            s.no_direct = true;
        else if (std::strcmp(a, "--wake") == 0)
            s.wake = true;
        else if (std::strcmp(a, "--echo") == 0)
            s.echo = true;
        else if (std::strcmp(a, "--chat-during-auth") == 0)
            s.chat_during_auth = true;
        else if (std::strcmp(a, "--nobody") == 0)
            s.nobody = true;
        else if (std::strcmp(a, "--global") == 0)
            s.global = true;
        else if (std::strcmp(a, "--empty-code") == 0)
            s.empty_code = true;
        else if (std::strcmp(a, "--accept") == 0)
            s.accept = true;
        else if (std::strcmp(a, "--record") == 0)
            s.record = true;
        else if (std::strcmp(a, "--play-through") == 0)
            s.play_through = true;
        else if (std::strcmp(a, "--probe") == 0)
            s.probe = true;
        else if (std::strcmp(a, "--clipboard") == 0)
            s.clipboard = true;
        else if (std::strcmp(a, "--tunnel-script-terminal") == 0)
            s.tunnel_script_terminal = true;
        else if (std::strcmp(a, "--vpn-stop") == 0)
            s.vpn_stop = true;
        else
            std::fprintf(stderr, "frontend_standin: unknown argument %s\n", a);
    }
    return s;
}

}  // namespace

namespace standin {

int frontend_main(int argc, char** argv, const frontend_hooks_t& hooks) {
    // Ends with the test that started it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    script_t script = parse(argc, argv);
    if (script.space.empty())
        script.space = base::product_prefix().c_str();
    active = &script;
    if (script.nobody) {
        const passwd* pw = getpwnam("nobody");
        if (!pw || setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 ||
            setuid(pw->pw_uid) != 0) {
            say("cannot become nobody");
            return 3;
        }
    }
    // The namespace's table is shared by processes of one version only.
    (void)app::record_program_version();
    // The desktop session as every process finds it: the fake logind of
    // the test's private system bus, or the own user's without one.
    const auto desktop_sessions = desktop::install_session_provider(false, false);
    fiber::scheduler_t scheduler;
    int code = 0;
    fiber::spawn(
        scheduler, [&] { code = frontend_t(script, hooks).run(); }, "frontend");
    scheduler.run();
    std::fflush(stdout);
    return code;
}

}  // namespace standin
