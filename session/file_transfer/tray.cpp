#include "session/file_transfer/tray.h"

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "base/prot/data_reader.h"
#include "ipc/service_packets.h"
#include "ipc/session_packets.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"
#include "prot/session_frame.h"
#include "session/file_transfer/elements.h"
#include "session/file_transfer/safe_path.h"

namespace file_transfer {

namespace {

constexpr uint8_t kind_expand = 8, kind_offer = 13, kind_delete = 14, kind_make = 15,
                  kind_rename = 17;

// A name with either separator: the rename's own refusal (5) answers it.
bool has_separator(const base::string_t& name) {
    for (const char* p = name.c_str(); *p; ++p)
        if (*p == '/' || *p == '\\')
            return true;
    return false;
}

// The kinds a receiver that refuses the peer's requests drops.
bool is_request(uint8_t kind) { return kind < 20 && ((0xaf554u >> kind) & 1); }

bool parse_number(const char* text, int base_digits, unsigned long& out) {
    if (!*text)
        return false;
    char* end = nullptr;
    out = std::strtoul(text, &end, base_digits);
    return end && *end == 0;
}

}  // namespace

bool file_manager_switch_on(const base::string_t* text) {
    if (!text)
        return true;
    const char* value = text->c_str();
    if (text->equals("true") || text->equals("t"))
        return true;
    if (text->equals("false") || text->equals("f"))
        return false;
    unsigned long number = 0;
    const bool parsed =
        value[0] == '#' ? parse_number(value + 1, 16, number)
                        : (value[0] >= '0' && value[0] <= '9' && parse_number(value, 10, number));
    if (parsed && number == 0)
        return false;
    return true;
}

void tray_file_channel_t::frame_sender_t::send(const prot::packet_t& packet, uint8_t priority,
                                               uint32_t value) {
    prot::session_frame_pkt_t frame;
    frame.set_packet(packet);
    frame.send_class = priority;
    frame.channel = session_id_;
    frame.value = value;
    std::lock_guard lock(mutex_);
    upstream_.send(frame, 3, -1);
}

tray_file_channel_t::tray_file_channel_t(uint32_t session_id, prot::packet_sink_t& upstream,
                                         const switch_reader_t& read_switch,
                                         const base::string_t& home)
    : logger_("tray file channel"),
      sender_(upstream, session_id),
      session_(std::make_unique<file_transfer_session_t>(home)),
      server_(std::make_unique<file_request_server_t>(*session_, sender_, *this, false)),
      session_id_(session_id) {
    base::string_t text;
    const bool present = read_switch && read_switch(text);
    enabled_ = file_manager_switch_on(present ? &text : nullptr);
}

tray_file_channel_t::~tray_file_channel_t() {
    session_->remove_listener(this);
    logger_.debug("file channel of session %u ends", session_id_);
    // Jobs of the session pull through the client: they go first.
    server_.reset();
    session_.reset();
    client_.reset();
}

uint8_t tray_file_channel_t::next_sequence() { return sequence_.fetch_add(1); }

remote_file_client_t& tray_file_channel_t::client() {
    std::lock_guard lock(client_mutex_);
    if (!client_) {
        client_ = std::make_unique<remote_file_client_t>(sender_, *this);
        session_->add_listener(this);
    }
    return *client_;
}

bool tray_file_channel_t::on_request(const prot::file_request_pkt_t& packet) {
    {
        std::lock_guard lock(client_mutex_);
        if (client_ && client_->on_reply(packet))
            return true;
    }
    if (!enabled_ && is_request(packet.request)) {
        if (!told_off_)
            logger_.warning(
                "session %u: the peer's file requests go unanswered: the file "
                "manager is off",
                session_id_);
        told_off_ = true;
        return false;
    }
    if (refuse_unsafe_names(packet))
        return true;
    if (server_->handle(packet))
        return true;
    switch (packet.request) {
    case kind_offer:
        logger_.info("session %u: ticket %u offers %zu names", session_id_, packet.request_id,
                     packet.names.size());
        // Into this session's current folder; the folder of the offer is
        // the peer's and means nothing here.
        session_->copy_from(client(), packet.names);
        return true;
    case kind_delete:
        logger_.info("session %u: ticket %u deletes %zu names", session_id_, packet.request_id,
                     packet.names.size());
        client();
        session_->delete_names(packet.names);
        return true;
    default: logger_.warning("session %u: request %u not served", session_id_, packet.request);
    }
    return false;
}

int32_t tray_file_channel_t::unsafe_name_code(const prot::file_request_pkt_t& packet) const {
    const base::string_t folder = session_->folder();
    int32_t code = base::io_ok;
    auto check = [&](const base::string_t& name, bool follow_last) {
        if (code == base::io_ok)
            code = check_served_name(folder, name, follow_last);
    };
    switch (packet.request) {
    case kind_expand:
        // An expansion follows a selected link: it must stay in the folder.
        for (const base::string_t& name : packet.names)
            check(name, true);
        break;
    case kind_delete:
        // A deleted link goes itself, so only the way to it counts.
        for (const base::string_t& name : packet.names)
            check(name, false);
        break;
    case kind_make: check(packet.path, false); break;
    case kind_rename:
        if (!has_separator(packet.path) && !has_separator(packet.target)) {
            check(packet.path, false);
            check(packet.target, false);
        }
        break;
    default: break;
    }
    return code;
}

bool tray_file_channel_t::refuse_unsafe_names(const prot::file_request_pkt_t& packet) {
    const int32_t code = unsafe_name_code(packet);
    if (code == base::io_ok)
        return false;
    logger_.warning("session %u: request %u (ticket %u) refused: a name leaves the folder (%d)",
                    session_id_, packet.request, packet.request_id, code);
    if (const uint8_t reply = prot::file_request_pkt_t::reply_kind_of(packet.request)) {
        prot::file_request_pkt_t answer(next_sequence(), reply, packet.request_id);
        answer.handle = uint32_t(code);
        (void)send_guarded(answer, request_priority, 0);
    }
    return true;
}

void tray_file_channel_t::on_list(const prot::file_list_pkt_t& packet) {
    switch (packet.response) {
    case 1:
        if (!session_->conflict_decision(int32_t(packet.number_a), packet.number_b, packet.number_c,
                                         packet.flag))
            logger_.warning("session %u: decision for unknown job %u", session_id_,
                            packet.number_a);
        break;
    case 2:
        watching_ = true;
        session_->watch(this);
        break;
    case 3:
        session_->unwatch();
        watching_ = false;
        break;
    case 5: (void)session_->cancel_job(int32_t(packet.number_a)); break;
    case 6:
        if (!session_->delete_decision(int32_t(packet.number_a), packet.number_c, packet.flag))
            logger_.warning("session %u: delete decision for unknown job %u", session_id_,
                            packet.number_a);
        break;
    case 7: break;
    default: logger_.warning("session %u: list %u not expected", session_id_, packet.response);
    }
}

void tray_file_channel_t::on_event(uint8_t event, file_transfer_t& record) {
    prot::file_list_pkt_t packet(next_sequence(), 0);
    packet.result = event;
    packet.entry = std::make_shared<transfer_record_element_t>(record_ref_t(&record));
    (void)send_guarded(packet, list_priority, 0);
    // Value 2: the session's own local process sees the job as well.
    (void)send_guarded(packet, list_priority, 2);
}

bool tray_file_channel_t::on_changes(const entry_list_t& added, const entry_list_t& removed,
                                     const entry_list_t& changed) {
    if (!watching_)
        return false;
    // Each report stands alone, so a burst too large for one packet (a
    // folder filled with many long names) goes in several, in order.
    const entry_list_t* lists[3] = {&added, &removed, &changed};
    int list = 0;
    size_t next = 0;
    while (list < 3) {
        prot::file_list_pkt_t packet(next_sequence(), 4);
        uint64_t budget = max_packet_entry_bytes;
        while (list < 3) {
            const entry_list_t& entries = *lists[list];
            uint64_t used = 0;
            const size_t end = fitting_end(entries, next, budget, &used);
            for (size_t i = next; i < end; ++i)
                packet.lists[list].items.push_back(std::make_shared<file_entry_t>(entries[i]));
            budget -= std::min(budget, used);
            if (end < entries.size()) {
                next = end;
                break;
            }
            ++list;
            next = 0;
        }
        if (!send_guarded(packet, list_priority, 0))
            break;
    }
    return true;
}

bool tray_file_channel_t::send_guarded(const prot::packet_t& packet, uint8_t priority,
                                       uint32_t value) {
    try {
        sender_.send(packet, priority, value);
        return true;
    } catch (const std::exception& e) {
        // The stream refuses what it cannot carry by throwing; the caller
        // runs on the file-server thread, which must not end with it.
        logger_.error("session %u: file packet not sent: %s", session_id_, e.what());
        return false;
    }
}

void tray_file_channel_t::apply_hold(bool hold, uint32_t sequence) {
    if (!ipc::is_newer_file_channel_notice(last_hold_, sequence))
        return;
    last_hold_ = sequence;
    server_->set_hold_reads(hold);
}

void tray_file_channel_t::stop() {
    {
        std::lock_guard lock(client_mutex_);
        if (client_)
            client_->stop_all();
    }
    session_->stop_all();
}

tray_file_channels_t::tray_file_channels_t(prot::packet_sink_t& upstream,
                                           switch_reader_t read_switch, const base::string_t& home)
    : logger_("tray file channels"),
      upstream_(upstream),
      read_switch_(std::move(read_switch)),
      home_(home) {
    register_elements();
}

tray_file_channels_t::~tray_file_channels_t() {
    logger_.debug("%zu file channels left", channels_.size());
}

tray_file_channel_t* tray_file_channels_t::channel(uint32_t session_id) {
    auto it = channels_.find(session_id);
    return it == channels_.end() ? nullptr : it->second.get();
}

int32_t tray_file_channels_t::on_packet(const prot::session_frame_pkt_t& frame) {
    const base::shared_buffer_t& payload = frame.payload;
    if (payload.size() == 0)
        return -1;
    const uint8_t code = payload.data()[0];
    if (code != prot::file_request_pkt_t::type_code && code != prot::file_list_pkt_t::type_code)
        return code;
    // Over the payload's block: the pieces of an upload are not copied.
    const base::shared_buffer_t body = payload.slice(1);
    base::prot::data_reader_be_t reader(body);
    prot::packet_ref_t packet;
    if (code == prot::file_request_pkt_t::type_code)
        packet = base::prot::decode_packet<prot::file_request_pkt_t>(reader);
    else
        packet = base::prot::decode_packet<prot::file_list_pkt_t>(reader);
    if (reader.failed()) {
        logger_.warning("session %u: file packet 0x%02x of %u bytes does not decode", frame.channel,
                        code, payload.size());
        return code;
    }
    std::unique_ptr<tray_file_channel_t>& slot = channels_[frame.channel];
    if (!slot)
        slot = std::make_unique<tray_file_channel_t>(frame.channel, upstream_, read_switch_, home_);
    if (code == prot::file_request_pkt_t::type_code)
        (void)slot->on_request(static_cast<const prot::file_request_pkt_t&>(*packet));
    else
        slot->on_list(static_cast<const prot::file_list_pkt_t&>(*packet));
    return code;
}

void tray_file_channels_t::remove(uint32_t session_id) {
    auto it = channels_.find(session_id);
    if (it == channels_.end()) {
        logger_.error("no file channel of session %u to remove", session_id);
        return;
    }
    std::unique_ptr<tray_file_channel_t> channel = std::move(it->second);
    channels_.erase(it);
    logger_.info("file channel of session %u removed", session_id);
    channel->stop();
}

void tray_file_channels_t::set_hold(uint32_t session_id, bool hold, uint32_t sequence) {
    if (tray_file_channel_t* c = channel(session_id))
        c->apply_hold(hold, sequence);
}

void tray_file_channels_t::stop_all() {
    logger_.info("stopping %zu file channels", channels_.size());
    for (auto& [id, channel] : channels_)
        channel->stop();
    channels_.clear();
}

bool block_class_holds_reads(uint8_t block_class) { return block_class < request_priority; }

tray_file_wiring_t::~tray_file_wiring_t() = default;

namespace {

class wiring_t final : public tray_file_wiring_t {
public:
    wiring_t(prot::packet_source_t& mailbox, tray_file_channels_t& channels,
             std::recursive_mutex& lock)
        : mailbox_(mailbox),
          channels_(channels),
          lock_(lock),
          frames_(this, &wiring_t::on_frame),
          ends_(this, &wiring_t::on_end),
          holds_(this, &wiring_t::on_hold) {
        mailbox_.subscribe(frames_);
        mailbox_.subscribe(ends_);
        mailbox_.subscribe(holds_);
    }
    ~wiring_t() override {
        mailbox_.unsubscribe(frames_);
        mailbox_.unsubscribe(ends_);
        mailbox_.unsubscribe(holds_);
        std::lock_guard hold(lock_);
        channels_.stop_all();
    }

private:
    void on_frame(prot::session_frame_pkt_t& frame) {
        std::lock_guard hold(lock_);
        (void)channels_.on_packet(frame);
    }
    void on_end(ipc::tray_pkt_24_t& end) {
        std::lock_guard hold(lock_);
        channels_.remove(end.session_id);
    }
    void on_hold(ipc::tray_pkt_50_t& notice) {
        std::lock_guard hold(lock_);
        channels_.set_hold(notice.session_id, block_class_holds_reads(notice.block_class),
                           notice.counter);
    }

    prot::packet_source_t& mailbox_;
    tray_file_channels_t& channels_;
    std::recursive_mutex& lock_;
    base::prot::member_packet_handler_t<wiring_t, prot::session_frame_pkt_t> frames_;
    base::prot::member_packet_handler_t<wiring_t, ipc::tray_pkt_24_t> ends_;
    base::prot::member_packet_handler_t<wiring_t, ipc::tray_pkt_50_t> holds_;
};

}  // namespace

std::unique_ptr<tray_file_wiring_t> attach_tray_file_channels(prot::packet_source_t& mailbox,
                                                              tray_file_channels_t& channels,
                                                              std::recursive_mutex& lock) {
    return std::make_unique<wiring_t>(mailbox, channels, lock);
}

}  // namespace file_transfer
