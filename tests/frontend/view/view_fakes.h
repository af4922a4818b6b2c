// tests/frontend/view/view_fakes.h: the session window's side of the display
// surfaces for tests: a GL context that records every call and keeps a
// model of each texture's pixels, a renderer that runs work items at once
// on the calling thread, a widget, and an executor with a thread of its own.
#pragma once

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/math/geometry.h"
#include "base/threads/executor.h"
#include "base/time/clock.h"
#include "codec/image_buffer.h"
#include "frontend/view/view_widget.h"
#include "x11/cursor_shape.h"

namespace test {

struct gl_call_t {
    std::string op;
    std::vector<int64_t> ints;
    std::vector<float> floats;
    std::vector<base::rect_t> rects;
};

// Texture ids count up from 1 unless `ids` says otherwise; every upload is
// applied to an R, G, B, A model of the texture.
class recording_gl_t : public codec::gl_context_t {
public:
    void begin() override { record("begin"); }
    void set_viewport(int32_t width, int32_t height) override {
        record("set_viewport", {width, height});
    }
    void fill_quad(const codec::gl_colour_t& c11, const codec::gl_colour_t& c12,
                   const codec::gl_colour_t& c21, const codec::gl_colour_t& c22, int32_t x1,
                   int32_t y1, int32_t x2, int32_t y2) override {
        record(
            "fill_quad", {x1, y1, x2, y2},
            {c11.r, c11.g, c11.b, c12.r, c12.g, c12.b, c21.r, c21.g, c21.b, c22.r, c22.g, c22.b});
        alphas.push_back(c11.a);
    }
    uint32_t preferred_pixel_format() const override { return format; }
    uint32_t create_texture(uint32_t width, uint32_t height) override {
        uint32_t id = next_id++;
        if (!ids.empty()) {
            id = ids.front();
            ids.pop_front();
        }
        record("create_texture", {width, height, id});
        if (id != 0)
            textures[id] = texture_t{width, height, std::vector<uint8_t>(width * height * 4)};
        return id;
    }
    void delete_texture(uint32_t id) override {
        record("delete_texture", {id});
        textures.erase(id);
    }
    void upload_rects(uint32_t id, uint32_t width, uint32_t height,
                      const std::vector<base::rect_t>& rects,
                      const codec::image_buffer_t& image) override {
        gl_call_t call{"upload_rects", {id, width, height}, {}, rects};
        calls.push_back(call);
        if (throw_on_upload)
            throw std::runtime_error("upload failed");
        texture_t& t = textures.at(id);
        for (const base::rect_t& r : rects) {
            for (int32_t y = r.y1; y < r.y2; ++y) {
                for (int32_t x = r.x1; x < r.x2; ++x) {
                    const uint8_t* p = image.row(y) + x * 4;
                    uint8_t* q = &t.rgba[(size_t(y) * t.width + x) * 4];
                    const bool bgra = image.format() == codec::pixel_format_x8r8g8b8;
                    q[0] = bgra ? p[2] : p[0];
                    q[1] = p[1];
                    q[2] = bgra ? p[0] : p[2];
                    q[3] = p[3];
                }
            }
        }
    }
    void draw_texture(uint32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2, float left,
                      float top, float right, float bottom) override {
        record("draw_texture", {id, x1, y1, x2, y2}, {left, top, right, bottom});
    }
    void set_blend(bool on) override { record("set_blend", {on}); }
    uint64_t target_generation() const override { return generation; }
    void set_scissor_test(bool on) override { record("set_scissor_test", {on}); }
    void set_scissor(int32_t x, int32_t y, int32_t width, int32_t height) override {
        record("set_scissor", {x, y, width, height});
    }

