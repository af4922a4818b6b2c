// codec/screen_encoder.h: turns one monitor's captured frames into screen
// frames: the frame step records changed and scrolled blocks per tile,
// decides lossless or VP8 per tile and deals the tiles into at most eight
// batches; stage 1 converts and hashes each batch's tiles, stage 2 looks
// them up in the tile caches, writes raw blocks or VP8 frames and hands the
// batch to the sink. The batches of a stage run in parallel on the thread
// pool's workers; the desktop's change event and the encoder's timer wake
// the frame step there too. A worker that lists work goes on with it
// itself rather than waking another and waiting: on a loaded machine a
// wake-up may take a whole time slice, so the one-worker path must not be
// the only one without hand-overs.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/log/log.h"
#include "base/memory/ref_counted.h"
#include "base/text/string.h"
#include "base/threads/pipe.h"
#include "base/threads/startable.h"
#include "base/threads/thread_pool.h"
#include "base/time/timer.h"
#include "codec/block_hash.h"
#include "codec/image_buffer.h"
#include "codec/quality.h"
#include "codec/scroll.h"
#include "codec/tile_planes.h"

namespace base {
class clock_source_t;
class deflate_stream_t;
class thread_pool_t;
}  // namespace base

namespace codec {

class frame_reader_t;
class i_desktop_t;
class screen_sink_t;
class tile_batch_t;
class tile_cache_t;
class tile_change_map_t;

struct encoder_settings_t {
    bool paused = true;
    base::string_t source_name;
    int32_t deflate_level = 0;
    quality_t quality;  // (7, "420")
    int32_t vp8_quality = 15;
    bool adaptive = true;
    bool scroll_detection = true;
    bool grey_chroma = false;
    uint32_t refresh_kind = 0;
    bool deflate_level_changed = false;
    bool vp8_quality_changed = false;
    bool subsampling_changed = false;
    bool all_lossy = false;
};

// One frame's work for a stage: items 0 to n - 1 are batch indexes.
struct encode_job_t {
    encoder_settings_t snapshot;
    uint32_t stage = 0;  // 0: convert and hash; 1: look up and write
    uint32_t n = 0;
    uint32_t next = 0;
    uint32_t done = 0;
};

// Chooses the worker each signal of a stage's pipe set wakes: an idle
// one not yet woken for the stage since it last ran the stage, so that a
// run of signals wakes as many workers. (The pool's own choice, the first
// idle worker, changes only once that worker is running, so signals in a
// row would all go to it.) Any thread may call.
class stage_picker_t : public base::pipe_picker_t {
public:
    // `table` is borrowed and must outlive the picker.
    explicit stage_picker_t(base::worker_state_table_t& table) : table_(table) {}

    // An idle worker not yet woken; else one not yet woken; else 0.
    uint32_t pick() override;
    // Worker `index` is running the stage: it may be woken again.
    void ran(uint32_t index);
    void forget_all() { woken_.store(0); }

private:
    base::worker_state_table_t& table_;
    std::atomic<uint64_t> woken_{0};  // bit i: worker i woken, not yet run
};

// A list of jobs whose items run on the pool's workers while the stage is
// started; the worker that finishes a job's last item runs the done
// callable. Listing a job wakes one worker per item (one fewer when a
// worker of the pool lists it: that worker goes on with it itself), so up
// to n items of a job run at once; a worker takes items of any listed job
// until none is left to take, a job that the done callable listed
// included, so a stage that follows another needs no wake-up between.
class encode_stage_t : public base::startable_t {
public:
    using work_t = std::function<void(const encode_job_t&, uint32_t item)>;
    using done_t = std::function<void(encode_job_t&)>;

    // `pool` is borrowed and must outlive the stage.
    encode_stage_t(base::thread_pool_t& pool, work_t work, done_t done);
    // Must be stopped (startable rule); listed jobs are freed.
    ~encode_stage_t() override;

    // Lists `job` (at least one item) and wakes workers for it; while
    // stopped it waits for the start.
    void append(std::unique_ptr<encode_job_t> job);
    // Frees the listed jobs (when stopped: an item in progress would use
    // its job).
    void drop_jobs();
    size_t listed() const;
    // Takes items on the calling thread until none is left to take: for a
    // pool worker that has just listed a job, which would otherwise sleep
    // while the workers it woke get going. Only while started, from a
    // handler that is stopped before the stage is.
    void help();

protected:
    void on_start() override;  // attaches the handler to every worker
    void on_stop() override;   // from its return on no item runs

private:
    void run(uint32_t* code);
    void wake_workers(uint32_t count);

