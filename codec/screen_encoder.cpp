#include "codec/screen_encoder.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <thread>

#include "base/crypto/zlib_stream.h"
#include "base/prot/byte_buffer.h"
#include "base/time/clock.h"
#include "codec/colour_kernels.h"
#include "codec/desktop.h"
#include "codec/frame_store.h"
#include "codec/screen_sink.h"
#include "codec/tile_batch.h"
#include "codec/tile_cache.h"
#include "codec/tile_change_map.h"
#include "codec/tile_content.h"
#include "codec/vp8_tile.h"

namespace codec {

screen_sink_t::~screen_sink_t() = default;

namespace {

int64_t steady_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int64_t missing_source_retry_us = 500000;
constexpr int64_t lossy_after_motion_ms = 1250;
constexpr int64_t cool_down_ms = 1000;
constexpr double lossy_rate = 20.0;
constexpr double lossless_rate = 5.0;
// A photograph sent lossy on its first appearance is sent lossless once it
// has stayed unchanged this long: sooner than a tile the change rate made
// lossy, which is likely video that pauses.
constexpr int64_t photo_still_ms = 500;

// A photograph that waits for its lossless turn (seconds, for a whole
// screen) is resent once as VP8 this much finer than the setting: the same
// picture again, it costs a fraction of a key frame. Video, which never
// stands still, keeps the setting.
constexpr int32_t sharpen_quality_boost = 20;

// The VP8 quality of a lossy tile, 0-63.
int32_t vp8_quality_for(int32_t setting, bool sharpen) {
    return std::clamp(setting + (sharpen ? sharpen_quality_boost : 0), 0, 63);
}

// Whether a new photograph may take the lossy road: only where the
// adaptive lossy setting could make the tile lossy anyway.
bool photos_lossy(const encoder_settings_t& settings) {
    return settings.adaptive && !settings.all_lossy &&
           settings.quality.subsampling() == subsampling_420;
}

}  // namespace

// ---- refine_budget_t ----

uint32_t refine_budget_t::take(uint32_t wanted, int64_t now_ms) {
    const int64_t full = int64_t(burst_) * 1000;
    if (last_ms_ < 0)
        milli_tiles_ = full;
    else if (now_ms > last_ms_)
        milli_tiles_ = std::min(full, milli_tiles_ + (now_ms - last_ms_) * int64_t(per_second_));
    // A clock that went back earns nothing until it passes the last call.
    if (now_ms > last_ms_)
        last_ms_ = now_ms;
    const uint32_t taken = uint32_t(std::min<int64_t>(wanted, milli_tiles_ / 1000));
    milli_tiles_ -= int64_t(taken) * 1000;
    return taken;
}

// ---- stage_picker_t ----

uint32_t stage_picker_t::pick() {
    const uint32_t count = std::min(table_.count(), 64u);
    const uint64_t woken = woken_.load();
    uint32_t spare = count;
    for (uint32_t i = 0; i < count; ++i) {
        if (woken & (uint64_t(1) << i))
            continue;
        if (table_.state(i) == base::worker_state_table_t::state_idle) {
            woken_.fetch_or(uint64_t(1) << i);
            return i;
        }
        spare = std::min(spare, i);
    }
    if (spare == count)
        return 0;  // every worker has a wake-up pending: this one adds nothing
    woken_.fetch_or(uint64_t(1) << spare);
    return spare;
}

void stage_picker_t::ran(uint32_t index) {
    if (index < 64)
        woken_.fetch_and(~(uint64_t(1) << index));
}

// ---- encode_stage_t ----

encode_stage_t::encode_stage_t(base::thread_pool_t& pool, work_t work, done_t done)
    : base::startable_t(pool),
      work_(std::move(work)),
      done_(std::move(done)),
      picker_(pool.state_table()),
      handler_(pool, event_, base::handler_callback_t(this, &encode_stage_t::run)) {
    event_.set_picker(&picker_);
}

encode_stage_t::~encode_stage_t() = default;

void encode_stage_t::on_start() {
    picker_.forget_all();
    handler_.start();
    // Jobs listed while stopped wait for workers.
    uint32_t items = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& job : jobs_)
            items += job->n - job->next;
    }
    wake_workers(items);
}

void encode_stage_t::on_stop() { handler_.stop(); }

void encode_stage_t::wake_workers(uint32_t count) {
    count = std::min(count, pool().worker_count());
    for (uint32_t i = 0; i < count; ++i)
        event_.signal();
}

void encode_stage_t::append(std::unique_ptr<encode_job_t> job) {
    uint32_t items = job->n;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    const base::worker_t* worker = base::worker_t::current();
    if (worker && &worker->pool() == &pool())
        --items;  // the caller goes on with the job
    wake_workers(items);
}

