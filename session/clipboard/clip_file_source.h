// session/clipboard/clip_file_source.h: the copying side of one clipboard
// file offer. It answers the peer's list request with the offer's flat
// list (built by its dir_lister_t) and serves the peer's file requests
// one after another on its thread "ftsrc": each file in chunks of 256005
// bytes, never more than 10 chunks past the peer's acknowledgements.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "base/log/log.h"
#include "base/text/string.h"
#include "base/threads/lock.h"
#include "base/threads/thread.h"
#include "session/clipboard/dir_lister.h"

namespace prot {
class packet_sink_t;
}  // namespace prot

namespace clipboard {

// Bytes of one chunk, and how far the sender may run ahead of the last
// chunk the peer reported written.
inline constexpr uint32_t clip_chunk_bytes = 256005;
inline constexpr uint32_t clip_chunk_window = 10;
// Kinds of 0x16 this side sends: a chunk, a file that failed.
inline constexpr uint8_t clip_data_chunk = 0;
inline constexpr uint8_t clip_data_failed = 1;

class clip_file_source_t final : public dir_lister_owner_t {
public:
    // `channel` borrowed: the session's packet channel, which outlives the
    // source. Nothing runs yet.
    clip_file_source_t(prot::packet_sink_t& channel, uint64_t offer_id,
                       const std::vector<base::string_t>& paths);
    // Stops the worker after the chunk in flight (that file is reported
    // failed), then the lister.
    ~clip_file_source_t() override;

    // The peer's requests (on the session's delivering thread): the list;
    // file `index` of the list under `key`; chunk `index` of `key`
    // written; `key` complete on its side.
    void request_list();
    void request_file(uint32_t index, uint32_t key, int32_t channel_override = -1);
    void on_ack(uint32_t key, uint32_t index);
    void on_done(uint32_t key);

    void on_list_ready(const clip_entry_list_ref_t& list) override;

    uint64_t offer_id() const { return offer_id_; }

private:
    struct request_t {
        base::string_t path;
        uint32_t key = 0;
        int32_t channel = -1;
    };

    void ensure_thread();
    void thread_main();
    bool send_file(const request_t& request);
    void send_list(const clip_entry_list_t& list);

    base::logger_t logger_;
    std::vector<base::string_t> paths_;
    prot::packet_sink_t& channel_;
    uint64_t offer_id_;
    clip_entry_list_ref_t list_;
    base::thread_t thread_;
    base::recursive_mutex_t start_mutex_;
    base::recursive_mutex_t mutex_;  // guards everything below
    base::semaphore_t wake_;
    std::deque<request_t> queue_;
    uint32_t current_key_ = 0;
    uint32_t acknowledged_ = 0;
    bool current_done_ = false;
    bool stopping_ = false;
    bool worker_ended_ = false;  // ended after a failure, not yet joined
    dir_lister_t lister_;
};

}  // namespace clipboard
