#include "codec/frame_store.h"

#include <algorithm>
#include <utility>

#include "base/log/log.h"

namespace codec {

namespace {

bool is_zero(const base::int_pair_t& p) { return p.x == 0 && p.y == 0; }

// Points `slot.next` at `target`, keeping the link counts.
void relink(frame_slot_t& slot, frame_slot_t* target) {
    if (slot.next == target)
        return;
    if (slot.next)
        --slot.next->links;
    slot.next = target;
    if (target)
        ++target->links;
}

}  // namespace

frame_slot_t::frame_slot_t(uint32_t width, uint32_t height)
    : changes(width, height), copyable(width, height) {}

frame_generation_t::frame_generation_t(const image_info_t& frame_info, uint32_t limit)
    : info(frame_info), rates(frame_info.width, frame_info.height, true), slot_limit(limit) {}

frame_generation_t::~frame_generation_t() {
    for (auto& slot : slots) {
        slot->source.reset();
        slot->next = nullptr;
    }
}

frame_store_t::frame_store_t() = default;
frame_store_t::~frame_store_t() = default;

// ---- producer ----

frame_producer_t::frame_producer_t(const base::string_t& name, scroll_detector_t* detector,
                                   uint32_t slot_limit)
    : name_(name), slot_limit_(slot_limit), detector_(detector), store_(new frame_store_t()) {}

frame_producer_t::~frame_producer_t() = default;

bool frame_producer_t::is_active() const { return true; }

void frame_producer_t::reset_scroll_hint() {
    if (detector_)
        detector_->reset_hint();
}

bool frame_producer_t::update(image_source_t& source, base::ref_ptr_t<image_source_t>& released) {
    return update(source, released, nullptr);
}

void frame_producer_t::drop_previous() { previous_.reset(); }

void frame_producer_t::hash_ahead(const image_buffer_t& image, const block_mask_t& hint,
                                  uint32_t first_row, uint32_t end_row) {
    // Only the hinted path of update takes these hashes: it needs a grid of
    // the image's size.
    if (!image.has_pixels() || hashes_.width() != image.width() ||
        hashes_.height() != image.height())
        return;
    if (ahead_pixels_ != image.pixels() || ahead_hint_ != &hint ||
        ahead_hashes_.width() != image.width() || ahead_hashes_.height() != image.height()) {
        ahead_rows_.assign(hashes_.rows(), 0);
        ahead_pixels_ = image.pixels();
        ahead_hint_ = &hint;
    }
    end_row = std::min(end_row, hashes_.rows());
    if (first_row >= end_row)
        return;
    ahead_hashes_.compute_rows(image, hint, first_row, end_row);
    std::fill(ahead_rows_.begin() + first_row, ahead_rows_.begin() + end_row, uint8_t(1));
}

void frame_producer_t::forget_ahead() {
    ahead_pixels_ = nullptr;
    ahead_hint_ = nullptr;
}

bool frame_producer_t::update(image_source_t& source, base::ref_ptr_t<image_source_t>& released,
                              block_mask_t* hint) {
    released.reset();
    const base::ref_ptr_t<image_source_t> keep(&source);
    image_lease_t lease(source);
    const image_buffer_t& image = lease.image();
    // Hashes made ahead serve this update or none.
    const bool ahead = hint && ahead_hint_ == hint && image.has_pixels() &&
                       ahead_pixels_ == image.pixels() && ahead_hashes_.width() == image.width() &&
                       ahead_hashes_.height() == image.height();
    forget_ahead();
    if (!image.has_pixels())
        return false;

    frame_store_t& store = *store_;
    base::ref_ptr_t<frame_generation_t> generation;
    frame_slot_t* slot = nullptr;
    {
        base::mutex_guard_t lock(store.mutex);
        generation = store.generation.load();
        const image_info_t& info = image.info();
        if (!generation || generation->info.width != info.width ||
            generation->info.height != info.height || generation->info.format != info.format) {
            generation =
                base::ref_ptr_t<frame_generation_t>(new frame_generation_t(info, slot_limit_));
            store.generation.assign(generation.get());
            changes_ = block_mask_t(info.width, info.height);
            pending_ = block_mask_t(info.width, info.height);
            copy_scratch_ = block_mask_t(info.width, info.height);
            previous_.reset();
        }
        for (auto& candidate : generation->slots) {
            if (candidate->readers == 0 && candidate->links == 0) {
                slot = candidate.get();
                break;
            }
        }
        if (!slot) {
            if (generation->slot_limit != 0 && generation->slots.size() >= generation->slot_limit) {
                base::logger_t(name_).warning("frame store: all %zu slots in use, frame dropped",
                                              generation->slots.size());
                return false;
            }
            generation->slots.push_back(
                std::make_unique<frame_slot_t>(generation->info.width, generation->info.height));
            slot = generation->slots.back().get();
        }
    }

    // Hashing and scroll detection run without the mutex: they touch only
    // producer state and a slot nobody reads.
    const base::ref_ptr_t<image_source_t> previous = previous_.load();
    if (!previous) {
        frame_scroll_ = base::int_pair_t{};
        changes_.set_all();
        hashes_.compute_all(image);
    } else {
        // Only hinted blocks can change, so they are rehashed in place; a
        // full second grid and a comparison of every block cost more than
        // the grab of a small change.
        uint32_t changed = 0;
        if (hint && hashes_.width() == image.width() && hashes_.height() == image.height()) {
            changes_.clear();
            if (!ahead) {
                changed = hashes_.rehash_marked(image, *hint, changes_);
            } else {
                // Runs of rows hashed ahead or not.
                const uint32_t rows = hashes_.rows();
                for (uint32_t r = 0; r < rows;) {
                    uint32_t end = r + 1;
                    while (end < rows && ahead_rows_[end] == ahead_rows_[r])
                        ++end;
                    changed += ahead_rows_[r]
                                   ? hashes_.take_marked(ahead_hashes_, *hint, changes_, r, end)
                                   : hashes_.rehash_marked(image, *hint, changes_, r, end);
                    r = end;
                }
            }
        } else {
            next_hashes_.compute_all(image);
            changes_.compare_hashes(hashes_, next_hashes_);
            hashes_.swap(next_hashes_);
            changed = 2;  // any count that lets the detector look
        }
        frame_scroll_ = base::int_pair_t{};
        // Outside a burst the detector never searches for fewer than two
        // changed blocks; its scan of the whole mask is skipped then.
        if (detector_ && (changed >= 2 || detector_->active())) {
            frame_scroll_ = detector_->detect(*previous, image, changes_);
            const scroll_stats_t stats = detector_->stats();
            base::mutex_guard_t lock(store.mutex);
            store.stats = stats;
        }
    }
    if (hint)
        hint->copy_resize(changes_);

    base::mutex_guard_t lock(store.mutex);
    released = slot->source.load();
    slot->source.assign(&source);
    slot->changes.clear();
    slot->copyable.clear();
    slot->scroll = base::int_pair_t{};
    relink(*slot, nullptr);
    propagate(*generation, *slot, image);
    generation->rates.accumulate(changes_);
    if (generation->latest)
        --generation->latest->links;
    generation->latest = slot;
    ++slot->links;
    if (previous.get() != &source)
        previous_.assign(&source);
    return true;
}

// Called and returns with the store's mutex held; drops it only while a
// scrolled slot's masks are merged and its copy mask computed.
void frame_producer_t::propagate(frame_generation_t& generation, frame_slot_t& newest,
                                 const image_buffer_t& image) {
    base::recursive_mutex_t& mutex = store_->mutex;
    auto needs_update = [&](const frame_slot_t& s) {
        return &s != &newest && s.readers != 0 && s.next != &newest;
    };
    // Two walks: a reader may move onto a slot while the mutex is dropped.
    for (int walk = 0; walk < 2; ++walk) {
        for (std::size_t i = 0; i < generation.slots.size(); ++i) {
            frame_slot_t& s = *generation.slots[i];
            if (!needs_update(s))
                continue;
            const base::int_pair_t offset =
                detector_
                    ? base::int_pair_t{s.scroll.x + frame_scroll_.x, s.scroll.y + frame_scroll_.y}
                    : base::int_pair_t{};
            const base::ref_ptr_t<image_source_t> old_source = s.source.load();
            if (is_zero(offset) || !old_source) {
                // No copy mask to compute: the rows of this frame's changes
                // are merged at once, without dropping the mutex. The
                // slot's marks are all 0 or 255, as a merge leaves them.
                // Back at (0, 0) an earlier copy mask would point at
                // content that is no longer there.
                s.changes.add(changes_);
                s.scroll = base::int_pair_t{};
                s.copyable.clear();
                relink(s, &newest);
                continue;
            }
            pending_.assign(s.changes);
            mutex.unlock();
            pending_.merge(changes_);
            copy_scratch_.assign(pending_);
            {
                image_lease_t old_image(*old_source);
                if (!copy_scratch_.compute_copyable(old_image.image(), image, offset.x, offset.y))
                    copy_scratch_.clear();
            }
            mutex.lock();
            s.changes.assign(pending_);
            s.scroll = offset;
            s.copyable.assign(copy_scratch_);
            relink(s, &newest);
        }
    }
    // A reader that arrived during the second walk still gets this frame's
    // changes; without a copy mask, which would need the mutex dropped again.
    for (auto& slot : generation.slots) {
        frame_slot_t& s = *slot;
        if (!needs_update(s))
            continue;
        s.changes.add(changes_);
        s.scroll =
            detector_ ? base::int_pair_t{s.scroll.x + frame_scroll_.x, s.scroll.y + frame_scroll_.y}
                      : base::int_pair_t{};
        s.copyable.clear();
        relink(s, &newest);
    }
}

base::ref_ptr_t<frame_reader_t> frame_producer_t::create_reader() {
    base::mutex_guard_t lock(store_->mutex);
    base::ref_ptr_t<frame_reader_t> reader(new frame_reader_t(*store_, name_));
    ++store_->readers;
    reader->synchronise();
    return reader;
}

bool frame_producer_t::has_readers() const {
    base::mutex_guard_t lock(store_->mutex);
    return store_->readers > 0;
}

void frame_producer_t::rotate_rates(double period_ms) {
    base::mutex_guard_t lock(store_->mutex);
    if (base::ref_ptr_t<frame_generation_t> generation = store_->generation.load())
        generation->rates.rotate(period_ms);
}

// ---- reader ----

frame_reader_t::frame_reader_t(frame_store_t& store, const base::string_t& name)
    : name_(name), store_(&store) {}

frame_reader_t::~frame_reader_t() {
    if (leased_)
        release_image();
    base::mutex_guard_t lock(store_->mutex);
    --store_->readers;
    if (current_)
        --current_->readers;
    current_ = nullptr;
    generation_.reset();
}

image_buffer_t frame_reader_t::get_image() {
    if (leased_)
        release_image();
    if (!current_)
        return image_buffer_t();
    base::ref_ptr_t<image_source_t> source = current_->source.load();
    if (!source)
        return image_buffer_t();
    image_buffer_t image = source->get_image();
    if (image.has_pixels())
        leased_ = std::move(source);
    return image;
}

void frame_reader_t::release_image() {
    if (base::ref_ptr_t<image_source_t> source = std::exchange(leased_, nullptr))
        source->release_image();
}

void frame_reader_t::notify() {}

bool frame_reader_t::has_frame() const { return generation_ && current_; }

void frame_reader_t::synchronise() {
    base::ref_ptr_t<frame_generation_t> generation = store_->generation.load();
    if (generation.get() == generation_.get()) {
        if (generation && !current_ && generation->latest) {
            current_ = generation->latest;
            ++current_->readers;
        }
        return;
    }
    if (current_)
        --current_->readers;
    current_ = nullptr;
    generation_ = generation;
    if (!generation)
        return;
    current_ = generation->latest;
    if (current_)
        ++current_->readers;
    changes_ = block_mask_t(generation->info.width, generation->info.height);
    changes_.set_all();
    copyable_ = block_mask_t(generation->info.width, generation->info.height);
    scroll_ = base::int_pair_t{};
    fresh_ = true;
}

bool frame_reader_t::fetch() {
    base::mutex_guard_t lock(store_->mutex);
    bool delivered = false;
    if (!has_frame()) {
        synchronise();
        delivered = has_frame();
    } else {
        const frame_generation_t* held = generation_.get();
        synchronise();
        stats_ = store_->stats;
        if (generation_.get() != held) {
            // A new size: its newest frame is the one to deliver; waiting
            // for a next one would leave an idle screen's new size unsent.
            delivered = has_frame();
        } else {
            if (!current_ || !current_->next)
                return false;
            changes_.assign(current_->changes);
            copyable_.assign(current_->copyable);
            scroll_ = current_->scroll;
            frame_slot_t* next = current_->next;
            --current_->readers;
            current_ = next;
            ++current_->readers;
            delivered = has_frame();
        }
    }
    // The first frame of a generation is delivered whole: the frame the
    // reader held before is of another size, or there was none.
    if (delivered && fresh_) {
        changes_.set_all();
        copyable_.clear();
        scroll_ = base::int_pair_t{};
        fresh_ = false;
    }
    return delivered;
}

bool frame_reader_t::copy_rates(tile_rate_map_t& out) {
    base::mutex_guard_t lock(store_->mutex);
    base::ref_ptr_t<frame_generation_t> generation = store_->generation.load();
    if (!generation)
        return false;
    out.assign(generation->rates);
    return true;
}

}  // namespace codec
