// session/file_transfer/tray.h: the file channels of the tray of a
// desktop session. The service relays each session's file packets to the
// tray; the tray keeps one channel per session id with its own
// file-transfer session (the desktop user's rights), a request server
// and, once the peer asks for an upload or a delete, a client towards the
// peer. Only here do the peer's "pull these names" and "delete these
// names" start jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "base/log/log.h"
#include "base/text/string.h"
#include "prot/transfer_packets.h"
#include "session/file_transfer/remote.h"
#include "session/file_transfer/session.h"

namespace prot {
class packet_sink_t;
class packet_source_t;
class session_frame_pkt_t;
}  // namespace prot

namespace file_transfer {

// The switch qx.features.file_manager as text: "true"/"t" on, "false"/"f"
// off, a decimal or "#"-hexadecimal 0 off and 1 on; missing (null) or
// anything else on.
bool file_manager_switch_on(const base::string_t* text);

// Reads the switch's text; false when the key is missing.
using switch_reader_t = std::function<bool(base::string_t& text)>;

class tray_file_channel_t final : public registry_listener_t,
                                  public folder_watch_listener_t,
                                  public sequence_source_t {
public:
    // `upstream` borrowed: the tray's channel to the service.
    tray_file_channel_t(uint32_t session_id, prot::packet_sink_t& upstream,
                        const switch_reader_t& read_switch, const base::string_t& home);
    ~tray_file_channel_t() override;

    bool on_request(const prot::file_request_pkt_t& packet);
    void on_list(const prot::file_list_pkt_t& packet);
    // Applies only a notice newer than the last one applied.
    void apply_hold(bool hold, uint32_t sequence);
    void stop();

    uint8_t next_sequence() override;
    void on_event(uint8_t event, file_transfer_t& record) override;
    bool on_changes(const entry_list_t& added, const entry_list_t& removed,
                    const entry_list_t& changed) override;

    file_transfer_session_t& session() { return *session_; }
    bool file_manager_enabled() const { return enabled_; }

private:
    remote_file_client_t& client();
    // Every name of the peer's request is checked beneath the session's
    // folder before the file system sees it: 0, or the code refusing it.
    int32_t unsafe_name_code(const prot::file_request_pkt_t& packet) const;
    // True when the request was refused (answered with the code where its
    // kind has a reply).
    bool refuse_unsafe_names(const prot::file_request_pkt_t& packet);
    // False, with an error line, when the stream refused the packet.
    bool send_guarded(const prot::packet_t& packet, uint8_t priority, uint32_t value);

    // Wraps file packets into session frames of this session's id.
    class frame_sender_t final : public file_packet_sender_t {
    public:
        frame_sender_t(prot::packet_sink_t& upstream, uint32_t session_id)
            : upstream_(upstream), session_id_(session_id) {}
        void send(const prot::packet_t& packet, uint8_t priority, uint32_t value) override;

    private:
        std::mutex mutex_;
        prot::packet_sink_t& upstream_;
        uint32_t session_id_;
    };

    base::logger_t logger_;
    frame_sender_t sender_;
    std::unique_ptr<file_transfer_session_t> session_;
    std::unique_ptr<file_request_server_t> server_;
    uint32_t session_id_;
    std::atomic<uint8_t> sequence_{0};
    std::mutex client_mutex_;
    std::unique_ptr<remote_file_client_t> client_;
    std::atomic<bool> watching_{false};
    uint32_t last_hold_ = 0;
    bool enabled_ = true;
    bool told_off_ = false;  // the refusal is logged once
};

// One per tray process; every operation on the tray's message thread
// under the caller's lock.
class tray_file_channels_t {
public:
    // `upstream` borrowed: the tray's channel to the service. `home`
    // empty: the user's home folder is where sessions start.
    tray_file_channels_t(prot::packet_sink_t& upstream, switch_reader_t read_switch,
                         const base::string_t& home = base::string_t());
    tray_file_channels_t(const tray_file_channels_t&) = delete;
    tray_file_channels_t& operator=(const tray_file_channels_t&) = delete;
    // stop_all must come first.
    virtual ~tray_file_channels_t();

    // A relayed session frame: its payload's type code; 0x28 and 0x29 go
    // to the session's channel (made on first use), others are left.
    virtual int32_t on_packet(const prot::session_frame_pkt_t& frame);
    // The session ended.
    virtual void remove(uint32_t session_id);
    virtual void set_hold(uint32_t session_id, bool hold, uint32_t sequence);
    void stop_all();

    size_t channel_count() const { return channels_.size(); }
    tray_file_channel_t* channel(uint32_t session_id);

private:
    base::logger_t logger_;
    prot::packet_sink_t& upstream_;
    switch_reader_t read_switch_;
    base::string_t home_;
    std::map<uint32_t, std::unique_ptr<tray_file_channel_t>> channels_;
};

// Whether a session's bandwidth notice (0x50) holds the reads it serves.
// The notice carries the send queue's block limit capped at 6: records of
// the channels at or above it wait. Replies to reads travel on
// request_priority, so they are held only while the limit is below it; an
// unlimited queue (11, sent as 6) never holds them, or the peer's pulls
// would wait for ever.
bool block_class_holds_reads(uint8_t block_class);

// The wiring of a tray's mailbox channel to its file channels: 0x03 to
// on_packet, 0x24 to remove, 0x50 to set_hold (block_class_holds_reads),
// each under `lock`; the handle's end unsubscribes and stops every
// channel.
class tray_file_wiring_t {
public:
    virtual ~tray_file_wiring_t();
};

// `mailbox`, `channels` and `lock` borrowed; they outlive the handle.
std::unique_ptr<tray_file_wiring_t> attach_tray_file_channels(prot::packet_source_t& mailbox,
                                                              tray_file_channels_t& channels,
                                                              std::recursive_mutex& lock);

}  // namespace file_transfer