void encode_stage_t::drop_jobs() {
    std::deque<std::unique_ptr<encode_job_t>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(jobs_);
}

size_t encode_stage_t::listed() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void encode_stage_t::help() { run(nullptr); }

void encode_stage_t::run(uint32_t*) {
    if (const base::worker_t* worker = base::worker_t::current())
        picker_.ran(uint32_t(worker->index()));
    const auto untaken = [](const std::unique_ptr<encode_job_t>& j) { return j->next < j->n; };
    std::unique_lock lock(mutex_);
    for (;;) {
        // A job whose items are all taken may still be listed while its
        // done callable runs on another worker; the next one is not held
        // up by it.
        const auto at = std::find_if(jobs_.begin(), jobs_.end(), untaken);
        if (at == jobs_.end())
            return;
        encode_job_t* job = at->get();
        const uint32_t item = job->next++;
        lock.unlock();
        work_(*job, item);
        lock.lock();
        if (++job->done < job->n)
            continue;
        lock.unlock();
        done_(*job);
        lock.lock();
        jobs_.erase(std::find_if(jobs_.begin(), jobs_.end(),
                                 [job](const auto& j) { return j.get() == job; }));
    }
}

// ---- screen_encoder_t ----

uint32_t screen_encoder_t::worker_count_for(uint32_t processors) {
    return std::clamp(processors, 1u, 8u);
}

uint32_t screen_encoder_t::default_worker_count() {
    return worker_count_for(std::thread::hardware_concurrency());
}

screen_encoder_t::screen_encoder_t(base::thread_pool_t& pool, i_desktop_t& provider,
                                   screen_sink_t& sink, uint32_t workers,
                                   const base::clock_source_t* clock)
    : base::startable_t(pool),
      logger_("screen_encoder"),
      clock_(clock),
      provider_(provider),
      sink_(sink),
      worker_count_(workers ? worker_count_for(workers) : default_worker_count()),
      luma_cache_(std::make_unique<tile_cache_t>()),
      chroma_cache_(std::make_unique<tile_cache_t>()),
      frame_handler_(pool, provider.change_event(),
                     base::handler_callback_t(this, &screen_encoder_t::on_event)),
      timer_handler_(pool, timer_, base::handler_callback_t(this, &screen_encoder_t::on_event)) {
    stages_ = std::make_unique<encode_stage_t>(
        pool, [this](const encode_job_t& job, uint32_t i) { run_item(job, i); },
        [this](encode_job_t& job) { job_done(job); });
    logger_.info("%u encoder workers", worker_count_);
}

screen_encoder_t::~screen_encoder_t() = default;

void screen_encoder_t::on_start() {
    requested_name_ = base::string_t();
    base::ref_ptr_t<frame_reader_t> source = provider_.monitor_source(requested_name_);
    {
        std::lock_guard lock(source_lock_);
        source_ = source;
    }
    last_source_ = source.get();
    // A new reader sees only frames published after it: ask for a whole
    // picture, so that a restarted encoder does not leave the viewer with
    // what changed while it was stopped.
    {
        std::lock_guard lock(settings_mutex_);
        refresh_requested_ = true;
    }
    provider_.invalidate();
    stages_->start();
    frame_handler_.start();
    timer_handler_.start();
}

void screen_encoder_t::on_stop() {
    timer_handler_.stop();
    frame_handler_.stop();
    stages_->stop();
    (void)timer_.cancel();
    // Nothing of ours runs on the workers any more.
    stages_->drop_jobs();
    base::ref_ptr_t<frame_reader_t> source;
    {
        std::lock_guard lock(source_lock_);
        source.swap(source_);
    }
    if (pass_counter_ != 0) {
        // Some batches of the frame may have gone out, its cache entries
        // never committed: both sides start over at the next start.
        pass_counter_ = 0;
        if (frame_image_.has_pixels() && source)
            source->release_image();
        frame_image_ = image_buffer_t();
        std::lock_guard lock(settings_mutex_);
        reset_requested_ = true;
    }
    running_.exchange(0);
    wake_pending_.store(false);
}

void screen_encoder_t::arm_timer(int64_t delay_us) { (void)timer_.arm(uint64_t(delay_us)); }

void screen_encoder_t::arm_refine(int64_t at_ms, int64_t now_ms) {
    arm_timer(std::max<int64_t>(at_ms - now_ms, 1) * 1000);
}

bool screen_encoder_t::lower_refine_at(int64_t at_ms) {
    int64_t seen = refine_at_ms_.load();
    do {
        if (seen != 0 && seen <= at_ms)
            return false;
    } while (!refine_at_ms_.compare_exchange_weak(seen, at_ms));
    return true;
}