    work_t work_;
    done_t done_;
    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<encode_job_t>> jobs_;
    stage_picker_t picker_;
    base::pipe_set_t event_;
    base::pooled_handler_t handler_;
};

// Paces the tiles a still screen turns lossless: up to `per_second`
// tiles a second, at most `burst` at once. A whole screen of photographs
// due together would otherwise go out in one frame, several hundred
// kilobytes that the next change (a slide's cross-fade) may make worthless;
// paced, the oldest due tiles go first and a picture that changes again
// soon is refined only in part. Used by the frame step alone.
class refine_budget_t {
public:
    refine_budget_t(uint32_t per_second, uint32_t burst) : per_second_(per_second), burst_(burst) {}

    // Takes up to `wanted` tiles at `now_ms` (a monotonic time); returns
    // how many were taken. The first call finds the whole burst.
    uint32_t take(uint32_t wanted, int64_t now_ms);

private:
    uint32_t per_second_;
    uint32_t burst_;
    // Tiles available, in thousandths; `last_ms_` < 0 before the first call.
    int64_t milli_tiles_ = 0;
    int64_t last_ms_ = -1;
};

class screen_encoder_t : public base::startable_t {
public:
    struct statistics_t {
        float luma_saving = 0;
        float chroma_saving = 0;
        float luma_cache_fill = 0;
        float chroma_cache_fill = 0;
        int32_t frames_per_second = 0;
    };

    // Tiles due to turn lossless go out at this pace (about 1 KB each for
    // a photograph: some 1 Mbit/s), the whole burst at once, so that a
    // small picture turns lossless in one step and a whole screen of
    // photographs in a few seconds.
    static constexpr uint32_t refine_tiles_per_second = 120;
    static constexpr uint32_t refine_burst_tiles = 64;
    // While due tiles wait for the budget, the frame loop wakes this often.
    static constexpr int64_t refine_tick_ms = 100;
    // A tile position's VP8 encoder lives while the tile is coded VP8: it
    // is closed when the tile is sent any other way, or after this long
    // without a VP8 frame. At most one per tile position, so the number
    // open is bounded by the screen, never by what was shown.
    static constexpr int64_t vp8_idle_close_ms = 3000;

    // min(processors, 8), at least 1.
    static uint32_t default_worker_count();
    // Workers for a machine of `processors`.
    static uint32_t worker_count_for(uint32_t processors);

    // `pool`, `provider` and `sink` are borrowed and must outlive the
    // encoder; `clock` (null: the system's) gives the lossy timing.
    // `workers` (the batches per frame) 0 means default_worker_count().
    // start and stop run on the pool's control thread (startable rule).
    screen_encoder_t(base::thread_pool_t& pool, i_desktop_t& provider, screen_sink_t& sink,
                     uint32_t workers = 0, const base::clock_source_t* clock = nullptr);
    // Must be stopped (startable rule).
    ~screen_encoder_t() override;

    // The wake-up entry, run on a pool worker when the provider's change
    // event fires or the encoder's timer expires. Returns at once while a
    // frame is in progress; that frame then takes another step before it
    // stops, so no wake-up is lost.
    void wake();
    // True from a wake-up until the frame loop ends.
    bool is_running() const { return running_.load() != 0; }
    // Not running and no wake-up left to take. The pending flag is read
    // first: a wake-up clears it only after taking the running flag, so the
    // other order can miss both while a frame starts.
    bool is_idle() const { return !wake_pending_.load() && running_.load() == 0; }

    void set_paused(bool paused);
    void select_source(const base::string_t& name);
    // `whole`: every tile at once; otherwise each tile whole at its next
    // change.
    void set_quality(const quality_t& quality, bool whole);
    void set_deflate_level(int32_t level);
    void set_vp8_quality(int32_t quality);
    void set_adaptive(bool on);
    void set_scroll_detection(bool on);
    void set_grey_chroma(bool on);
    void set_all_lossy(bool on);
    void request_reset();
    void request_refresh();

