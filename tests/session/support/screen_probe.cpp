#include "tests/session/support/screen_probe.h"

#include <pthread.h>

#include "base/prot/data_reader.h"
#include "codec/screen_packets.h"
#include "codec/tile_batch.h"
#include "frontend/view/cursor_shape_cache.h"
#include "frontend/view/frame_decoder.h"
#include "prot/dispatch.h"
#include "prot/screen_packets.h"
#include "prot/session_receivers.h"
#include "tests/support/touched_blocks.h"
#include "x11/cursor_shape.h"

namespace test {

screen_probe_t::screen_probe_t()
    : dispatcher_(std::make_unique<base::prot::message_dispatcher_t>()),
      decoder_(std::make_unique<codec::frame_decoder_t>()) {
    // The codec's own packets first: the first decoder of a type stays.
    dispatcher_->register_decoder(0x0a, &base::prot::decode_packet<codec::sess_pkt_0a_t>);
    dispatcher_->register_decoder(0x0b, &base::prot::decode_packet<codec::sess_pkt_0b_t>);
    prot::attach_session_decoders(prot::session_receiver_t::viewer_screen, *dispatcher_);
    prot::attach_session_decoders(prot::session_receiver_t::viewer_controller, *dispatcher_);
    cursors_ =
        std::make_unique<codec::cursor_shape_cache_t>(codec::cursor_shape_cache_t::consumer_t(
            [this](const base::ref_ptr_t<x11::cursor_shape_t>&) { ++cursors_shown_; }));
}

screen_probe_t::~screen_probe_t() {
    // The decoder's queued stores point into the batches.
    decoder_.reset();
    alive_.clear();
    if (hasher_.joinable()) {
        {
            std::lock_guard hold(hash_lock_);
            hash_stop_ = true;
        }
        hash_changed_.notify_all();
        hasher_.join();
    }
}

uint32_t screen_probe_t::picture_hash() {
    if (hash_known_)
        return hash_;
    if (!hasher_.joinable())
        hasher_ = std::thread([this] { hash_loop(); });
    std::unique_lock hold(hash_lock_);
    hash_request_ = picture_;
    hash_done_ = false;
    hash_changed_.notify_all();
    hash_changed_.wait(hold, [&] { return hash_done_; });
    hash_known_ = true;
    return hash_;
}

void screen_probe_t::hash_loop() {
    pthread_setname_np(pthread_self(), "screen-probe");
    std::unique_lock hold(hash_lock_);
    for (;;) {
        hash_changed_.wait(hold, [&] { return hash_stop_ || hash_request_; });
        if (hash_stop_)
            return;
        // The caller waits, so the picture stays as it is meanwhile.
        const codec::image_buffer_t* picture = hash_request_;
        hash_request_ = nullptr;
        hold.unlock();
        const uint32_t hash = picture->hash();
        hold.lock();
        hash_ = hash;
        hash_done_ = true;
        hash_changed_.notify_all();
    }
}

prot::packet_ref_t screen_probe_t::take(const uint8_t* bytes, size_t size) {
    if (!bytes || size == 0)
        return prot::packet_ref_t();
    base::prot::data_reader_be_t reader(bytes, uint32_t(size));
    prot::packet_ref_t packet = dispatcher_->dispatch(reader);
    if (!packet || reader.failed())
        return prot::packet_ref_t();
    take_packet(*packet, size);
    return packet;
}

void screen_probe_t::take_packet(prot::packet_t& packet, size_t size) {
    if (auto* f = dynamic_cast<codec::sess_pkt_0a_t*>(&packet)) {
        format(f->frame, f->width, f->height);
    } else if (auto* b = dynamic_cast<codec::sess_pkt_0b_t*>(&packet)) {
        batch(b->frame, b->batches, b->take_batch(), size);
    } else if (auto* c = dynamic_cast<prot::sess_cursor_shape_pkt_t*>(&packet)) {
        ++(c->cursor.image.size() ? cursor_images_ : cursor_references_);
        cursors_->receive(base::ref_ptr_t<x11::cursor_shape_t>(new x11::cursor_shape_t(c->cursor)));
    } else if (auto* a = dynamic_cast<prot::sess_stream_ack_pkt_t*>(&packet)) {
        if (a->stream_kind == 0 && (a->ack_flags & prot::sess_stream_ack_pkt_t::flag_restart)) {
            ++restarts_;
            if (open_)
                finish_frame(false);
            decoder_->reset();
            cursors_->clear();
        }
    }
}

void screen_probe_t::format(uint8_t frame, uint32_t width, uint32_t height) {
    ++formats_;
    if (open_)
        finish_frame(false);
    gate_.format(frame);
    if (!decoder_->resize(width, height)) {
        ++failures_;
        return;
    }
    // The last picture stays shown; shown_ shares its pixels, which the
    // new buffers below no longer touch.
    if (picture_ != &shown_) {
        shown_ = *picture_;
        picture_ = &shown_;
    }
    write_ = codec::image_buffer_t(width, height, codec::pixel_format_x8r8g8b8);
    write_.fill(0, 0, 0);
    previous_ = codec::image_buffer_t(width, height, codec::pixel_format_x8r8g8b8);
    previous_.fill(0, 0, 0);
}

void screen_probe_t::batch(uint8_t frame, uint8_t batches,
                           std::unique_ptr<codec::tile_batch_t> batch, size_t bytes) {
    if (!batch || !write_.has_pixels()) {
        ++failures_;
        return;
    }
    if (!gate_.admits(frame)) {
        ++stale_;
        return;
    }
    if (open_ && frame != frame_)
        finish_frame(false);
    if (!open_) {
        open_ = true;
        frame_ = frame;
        expected_ = batches;
        received_ = 0;
        frame_bytes_ = 0;
        // previous_ equals write_ here (finish_frame keeps them so), and
        // keeps the last complete picture while the frame is decoded.
        if (picture_ == &write_)
            picture_ = &previous_;
    }
    if (decoder_->decode(*batch, write_, previous_) != result_success) {
        ++failures_;
        // What the batch wrote is not known: the whole picture is copied
        // at the frame's end.
        copy_whole_ = true;
    }
    alive_.push_back(std::move(batch));
    ++received_;
    frame_bytes_ += bytes;
    if (received_ >= expected_)
        finish_frame(true);
}

void screen_probe_t::finish_frame(bool complete) {
    open_ = false;
    (void)decoder_->apply_cache_updates();
    if (!complete && picture_ == &previous_) {
        // The last complete picture, about to be overwritten below.
        shown_ = codec::image_buffer_t(previous_.width(), previous_.height(), previous_.format());
        shown_.copy_from(previous_);
        picture_ = &shown_;
    }
    // The next frame decodes against this one: previous_ takes the blocks
    // the frame wrote, as the session view's surface does.
    if (copy_whole_)
        previous_.copy_from(write_);
    else
        for (const auto& batch : alive_)
            copy_touched_blocks(previous_, write_, *batch);
    copy_whole_ = false;
    alive_.clear();
    if (!complete) {
        ++incomplete_;
        return;
    }
    ++frames_;
    batches_per_frame_.push_back(received_);
    last_frame_bytes_ = frame_bytes_;
    picture_ = &write_;
    hash_known_ = false;
    // Nothing else holds the old picture's pixels now.
    shown_ = codec::image_buffer_t();
}

}  // namespace test