void screen_encoder_t::refine_due(int64_t at_ms) {
    if (lower_refine_at(at_ms))
        arm_refine(at_ms, change_map_->now_ms);
}

void screen_encoder_t::on_event(uint32_t*) {
    wake();
    // The frame this worker may have dealt: its first batch needs no
    // wake-up. The handlers stop before the stages do.
    stages_->help();
}

base::ref_ptr_t<frame_reader_t> screen_encoder_t::current_source() const {
    std::lock_guard lock(source_lock_);
    return source_;
}

int64_t screen_encoder_t::now_ms() const {
    return (clock_ ? clock_->now_us() : steady_us()) / 1000;
}

// ---- settings ----

void screen_encoder_t::set_paused(bool paused) {
    {
        std::lock_guard lock(settings_mutex_);
        if (settings_.paused == paused)
            return;
        settings_.paused = paused;
    }
    // A step takes the change (and reports it): a paused encoder then
    // sleeps until the next change instead of polling for it.
    arm_timer(0);
}

void screen_encoder_t::select_source(const base::string_t& name) {
    {
        std::lock_guard lock(settings_mutex_);
        settings_.source_name = name;
    }
    arm_timer(0);
}

void screen_encoder_t::set_quality(const quality_t& quality, bool whole) {
    std::lock_guard lock(settings_mutex_);
    if (quality.subsampling() != settings_.quality.subsampling())
        settings_.subsampling_changed = true;
    settings_.quality = quality;
    settings_.refresh_kind = std::max(settings_.refresh_kind, whole ? 2u : 1u);
}

void screen_encoder_t::set_deflate_level(int32_t level) {
    std::lock_guard lock(settings_mutex_);
    settings_.deflate_level = level;
    settings_.deflate_level_changed = true;
}

void screen_encoder_t::set_vp8_quality(int32_t quality) {
    std::lock_guard lock(settings_mutex_);
    settings_.vp8_quality = quality;
    settings_.vp8_quality_changed = true;
}

void screen_encoder_t::set_adaptive(bool on) {
    std::lock_guard lock(settings_mutex_);
    settings_.adaptive = on;
}

void screen_encoder_t::set_scroll_detection(bool on) {
    std::lock_guard lock(settings_mutex_);
    settings_.scroll_detection = on;
}

void screen_encoder_t::set_grey_chroma(bool on) {
    std::lock_guard lock(settings_mutex_);
    settings_.grey_chroma = on;
}

void screen_encoder_t::set_all_lossy(bool on) {
    std::lock_guard lock(settings_mutex_);
    settings_.all_lossy = on;
}

void screen_encoder_t::request_reset() {
    {
        std::lock_guard lock(settings_mutex_);
        reset_requested_ = true;
    }
    provider_.invalidate();
}

void screen_encoder_t::request_refresh() {
    {
        std::lock_guard lock(settings_mutex_);
        refresh_requested_ = true;
    }
    provider_.invalidate();
}

screen_encoder_t::statistics_t screen_encoder_t::statistics() {
    std::lock_guard lock(settings_mutex_);
    statistics_.frames_per_second = frames_last_second_;
    return statistics_;
}

scroll_stats_t screen_encoder_t::scroll_statistics() const {
    std::lock_guard lock(settings_mutex_);
    return scroll_stats_;
}

bool screen_encoder_t::tile_lossy(uint32_t column, uint32_t row) const {
    if (!change_map_ || column >= change_map_->tile_cols() || row >= change_map_->tile_rows())
        return false;
    return change_map_->lossy[row * change_map_->tile_cols() + column] != 0;
}

// ---- the frame loop ----

void screen_encoder_t::wake() {
    wake_pending_.store(true);
    ++wake_count_;
    int32_t idle = 0;
    if (!running_.compare_exchange_strong(idle, 1))
        return;  // the frame in progress sees the pending wake-up
    wake_pending_.store(false);
    if (begin_run())
        frame_loop();
}

// With the running flag taken: finds a source and applies a requested
// reset or refresh. False (flag cleared) when there is no source.
bool screen_encoder_t::begin_run() {
    if (!current_source()) {
        // Capture comes back by itself once the configured monitor exists.
        base::string_t name;
        {
            std::lock_guard lock(settings_mutex_);
            name = settings_.source_name;
        }
        requested_name_ = name;
        base::ref_ptr_t<frame_reader_t> found = provider_.monitor_source(name);
        if (!found) {
            running_.exchange(0);
            arm_timer(missing_source_retry_us);
            return false;
        }
        std::lock_guard lock(source_lock_);
        source_ = found;
    }
    bool reset = false;
    {
        std::lock_guard lock(settings_mutex_);
        if (reset_requested_) {
            reset_requested_ = false;
            reset = true;
            settings_.refresh_kind = 2;
        } else if (refresh_requested_) {
            refresh_requested_ = false;
            settings_.refresh_kind = 2;
        }
    }
    if (reset) {
        luma_cache_ = std::make_unique<tile_cache_t>();
        chroma_cache_ = std::make_unique<tile_cache_t>();
        if (last_format_)
            rebuild(*last_format_, true);
        sink_.cache_reset();
        if (last_format_)
            sink_.send_format(*last_format_, current_source()->name());
    }
    return true;
}

