#include "tests/service/helpers/clip/standin_clipboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/config/config_defaults.h"
#include "app/config/config_store.h"
#include "base/prot/data_reader.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"
#include "prot/session_frame.h"
#include "prot/transfer_packets.h"
#include "session/clipboard/clipboard_channel.h"
#include "ui/executor.h"
#include "ui/gui_app.h"
#include "ui/session/clipboard_port.h"

namespace standin {

namespace {

template <typename P>
prot::packet_ref_t decode_as(const base::shared_buffer_t& body) {
    base::prot::data_reader_be_t reader(body);
    prot::packet_ref_t packet = base::prot::decode_packet<P>(reader);
    return reader.failed() ? prot::packet_ref_t() : packet;
}

// The channel's packets, wrapped as frames for the peer (queued for the
// owner's fiber), and the peer's packets handed to the channel's handlers.
class frame_pipe_t final : public prot::packet_sink_t, public prot::packet_source_t {
public:
    void send(const prot::packet_t& packet, uint8_t send_class, int32_t) override {
        base::ref_ptr_t<prot::session_frame_pkt_t> frame(new prot::session_frame_pkt_t);
        frame->set_packet(packet);
        frame->send_class = send_class;
        frame->channel = send_class;
        frame->value = prot::session_frame_pkt_t::value_for_peer;
        bool wake;
        std::function<void()> ring;
        {
            std::lock_guard lock(mutex_);
            wake = queue_.empty();
            queue_.emplace_back(frame.get());
            ring = wake_;
        }
        if (wake && ring)
            ring();
    }
    prot::traffic_stats_t statistics() const override { return {}; }
    void subscribe(const base::prot::packet_handler_t& handler) override {
        std::lock_guard lock(mutex_);
        handlers_[handler.type()] = handler.clone();
    }
    void unsubscribe(const base::prot::packet_handler_t& handler) override {
        std::lock_guard lock(mutex_);
        handlers_.erase(handler.type());
    }

    // False when no handler takes the type (the channel is gone).
    bool deliver(uint8_t type, const base::shared_buffer_t& body) {
        prot::packet_ref_t packet;
        switch (type) {
        case prot::sess_clipboard_pkt_t::type_code:
            packet = decode_as<prot::sess_clipboard_pkt_t>(body);
            break;
        case prot::sess_clip_file_data_pkt_t::type_code:
            packet = decode_as<prot::sess_clip_file_data_pkt_t>(body);
            break;
        case prot::sess_clip_file_list_pkt_t::type_code:
            packet = decode_as<prot::sess_clip_file_list_pkt_t>(body);
            break;
        case prot::sess_clip_file_request_pkt_t::type_code:
            packet = decode_as<prot::sess_clip_file_request_pkt_t>(body);
            break;
        default: return false;
        }
        std::unique_ptr<base::prot::packet_handler_t> handler;
        {
            std::lock_guard lock(mutex_);
            const auto it = handlers_.find(type);
            if (it == handlers_.end())
                return false;
            handler = it->second->clone();
        }
        if (packet)
            handler->invoke(*packet);
        return true;
    }
    std::deque<prot::packet_ref_t> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(queue_, {});
    }
    void set_wake(std::function<void()> wake) {
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }

private:
    std::mutex mutex_;
    std::deque<prot::packet_ref_t> queue_;
    std::function<void()> wake_;
    std::map<uint32_t, std::unique_ptr<base::prot::packet_handler_t>> handlers_;
};

class printer_t final : public clipboard::clipboard_session_listener_t {
public:
    explicit printer_t(standin_clipboard_t::print_t print) : print_(std::move(print)) {}
    void on_text_applied() override { print_("text applied"); }
    void on_files_offered(uint64_t offer_id) override {
        print_("offered " + std::to_string(offer_id));
    }
    void on_progress(uint32_t percent, uint64_t offer_id) override {
        print_("progress " + std::to_string(offer_id) + " " + std::to_string(percent));
    }

private:
    standin_clipboard_t::print_t print_;
};

// What the local user copied, as the monitor told the channel just
// before: a test knows the copy was seen.
class copy_printer_t final : public clipboard::clipboard_listener_t {
public:
    explicit copy_printer_t(standin_clipboard_t::print_t print) : print_(std::move(print)) {}
    void on_text(const clipboard::clipboard_content_t& content) override {
        print_("copied text " + std::to_string(content.size));
    }
    void on_files(const std::vector<base::string_t>& paths) override {
        print_("copied files " + std::to_string(paths.size()));
    }

private:
    standin_clipboard_t::print_t print_;
};

}  // namespace

struct standin_clipboard_t::state_t {
    state_t(bool controlled_side, std::string command_source, print_t printing)
        : controlled(controlled_side),
          commands(std::move(command_source)),
          print(std::move(printing)),
          printer(print),
          copies(print) {}

    bool controlled = false;
    std::string commands;
    print_t print;
    frame_pipe_t pipe;
    printer_t printer;
    copy_printer_t copies;

    // Set by the GUI thread once it runs; reset when it ends.
    std::mutex mutex;
    std::condition_variable changed;
    bool gui_done = false;
    ui::gui_app_t* app = nullptr;
    ui::session::gtk_clipboard_port_t* port = nullptr;
    clipboard::clipboard_t* monitor = nullptr;
    std::thread gui;
    // Guarded by `mutex`; commands run only while it lives.
    std::unique_ptr<clipboard::clipboard_channel_t> channel;
    bool stopped = false;

