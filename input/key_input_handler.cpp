#include "input/key_input_handler.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "fiber/msg_loop.h"
#include "input/desktop_monitor.h"
#include "input/injector.h"
#include "input/layout_ids.h"

namespace input {

key_input_sender_t::~key_input_sender_t() = default;
key_input_session_t::~key_input_session_t() = default;

struct key_input_handler_t::item_t {
    enum kind_t { raw, key, text, sas } kind = key;
    raw_key_t raw_key;
    key_event_t event;
    base::string_t characters;

    bool is_release() const {
        return (kind == raw && !raw_key.down) || (kind == key && event.up());
    }
};

struct key_input_handler_t::state_t {
    std::atomic<bool> input_enabled{false};
    std::atomic<bool> running{false};
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::deque<item_t> queue;
    bool drain_posted = false;
    bool busy = false;
    int lenders = 0;        // enqueues handing a drain to the loop outside the mutex
    bool dropping = false;  // a burst beyond the bound is being dropped
    // Where a drain starts: the X event thread, where the injector works
    // anyway (no hop to a thread of our own), or the worker when that
    // thread does not run. Null while stopped.
    fiber::msg_loop_t* loop = nullptr;
    // Texts are typed here, one character at a time sent to the X thread,
    // so that X events and the pointer's work run between the characters.
    fiber::msg_loop_t worker;
};

key_input_handler_t::key_input_handler_t(key_input_session_t* session, key_input_sender_t* sender,
                                         input_injector_t* injector, desktop_monitor_t* monitor,
                                         bool dump_received)
    : logger_("key_input"),
      session_(session),
      sender_(sender),
      injector_(injector),
      monitor_(monitor),
      dump_received_(dump_received),
      state_(std::make_unique<state_t>()) {}

key_input_handler_t::~key_input_handler_t() {
    stop();
    injector_->release_all_keys();
}

void key_input_handler_t::start() {
    state_->worker.start("kin");
    fiber::msg_loop_t* loop = injector_->x_loop();
    if (!loop)
        loop = &state_->worker;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->running = true;
        state_->loop = loop;
        // What came while stopped goes now.
        if (!state_->queue.empty() && !state_->drain_posted) {
            state_->drain_posted = true;
            post_drain(loop);
        }
    }
    const uint32_t id = current_layout_id();
    logger_.info("keyboard layout %s (%u)", layout_name(id), id);
    sender_->send_keyboard_layout(id);
}

void key_input_handler_t::stop() {
    fiber::msg_loop_t* loop = nullptr;
    {
        // Under the lock: no drain is posted after this, and one being
        // handed over is run or posted before the cancel below.
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->running = false;
        loop = std::exchange(state_->loop, nullptr);
        // (A stop from a drain run in the X thread's place waits for none.)
        if (loop && !loop->is_own_thread())
            state_->idle.wait(lock, [&] { return state_->lenders == 0; });
    }
    if (!loop)
        return;
    loop->cancel(this);
    if (loop != &state_->worker && !loop->is_own_thread())
        loop->send(base::closure_t([] {}));  // a drain that runs ends first
    state_->worker.cancel(this);
    state_->worker.stop();
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->drain_posted = false;
    state_->busy = false;
    state_->idle.notify_all();
}

void key_input_handler_t::set_input_enabled(bool on) {
    logger_.info("remote keyboard input %s", on ? "on" : "off");
    state_->input_enabled = on;
    if (!on)
        injector_->release_all_keys();
}

bool key_input_handler_t::input_enabled() const { return state_->input_enabled; }

void key_input_handler_t::receive_raw_key(const raw_key_t& key) {
    item_t item;
    item.kind = item_t::raw;
    item.raw_key = key;
    enqueue(std::move(item));
}

void key_input_handler_t::receive_key(const key_event_t& event) {
    item_t item;
    item.kind = item_t::key;
    item.event = event;
    enqueue(std::move(item));
}

void key_input_handler_t::receive_text(const base::string_t& text) {
    item_t item;
    item.kind = item_t::text;
    item.characters = text;
    enqueue(std::move(item));
}

void key_input_handler_t::receive_secure_attention() {
    item_t item;
    item.kind = item_t::sas;
    enqueue(std::move(item));
}

