#include "backend/clipboard_part.h"

#include <utility>

#include "service/sessions/accept_item.h"
#include "session/clipboard/clipboard.h"
#include "session/clipboard/clipboard_channel.h"

namespace session {

clipboard_host_t::~clipboard_host_t() = default;

// The channel's news for the accept window: the peer's offers become its
// offer row, a paste's progress moves that row.
class clipboard_part_t::offers_t final : public clipboard::clipboard_session_listener_t {
public:
    explicit offers_t(clipboard_part_t& part) : part_(part) {}

    void on_text_applied() override {}
    void on_files_offered(uint64_t offer_id) override {
        part_.logger_.info("session %u: the viewer offers copied files (%llu)", part_.number_,
                           static_cast<unsigned long long>(offer_id));
        if (base::ref_ptr_t<service::accept_item_t> entry = part_.context_.entry())
            entry->clipboard_files(true, offer_id);
    }
    void on_progress(uint32_t percent, uint64_t offer_id) override {
        if (base::ref_ptr_t<service::accept_item_t> entry = part_.context_.entry())
            entry->transfer_progress(percent, offer_id);
    }

private:
    clipboard_part_t& part_;
};

clipboard_part_t::clipboard_part_t(uint32_t session_number, clipboard_host_t* host,
                                   clipboard_context_t context)
    : logger_("backend_session"),
      number_(session_number),
      host_(host),
      context_(std::move(context)),
      offers_(std::make_unique<offers_t>(*this)) {}

clipboard_part_t::~clipboard_part_t() { stop(); }

void clipboard_part_t::follow(bool texts, bool files) {
    if (!host_)
        return;
    std::shared_ptr<clipboard::clipboard_channel_t> gone;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        if (texts) {
            // One monitor for the process: the controlled side keeps texts
            // and lets this session's file state decide the files.
            const uint32_t flags =
                clipboard::clipboard_text | (files ? clipboard::clipboard_files : 0);
            if (host_->monitor().flags() != flags)
                host_->monitor().set_flags(flags);
            if (!channel_) {
                logger_.info("session %u: the clipboard channel starts (%s)", number_,
                             files ? "texts and files" : "texts");
                channel_ = std::make_shared<clipboard::clipboard_channel_t>(
                    context_.sink, context_.source, host_->port(), host_->monitor(),
                    host_->paste_hooks(), host_->clock());
                // The viewer's texts do not stay behind on this desktop.
                channel_->set_clear_on_close(true);
                channel_->set_session_listener(offers_.get());
            }
            return;
        }
        if (!channel_)
            return;
        logger_.info("session %u: the clipboard channel stops", number_);
        gone = std::move(channel_);
    }
    drop(std::move(gone));
}

bool clipboard_part_t::paste(uint64_t offer_id) {
    std::shared_ptr<clipboard::clipboard_channel_t> channel;
    {
        std::lock_guard lock(mutex_);
        channel = channel_;
    }
    if (!channel) {
        logger_.info("session %u: no clipboard to paste offer %llu from", number_,
                     static_cast<unsigned long long>(offer_id));
        return false;
    }
    logger_.info("session %u: the local user pastes offer %llu", number_,
                 static_cast<unsigned long long>(offer_id));
    return channel->paste(offer_id);
}

void clipboard_part_t::stop() {
    std::shared_ptr<clipboard::clipboard_channel_t> gone;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        gone = std::move(channel_);
    }
    if (gone)
        drop(std::move(gone));
}

bool clipboard_part_t::running() const {
    std::lock_guard lock(mutex_);
    return channel_ != nullptr;
}

void clipboard_part_t::drop(std::shared_ptr<clipboard::clipboard_channel_t> channel) {
    // The accept window forgets the offers first: none can be pasted any
    // more.
    channel->set_session_listener(nullptr);
    if (base::ref_ptr_t<service::accept_item_t> entry = context_.entry())
        entry->clipboard_files(false, 0);
    channel.reset();
}

}  // namespace session