    void gui_main() {
        if (!ui::gui_open_display()) {
            std::lock_guard lock(mutex);
            gui_done = true;
            changed.notify_all();
            return;
        }
        app::config_store_t store;
        const std::string& defaults = app::config_default_table();
        store.add_table_layer(app::config_layer_defaults, defaults.data(), defaults.size());
        ui::gui_app_t gui_app(store);
        gui_app.set_uri_launcher([this](const base::string_t& uri) {
            print("opened " + std::string(uri.c_str()));
            return true;
        });
        ui::session::gtk_clipboard_port_t gtk_port(gui_app);
        clipboard::clipboard_t clip(gtk_port,
                                    clipboard::clipboard_text | clipboard::clipboard_files);
        {
            std::lock_guard lock(mutex);
            app = &gui_app;
            port = &gtk_port;
            monitor = &clip;
            changed.notify_all();
        }
        ui::gui_run_main_loop();
        std::lock_guard lock(mutex);
        app = nullptr;
        port = nullptr;
        monitor = nullptr;
        gui_done = true;
        changed.notify_all();
    }

    void run(const std::string& line) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "quit") {
            // Also after the session: the CLIPBOARD it left stays owned
            // until the test has read it, then the process goes at once
            // instead of being waited for by its service.
            print("quitting");
            std::fflush(nullptr);
            _exit(0);
        }
        std::lock_guard lock(mutex);
        if (!channel || stopped) {
            print("refused " + line);
            return;
        }
        if (word == "paste") {
            const uint64_t offer = channel->newest_offer();
            if (offer == 0 || !channel->paste(offer)) {
                print("refused " + line);
                return;
            }
            print("pasting " + std::to_string(offer));
        } else if (word == "sync") {
            // After what the GUI thread was given before: the setter's
            // posts included.
            app->invoke([] {});
            print("synced");
        } else if (uint32_t flags = 0; word == "flags" && in >> flags) {
            monitor->set_flags(flags);
            print("flags " + std::to_string(flags));
        } else {
            print("refused " + line);
        }
    }

    void read_commands() {
        for (;;) {
            if (commands == "-") {
                for (std::string line; std::getline(std::cin, line);)
                    run(line);
                return;
            }
            // A named pipe: each writer's lines, then the next writer.
            std::ifstream in(commands);
            if (!in)
                return;
            for (std::string line; std::getline(in, line);)
                run(line);
        }
    }
};

standin_clipboard_t::standin_clipboard_t(bool controlled, std::string commands, print_t print)
    : state_(new state_t(controlled, std::move(commands), std::move(print))) {}

standin_clipboard_t::~standin_clipboard_t() {
    stop();
    state_t& s = *state_;
    {
        std::unique_lock lock(s.mutex);
        if (s.app)
            s.app->post([] { ui::gui_quit_main_loop(); });
    }
    if (s.gui.joinable())
        s.gui.join();
}

bool standin_clipboard_t::open() {
    state_t& s = *state_;
    s.gui = std::thread([&s] { s.gui_main(); });
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&] { return s.app != nullptr || s.gui_done; });
    if (!s.app) {
        s.print("clipboard without a display");
        return false;
    }
    s.print("clipboard ready");
    return true;
}

void standin_clipboard_t::start() {
    state_t& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.channel || s.stopped || !s.app)
            return;
        clipboard::clip_file_sink_t::hooks_t hooks;
        ui::gui_app_t* app = s.app;
        hooks.open_uri = [app](const base::string_t& uri) {
            app->post([app, uri] { (void)app->launch_uri(uri); });
        };
        s.channel = std::make_unique<clipboard::clipboard_channel_t>(s.pipe, s.pipe, *s.port,
                                                                     *s.monitor, std::move(hooks));
        s.channel->set_clear_on_close(s.controlled);
        s.channel->set_session_listener(&s.printer);
        s.monitor->add_listener(&s.copies);
    }
    // The reader ends with the process: a pipe nobody writes blocks it.
    std::thread([&s] { s.read_commands(); }).detach();
    s.print("clipboard started");
}

bool standin_clipboard_t::on_frame(const prot::session_frame_pkt_t& frame) {
    const uint32_t n = frame.payload.size();
    if (n == 0)
        return false;
    const uint8_t type = frame.payload.data()[0];
    if (type != prot::sess_clipboard_pkt_t::type_code &&
        type != prot::sess_clip_file_data_pkt_t::type_code &&
        type != prot::sess_clip_file_list_pkt_t::type_code &&
        type != prot::sess_clip_file_request_pkt_t::type_code)
        return false;
    (void)state_->pipe.deliver(type, frame.payload.slice(1));
    return true;
}

void standin_clipboard_t::set_wake(std::function<void()> wake) {
    state_->pipe.set_wake(std::move(wake));
}

void standin_clipboard_t::tick(const send_t& send) {
    for (const prot::packet_ref_t& frame : state_->pipe.take())
        send(*frame);
}

void standin_clipboard_t::stop() {
    state_t& s = *state_;
    std::unique_ptr<clipboard::clipboard_channel_t> channel;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopped)
            return;
        s.stopped = true;
        channel = std::move(s.channel);
    }
    // Outside the lock: the channel's end waits for the GUI thread.
    if (channel) {
        s.monitor->remove_listener(&s.copies);
        channel.reset();
        s.print("clipboard stopped");
    }
}

}  // namespace standin