void key_input_handler_t::enqueue(item_t item) {
    bool refuse = false;
    fiber::msg_loop_t* loop = nullptr;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->queue.size() >= max_queued && !item.is_release()) {
            refuse = !state_->dropping;
            state_->dropping = true;
        } else {
            state_->queue.push_back(std::move(item));
            if (!state_->drain_posted && state_->loop) {
                state_->drain_posted = true;
                loop = state_->loop;
                ++state_->lenders;
            }
        }
    }
    if (loop) {
        // On this thread when the X thread waits idle: waking it took a
        // good part of a key's way from the peer to the screen.
        const base::closure_t drain(this, &key_input_handler_t::drain);
        if (loop == &state_->worker || !loop->run_here_if_idle(drain))
            post_drain(loop);
        std::lock_guard<std::mutex> lock(state_->mutex);
        --state_->lenders;
        state_->idle.notify_all();
    }
    if (refuse)
        sender_->send_input_notice(notice_key_refused);
}

void key_input_handler_t::post_drain(fiber::msg_loop_t* loop) {
    const base::closure_t drain(this, &key_input_handler_t::drain);
    if (loop == &state_->worker) {
        loop->post(drain, this);
        return;
    }
    // A busy X thread runs it before its other queued work and at the
    // breaks of a screen grab, which on a full frame holds the thread for
    // many milliseconds.
    loop->post_urgent(drain, this);
}

void key_input_handler_t::drain() {
    const bool on_worker = state_->worker.is_own_thread();
    for (;;) {
        item_t item;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (!state_->running || state_->queue.empty()) {
                state_->drain_posted = false;
                if (state_->queue.empty())
                    state_->dropping = false;
                state_->busy = false;
                state_->idle.notify_all();
                return;
            }
            if (!on_worker && state_->queue.front().kind == item_t::text) {
                // The worker takes the text and what follows it, in order.
                state_->busy = false;
                state_->worker.post(base::closure_t(this, &key_input_handler_t::drain), this);
                return;
            }
            item = std::move(state_->queue.front());
            state_->queue.pop_front();
            state_->busy = true;
        }
        handle(item);
    }
}

bool key_input_handler_t::may_inject() const {
    return state_->input_enabled && (!monitor_ || monitor_->local_input_idle());
}

void key_input_handler_t::handle(const item_t& item) {
    switch (item.kind) {
    case item_t::raw:
        session_->stamp_input_activity();
        if (dump_received_)
            logger_.info("raw key %s vk %u flags %#x",
                         item.raw_key.down ? "op_key_down" : "op_key_up", item.raw_key.virtual_key,
                         item.raw_key.flags);
        if (item.raw_key.down && !may_inject())
            return;  // dropped without a notice
        if (!injector_->inject_virtual_key(item.raw_key.virtual_key, !item.raw_key.down)) {
            sender_->send_input_notice(notice_key_refused);
            injector_->release_all_keys();
        }
        return;
    case item_t::key:
        session_->stamp_input_activity();
        if (dump_received_)
            logger_.info("key %s code %u value %u [%s]", item.event.op_name(), item.event.code,
                         item.event.value, item.event.flags_text().c_str());
        if (!item.event.up() && !may_inject()) {
            sender_->send_input_notice(notice_key_refused);
            return;
        }
        if (!injector_->inject_key(item.event))
            sender_->send_input_notice(notice_key_refused);
        return;
    case item_t::text:
        session_->stamp_input_activity();
        type_text(item.characters);
        return;
    case item_t::sas:
        if (session_->secure_attention_allowed())
            session_->stamp_input_activity();
        else
            logger_.info("secure attention request refused: the feature is not allowed");
        return;
    }
}

void key_input_handler_t::type_text(const base::string_t& text) {
    // One character at a time, so that other X work interleaves and a text
    // stops when input is switched off or the handler stops.
    if (!injector_->type_text(text, [this] { return state_->running && may_inject(); }))
        sender_->send_input_notice(notice_key_refused);
}

void key_input_handler_t::wait_idle() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->queue.empty() && !state_->busy; });
}

size_t key_input_handler_t::queued() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->queue.size();
}

}  // namespace input