    std::vector<gl_call_t> of(const std::string& op) const {
        std::vector<gl_call_t> out;
        for (const gl_call_t& c : calls)
            if (c.op == op)
                out.push_back(c);
        return out;
    }
    size_t count(const std::string& op) const { return of(op).size(); }
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const gl_call_t& c : calls)
            out.push_back(c.op);
        return out;
    }

    struct texture_t {
        uint32_t width;
        uint32_t height;
        std::vector<uint8_t> rgba;
    };
    uint32_t format = codec::pixel_format_x8b8g8r8;
    uint32_t next_id = 1;
    std::deque<uint32_t> ids;
    bool throw_on_upload = false;
    uint64_t generation = 0;
    std::vector<float> alphas;  // of each fill_quad's first corner
    std::vector<gl_call_t> calls;
    std::map<uint32_t, texture_t> textures;

private:
    void record(const char* op, std::vector<int64_t> ints = {}, std::vector<float> floats = {}) {
        calls.push_back(gl_call_t{op, std::move(ints), std::move(floats), {}});
    }
};

struct pointer_call_t {
    base::ref_ptr_t<x11::cursor_shape_t> shape;
    uint32_t flags;
    std::thread::id thread;
};

// Runs every work item at once, under one lock, on the calling thread.
class test_renderer_t : public codec::view_renderer_t {
public:
    explicit test_renderer_t(base::rect_t rect = base::rect_t::make(0, 0, 800, 600))
        : drawable(rect) {}

    void drawable_rect(base::rect_t& out) const override { out = drawable; }
    void set_pointer_cursor(const base::ref_ptr_t<x11::cursor_shape_t>& shape,
                            uint32_t flags) override {
        pointer_calls.push_back(pointer_call_t{shape, flags, std::this_thread::get_id()});
    }
    void present() override { ++presents; }
    void present_area(const base::rect_t& area) override {
        ++presents;
        areas.push_back(area);
    }
    void set_draw_mode(int32_t mode) override { draw_modes.push_back(mode); }
    int64_t run_with_context(const codec::gl_work_t& work) override {
        std::lock_guard lock(mutex);
        ++work_items;
        return work(gl);
    }

    base::rect_t drawable;
    recording_gl_t gl;
    std::recursive_mutex mutex;
    int presents = 0;
    std::vector<base::rect_t> areas;  // of the presents of a part
    int work_items = 0;
    std::vector<int32_t> draw_modes;
    std::vector<pointer_call_t> pointer_calls;
};

class test_widget_t : public codec::view_widget_t {
public:
    explicit test_widget_t(codec::view_renderer_t* r) : r_(r) {}
    codec::view_renderer_t* renderer() override { return r_; }
    uint64_t hook(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e) override {
        return a + b * 10 + c * 100 + d * 1000 + e * 10000;
    }

private:
    codec::view_renderer_t* r_;
};

// A GUI thread of its own: invoke runs the job there and waits.
class thread_executor_t : public base::executor_t {
public:
    thread_executor_t() : thread_([this] { run(); }) {}
    ~thread_executor_t() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    bool post(const base::closure_t& job, const void*) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(job);
        wake_.notify_all();
        return true;
    }
    void invoke(const base::closure_t& job) override {
        if (std::this_thread::get_id() == thread_.get_id()) {
            job();
            return;
        }
        std::mutex done_mutex;
        std::condition_variable done_cv;
        bool done = false;
        (void)post(
            [&] {
                job();
                std::lock_guard lock(done_mutex);
                done = true;
                done_cv.notify_all();
            },
            nullptr);
        std::unique_lock lock(done_mutex);
        done_cv.wait(lock, [&] { return done; });
    }
    void cancel(const void* target) override {
        std::lock_guard lock(mutex_);
        cancelled.push_back(target);
    }
    std::thread::id id() const { return thread_.get_id(); }

    std::vector<const void*> cancelled;

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            base::closure_t job = jobs_.front();
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<base::closure_t> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

class manual_clock_t : public base::clock_source_t {
public:
    int64_t now_us() const override { return now; }
    int64_t now = 1000000;
};

}  // namespace test