void screen_encoder_t::frame_loop() {
    // A loop, not a recursion: runs of frames that deal nothing must not
    // grow the stack.
    for (;;) {
        const step_t step = frame_step();
        if (step == step_t::again)
            continue;
        if (step == step_t::dealt)
            return;
        // The step cleared the running flag. A wake-up that came while it
        // ran returned at once and may have brought a frame the step did
        // not see: take it here. The flag is taken before the wake-up is
        // consumed, so is_idle never holds while one is left.
        for (;;) {
            if (!wake_pending_.load())
                return;
            int32_t idle = 0;
            if (!running_.compare_exchange_strong(idle, 1))
                return;  // another wake-up runs and consumes it
            if (wake_pending_.exchange(false))
                break;
            running_.exchange(0);
        }
        if (!begin_run())
            return;
    }
}

screen_encoder_t::step_t screen_encoder_t::frame_step() {
    encoder_settings_t snapshot;
    {
        std::lock_guard lock(settings_mutex_);
        snapshot = settings_;
    }
    if (snapshot.paused != last_paused_) {
        last_paused_ = snapshot.paused;
        sink_.paused_changed(snapshot.paused);
    }
    if (snapshot.paused) {
        running_.exchange(0);
        return step_t::ended;
    }
    base::ref_ptr_t<frame_reader_t> source = current_source();
    // Compared with the name last asked for, not the reader's own name: the
    // empty name stands for the primary monitor, whatever it is called.
    if (source && requested_name_ != snapshot.source_name) {
        requested_name_ = snapshot.source_name;
        base::ref_ptr_t<frame_reader_t> found = provider_.monitor_source(snapshot.source_name);
        logger_.info("source \"%s\" -> \"%s\"", source->name().c_str(),
                     snapshot.source_name.c_str());
        if (found.get() != source.get()) {
            std::lock_guard lock(source_lock_);
            source_ = found;
        }
        source = found;
        if (!source) {
            // Retried on the next wake-ups and by the timer.
            running_.exchange(0);
            arm_timer(missing_source_retry_us);
            return step_t::ended;
        }
    }
    // Without a new frame, a wake-up for tiles due to turn lossless sends
    // them from the frame already held.
    const bool fresh = source && source->fetch();
    if (!fresh &&
        (!source || refine_at_ms_ == 0 || now_ms() < refine_at_ms_ || !source->has_frame())) {
        // The timer runs on a clock of its own: woken before the due time
        // by our clock, the tiles that wait would wait for good.
        const int64_t at = refine_at_ms_.load(), now = now_ms();
        if (source && at != 0 && now < at)
            arm_refine(at, now);
        running_.exchange(0);
        return step_t::ended;
    }
    sink_.privacy_check();
    if (pass_counter_ != 0)
        logger_.explode("frame step entered while another runs");
    ++pass_counter_;
    {
        std::lock_guard lock(settings_mutex_);
        settings_.refresh_kind = 0;
        settings_.deflate_level_changed = false;
        settings_.vp8_quality_changed = false;
        scroll_stats_ = source->stats();
    }
    image_buffer_t image = source->get_image();
    if (!image.has_pixels()) {
        --pass_counter_;
        running_.exchange(0);
        return step_t::ended;
    }
    const image_info_t format = image.info();
    if (rebuild(format, false)) {
        sink_.send_format(format, source->name());
        snapshot.refresh_kind = std::max(snapshot.refresh_kind, 2u);
    }
    const block_mask_t& changes = source->changes();
    change_map_->apply_damage(fresh ? changes.data() : nullptr, changes.cols(), changes.rows(),
                              snapshot.refresh_kind);
    const base::int_pair_t scroll = fresh ? source->scroll() : base::int_pair_t{};
    if (snapshot.refresh_kind == 0 && snapshot.scroll_detection && (scroll.x || scroll.y)) {
        const block_mask_t& copyable = source->copyable();
        for (uint32_t r = 0; r < copyable.rows(); ++r)
            for (uint32_t c = 0; c < copyable.cols(); ++c)
                if (copyable.at(c, r))
                    (void)change_map_->mark_moved(c, r, scroll);
    }
    change_map_->now_ms = now_ms();
    refine_at_ms_ = 0;
    if (source->copy_rates(rate_map_) && snapshot.adaptive &&
        snapshot.quality.subsampling() == subsampling_420)
        lossy_decision();
    if (const int64_t at = refine_at_ms_.load())
        arm_refine(at, change_map_->now_ms);
    if (!photos_lossy(snapshot))
        drop_photos(snapshot.all_lossy);
    change_map_->count();
    change_map_->count_whole_changes();
    change_map_->spread_blur();
    batches_used_ = deal(snapshot);
    if (batches_used_ == 0) {
        source->release_image();
        --pass_counter_;
        if (!fresh) {
            running_.exchange(0);
            return step_t::ended;
        }
        return step_t::again;
    }
    frame_image_ = image;
    frame_source_name_ = source->name();
    if (snapshot.deflate_level_changed)
        for (uint32_t i = 0; i < worker_count_; ++i) {
            luma_streams_[i]->set_level(snapshot.deflate_level);
            chroma_streams_[i]->set_level(snapshot.deflate_level);
        }
    if (snapshot.vp8_quality_changed)
        for (auto& encoder : vp8_grid_)
            if (encoder)
                encoder->set_quality(snapshot.vp8_quality);
    auto job = std::make_unique<encode_job_t>();
    job->snapshot = snapshot;
    job->n = batches_used_;
    stages_->append(std::move(job));
    return step_t::dealt;
}

