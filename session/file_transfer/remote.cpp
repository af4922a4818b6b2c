#include "session/file_transfer/remote.h"

#include "base/errors/io_code.h"
#include "base/time/clock.h"
#include "prot/session_channel.h"
#include "session/file_transfer/elements.h"
#include "session/file_transfer/session.h"

namespace file_transfer {

namespace {

constexpr uint8_t kind_list = 2, kind_listing = 3, kind_change = 4, kind_folder = 5,
                  kind_current = 6, kind_current_reply = 7, kind_expand = 8, kind_entries = 9,
                  kind_read = 10, kind_piece = 11, kind_cancel = 12, kind_offer = 13,
                  kind_delete = 14, kind_make = 15, kind_made = 16, kind_rename = 17,
                  kind_renamed = 18, kind_special = 19, kind_close = 20;

constexpr uint8_t list_record = 0, list_conflict = 1, list_watch = 2, list_unwatch = 3,
                  list_changes = 4, list_cancel = 5, list_delete = 6, list_trace = 7;

entry_list_t entries_of(const prot::element_list_t& list) {
    entry_list_t entries;
    entries.reserve(list.items.size());
    for (const prot::element_ref_t& item : list.items)
        if (const file_entry_t* entry = entry_of(item.get()))
            entries.push_back(*entry);
    return entries;
}

void set_entries(prot::element_list_t& list, const entry_list_t& entries) {
    list.items.reserve(entries.size());
    for (const file_entry_t& entry : entries)
        list.items.push_back(std::make_shared<file_entry_t>(entry));
}

std::string key_of(const name_list_t& names) {
    std::string key;
    for (const base::string_t& name : names) {
        key.append(name.c_str(), name.length());
        key.push_back('\0');
    }
    return key;
}

}  // namespace

file_packet_sender_t::~file_packet_sender_t() = default;
sequence_source_t::~sequence_source_t() = default;

void channel_sender_t::send(const prot::packet_t& packet, uint8_t priority, uint32_t value) {
    std::lock_guard lock(mutex_);
    channel_.send_impl(value, packet, priority, -1);
}

remote_file_client_t::remote_file_client_t(file_packet_sender_t& sender,
                                           sequence_source_t& sequence)
    : logger_("remote files"), sender_(sender), sequence_(sequence) {
    register_elements();
}

// One properties request: the peer's expansion, its handles given back.
class remote_file_client_t::properties_request_t final : public file_transfer_callback_t {
public:
    properties_request_t(remote_file_client_t& client,
                         const base::ref_ptr_t<properties_sink_t>& sink)
        : client_(client), sink_(sink) {}

