// input/key_input_handler.h: the keyboard side of a session on the
// controlled desktop. Receives the peer's raw keys, key events and texts,
// lets key-downs and texts through only while the session's input is on and
// the local user has been idle for two seconds, hands them to the injector
// on the X event thread (a worker of its own when that thread does not
// run), and answers refusals with input notice 16.
// Key releases always pass, so nothing stays pressed.
#pragma once

#include <cstdint>
#include <memory>

#include "base/log/log.h"
#include "base/text/string.h"
#include "input/key_event.h"

namespace fiber {
class msg_loop_t;
}

namespace input {

class desktop_monitor_t;
class input_injector_t;

// What the handler sends back on the session's channel.
class key_input_sender_t {
public:
    virtual ~key_input_sender_t();
    virtual void send_input_notice(uint32_t code) = 0;
    virtual void send_keyboard_layout(uint32_t layout_id) = 0;
};

// What the handler asks of its session.
class key_input_session_t {
public:
    virtual ~key_input_session_t();
    // The secure attention feature is enabled and allowed.
    virtual bool secure_attention_allowed() = 0;
    virtual void stamp_input_activity() = 0;
};

// A raw key packet: down (1) or up, Windows virtual key, flags (0x01 E).
struct raw_key_t {
    bool down = false;
    uint8_t virtual_key = 0;
    uint8_t flags = 0;
};

class key_input_handler_t {
public:
    static constexpr uint32_t notice_key_refused = 16;
    // Packets waiting for the worker beyond this are dropped (key-downs and
    // texts; releases are always kept), with one notice per burst.
    static constexpr size_t max_queued = 1024;

    // Everything borrowed must outlive the handler; `monitor` may be null
    // (the local user then never has priority).
    key_input_handler_t(key_input_session_t* session, key_input_sender_t* sender,
                        input_injector_t* injector, desktop_monitor_t* monitor,
                        bool dump_received = false);
    key_input_handler_t(const key_input_handler_t&) = delete;
    key_input_handler_t& operator=(const key_input_handler_t&) = delete;
    // Stops and releases every key the injector holds.
    ~key_input_handler_t();

    // Drains on the injector's X thread, else starts the worker "kin";
    // announces the current layout id.
    void start();
    void stop();
    // Off releases every key the injector holds. Any thread.
    void set_input_enabled(bool on);
    bool input_enabled() const;

    // The receiving side, any thread: queued for the worker in order.
    void receive_raw_key(const raw_key_t& key);
    void receive_key(const key_event_t& event);
    void receive_text(const base::string_t& text);
    void receive_secure_attention();

    // Waits until the worker has handled everything queued (tests).
    void wait_idle();
    size_t queued() const;

private:
    struct state_t;
    struct item_t;
    void enqueue(item_t item);
    void post_drain(fiber::msg_loop_t* loop);
    void drain();
    void handle(const item_t& item);
    void type_text(const base::string_t& text);
    bool may_inject() const;

    base::logger_t logger_;
    key_input_session_t* session_;
    key_input_sender_t* sender_;
    input_injector_t* injector_;
    desktop_monitor_t* monitor_;
    bool dump_received_;
    std::unique_ptr<state_t> state_;
};

}  // namespace input