bool screen_encoder_t::rebuild(const image_info_t& format, bool force) {
    encoder_settings_t copy;
    {
        std::lock_guard lock(settings_mutex_);
        copy = settings_;
        settings_.subsampling_changed = false;
    }
    const frame_reader_t* source = current_source().get();
    if (!force && last_format_ && *last_format_ == format && source == last_source_ &&
        !copy.subsampling_changed)
        return false;
    logger_.info("%ix%i (%s)", int(format.width), int(format.height),
                 pixel_format_name(format.format));
    change_map_ = std::make_unique<tile_change_map_t>(format);
    prev_map_ = prev_tile_map_t(format.width, format.height);
    close_vp8_encoders(INT64_MAX);
    vp8_grid_.clear();
    vp8_grid_.resize(size_t(prev_map_.cols()) * prev_map_.rows());
    vp8_used_ms_.assign(vp8_grid_.size(), 0);
    last_format_ = format;
    last_source_ = source;
    if (copy.subsampling_changed)
        logger_.info("subsampling %s",
                     copy.quality.subsampling() == subsampling_444 ? "444" : "420");
    // The new format travels ahead of the frames sent before it, and the
    // viewer drops those of the old format that come after it: what they
    // stored is not known to be held. The caches start over; the frame
    // sends every tile anyway. (The receiver's old slots are stored over.)
    luma_cache_ = std::make_unique<tile_cache_t>();
    chroma_cache_ = std::make_unique<tile_cache_t>();
    // A frame has at most one new content per tile: the caches must never
    // run out of pending room within a frame.
    luma_cache_->reserve_pending(change_map_->tile_count());
    chroma_cache_->reserve_pending(change_map_->tile_count());
    const uint32_t capacity = change_map_->tile_count() / worker_count_ + 1;
    batches_.clear();
    luma_streams_.clear();
    chroma_streams_.clear();
    for (uint32_t i = 0; i < worker_count_; ++i) {
        auto batch = std::make_unique<tile_batch_t>(capacity, i);
        batch->set_quality(copy.quality);
        batch->allocate_planes();
        luma_streams_.push_back(std::make_unique<base::deflate_stream_t>(batch->luma_segment));
        chroma_streams_.push_back(std::make_unique<base::deflate_stream_t>(batch->chroma_segment));
        batches_.push_back(std::move(batch));
    }
    return true;
}

uint32_t screen_encoder_t::deal(const encoder_settings_t&) {
    tile_change_map_t& map = *change_map_;
    for (auto& batch : batches_) {
        batch->reset();
        batch->offset_count = map.offset_count();
        for (uint32_t k = 0; k < map.offset_count(); ++k)
            batch->offsets[k] = map.offset(k);
    }
    uint32_t total = map.non_empty_count();
    for (uint32_t t = 0; t < map.tile_count(); ++t)
        if (map.refresh[t] && !map.masks(t).moved && !map.masks(t).changed)
            ++total;
    const uint32_t per = total ? (total + worker_count_ - 1) / worker_count_ : 1;
    uint32_t b = 0, k = 0, used = 0;
    for (uint32_t t = 0; t < map.tile_count(); ++t) {
        tile_change_map_t::masks_t masks = map.masks(t);
        if (!masks.moved && !masks.changed) {
            if (!map.refresh[t])
                continue;
            map.refresh[t] = 0;
            masks = {0, all_blocks};
        }
        (void)batches_[b]->push(uint16_t(t % map.tile_cols()), uint16_t(t / map.tile_cols()),
                                masks.moved, masks.changed);
        used = b + 1;
        if (++k == per) {
            k = 0;
            b = std::min(b + 1, worker_count_ - 1);
        }
    }
    return used;
}

