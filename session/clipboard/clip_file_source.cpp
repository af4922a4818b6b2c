#include "session/clipboard/clip_file_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "base/memory/shared_buffer.h"
#include "prot/packet_sink.h"
#include "prot/transfer_packets.h"

namespace clipboard {

namespace {

// Send classes of the offer's packets: lists and failures below chunks.
constexpr uint8_t list_class = 3;
constexpr uint8_t chunk_class = 6;

}  // namespace

clip_file_source_t::clip_file_source_t(prot::packet_sink_t& channel, uint64_t offer_id,
                                       const std::vector<base::string_t>& paths)
    : logger_("clipboard source"),
      paths_(paths),
      channel_(channel),
      offer_id_(offer_id),
      thread_([this] { thread_main(); }),
      lister_(*this) {
    logger_.info("offer %llu of %zu copied items", static_cast<unsigned long long>(offer_id_),
                 paths_.size());
}

clip_file_source_t::~clip_file_source_t() {
    // The lister calls this object: it ends while this is whole.
    lister_.stop();
    {
        base::mutex_guard_t lock(mutex_);
        stopping_ = true;
    }
    wake_.post();
    thread_.join();
    logger_.info("offer %llu ends", static_cast<unsigned long long>(offer_id_));
}

void clip_file_source_t::ensure_thread() {
    base::mutex_guard_t start_lock(start_mutex_);
    bool ended = false;
    {
        base::mutex_guard_t lock(mutex_);
        if (stopping_)
            return;
        ended = std::exchange(worker_ended_, false);
    }
    // A worker that said it ends may not have returned yet: joined first,
    // or start would take it for running and the new request would wait
    // for nobody.
    if (ended)
        thread_.join();
    thread_.start("ftsrc");
}

void clip_file_source_t::send_list(const clip_entry_list_t& list) {
    prot::sess_clip_file_list_pkt_t packet(prot::sess_clip_file_list_pkt_t::kind_full, offer_id_);
    packet.entries.reserve(list.count());
    // The peer sees paths relative to the copied items; this side keeps
    // the full ones.
    for (clip_entry_t entry : list.entries) {
        entry.relativize();
        packet.entries.push_back(entry.to_wire());
    }
    channel_.send(packet, list_class, -1);
}

void clip_file_source_t::request_list() {
    ensure_thread();
    {
        base::mutex_guard_t lock(mutex_);
        if (lister_.is_running())
            return;
        if (const base::ref_ptr_t<clip_entry_list_t> list = list_.load()) {
            logger_.info("offer %llu: the list again", static_cast<unsigned long long>(offer_id_));
            send_list(*list);
            return;
        }
        for (const base::string_t& path : paths_)
            lister_.add_path(path);
    }
    logger_.info("offer %llu: listing", static_cast<unsigned long long>(offer_id_));
    lister_.start();
}

void clip_file_source_t::on_list_ready(const clip_entry_list_ref_t& list) {
    base::mutex_guard_t lock(mutex_);
    list_ = list;
    if (const base::ref_ptr_t<clip_entry_list_t> held = list_.load())
        send_list(*held);
}

void clip_file_source_t::request_file(uint32_t index, uint32_t key, int32_t channel_override) {
    ensure_thread();
    const base::ref_ptr_t<clip_entry_list_t> list = list_.load();
    if (!list) {
        logger_.error("offer %llu: file %u asked for before the list",
                      static_cast<unsigned long long>(offer_id_), index);
        return;
    }
    if (index >= list->count()) {
        logger_.error("offer %llu: no file %u of %u", static_cast<unsigned long long>(offer_id_),
                      index, list->count());
        return;
    }
    {
        base::mutex_guard_t lock(mutex_);
        queue_.push_back({list->entries[index].path(), key, channel_override});
    }
    // Again once queued: a worker ending after a failure either saw this
    // request or has said it ended.
    ensure_thread();
    wake_.post();
}

void clip_file_source_t::on_ack(uint32_t key, uint32_t index) {
    ensure_thread();
    {
        base::mutex_guard_t lock(mutex_);
        if (key == current_key_)
            acknowledged_ = index;
        else
            logger_.warning("acknowledgement of key %u, not the current %u", key, current_key_);
    }
    wake_.post();
}

void clip_file_source_t::on_done(uint32_t key) {
    ensure_thread();
    {
        base::mutex_guard_t lock(mutex_);
        bool known = key == current_key_;
        if (known) {
            current_done_ = true;
        } else {
            for (auto it = queue_.begin(); it != queue_.end(); ++it)
                if (it->key == key) {
                    logger_.info("key %u dropped before it was sent", key);
                    queue_.erase(it);
                    known = true;
                    break;
                }
        }
        if (!known)
            logger_.warning("done for key %u, which is neither sent nor waiting", key);
    }
    wake_.post();
}

void clip_file_source_t::thread_main() {
    for (;;) {
        request_t request;
        {
            std::unique_lock<base::recursive_mutex_t> lock(mutex_);
            if (stopping_)
                return;
            if (queue_.empty()) {
                lock.unlock();
                wake_.wait();
                continue;
            }
            request = queue_.front();
            queue_.pop_front();
            acknowledged_ = 0;
            current_key_ = request.key;
            current_done_ = false;
        }
        if (!send_file(request)) {
            prot::sess_clip_file_data_pkt_t failed(clip_data_failed, offer_id_, request.key);
            channel_.send(failed, list_class, request.channel);
            // The next message of the peer starts the worker again; one
            // that came meanwhile is served now.
            base::mutex_guard_t lock(mutex_);
            if (!queue_.empty() || stopping_)
                continue;
            worker_ended_ = true;
            return;
        }
        // On to the next request at once: a wake-up its arrival posted
        // may have been taken by a wait in the window.
    }
}

bool clip_file_source_t::send_file(const request_t& request) {
    const int fd = ::open(request.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        logger_.error("%s cannot be opened: errno %d", request.path.c_str(), errno);
        return false;
    }
    bool ok = true;
    for (uint32_t index = 0;; ++index) {
        // Each chunk its own block: a sent packet may still hold the last.
        base::buffer_block_t* block = base::buffer_block_t::allocate(clip_chunk_bytes);
        base::shared_buffer_t chunk(block);
        // Whole chunks: a read may return less than asked before the end.
        ssize_t n = 0;
        while (n < ssize_t(clip_chunk_bytes)) {
            const ssize_t got = ::read(fd, block->data() + n, clip_chunk_bytes - size_t(n));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            n += got;
        }
        // The end, or a read error, which ends the file like its end; a
        // file of 0 bytes still sends its one empty chunk.
        if (n <= 0 && index > 0)
            break;
        {
            base::mutex_guard_t lock(mutex_);
            if (stopping_) {
                logger_.info("key %u stopped at chunk %u", request.key, index);
                ok = false;
                break;
            }
        }
        prot::sess_clip_file_data_pkt_t packet(clip_data_chunk, offer_id_, request.key);
        packet.part_value = index;
        packet.data = base::shared_buffer_t(block, 0, n > 0 ? uint32_t(n) : 0);
        chunk = base::shared_buffer_t();
        channel_.send(packet, chunk_class, request.channel);
        if (n <= 0)
            break;
        std::unique_lock<base::recursive_mutex_t> lock(mutex_);
        bool ended = false;
        for (;;) {
            if (stopping_) {
                logger_.info("key %u stopped after chunk %u", request.key, index);
                ok = false;
                ended = true;
                break;
            }
            if (current_done_) {
                current_done_ = false;
                logger_.info("key %u: the peer has what it wants", request.key);
                ended = true;
                break;
            }
            if (index + 1 < acknowledged_ + clip_chunk_window)
                break;
            lock.unlock();
            wake_.wait();
            lock.lock();
        }
        if (ended)
            break;
    }
    ::close(fd);
    return ok;
}

}  // namespace clipboard
