// session/clipboard/clip_file_sink.h: the pasting side of one clipboard
// file offer of the peer. When the user pastes, the sink asks for the
// offer's entry list; its paste_job_t then recreates the copied tree in a
// fresh folder of the download folder named after the offer's arrival
// time, one file at a time through a clip_file_writer_t, and opens that
// folder once everything has arrived.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "session/clipboard/clip_entry.h"
#include "session/clipboard/clip_file_writer.h"
#include "session/file_transfer/safe_path.h"
#include "session/file_transfer/status_item.h"

namespace prot {
class packet_sink_t;
class sess_clip_file_list_pkt_t;
}  // namespace prot

namespace clipboard {

class clip_file_sink_t;

// "2025-02-19 11:25:08.123": the local time of `when` (ms since 1970).
std::string paste_folder_name(uint64_t when_ms);

class paste_job_t {
public:
    // `sink` borrowed (the job's owner). `parent`: the download folder;
    // `name`: the paste folder's name in it.
    paste_job_t(clip_file_sink_t& sink, const base::string_t& parent, const std::string& name);
    paste_job_t(const paste_job_t&) = delete;
    paste_job_t& operator=(const paste_job_t&) = delete;
    ~paste_job_t();

    // Makes the paste folder and starts on the list.
    void set_list(const base::ref_ptr_t<clip_entry_list_t>& list);
    // The current file is done (or there is none): on to the next entry.
    void next();
    // The current file failed: nothing more is asked for.
    void stop();
    void open_folder();

    bool finished() const { return finished_; }
    bool stopped() const { return stopped_; }
    // The paste folder's path; empty until the list arrived.
    const base::string_t& folder() const { return folder_.path(); }

private:
    base::logger_t logger_;
    clip_file_sink_t& sink_;
    base::string_t parent_;
    std::string name_;
    base::ref_ptr_t<clip_entry_list_t> list_;
    size_t position_ = 0;  // index of the next entry in the list
    std::unique_ptr<clip_file_writer_t> writer_;
    file_transfer::destination_folder_t folder_;
    bool finished_ = false;
    bool stopped_ = false;
};

class clip_file_sink_t final : public clip_writer_owner_t {
public:
    // What the sink needs of its process: where a finished paste opens
    // (the GUI's URI launcher), and where downloads go.
    struct hooks_t {
        std::function<void(const base::string_t& uri)> open_uri;
        base::string_t download_folder;  // empty: base::download_folder()
    };

    // `channel` borrowed: the session's packet channel, which outlives the
    // sink. `arrival_ms`: when the offer arrived (names the folder).
    clip_file_sink_t(prot::packet_sink_t& channel, uint64_t offer_id, uint64_t arrival_ms,
                     hooks_t hooks);
    ~clip_file_sink_t() override;

    // Asks the peer for the list (0x17 kind 2); a list that arrived already
    // is pasted at once, a finished paste opens its folder again.
    void paste();
    bool list_received() const { return list_received_; }
    // The peer's list (0x17 kind 3).
    void on_list(const prot::sess_clip_file_list_pkt_t& packet);
    // A chunk for `key`; the progress in percent (100 with nothing to get).
    uint32_t on_data(uint32_t key, uint32_t index, const base::shared_buffer_t& data);
    // The peer could not read the file of `key`.
    void on_error(uint32_t key);

    // The job's: asks for the file of entry `index`, written by `writer`.
    void request_file(clip_file_writer_t& writer, uint32_t index);
    void send_ack(uint32_t key, uint32_t index) override;
    void on_file_closed(uint32_t key, uint64_t count) override;
    void open_uri(const base::string_t& uri);

    // {the entry's last path component, its size, `count`}; an index
    // outside the list throws base::invalid_argument_exception_t ("index").
    file_transfer::transfer_status_item_t status_item(uint32_t index, uint64_t count) const;

    uint64_t offer_id() const { return offer_id_; }
    paste_job_t* job() { return job_.get(); }

private:
    base::logger_t logger_;
    prot::packet_sink_t& channel_;
    hooks_t hooks_;
    uint64_t offer_id_;
    mutable base::recursive_mutex_t mutex_;
    std::map<uint32_t, clip_file_writer_t*> writers_;
    std::map<uint32_t, uint32_t> indexes_;
    uint32_t next_key_ = 0;
    base::ref_ptr_t<clip_entry_list_t> entries_;
    uint64_t total_bytes_ = 0;
    uint64_t received_bytes_ = 0;
    bool list_received_ = false;
    bool paste_asked_ = false;
    std::unique_ptr<paste_job_t> job_;
};

}  // namespace clipboard