void screen_encoder_t::lossy_decision() {
    tile_change_map_t& map = *change_map_;
    const int64_t now = now_ms();
    map.now_ms = now;
    bool all_lossy = false;
    {
        std::lock_guard lock(settings_mutex_);
        all_lossy = settings_.all_lossy;
    }
    const uint32_t cols = std::min(rate_map_.cols(), map.tile_cols());
    const uint32_t rows = std::min(rate_map_.rows(), map.tile_rows());
    if (all_lossy) {
        for (uint32_t r = 0; r < rows; ++r)
            for (uint32_t c = 0; c < cols; ++c)
                map.lossy[r * map.tile_cols() + c] = 1;
        return;
    }
    for (uint32_t t = 0; t < map.tile_count(); ++t)
        if (map.masks(t).moved) {
            map.lossy[t] = 0;
            map.photo[t] = 0;
            map.last_motion_ms = now;
        }
    due_.clear();
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c) {
            const uint32_t t = r * map.tile_cols() + c;
            const double rate = rate_map_.rate(c, r);
            int64_t& start = map.cool_down_start[t];
            // A photograph, or lossless content that took lossy pixels
            // from one by a move: sent lossless once it stays still. Here
            // the start is when the tile last changed.
            if (map.photo[t] || (!map.lossy[t] && map.blurred[t])) {
                if (!map.photo[t] && rate >= lossy_rate &&
                    now > map.last_motion_ms + lossy_after_motion_ms) {
                    map.lossy[t] = 1;  // video moved here: the rate rule takes over
                    start = 0;
                } else if (map.masks(t).changed || map.masks(t).moved) {
                    start = now;
                    map.sharpened[t] = 0;
                } else if (now >= start + photo_still_ms) {
                    due_.push_back(t);  // `start` stays: the oldest go first
                    continue;
                }
                if (start != 0)
                    (void)lower_refine_at(start + photo_still_ms);
                continue;
            }
            if (now > map.last_motion_ms + lossy_after_motion_ms) {
                if (!map.lossy[t] && rate >= lossy_rate)
                    map.lossy[t] = 1;
                else if (map.lossy[t] && rate < lossless_rate && start == 0)
                    start = now;
            }
            if (start != 0 && now > start + cool_down_ms) {
                map.lossy[t] = 0;
                map.refresh[t] = 1;
                start = 0;
            }
            if (start != 0)
                (void)lower_refine_at(start + cool_down_ms + 1);
        }
    refine_oldest(now);
}

void screen_encoder_t::refine_oldest(int64_t now) {
    if (due_.empty())
        return;
    tile_change_map_t& map = *change_map_;
    const uint32_t taken = refine_budget_.take(uint32_t(due_.size()), now);
    const auto older = [&map](uint32_t a, uint32_t b) {
        const int64_t sa = map.cool_down_start[a], sb = map.cool_down_start[b];
        return sa != sb ? sa < sb : a < b;
    };
    std::partial_sort(due_.begin(), due_.begin() + taken, due_.end(), older);
    for (uint32_t i = 0; i < taken; ++i) {
        const uint32_t t = due_[i];
        map.lossy[t] = 0;
        map.photo[t] = 0;
        map.refresh[t] = 1;
        map.resend_raw[t] = 1;
        map.cool_down_start[t] = 0;
        map.sharpened[t] = 0;
    }
    // A photograph that must wait is sharpened meanwhile, once: a VP8
    // frame of the same picture at a finer quantizer costs a fraction of
    // its lossless form.
    for (size_t i = taken; i < due_.size(); ++i) {
        const uint32_t t = due_[i];
        if (map.photo[t] && !map.sharpened[t]) {
            map.sharpened[t] = 1;
            map.refresh[t] = 1;
        }
    }
    // The rest keep their start; a change before their turn restarts it.
    if (taken < due_.size())
        (void)lower_refine_at(now + screen_encoder_t::refine_tick_ms);
}

void screen_encoder_t::drop_photos(bool all_lossy) {
    tile_change_map_t& map = *change_map_;
    for (uint32_t t = 0; t < map.tile_count(); ++t) {
        if (!map.photo[t] && !(map.blurred[t] && !map.lossy[t]))
            continue;
        map.photo[t] = 0;
        map.cool_down_start[t] = 0;
        if (!all_lossy) {
            map.lossy[t] = 0;
            map.refresh[t] = 1;
            map.resend_raw[t] = 1;
        }
    }
}

