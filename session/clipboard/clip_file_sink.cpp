#include "session/clipboard/clip_file_sink.h"

#include <sys/stat.h>

#include <cstdio>

#include "base/errors/exception.h"
#include "base/errors/io_code.h"
#include "base/system/folders.h"
#include "base/text/percent.h"
#include "prot/packet_sink.h"
#include "prot/transfer_packets.h"

namespace clipboard {

namespace {

// Send class of the clipboard's file packets.
constexpr uint8_t paste_class = 3;

}  // namespace

std::string paste_folder_name(uint64_t when_ms) {
    const time_t seconds = time_t(when_ms / 1000);
    struct tm local {};
    (void)::localtime_r(&seconds, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04i-%02i-%02i %02i:%02i:%02i.%03i", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  int(when_ms % 1000));
    return text;
}

paste_job_t::paste_job_t(clip_file_sink_t& sink, const base::string_t& parent,
                         const std::string& name)
    : logger_("paste job"), sink_(sink), parent_(parent), name_(name) {}

paste_job_t::~paste_job_t() { writer_.reset(); }

void paste_job_t::set_list(const base::ref_ptr_t<clip_entry_list_t>& list) {
    list_ = list;
    position_ = 0;
    (void)base::make_directories(parent_);
    // A name taken already (two offers in one millisecond, a folder left
    // by an earlier run) gets " (2)", " (3)", ...
    for (int n = 1;; ++n) {
        std::string name = name_;
        if (n > 1)
            name += " (" + std::to_string(n) + ")";
        const base::string_t path = parent_ + "/" + base::string_t(name.c_str());
        if (::mkdir(path.c_str(), 0700) == 0) {
            name_ = name;
            break;
        }
        if (errno != EEXIST || n >= 1000) {
            logger_.error("paste folder %s: errno %d", path.c_str(), errno);
            stopped_ = true;
            return;
        }
    }
    const int32_t code = folder_.open(parent_ + "/" + base::string_t(name_.c_str()));
    if (code != base::io_ok) {
        logger_.error("paste folder %s: %s", name_.c_str(), base::io_error_name(code));
        stopped_ = true;
        return;
    }
    logger_.info("pasting %u entries into %s", list_ ? list_->count() : 0u, folder_.path().c_str());
    next();
}

void paste_job_t::next() {
    writer_.reset();
    if (stopped_ || finished_ || !folder_.is_open())
        return;
    while (list_ && position_ < list_->entries.size()) {
        const clip_entry_t& entry = list_->entries[position_];
        const uint32_t index = uint32_t(position_++);
        if (entry.is_dir()) {
            int32_t code = file_transfer::check_relative_name(entry.path());
            if (code == base::io_ok)
                code = folder_.make_folder(entry.path(), 0700);
            if (code != base::io_ok && code != base::io_already_exists)
                logger_.warning("pasted folder \"%s\" not made: %s", entry.path().c_str(),
                                base::io_error_name(code));
            continue;
        }
        auto writer = std::make_unique<clip_file_writer_t>(folder_, entry);
        // A path that would leave the folder, a second entry of one path or
        // a file whose folder the list did not name fails alone.
        if (writer->open() != base::io_ok)
            continue;
        writer_ = std::move(writer);
        sink_.request_file(*writer_, index);
        return;
    }
    finished_ = true;
    logger_.info("paste into %s complete", folder_.path().c_str());
    open_folder();
}

void paste_job_t::stop() {
    stopped_ = true;
    writer_.reset();
}

void paste_job_t::open_folder() {
    if (folder_.is_open())
        sink_.open_uri(base::file_uri(folder_.path()));
}

clip_file_sink_t::clip_file_sink_t(prot::packet_sink_t& channel, uint64_t offer_id,
                                   uint64_t arrival_ms, hooks_t hooks)
    : logger_("clip file sink"), channel_(channel), hooks_(std::move(hooks)), offer_id_(offer_id) {
    logger_.info("offer %llu", static_cast<unsigned long long>(offer_id));
    const base::string_t parent =
        hooks_.download_folder.empty() ? base::download_folder() : hooks_.download_folder;
    job_ = std::make_unique<paste_job_t>(*this, parent, paste_folder_name(arrival_ms));
}

clip_file_sink_t::~clip_file_sink_t() {
    base::mutex_guard_t lock(mutex_);
    job_.reset();
}

void clip_file_sink_t::paste() {
    base::mutex_guard_t lock(mutex_);
    if (job_->finished()) {
        job_->open_folder();
        return;
    }
    if (paste_asked_)
        return;
    paste_asked_ = true;
    if (list_received_) {
        job_->set_list(entries_);
        return;
    }
    channel_.send(prot::sess_clip_file_list_pkt_t(2, offer_id_), paste_class, -1);
}

void clip_file_sink_t::on_list(const prot::sess_clip_file_list_pkt_t& packet) {
    base::mutex_guard_t lock(mutex_);
    if (list_received_) {
        logger_.warning("offer %llu: a second list is ignored",
                        static_cast<unsigned long long>(offer_id_));
        return;
    }
    base::ref_ptr_t<clip_entry_list_t> list(new clip_entry_list_t);
    for (const prot::clip_file_entry_t& wire : packet.entries) {
        list->entries.push_back(clip_entry_t::from_wire(wire));
        if (!list->entries.back().is_dir())
            total_bytes_ += wire.size;
    }
    entries_ = list;
    list_received_ = true;
    if (paste_asked_)
        job_->set_list(entries_);
}

uint32_t clip_file_sink_t::on_data(uint32_t key, uint32_t index,
                                   const base::shared_buffer_t& data) {
    base::mutex_guard_t lock(mutex_);
    const auto it = writers_.find(key);
    if (it == writers_.end()) {
        logger_.error("chunk %u for key %u, which has no file", index, key);
    } else {
        received_bytes_ += data.size();
        const clip_file_writer_t::state_t state = it->second->on_chunk(index, data);
        if (state == clip_file_writer_t::state_t::complete)
            job_->next();
        else if (state == clip_file_writer_t::state_t::failed)
            job_->stop();
    }
    if (total_bytes_ == 0)
        return 100;
    return uint32_t(double(received_bytes_) / double(total_bytes_) * 100.0);
}

void clip_file_sink_t::on_error(uint32_t key) {
    base::mutex_guard_t lock(mutex_);
    const auto it = writers_.find(key);
    if (it == writers_.end())
        return;
    it->second->on_error();
    job_->stop();
}

void clip_file_sink_t::request_file(clip_file_writer_t& writer, uint32_t index) {
    uint32_t key;
    {
        base::mutex_guard_t lock(mutex_);
        key = next_key_++;
        writer.set_owner(this, key);
        writers_[key] = &writer;
        indexes_[key] = index;
    }
    prot::sess_clip_file_request_pkt_t request(offer_id_, index, key);
    const file_transfer::transfer_status_item_t item = status_item(index, 0);
    request.has_description = true;
    request.description.path = item.name;
    request.description.value_a = item.size;
    request.description.value_b = item.transferred;
    channel_.send(request, paste_class, -1);
}

void clip_file_sink_t::send_ack(uint32_t key, uint32_t index) {
    prot::sess_clip_file_data_pkt_t ack(prot::sess_clip_file_data_pkt_t::kind_part_number,
                                        offer_id_, key);
    ack.part_value = index;
    channel_.send(ack, paste_class, -1);
}

void clip_file_sink_t::on_file_closed(uint32_t key, uint64_t count) {
    uint32_t index = 0;
    {
        base::mutex_guard_t lock(mutex_);
        writers_.erase(key);
        const auto it = indexes_.find(key);
        if (it != indexes_.end()) {
            index = it->second;
            indexes_.erase(it);
        }
    }
    prot::sess_clip_file_data_pkt_t closed(prot::sess_clip_file_data_pkt_t::kind_description,
                                           offer_id_, key);
    if (entries_ && index < entries_->count()) {
        const file_transfer::transfer_status_item_t item = status_item(index, count);
        closed.description.path = item.name;
        closed.description.value_a = item.size;
        closed.description.value_b = item.transferred;
    }
    channel_.send(closed, paste_class, -1);
}

void clip_file_sink_t::open_uri(const base::string_t& uri) {
    if (hooks_.open_uri)
        hooks_.open_uri(uri);
    else
        logger_.info("nothing opens %s", uri.c_str());
}

file_transfer::transfer_status_item_t clip_file_sink_t::status_item(uint32_t index,
                                                                    uint64_t count) const {
    base::mutex_guard_t lock(mutex_);
    if (!entries_ || index >= entries_->count())
        throw base::invalid_argument_exception_t("index");
    const clip_entry_t& entry = entries_->entries[index];
    const std::string path(entry.path().c_str(), entry.path().length());
    const size_t cut = path.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    return file_transfer::transfer_status_item_t(
        base::string_t::from_bytes(name.data(), uint32_t(name.size())), entry.size(), count);
}

}  // namespace clipboard