    statistics_t statistics();
    scroll_stats_t scroll_statistics() const;
    uint32_t worker_count() const { return worker_count_; }
    uint32_t frames_encoded() const { return frames_encoded_.load(); }
    // Per-tile VP8 encoders open now; any thread.
    uint32_t vp8_encoders_open() const { return vp8_open_.load(); }
    // For tests: the lossy byte of a tile (false without a format).
    bool tile_lossy(uint32_t column, uint32_t row) const;
    // Wake-ups taken since construction (from the change event, the timer
    // or a direct call), whether or not they ran a frame step.
    uint64_t wake_count() const { return wake_count_.load(); }

protected:
    // Takes the primary monitor's source, asks the provider for a whole
    // picture; starts the stages, the frame handler and the timer handler.
    void on_start() override;
    // Stops them in the reverse order and drops the source. A frame cut
    // short leaves the receiver's caches out of step: the next start
    // resets both sides.
    void on_stop() override;

private:
    bool begin_run();
    void on_event(uint32_t* code);
    enum class step_t { dealt, again, ended };
    void frame_loop();
    step_t frame_step();
    bool rebuild(const image_info_t& format, bool force);
    uint32_t deal(const encoder_settings_t& snapshot);
    void lossy_decision();
    // Sends the oldest of due_ lossless as far as the budget allows and
    // wakes the frame loop again for the rest.
    void refine_oldest(int64_t now);
    // Photographs sent lossy on their first appearance go lossless (a
    // setting no longer allows them); under `all_lossy` they stay lossy.
    void drop_photos(bool all_lossy);
    // `tile` (converted at the frame's quality) is a photograph the
    // receiver has not seen, and the settings let it go lossy. Stage 1.
    bool first_seen_photo(const encoder_settings_t& snapshot, tile_planes_t& tile) const;
    void run_item(const encode_job_t& job, uint32_t index);
    void job_done(encode_job_t& job);
    void prepare_batch(const encode_job_t& job, uint32_t index);
    void encode_batch(const encode_job_t& job, uint32_t index);
    void stage1_done(encode_job_t& job);
    void finish_frame(encode_job_t& job);
    // Closes the VP8 encoders last used before `unused_since_ms`; between
    // frames only.
    void close_vp8_encoders(int64_t unused_since_ms);
    void arm_timer(int64_t delay_us);
    // The timer for a refinement due at `at_ms`, seen at `now_ms`: at least
    // 1 ms ahead.
    void arm_refine(int64_t at_ms, int64_t now_ms);
    base::ref_ptr_t<frame_reader_t> current_source() const;
    int64_t now_ms() const;
    // Lowers refine_at_ms_ to `at_ms`; true when it did.
    bool lower_refine_at(int64_t at_ms);
    // A tile this frame made lossy turns lossless at `at_ms` if it stays
    // still: wakes the frame loop then (any stage 2 worker).
    void refine_due(int64_t at_ms);

    base::logger_t logger_;
    const base::clock_source_t* clock_;
    i_desktop_t& provider_;
    screen_sink_t& sink_;
    uint32_t worker_count_;

    mutable std::recursive_mutex settings_mutex_;
    encoder_settings_t settings_;

    std::atomic<int32_t> running_{0};
    std::atomic<bool> wake_pending_{false};
    std::atomic<uint64_t> wake_count_{0};
    statistics_t statistics_;
    std::unique_ptr<tile_change_map_t> change_map_;
    prev_tile_map_t prev_map_;
    std::vector<std::unique_ptr<vp8_tile_encoder_t>> vp8_grid_;
    // Per position, when its encoder last coded a frame (ms); written by
    // the batch worker of the tile, read between frames.
    std::vector<int64_t> vp8_used_ms_;
    std::atomic<uint32_t> vp8_open_{0};
    uint32_t batches_used_ = 0;
    // When the first tile waiting to be sent lossless is due (0: none).
    // Nothing else may change on screen by then, so the timer wakes the
    // frame loop for it.
    std::atomic<int64_t> refine_at_ms_{0};
    refine_budget_t refine_budget_{refine_tiles_per_second, refine_burst_tiles};
    std::vector<uint32_t> due_;  // tiles due to turn lossless, this frame step
    std::optional<image_info_t> last_format_;
    const frame_reader_t* last_source_ = nullptr;

    mutable std::mutex source_lock_;
    base::ref_ptr_t<frame_reader_t> source_;
    base::string_t requested_name_;  // the name the current source was asked for
    image_buffer_t frame_image_;     // the frame's picture, held through stage 1
    base::string_t frame_source_name_;

    std::vector<std::unique_ptr<tile_batch_t>> batches_;
    std::vector<std::unique_ptr<base::deflate_stream_t>> luma_streams_;
    std::vector<std::unique_ptr<base::deflate_stream_t>> chroma_streams_;
    // Both stages: a frame's stage 2 job follows its stage 1 job.
    std::unique_ptr<encode_stage_t> stages_;
    std::unique_ptr<tile_cache_t> luma_cache_;
    std::unique_ptr<tile_cache_t> chroma_cache_;

    std::atomic<uint64_t> blocks_looked_{0};
    std::atomic<uint64_t> luma_sent_{0};
    std::atomic<uint64_t> chroma_sent_{0};
    tile_rate_map_t rate_map_;
    int64_t second_start_us_ = 0;
    int32_t frames_this_second_ = 0;
    int32_t frames_last_second_ = 0;
    std::atomic<uint32_t> frames_encoded_{0};
    scroll_stats_t scroll_stats_;
    int32_t pass_counter_ = 0;
    bool reset_requested_ = false;
    bool refresh_requested_ = false;
    bool last_paused_ = true;

    base::timer_t timer_;
    base::pooled_handler_t frame_handler_;
    base::pooled_handler_t timer_handler_;
};

}  // namespace codec