bool screen_encoder_t::first_seen_photo(const encoder_settings_t& snapshot,
                                        tile_planes_t& tile) const {
    // Only a tile whose every block is new: moved content costs nothing,
    // and a few changed blocks are cheap raw. The map's masks, not the
    // tile's: a refresh (a photograph made lossless, say) sends every
    // block of a tile that did not change.
    const uint32_t t = tile.row * change_map_->tile_cols() + tile.column;
    const tile_change_map_t::masks_t& masks = change_map_->masks(t);
    if (!photos_lossy(snapshot) || masks.moved || masks.changed != all_blocks)
        return false;
    if (!looks_photographic(tile.luma()->data(), snapshot.quality.ybits(),
                            change_map_->whole_changes[t]))
        return false;
    // Content the receiver holds costs an id, not a picture.
    tile.compute_luma_hash();
    return !luma_cache_->contains(tile.luma_hash);
}

void screen_encoder_t::run_item(const encode_job_t& job, uint32_t index) {
    if (job.stage == 0)
        prepare_batch(job, index);
    else
        encode_batch(job, index);
}

void screen_encoder_t::job_done(encode_job_t& job) {
    if (job.stage == 0)
        stage1_done(job);
    else
        finish_frame(job);
}

void screen_encoder_t::prepare_batch(const encode_job_t& job, uint32_t index) {
    tile_batch_t& batch = *batches_[index];
    batch.set_quality(job.snapshot.quality);
    const quality_t vp8_quality(9, subsampling_420);
    end_simd_guard_t simd;
    for (uint32_t i = 0; i < batch.tile_count; ++i) {
        tile_planes_t& tile = batch.tiles[i];
        const uint32_t t = tile.row * change_map_->tile_cols() + tile.column;
        if (change_map_->lossy[t]) {
            tile.from_rgb(vp8_quality, frame_image_);
            continue;
        }
        tile.from_rgb(job.snapshot.quality, frame_image_);
        if (first_seen_photo(job.snapshot, tile)) {
            // Workers write only their own tiles' bytes; stage 2 and the
            // next frame step read them after this stage has ended.
            change_map_->lossy[t] = 1;
            change_map_->photo[t] = 1;
            change_map_->sharpened[t] = 0;
            change_map_->cool_down_start[t] = change_map_->now_ms;
            refine_due(change_map_->now_ms + photo_still_ms);
            tile.from_rgb(vp8_quality, frame_image_);
            continue;
        }
        if (job.snapshot.grey_chroma)
            tile.fill_neutral_chroma();
        tile.compute_luma_hash();
        tile.compute_chroma_hash();
    }
}

void screen_encoder_t::stage1_done(encode_job_t& job) {
    change_map_->clear();
    frame_image_ = image_buffer_t();
    if (base::ref_ptr_t<frame_reader_t> source = current_source())
        source->release_image();
    auto next = std::make_unique<encode_job_t>();
    next->snapshot = job.snapshot;
    next->stage = 1;
    next->n = job.n;
    // Taken up by this worker as soon as the stage 1 job leaves the list.
    stages_->append(std::move(next));
}

