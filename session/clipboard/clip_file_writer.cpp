#include "session/clipboard/clip_file_writer.h"

#include "base/errors/io_code.h"

namespace clipboard {

clip_writer_owner_t::~clip_writer_owner_t() = default;

clip_file_writer_t::clip_file_writer_t(const file_transfer::destination_folder_t& folder,
                                       const clip_entry_t& entry)
    : logger_("clip file writer"), folder_(folder), entry_(entry) {}

clip_file_writer_t::~clip_file_writer_t() {
    if (owner_)
        owner_->on_file_closed(key_, 0);
    if (state_ != state_t::complete && file_.is_open())
        logger_.info("%s left unfinished after %llu of %llu bytes: removed", entry_.path().c_str(),
                     static_cast<unsigned long long>(written_),
                     static_cast<unsigned long long>(entry_.size()));
    file_.discard();
}

int32_t clip_file_writer_t::open() {
    const base::string_t& name = entry_.path();
    int32_t code = file_transfer::check_relative_name(name);
    if (code == base::io_ok &&
        folder_.kind_of(name) != file_transfer::destination_folder_t::name_absent)
        code = base::io_already_exists;
    if (code == base::io_ok)
        code = file_.create(folder_, name);
    if (code != base::io_ok) {
        logger_.warning("pasted file \"%s\" (%u bytes of name) refused: %s", name.c_str(),
                        name.length(), base::io_error_name(code));
        state_ = state_t::failed;
    }
    return code;
}

void clip_file_writer_t::set_owner(clip_writer_owner_t* owner, uint32_t key) {
    owner_ = owner;
    key_ = key;
}

void clip_file_writer_t::fail(const char* why) {
    logger_.warning("%s fails after %llu bytes: %s", entry_.path().c_str(),
                    static_cast<unsigned long long>(written_), why);
    state_ = state_t::failed;
    waiting_.clear();
    file_.discard();
}

clip_file_writer_t::state_t clip_file_writer_t::on_chunk(uint32_t index,
                                                         const base::shared_buffer_t& data) {
    if (state_ != state_t::receiving || !file_.is_open())
        return state_;
    if (index < next_index_)
        return state_;  // written already: a repeat changes nothing
    if (index - next_index_ >= clip_writer_window) {
        fail("a chunk far ahead of the window");
        return state_;
    }
    waiting_[index] = data;
    for (auto it = waiting_.find(next_index_); it != waiting_.end();
         it = waiting_.find(next_index_)) {
        const base::shared_buffer_t bytes = std::move(it->second);
        waiting_.erase(it);
        if (written_ + bytes.size() > entry_.size()) {
            fail("more bytes than announced");
            return state_;
        }
        if (const int32_t code = file_.write(bytes.data(), bytes.size()); code != base::io_ok) {
            fail(base::io_error_name(code));
            return state_;
        }
        written_ += bytes.size();
        if (owner_)
            owner_->send_ack(key_, next_index_);
        ++next_index_;
    }
    if (written_ == entry_.size()) {
        const uint64_t keep = file_transfer::partial_file_t::keep_time;
        // Only now does the file get its name; the path may have been
        // taken meanwhile (by this paste or anyone else): it is kept.
        int32_t code = base::io_ok;
        if (folder_.kind_of(entry_.path()) != file_transfer::destination_folder_t::name_absent)
            code = base::io_already_exists;
        else
            code = file_.commit(keep, keep, 0644);
        if (code != base::io_ok) {
            fail(base::io_error_name(code));
            return state_;
        }
        state_ = state_t::complete;
    }
    return state_;
}

void clip_file_writer_t::on_error() {
    if (state_ == state_t::receiving)
        fail("the peer could not read it");
}

}  // namespace clipboard
