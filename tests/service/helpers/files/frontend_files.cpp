#include "tests/service/helpers/files/frontend_files.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "base/prot/data_reader.h"
#include "prot/dispatch.h"
#include "prot/session_frame.h"
#include "prot/transfer_packets.h"
#include "session/file_transfer/remote.h"
#include "session/file_transfer/session.h"

namespace standin {

namespace {

std::mutex print_mutex;

void print(const std::string& line) {
    std::lock_guard lock(print_mutex);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A name on one line: blanks, line ends and bytes outside ASCII as \xNN.
std::string shown(const base::string_t& name) {
    std::string out;
    for (const char* p = name.c_str(); *p; ++p) {
        const uint8_t c = uint8_t(*p);
        if (c > 0x20 && c < 0x7f && c != '\\') {
            out += char(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// File packets of the channel, wrapped as frames for the service: the
// frame's channel is the send priority, its value where the item goes.
// A frame queued while none waited calls the wake hook.
class outbox_t final : public file_transfer::file_packet_sender_t {
public:
    void send(const prot::packet_t& packet, uint8_t priority, uint32_t value) override {
        base::ref_ptr_t<prot::session_frame_pkt_t> frame(new prot::session_frame_pkt_t);
        frame->set_packet(packet);
        frame->channel = priority;
        frame->value = value;
        bool wake;
        {
            std::lock_guard lock(mutex_);
            wake = queue_.empty();
            queue_.emplace_back(frame.get());
        }
        if (wake)
            ring();
    }
    void ring() {
        if (wake_)
            wake_();
    }
    std::deque<prot::packet_ref_t> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(queue_, {});
    }
    void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }

private:
    std::mutex mutex_;
    std::deque<prot::packet_ref_t> queue_;
    std::function<void()> wake_;
};

class browse_printer_t final : public file_transfer::file_browse_callback_t {
public:
    explicit browse_printer_t(std::string prefix) : prefix_(std::move(prefix)) {}
    void on_listing(int32_t code, const file_transfer::entry_list_t& entries) override {
        print(prefix_ + "listed " + std::to_string(code) + " " + std::to_string(entries.size()));
        for (const file_transfer::file_entry_t& e : entries)
            print(prefix_ + "entry " + std::to_string(e.size()) + " " + shown(e.name()));
    }
    void on_folder(int32_t code, const base::string_t& path) override {
        print(prefix_ + "folder " + std::to_string(code) + " " + shown(path));
    }
    void on_current_folder(const base::string_t& path) override {
        print(prefix_ + "folder 0 " + shown(path));
    }
    void on_folder_made(int32_t code) override { print(prefix_ + "made " + std::to_string(code)); }
    void on_rename_result(int32_t code) override {
        print(prefix_ + "renamed " + std::to_string(code));
    }

private:
    std::string prefix_;
};

// The peer's answer to a bare expansion: "expanded <code> <count>".
class expand_printer_t final : public file_transfer::file_transfer_callback_t {
public:
    void on_entries(int32_t code, const file_transfer::entry_list_t& entries) override {
        print("expanded " + std::to_string(code) + " " + std::to_string(entries.size()));
    }
    void on_chunk(int32_t, uint32_t, uint64_t, uint8_t, const base::shared_buffer_t&) override {}
    void on_result(int32_t, uint32_t) override {}
};

class job_printer_t final : public file_transfer::registry_listener_t {
public:
    void on_event(uint8_t event, file_transfer::file_transfer_t& r) override {
        std::string line = "job " + std::to_string(r.id()) + " kind " + std::to_string(r.kind()) +
                           " event " + std::to_string(event) + " state " +
                           std::to_string(r.state()) + " done " + std::to_string(r.done_count) +
                           " failed " + std::to_string(r.failed_count) + " error " +
                           std::to_string(r.last_error) + " files " + std::to_string(r.files);
        if (const file_transfer::file_entry_t* current = r.current_entry())
            line += " current " + std::to_string(current->handle_or_none()) + " " +
                    shown(current->name());
        print(line);
    }
};

class watch_printer_t final : public file_transfer::folder_watch_listener_t {
public:
    bool on_changes(const file_transfer::entry_list_t& added,
                    const file_transfer::entry_list_t& removed,
                    const file_transfer::entry_list_t& changed) override {
        std::string line = "changed " + std::to_string(added.size()) + " " +
                           std::to_string(removed.size()) + " " + std::to_string(changed.size());
        for (const auto* list : {&added, &removed, &changed})
            for (const file_transfer::file_entry_t& e : *list)
                line.append(" ").append(shown(e.name()));
        print(line);
        return true;
    }
};

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

file_transfer::name_list_t names_from(const std::vector<std::string>& w) {
    file_transfer::name_list_t out;
    for (size_t i = 1; i < w.size(); ++i)
        out.emplace_back(w[i].c_str());
    return out;
}

}  // namespace

struct frontend_files_t::state_t {
    std::string script;
    outbox_t outbox;
    std::unique_ptr<file_transfer::file_channel_t> channel;
    browse_printer_t remote_browse{""};
    browse_printer_t local_browse{"local "};
    expand_printer_t expanded;
    job_printer_t jobs;
    watch_printer_t watcher;
    std::mutex lines_mutex;
    std::deque<std::string> lines;
    std::atomic<bool> started{false};
    bool stopped = false;
    std::function<void(file_transfer::file_channel_t&)> made;
    std::function<void()> stopping;

    void read_commands() {
        std::ifstream file;
        std::istream* in = &std::cin;
        if (script != "-") {
            file.open(script);
            in = &file;
        }
        for (std::string line; std::getline(*in, line);) {
            {
                std::lock_guard lock(lines_mutex);
                lines.push_back(line);
            }
            outbox.ring();
        }
    }

    void run(const std::string& line) {
        const std::vector<std::string> w = words(line);
        if (w.empty())
            return;
        file_transfer::remote_file_client_t& peer = channel->client();
        file_transfer::file_transfer_session_t& local = channel->transfer_session();
        const std::string& c = w[0];
        // Jobs the peer runs carry the peer offset in this side's records.
        auto owner_of = [&](int32_t job) -> file_transfer::file_system_t& {
            if (job >= file_transfer::peer_job_offset)
                return peer;
            return local;
        };
        if (c == "cd" && w.size() == 2) {
            peer.change_folder(&remote_browse, base::string_t(w[1].c_str()));
        } else if (c == "lcd" && w.size() == 2) {
            local.change_folder(&local_browse, base::string_t(w[1].c_str()));
        } else if (c == "list") {
            peer.list_folder(&remote_browse, base::string_t("*"));
        } else if (c == "get" && w.size() > 1) {
            local.copy_from(peer, names_from(w));
        } else if (c == "put" && w.size() > 1) {
            const file_transfer::name_list_t names = names_from(w);
            local.remember_folder(local.folder(), names);
            peer.copy_from(local, names);
        } else if (c == "mkdir" && w.size() == 2) {
            peer.make_folder(&remote_browse, base::string_t(w[1].c_str()));
        } else if (c == "rename" && w.size() == 3) {
            peer.rename(&remote_browse, base::string_t(w[1].c_str()), base::string_t(w[2].c_str()));
        } else if (c == "expand" && w.size() > 1) {
            peer.expand(&expanded, names_from(w));
        } else if (c == "delete" && w.size() > 1) {
            peer.delete_names(names_from(w));
        } else if (c == "decide" && w.size() == 5) {
            const int32_t job = std::stoi(w[1]);
            if (!owner_of(job).conflict_decision(job, uint32_t(std::stoul(w[2])),
                                                 uint32_t(std::stoul(w[3])), w[4] == "1"))
                print("refused " + line);
        } else if (c == "confirm" && w.size() == 4) {
            const int32_t job = std::stoi(w[1]);
            if (!owner_of(job).delete_decision(job, uint32_t(std::stoul(w[2])), w[3] == "1"))
                print("refused " + line);
        } else if (c == "cancel" && w.size() == 2) {
            const int32_t job = std::stoi(w[1]);
            if (!owner_of(job).cancel_job(job))
                print("refused " + line);
        } else if (c == "watch") {
            peer.watch(&watcher);
        } else if (c == "unwatch") {
            peer.unwatch();
        } else if (c == "stall" && w.size() == 2) {
            local.set_stall_timeout(std::stoull(w[1]));
        } else {
            print("refused " + line);
        }
    }
};

frontend_files_t::frontend_files_t(const std::string& script) : state_(new state_t) {
    state_->script = script;
}

frontend_files_t::~frontend_files_t() {
    stop();
    if (state_->channel) {
        state_->channel->client().remove_listener(&state_->jobs);
        state_->channel->transfer_session().remove_listener(&state_->jobs);
    }
}

void frontend_files_t::stop() {
    if (state_->channel && !state_->stopped) {
        state_->stopped = true;
        if (state_->stopping)
            state_->stopping();
        state_->channel->stop();
    }
}

void frontend_files_t::start() {
    if (state_->started.exchange(true))
        return;
    state_->channel = std::make_unique<file_transfer::file_channel_t>(state_->outbox, true);
    state_->channel->client().add_listener(&state_->jobs);
    state_->channel->transfer_session().add_listener(&state_->jobs);
    if (!state_->script.empty())
        std::thread([state = state_.get()] { state->read_commands(); }).detach();
    if (state_->made)
        state_->made(*state_->channel);
    print("files ready");
}

bool frontend_files_t::on_frame(const prot::session_frame_pkt_t& frame) {
    const uint32_t n = frame.payload.size();
    const uint8_t* bytes = frame.payload.data();
    if (n == 0 || (bytes[0] != prot::file_request_pkt_t::type_code &&
                   bytes[0] != prot::file_list_pkt_t::type_code))
        return false;
    if (!state_->channel)
        return true;
    const base::shared_buffer_t body = frame.payload.slice(1);
    base::prot::data_reader_be_t reader(body);
    prot::packet_ref_t packet;
    if (bytes[0] == prot::file_request_pkt_t::type_code)
        packet = base::prot::decode_packet<prot::file_request_pkt_t>(reader);
    else
        packet = base::prot::decode_packet<prot::file_list_pkt_t>(reader);
    if (reader.failed())
        print("bad file packet");
    else
        state_->channel->on_packet(*packet);
    return true;
}

void frontend_files_t::set_channel_hooks(std::function<void(file_transfer::file_channel_t&)> made,
                                         std::function<void()> stopping) {
    state_->made = std::move(made);
    state_->stopping = std::move(stopping);
}

void frontend_files_t::set_wake(std::function<void()> wake) {
    state_->outbox.set_wake(std::move(wake));
}

void frontend_files_t::tick(const send_t& send) {
    if (!state_->channel || state_->stopped)
        return;
    std::deque<std::string> lines;
    {
        std::lock_guard lock(state_->lines_mutex);
        lines.swap(state_->lines);
    }
    for (const std::string& line : lines) {
        try {
            state_->run(line);
        } catch (const std::exception&) {
            print("refused " + line);
        }
    }
    for (const prot::packet_ref_t& frame : state_->outbox.take())
        send(*frame);
}

}  // namespace standin