void screen_encoder_t::encode_batch(const encode_job_t& job, uint32_t index) {
    tile_batch_t& batch = *batches_[index];
    bool real_time = false;
    {
        std::lock_guard lock(settings_mutex_);
        real_time = settings_.all_lossy;
    }
    uint64_t looked = 0, luma_sent = 0, chroma_sent = 0;
    for (uint32_t i = 0; i < batch.tile_count; ++i) {
        tile_planes_t& tile = batch.tiles[i];
        tile.flags = 0;
        looked += blocks_per_tile;
        const uint32_t at = prev_map_.index(tile.column, tile.row);
        if (change_map_->lossy[tile.row * change_map_->tile_cols() + tile.column]) {
            std::unique_ptr<vp8_tile_encoder_t>& encoder = vp8_grid_[at];
            if (!encoder) {
                encoder = std::make_unique<vp8_tile_encoder_t>(job.snapshot.vp8_quality);
                ++vp8_open_;
            }
            vp8_used_ms_[at] = change_map_->now_ms;
            // The position's one stream, finer for a sharpening frame only.
            const uint32_t t = tile.row * change_map_->tile_cols() + tile.column;
            const int32_t quality = vp8_quality_for(
                job.snapshot.vp8_quality, change_map_->photo[t] && change_map_->sharpened[t]);
            if (encoder->min_quantizer() != uint32_t(63 - quality))
                encoder->set_quality(quality);
            tile.flags |= tile_flag_vp8;
            tile.encode_vp8(*encoder, batch.vp8_segment, real_time);
            change_map_->blurred[t] = 1;
            luma_sent += blocks_per_tile;
            chroma_sent += blocks_per_tile;
            continue;
        }
        // The tile left VP8: its stream ends, and should it come back the
        // fresh encoder starts with a key frame, which any receiver takes.
        if (vp8_grid_[at]) {
            vp8_grid_[at].reset();
            --vp8_open_;
        }
        // Unchanged blocks come from the receiver's copy of the previous
        // tile there; without it every block that is not copied is sent.
        const bool builds_on_previous = prev_map_.not_vp8[at] &&
                                        luma_cache_->contains(prev_map_.luma_hash[at]) &&
                                        chroma_cache_->contains(prev_map_.chroma_hash[at]);
        if (!builds_on_previous)
            tile.changed = uint16_t(tile.changed | ~tile.moved);
        const uint32_t t = tile.row * change_map_->tile_cols() + tile.column;
        // A hit would serve planes the receiver may have stored from lossy
        // pixels (moved in from a VP8 tile): sent raw under the same id,
        // they are stored over.
        const bool all_raw = tile.raw_mask() == all_blocks;
        const bool raw_only = change_map_->resend_raw[t] && all_raw;
        change_map_->resend_raw[t] = 0;
        // Blocks not sent raw come from the receiver's picture: lossy ones
        // go into what it stores under the true content's id.
        const bool stores_blurred = change_map_->blurred[t] && !all_raw;
        if (all_raw)
            change_map_->blurred[t] = 0;
        const tile_cache_t::lookup_t luma = luma_cache_->look_up(tile.luma_hash);
        tile.luma_id = luma.id;
        if (luma.hit && !raw_only) {
            tile.flags |= tile_flag_luma_cached;
        } else {
            luma_sent += uint32_t(std::popcount(tile.raw_mask()));
            tile.write_raw_luma(*luma_streams_[index]);
            luma_cache_->stored(luma.id, stores_blurred);
        }
        const tile_cache_t::lookup_t chroma = chroma_cache_->look_up(tile.chroma_hash);
        tile.chroma_id = chroma.id;
        if (chroma.hit && !raw_only) {
            tile.flags |= tile_flag_chroma_cached;
        } else {
            chroma_sent += uint32_t(std::popcount(tile.raw_mask()));
            tile.write_raw_chroma(*chroma_streams_[index]);
            chroma_cache_->stored(chroma.id, stores_blurred);
        }
        // Planes stored from lossy pixels make this tile lossy too: it is
        // resent raw once still, as a tile that took them by a move. Not
        // at once: content that keeps changing (video) never pays for it.
        if ((tile.flags & tile_flag_luma_cached && luma.blurred) ||
            (tile.flags & tile_flag_chroma_cached && chroma.blurred)) {
            change_map_->blurred[t] = 1;
            change_map_->cool_down_start[t] = change_map_->now_ms;
            refine_due(change_map_->now_ms + photo_still_ms);
        }
    }
    luma_streams_[index]->flush_if_pending();
    chroma_streams_[index]->flush_if_pending();
    blocks_looked_ += looked;
    luma_sent_ += luma_sent;
    chroma_sent_ += chroma_sent;
    sink_.send_batch(batch, job.n, frame_source_name_);
}

void screen_encoder_t::close_vp8_encoders(int64_t unused_since_ms) {
    for (size_t at = 0; at < vp8_grid_.size(); ++at)
        if (vp8_grid_[at] && vp8_used_ms_[at] < unused_since_ms) {
            vp8_grid_[at].reset();
            --vp8_open_;
        }
}

void screen_encoder_t::finish_frame(encode_job_t& job) {
    for (uint32_t b = 0; b < job.n; ++b)
        for (uint32_t i = 0; i < batches_[b]->tile_count; ++i)
            prev_map_.record(batches_[b]->tiles[i]);
    luma_cache_->commit();
    chroma_cache_->commit();
    close_vp8_encoders(change_map_->now_ms - vp8_idle_close_ms);
    {
        std::lock_guard lock(settings_mutex_);
        if (const uint64_t looked = blocks_looked_.load()) {
            const uint64_t sl = luma_sent_.load() * 1000 / looked;
            const uint64_t sc = chroma_sent_.load() * 1000 / looked;
            statistics_.luma_saving = float(100.0 - double(sl) / 10.0);
            statistics_.chroma_saving = float(100.0 - double(sc) / 10.0);
        }
        statistics_.luma_cache_fill = luma_cache_->fill();
        statistics_.chroma_cache_fill = chroma_cache_->fill();
        const int64_t now_us = steady_us();
        if (now_us - second_start_us_ >= 1000000) {
            frames_last_second_ = frames_this_second_;
            frames_this_second_ = 0;
            second_start_us_ = now_us;
        }
        ++frames_this_second_;
    }
    ++frames_encoded_;
    sink_.frame_done();
    --pass_counter_;
    frame_loop();
}

}  // namespace codec