    void on_entries(int32_t code, const entry_list_t& entries) override {
        for (const file_entry_t& e : entries)
            if (e.handle_or_none() != file_entry_t::no_handle)
                client_.close_file(e.handle_or_none());
        answer(code, entries);
    }
    void on_chunk(int32_t, uint32_t, uint64_t, uint8_t, const base::shared_buffer_t&) override {}
    void on_result(int32_t, uint32_t) override {}
    // Once; later calls do nothing.
    void answer(int32_t code, const entry_list_t& entries) {
        base::ref_ptr_t<properties_sink_t> sink;
        {
            std::lock_guard lock(mutex_);
            sink = std::move(sink_);
            sink_ = nullptr;
        }
        if (sink)
            sink->on_properties(code, entries);
    }
    bool answered() {
        std::lock_guard lock(mutex_);
        return !sink_;
    }

private:
    remote_file_client_t& client_;
    std::mutex mutex_;
    base::ref_ptr_t<properties_sink_t> sink_;
};

remote_file_client_t::~remote_file_client_t() = default;

void remote_file_client_t::request_properties(const base::ref_ptr_t<properties_sink_t>& sink,
                                              const name_list_t& names) {
    if (!sink)
        return;
    properties_request_t* request = nullptr;
    {
        std::lock_guard lock(properties_mutex_);
        // Answered ones are dropped here, never from inside their answer.
        std::erase_if(properties_,
                      [](const std::unique_ptr<properties_request_t>& r) { return r->answered(); });
        properties_.push_back(std::make_unique<properties_request_t>(*this, sink));
        request = properties_.back().get();
    }
    expand(request, names);
}

void remote_file_client_t::set_offer_hook(std::function<void(const name_list_t&)> hook) {
    offer_hook_ = std::move(hook);
}

uint32_t remote_file_client_t::next_ticket() {
    std::lock_guard lock(ticket_mutex_);
    return ticket_++;
}

prot::file_request_pkt_t remote_file_client_t::request(uint8_t kind, uint32_t ticket) {
    return prot::file_request_pkt_t(sequence_.next_sequence(), kind, ticket);
}

void remote_file_client_t::send_request(prot::file_request_pkt_t& packet,
                                        file_browse_callback_t* browse,
                                        file_transfer_callback_t* transfer) {
    {
        std::lock_guard lock(pending_mutex_);
        pending_.push_back({browse, transfer, packet.request_id});
    }
    sender_.send(packet, request_priority);
}

size_t remote_file_client_t::pending_count() const {
    std::lock_guard lock(pending_mutex_);
    return pending_.size();
}

bool remote_file_client_t::on_reply(const prot::file_request_pkt_t& packet) {
    switch (packet.request) {
    case kind_listing:
    case kind_folder:
    case kind_current_reply:
    case kind_entries:
    case kind_piece:
    case kind_made:
    case kind_renamed: break;
    default: return false;
    }
    std::lock_guard delivery(delivery_mutex_);
    pending_t record;
    bool found = false;
    {
        std::lock_guard lock(pending_mutex_);
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (it->ticket == packet.request_id) {
                record = *it;
                pending_.erase(it);
                found = true;
                break;
            }
    }
    const bool browse_kind = packet.request != kind_entries && packet.request != kind_piece;
    if (!found || (browse_kind ? !record.browse : !record.transfer)) {
        if (packet.request == kind_piece)
            logger_.warning("reply to ticket %u (handle %u, mode %u) that no request waits for",
                            packet.request_id, packet.value_a, packet.flag);
        else
            logger_.warning("reply %u to ticket %u that no request waits for", packet.request,
                            packet.request_id);
        return true;
    }
    const int32_t code = int32_t(packet.handle);
    switch (packet.request) {
    case kind_listing: record.browse->on_listing(code, entries_of(packet.elements)); break;
    case kind_folder: record.browse->on_folder(code, packet.path); break;
    case kind_current_reply: record.browse->on_current_folder(packet.path); break;
    case kind_made: record.browse->on_folder_made(code); break;
    case kind_renamed: record.browse->on_rename_result(code); break;
    case kind_entries: record.transfer->on_entries(code, entries_of(packet.elements)); break;
    case kind_piece:
        record.transfer->on_chunk(code, packet.value_a, packet.offset, packet.flag, packet.data);
        break;
    default: break;
    }
    return true;
}

bool remote_file_client_t::on_list(const prot::file_list_pkt_t& packet) {
    if (packet.response == list_record) {
        file_transfer_t* received = record_of(packet.entry.get());
        if (!received)
            return false;
        record_ref_t record(received);
        record->add_peer_offset();
        {
            std::lock_guard lock(announced_mutex_);
            announced_[record->id()] = packet.result;
        }
        base::mutex_guard_t lock(registry_mutex_);
        add_or_replace(record);
        notify(packet.result, *record);
        return true;
    }
    if (packet.response == list_changes) {
        std::lock_guard lock(watch_mutex_);
        if (!watch_listener_)
            return false;
        return watch_listener_->on_changes(entries_of(packet.lists[0]), entries_of(packet.lists[1]),
                                           entries_of(packet.lists[2]));
    }
    return false;
}

remote_file_client_t::live_jobs_t remote_file_client_t::live_jobs() const {
    live_jobs_t live;
    base::mutex_guard_t lock(registry_mutex_);
    for (const record_ref_t& record : records_)
        if (record->state() < state_finished) {
            ++live.count;
            live.asking = live.asking || record->state() == state_on_entry;
        }
    return live;
}

size_t remote_file_client_t::end_live_jobs(int32_t code) {
    size_t ended = 0;
    base::mutex_guard_t lock(registry_mutex_);
    // A copy: listeners may look at the records while they are told.
    const std::vector<record_ref_t> records = records_;
    for (const record_ref_t& record : records) {
        if (record->state() >= state_finished)
            continue;
        logger_.error("job %d of the peer ends: the peer stopped answering", record->id());
        record->set_state(state_failed);
        record->last_error = uint32_t(code);
        notify(event_failed, *record);
        ++ended;
    }
    return ended;
}

void remote_file_client_t::add_listener(registry_listener_t* listener) {
    transfer_registry_t::add_listener(listener);
}

void remote_file_client_t::remove_listener(registry_listener_t* listener) {
    transfer_registry_t::remove_listener(listener);
}

std::vector<record_ref_t> remote_file_client_t::lists() const {
    return transfer_registry_t::lists();
}

bool remote_file_client_t::announced(int32_t id) const {
    std::lock_guard lock(announced_mutex_);
    return announced_.count(id) != 0;
}

bool remote_file_client_t::conflict_decision(int32_t job_id, uint32_t handle, uint32_t decision,
                                             bool apply_to_all) {
    if (!announced(job_id)) {
        logger_.warning("decision for list %d, which the peer never announced", job_id);
        return false;
    }
    prot::file_list_pkt_t packet(sequence_.next_sequence(), list_conflict);
    packet.number_a = uint32_t(peer_job_number(job_id));
    packet.number_b = handle;
    packet.number_c = decision;
    packet.flag = apply_to_all;
    sender_.send(packet, request_priority);
    return true;
}

bool remote_file_client_t::delete_decision(int32_t job_id, uint32_t decision, bool apply_to_all) {
    prot::file_list_pkt_t packet(sequence_.next_sequence(), list_delete);
    packet.number_a = uint32_t(peer_job_number(job_id));
    packet.number_c = decision;
    packet.flag = apply_to_all;
    sender_.send(packet, request_priority);
    return true;
}

bool remote_file_client_t::cancel_job(int32_t job_id) {
    if (!announced(job_id)) {
        logger_.warning("cancel of list %d, which the peer never announced", job_id);
        return false;
    }
    prot::file_list_pkt_t packet(sequence_.next_sequence(), list_cancel);
    packet.number_a = uint32_t(peer_job_number(job_id));
    sender_.send(packet, request_priority);
    return true;
}

void remote_file_client_t::stop_all() {
    {
        std::lock_guard delivery(delivery_mutex_);
        std::lock_guard lock(pending_mutex_);
        pending_.clear();
    }
    // Nothing will answer them now: their sinks hear it.
    std::lock_guard lock(properties_mutex_);
    for (const std::unique_ptr<properties_request_t>& r : properties_)
        r->answer(base::io_unknown_error, entry_list_t());
}

void remote_file_client_t::cancel_requests(file_browse_callback_t* callback) {
    std::vector<uint32_t> tickets;
    {
        std::lock_guard delivery(delivery_mutex_);
        std::lock_guard lock(pending_mutex_);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->browse == callback) {
                tickets.push_back(it->ticket);
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (uint32_t ticket : tickets) {
        prot::file_request_pkt_t packet = request(kind_cancel, ticket);
        sender_.send(packet, request_priority);
    }
    if (!tickets.empty())
        logger_.debug("%zu requests cancelled", tickets.size());
}

void remote_file_client_t::forget_requests(file_transfer_callback_t* callback) {
    size_t dropped = 0;
    std::lock_guard delivery(delivery_mutex_);
    std::lock_guard lock(pending_mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->transfer == callback) {
            it = pending_.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    if (dropped)
        logger_.debug("%zu requests forgotten", dropped);
}

void remote_file_client_t::current_folder(file_browse_callback_t* callback) {
    prot::file_request_pkt_t packet = request(kind_current, next_ticket());
    send_request(packet, callback, nullptr);
}

void remote_file_client_t::change_folder(file_browse_callback_t* callback,
                                         const base::string_t& path) {
    prot::file_request_pkt_t packet = request(kind_change, next_ticket());
    packet.path = path;
    send_request(packet, callback, nullptr);
}

void remote_file_client_t::special_folder(file_browse_callback_t* callback, int32_t location) {
    prot::file_request_pkt_t packet = request(kind_special, next_ticket());
    packet.value_c = uint32_t(location);
    send_request(packet, callback, nullptr);
}

void remote_file_client_t::list_folder(file_browse_callback_t* callback, const base::string_t&) {
    prot::file_request_pkt_t packet = request(kind_list, next_ticket());
    send_request(packet, callback, nullptr);
}

void remote_file_client_t::make_folder(file_browse_callback_t* callback,
                                       const base::string_t& name) {
    prot::file_request_pkt_t packet = request(kind_make, next_ticket());
    packet.path = name;
    send_request(packet, callback, nullptr);
}

void remote_file_client_t::rename(file_browse_callback_t* callback, const base::string_t& name,
                                  const base::string_t& new_name) {
    prot::file_request_pkt_t packet = request(kind_rename, next_ticket());
    packet.path = name;
    packet.target = new_name;
    send_request(packet, callback, nullptr);
}

void remote_file_client_t::expand(file_transfer_callback_t* callback, const name_list_t& names) {
    prot::file_request_pkt_t packet = request(kind_expand, next_ticket());
    packet.names = names;
    send_request(packet, nullptr, callback);
}

void remote_file_client_t::watch(folder_watch_listener_t* listener) {
    {
        std::lock_guard lock(watch_mutex_);
        watch_listener_ = listener;
    }
    sender_.send(prot::file_list_pkt_t(sequence_.next_sequence(), list_watch), request_priority);
}

void remote_file_client_t::unwatch() {
    sender_.send(prot::file_list_pkt_t(sequence_.next_sequence(), list_unwatch), request_priority);
    std::lock_guard lock(watch_mutex_);
    watch_listener_ = nullptr;
}

void remote_file_client_t::copy_from(file_system_t& source, const name_list_t& names) {
    if (names.empty())
        return;
    (void)copy_from_into(source, names, base::string_t());
}

int32_t remote_file_client_t::copy_from_into(file_system_t&, const name_list_t& names,
                                             const base::string_t& folder) {
    if (offer_hook_)
        offer_hook_(names);
    const uint32_t ticket = next_ticket();
    prot::file_request_pkt_t packet = request(kind_offer, ticket);
    packet.path = folder;
    packet.names = names;
    sender_.send(packet, request_priority);
    return int32_t(ticket);
}

void remote_file_client_t::delete_names(const name_list_t& names) {
    prot::file_request_pkt_t packet = request(kind_delete, next_ticket());
    packet.names = names;
    sender_.send(packet, request_priority);
}

void remote_file_client_t::read_chunk(uint32_t handle, uint32_t maximum, uint8_t mode,
                                      file_transfer_callback_t* callback) {
    prot::file_request_pkt_t packet = request(kind_read, next_ticket());
    packet.value_a = handle;
    packet.value_b = maximum;
    packet.flag = mode;
    send_request(packet, nullptr, callback);
}

void remote_file_client_t::close_file(uint32_t handle) {
    prot::file_request_pkt_t packet = request(kind_close, next_ticket());
    packet.value_a = handle;
    sender_.send(packet, request_priority);
}

void remote_file_client_t::trace_event(uint8_t action, const status_items_t& items) {
    prot::file_list_pkt_t packet(sequence_.next_sequence(), list_trace);
    packet.result = action;
    for (const transfer_status_item_t& item : items)
        packet.lists[0].items.push_back(std::make_shared<transfer_status_item_t>(item));
    sender_.send(packet, request_priority);
}

void file_request_context_t::reply(prot::file_request_pkt_t& packet) {
    // Kept alive until the reply has left, whoever drops the context.
    std::shared_ptr<file_request_context_t> self = shared_from_this();
    try {
        server_.sender_.send(packet, request_priority);
    } catch (const std::exception& e) {
        // A stream refuses what it cannot carry by throwing; this runs on
        // the file-server thread, which must not end with it. The peer
        // still gets its answer, without the body.
        server_.logger_.error("reply %u to ticket %u not sent: %s", unsigned(packet.request),
                              ticket_, e.what());
        packet.handle = uint32_t(reply_failed_code);
        packet.elements.items.clear();
        packet.path = base::string_t();
        packet.data = base::shared_buffer_t();
        try {
            server_.sender_.send(packet, request_priority);
        } catch (const std::exception& again) {
            server_.logger_.error("failure reply to ticket %u not sent: %s", ticket_, again.what());
        }
    }
    server_.finished(this);
}

int32_t file_request_context_t::set_bounded_entries(prot::file_request_pkt_t& packet, int32_t code,
                                                    const entry_list_t& entries) {
    // One reply answers a request, so a list too large for a packet cannot
    // be spread over several: the requester gets the failure and no
    // entries, never a share of them it would take for the whole.
    if (fitting_end(entries, 0, max_packet_entry_bytes) < entries.size()) {
        server_.logger_.warning("ticket %u: %zu entries are too many for one reply", ticket_,
                                entries.size());
        return reply_failed_code;
    }
    set_entries(packet.elements, entries);
    return code;
}

void file_request_context_t::on_listing(int32_t code, const entry_list_t& entries) {
    prot::file_request_pkt_t packet(server_.sequence_.next_sequence(), kind_listing, ticket_);
    packet.handle = uint32_t(set_bounded_entries(packet, code, entries));
    reply(packet);
}

void file_request_context_t::on_folder(int32_t code, const base::string_t& path) {
    prot::file_request_pkt_t packet(server_.sequence_.next_sequence(), kind_folder, ticket_);
    packet.handle = uint32_t(code);
    packet.path = path;
    reply(packet);
}

void file_request_context_t::on_current_folder(const base::string_t& path) {
    prot::file_request_pkt_t packet(server_.sequence_.next_sequence(), kind_current_reply, ticket_);
    packet.path = path;
    reply(packet);
}

void file_request_context_t::on_folder_made(int32_t code) {
    prot::file_request_pkt_t packet(server_.sequence_.next_sequence(), kind_made, ticket_);
    packet.handle = uint32_t(code);
    reply(packet);
}

void file_request_context_t::on_rename_result(int32_t code) {
    prot::file_request_pkt_t packet(server_.sequence_.next_sequence(), kind_renamed, ticket_);
    packet.handle = uint32_t(code);
    reply(packet);
}

void file_request_context_t::on_entries(int32_t code, const entry_list_t& entries) {
    prot::file_request_pkt_t packet(server_.sequence_.next_sequence(), kind_entries, ticket_);
    packet.handle = uint32_t(set_bounded_entries(packet, code, entries));
    // Only handles the peer was told of may be read.
    if (!packet.elements.items.empty())
        server_.allow_handles(entries);
    reply(packet);
}

void file_request_context_t::on_chunk(int32_t code, uint32_t handle, uint64_t end_offset,
                                      uint8_t mode, const base::shared_buffer_t& data) {
    prot::file_request_pkt_t packet(server_.sequence_.next_sequence(), kind_piece, ticket_);
    packet.handle = uint32_t(code);
    packet.value_a = handle;
    packet.offset = end_offset;
    packet.data = data;
    packet.flag = mode;
    reply(packet);
}

file_request_server_t::file_request_server_t(file_system_t& local, file_packet_sender_t& sender,
                                             sequence_source_t& sequence, bool guarded)
    : logger_("file requests"),
      local_(local),
      sender_(sender),
      sequence_(sequence),
      guarded_(guarded) {
    register_elements();
}

file_request_server_t::~file_request_server_t() {
    std::map<file_request_context_t*, std::shared_ptr<file_request_context_t>> left;
    {
        std::lock_guard lock(context_mutex_);
        left.swap(contexts_);
    }
    for (auto& [raw, context] : left) {
        local_.cancel_requests(raw);
        local_.forget_requests(raw);
    }
    logger_.debug("request server ends: %zu open requests, %zu held reads", left.size(),
                  held_.size());
}

size_t file_request_server_t::open_contexts() const {
    std::lock_guard lock(context_mutex_);
    return contexts_.size();
}

std::shared_ptr<file_request_context_t> file_request_server_t::open_context(
    const prot::file_request_pkt_t& packet) {
    auto context =
        std::make_shared<file_request_context_t>(*this, packet.request_id, packet.request);
    std::lock_guard lock(context_mutex_);
    if (contexts_.size() >= max_contexts)
        return nullptr;
    contexts_.emplace(context.get(), context);
    return context;
}

void file_request_server_t::finished(file_request_context_t* context) {
    std::shared_ptr<file_request_context_t> dropped;
    std::lock_guard lock(context_mutex_);
    auto it = contexts_.find(context);
    if (it != contexts_.end()) {
        dropped = std::move(it->second);
        contexts_.erase(it);
    }
}

void file_request_server_t::send_busy(const prot::file_request_pkt_t& packet) {
    logger_.warning("request %u (ticket %u) refused: too many open requests", packet.request,
                    packet.request_id);
    // The reply kind of each request that has one carries the code.
    const uint8_t reply_kind = prot::file_request_pkt_t::reply_kind_of(packet.request);
    if (!reply_kind)
        return;
    prot::file_request_pkt_t busy(sequence_.next_sequence(), reply_kind, packet.request_id);
    busy.handle = base::io_file_busy;
    busy.value_a = packet.value_a;
    busy.flag = packet.flag;
    sender_.send(busy, request_priority);
}

void file_request_server_t::allow_names(const name_list_t& names) {
    std::lock_guard lock(guard_mutex_);
    allowed_names_.insert(key_of(names));
}

void file_request_server_t::allow_handles(const entry_list_t& entries) {
    if (!guarded_)
        return;
    std::lock_guard lock(guard_mutex_);
    for (const file_entry_t& entry : entries)
        allowed_handles_.insert(entry.handle_or_none());
}

bool file_request_server_t::guard_allows(const prot::file_request_pkt_t& packet) {
    if (!guarded_)
        return true;
    std::lock_guard lock(guard_mutex_);
    switch (packet.request) {
    case kind_expand: {
        // An offer serves one expansion.
        auto it = allowed_names_.find(key_of(packet.names));
        if (it == allowed_names_.end())
            return false;
        allowed_names_.erase(it);
        return true;
    }
    case kind_read:
    case kind_close: return allowed_handles_.count(packet.value_a) != 0;
    case kind_cancel: return true;
    default: return false;
    }
}

void file_request_server_t::serve_read(const prot::file_request_pkt_t& packet) {
    std::shared_ptr<file_request_context_t> context = open_context(packet);
    if (!context) {
        send_busy(packet);
        return;
    }
    local_.read_chunk(packet.value_a, packet.value_b, packet.flag, context.get());
}

bool file_request_server_t::handle(const prot::file_request_pkt_t& packet) {
    if (!guard_allows(packet)) {
        logger_.warning("request %u (ticket %u) of the peer refused: nothing offered for it",
                        packet.request, packet.request_id);
        return false;
    }
    switch (packet.request) {
    case kind_read: {
        std::unique_lock lock(hold_mutex_);
        if (hold_) {
            if (held_.size() >= max_held_reads) {
                lock.unlock();
                send_busy(packet);
            } else {
                held_.push_back(packet);
            }
            return true;
        }
        lock.unlock();
        serve_read(packet);
        return true;
    }
    case kind_cancel: {
        std::shared_ptr<file_request_context_t> context;
        {
            std::lock_guard lock(context_mutex_);
            for (auto it = contexts_.begin(); it != contexts_.end(); ++it)
                if (it->second->ticket() == packet.request_id) {
                    context = it->second;
                    contexts_.erase(it);
                    logger_.debug("request %u cancelled", packet.request_id);
                    break;
                }
        }
        if (context) {
            local_.cancel_requests(context.get());
            local_.forget_requests(context.get());
        }
        return true;
    }
    case kind_close: local_.close_file(packet.value_a); return true;
    case kind_list:
    case kind_change:
    case kind_current:
    case kind_expand:
    case kind_make:
    case kind_rename:
    case kind_special: break;
    default: return false;
    }
    std::shared_ptr<file_request_context_t> context = open_context(packet);
    if (!context) {
        send_busy(packet);
        return true;
    }
    switch (packet.request) {
    case kind_list: local_.list_folder(context.get(), base::string_t()); break;
    case kind_change: local_.change_folder(context.get(), packet.path); break;
    case kind_current: local_.current_folder(context.get()); break;
    case kind_expand: local_.expand(context.get(), packet.names); break;
    case kind_make: local_.make_folder(context.get(), packet.path); break;
    case kind_rename: local_.rename(context.get(), packet.path, packet.target); break;
    case kind_special: local_.special_folder(context.get(), int32_t(packet.value_c)); break;
    default: break;
    }
    return true;
}

void file_request_server_t::set_hold_reads(bool hold) {
    std::vector<prot::file_request_pkt_t> held;
    {
        std::lock_guard lock(hold_mutex_);
        hold_ = hold;
        if (hold)
            return;
        held.swap(held_);
    }
    for (const prot::file_request_pkt_t& packet : held)
        serve_read(packet);
}

file_channel_t::file_channel_t(file_packet_sender_t& sender, bool file_manager_enabled,
                               const base::string_t& home)
    : logger_("file channel"), sender_(sender), home_(home), enabled_(file_manager_enabled) {
    register_elements();
    client_ = std::make_unique<remote_file_client_t>(sender_, *this);
    client_->set_offer_hook([this](const name_list_t& names) {
        std::lock_guard lock(mutex_);
        transfer_session();
        if (!server_)
            server_ = std::make_unique<file_request_server_t>(*session_, sender_, *this, true);
        server_->allow_names(names);
    });
}

file_channel_t::~file_channel_t() {
    stop();
    // Jobs of the session pull through the client: they go first.
    session_.reset();
    client_.reset();
}

file_transfer_session_t& file_channel_t::transfer_session() {
    std::lock_guard lock(mutex_);
    if (!session_) {
        session_ = std::make_unique<file_transfer_session_t>(home_);
        session_->add_listener(this);
        session_->set_stall_watcher([this](uint64_t now_ms, uint64_t timeout_ms) {
            return check_peer_jobs(now_ms, timeout_ms);
        });
    }
    return *session_;
}

bool file_channel_t::check_peer_jobs(uint64_t now_ms, uint64_t timeout_ms) {
    const remote_file_client_t::live_jobs_t live = client_->live_jobs();
    if (live.count == 0)
        return false;
    bool owing = false;
    {
        std::lock_guard lock(mutex_);
        owing = server_ && server_->open_contexts() > 0;
    }
    // The peer waits for this side: its silence means nothing, and the
    // time-out starts afresh once this side has answered.
    if (owing || live.asking) {
        heard(now_ms);
        return true;
    }
    if (now_ms < last_heard_ms_ + timeout_ms)
        return true;
    // The peer's session may live on while what ran its jobs (the tray of
    // its desktop) is gone: without this they would run for ever here.
    logger_.error("the peer has sent nothing for %llu ms while %zu of its jobs run",
                  static_cast<unsigned long long>(now_ms - last_heard_ms_), live.count);
    client_->end_live_jobs(base::io_timed_out);
    return false;
}

uint8_t file_channel_t::next_sequence() { return sequence_.fetch_add(1); }

void file_channel_t::on_event(uint8_t event, file_transfer_t& record) {
    // The peer learns of this side's jobs; deletes the user ran here on
    // this side's own files stay local.
    if (record.kind() == job_delete && record.silent())
        return;
    prot::file_list_pkt_t packet(next_sequence(), list_record);
    packet.result = event;
    packet.entry = std::make_shared<transfer_record_element_t>(record_ref_t(&record));
    sender_.send(packet, list_priority);
}

void file_channel_t::heard(uint64_t now_ms) {
    // Never back: the checks may run ahead of the packets' clock.
    uint64_t last = last_heard_ms_.load();
    while (last < now_ms && !last_heard_ms_.compare_exchange_weak(last, now_ms)) {}
}

void file_channel_t::on_packet(const prot::packet_t& packet) {
    heard(base::monotonic_ms());
    switch (packet.type_code()) {
    case prot::file_request_pkt_t::type_code:
        on_request(static_cast<const prot::file_request_pkt_t&>(packet));
        break;
    case prot::file_list_pkt_t::type_code: {
        const auto& list = static_cast<const prot::file_list_pkt_t&>(packet);
        (void)client_->on_list(list);
        // A job the peer runs for this side is watched for the peer's
        // silence.
        if (list.response == list_record && client_->live_jobs().count > 0) {
            std::lock_guard lock(mutex_);
            if (!stopped_)
                transfer_session().watch_stalls();
        }
        break;
    }
    default: logger_.warning("packet 0x%02x is no file packet", packet.type_code());
    }
}

void file_channel_t::on_request(const prot::file_request_pkt_t& packet) {
    if (client_->on_reply(packet))
        return;
    if (!enabled_) {
        logger_.warning("request %u of the peer refused: the file manager is off", packet.request);
        return;
    }
    file_request_server_t* server;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        transfer_session();
        if (!server_)
            server_ = std::make_unique<file_request_server_t>(*session_, sender_, *this, true);
        server = server_.get();
    }
    if (!server->handle(packet))
        logger_.warning("request %u of the peer not served", packet.request);
}

void file_channel_t::stop() {
    std::unique_ptr<file_request_server_t> server;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        stopped_ = true;
        server = std::move(server_);
    }
    client_->stop_all();
    if (session_) {
        session_->remove_listener(this);
        session_->stop_all();
    }
    server.reset();
    // Nothing of the peer's jobs reaches this side any more.
    client_->end_live_jobs(base::io_timed_out);
}

}  // namespace file_transfer
