#include "relay/relay_services.h"

#include "relay/relay_wol.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include <tuple>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/prot/data_reader.h"
#include "base/system/folders.h"
#include "base/text/encoding.h"
#include "base/text/string_containers.h"
#include "base/time/clock.h"
#include "relay/relay_codec.h"
#include "relay/relay_wol.h"
#include "vexnet/relay_requests.h"
#include "vexnet/relay_services.h"

namespace relay {

namespace {

// The answer's frame head: type, revision, request id, result.
void answer_head(frame_builder_t& f, uint8_t revision, uint32_t request_id, result_t result) {
    f.out().write_u8(revision);
    f.out().write_u32(request_id);
    result.write_vexnet(f.out());
}

base::shared_buffer_t bare_answer(uint8_t type, uint8_t revision, uint32_t request_id,
                                  result_t result) {
    frame_builder_t f(type);
    answer_head(f, revision, request_id, result);
    return f.take();
}

bool plain_file_name(const std::string& name) {
    if (name.empty() || name.size() > 255 || name[0] == '.')
        return false;
    for (char c : name)
        if (!isalnum(uint8_t(c)) && c != '.' && c != '-' && c != '_')
            return false;
    return true;
}

// The signature clients check: over the SHA-256 of every item's key and
// value bytes in key order, itself digested with SHA-256. Empty on failure.
base::shared_buffer_t sign_entry(const vexnet::config_entry_t& e, evp_pkey_st* key) {
    std::string bytes;
    for (const vexnet::config_item_t& item : e.items) {
        bytes.append(item.key.c_str(), item.key.length());
        bytes.append(item.value.c_str(), item.value.length());
    }
    const base::shared_buffer_t digest = base::sha256(bytes.data(), uint32_t(bytes.size()));
    base::shared_buffer_t out;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t n = 0;
    if (ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &n, digest.data(), digest.size()) == 1) {
        base::shared_buffer_t sig{uint32_t(n)};
        if (EVP_DigestSign(ctx, sig.data(), &n, digest.data(), digest.size()) == 1) {
            sig.truncate(uint32_t(n));
            out = sig;
        }
    }
    EVP_MD_CTX_free(ctx);
    return out;
}

}  // namespace

void service_desk_t::set_remote_config(const std::vector<vexnet::config_entry_t>& entries,
                                       const vexnet::tls_private_key_t* signing_key) {
    config_ = entries;
    for (vexnet::config_entry_t& e : config_) {
        std::sort(e.items.begin(), e.items.end(),
                  [](const vexnet::config_item_t& x, const vexnet::config_item_t& y) {
                      return x.key < y.key;
                  });
        e.entry_flags &= ~vexnet::config_entry_t::flag_signed;
        e.signature = base::shared_buffer_t();
        if (!signing_key || signing_key->empty())
            continue;
        e.signature = sign_entry(e, signing_key->get());
        if (e.signature.size()) {
            e.entry_flags |= vexnet::config_entry_t::flag_signed;
            e.signature_kind = 0;
        }
    }
}

base::shared_buffer_t service_desk_t::remote_config(uint32_t request_id,
                                                    base::prot::data_reader_t& r) const {
    uint64_t reserved = 0;
    base::string_t custom, reserved_text;
    uint32_t n = 0;
    r.read_u64(reserved);
    r.read_sized_string(custom);
    r.read_sized_string(reserved_text);
    if (!read_count(r, 10, n)) {
        return {};
    }
    std::vector<std::pair<uint32_t, uint32_t>> known;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t id = 0, version = 0;
        uint16_t kind = 0;
        r.read_u32(id);
        r.read_u32(version);
        r.read_u16(kind);
        known.emplace_back(id, version);
    }
    return write_remote_config(request_id, known);
}

base::shared_buffer_t service_desk_t::remote_config_push() const {
    return write_remote_config(0, {});
}

base::shared_buffer_t service_desk_t::write_remote_config(
    uint32_t request_id, const std::vector<std::pair<uint32_t, uint32_t>>& known) const {
    frame_builder_t f(0x3d);
    answer_head(f, 1, request_id, vexnet_success);
    f.out().write_u32(0);  // not compressed
    std::vector<const vexnet::config_entry_t*> fresh;
    for (const vexnet::config_entry_t& e : config_)
        if (std::find(known.begin(), known.end(), std::make_pair(e.id, e.version)) == known.end())
            fresh.push_back(&e);
    f.out().write_u32(uint32_t(fresh.size()));
    for (const vexnet::config_entry_t* e : fresh) {
        f.out().write_u32(e->entry_flags);
        f.out().write_u32(e->id);
        f.out().write_u32(e->version);
        f.out().write_u16(e->kind);
        f.out().write_u32(uint32_t(e->items.size()));
        for (const vexnet::config_item_t& item : e->items) {
            f.out().write_u16(item.layer_code);
            f.out().write_u16(item.priority);
            f.out().write_string(item.key);
            f.out().write_string(item.value);
        }
        if (e->entry_flags & vexnet::config_entry_t::flag_signed) {
            f.out().write_u8(e->key_slot);
            f.out().write_u8(e->signature_kind);
            f.out().write_shared_buffer(e->signature);
        }
    }
    return f.take();
}

service_desk_t::service_desk_t(std::function<bool(uint32_t)> is_online, std::string files_dir)
    : is_online_(std::move(is_online)), files_dir_(std::move(files_dir)) {}

void service_desk_t::forget_link(uint32_t link) {
    for (auto it = transfers_.begin(); it != transfers_.end();)
        it = it->second.link == link ? transfers_.erase(it) : std::next(it);
}

service_desk_t::open_file_t& service_desk_t::open_file_t::operator=(open_file_t&& other) noexcept {
    if (this != &other) {
        if (fd >= 0)
            ::close(fd);
        fd = other.fd;
        size = other.size;
        other.fd = -1;
    }
    return *this;
}

service_desk_t::open_file_t::~open_file_t() {
    if (fd >= 0)
        ::close(fd);
}

bool service_desk_t::digest_key_t::operator<(const digest_key_t& o) const {
    return std::tie(device, inode, size, changed_ns) <
           std::tie(o.device, o.inode, o.size, o.changed_ns);
}

bool service_desk_t::open_file(const std::string& name, open_file_t& out) const {
    if (files_dir_.empty() || !plain_file_name(name))
        return false;
    const std::string path = files_dir_ + "/" + name;
    // No blocking on a pipe or device someone placed in the folder.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    open_file_t file;
    file.fd = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > max_file_bytes)
        return false;
    file.size = uint64_t(st.st_size);
    out = std::move(file);
    return true;
}

base::shared_buffer_t service_desk_t::file_digest(const open_file_t& file) {
    struct stat st;
    if (::fstat(file.fd, &st) != 0)
        return {};
    const digest_key_t key{uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
                           int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    auto found = digests_.find(key);
    if (found != digests_.end())
        return found->second;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return {};
    }
    std::vector<uint8_t> chunk(chunk_bytes * 4);
    uint64_t at = 0;
    bool ok = true;
    while (at < key.size) {
        const ssize_t n = ::pread(file.fd, chunk.data(), chunk.size(), off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || EVP_DigestUpdate(ctx, chunk.data(), size_t(n)) != 1) {
            ok = false;
            break;
        }
        at += uint64_t(n);
    }
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok)
        return {};
    // Versions replaced in the folder leave their entries; a few files'
    // worth is all this keeps.
    if (digests_.size() >= 64)
        digests_.clear();
    base::shared_buffer_t out = base::shared_buffer_t::from_bytes(digest, length);
    digests_[key] = out;
    return out;
}

base::shared_buffer_t service_desk_t::transfer(uint32_t link, uint32_t request_id,
                                               base::prot::data_reader_t& r) {
    uint8_t kind = 0;
    r.read_u8(kind);
    frame_builder_t f(0x20);
    if (kind == vexnet::relay_pkt_1f_t::kind_info || kind == vexnet::relay_pkt_1f_t::kind_open) {
        uint32_t open_flag = 0;
        base::string_t name;
        r.read_u32(open_flag);
        r.read_sized_string(name);
        if (r.failed()) {
            return {};
        }
        size_t open = 0;
        for (const auto& [handle, t] : transfers_)
            open += t.link == link;
        open_file_t file;
        if (!open_file(name.c_str(), file))
            return bare_answer(0x20, 0, request_id, vexnet_not_found);
        if (kind == vexnet::relay_pkt_1f_t::kind_open &&
            (open >= max_open_transfers || transfers_.size() >= max_open_files))
            return bare_answer(0x20, 0, request_id, vexnet_conn_limit);
        base::shared_buffer_t digest;
        if (kind == vexnet::relay_pkt_1f_t::kind_info) {
            digest = file_digest(file);
            if (digest.size() == 0)
                return bare_answer(0x20, 0, request_id, vexnet_not_found);
        }
        answer_head(f, 0, request_id, vexnet_success);
        f.out().write_u8(kind);
        f.out().write_u32(0);
        if (kind == vexnet::relay_pkt_1f_t::kind_info) {
            f.out().write_u32(uint32_t(file.size));
            f.out().write_u32(chunk_bytes);
            f.out().write_shared_buffer(digest);
        } else {
            uint32_t handle = next_handle_++;
            if (!handle)
                handle = next_handle_++;
            transfers_[handle] = {link, std::move(file)};
            f.out().write_u32(handle);
        }
        return f.take();
    }
    if (kind == vexnet::relay_pkt_1f_t::kind_chunk || kind == vexnet::relay_pkt_1f_t::kind_close) {
        uint32_t handle = 0, chunk = 0;
        r.read_u32(handle);
        if (kind == vexnet::relay_pkt_1f_t::kind_chunk)
            r.read_u32(chunk);
        if (r.failed()) {
            return {};
        }
        auto it = transfers_.find(handle);
        if (it == transfers_.end() || it->second.link != link)
            return bare_answer(0x20, 0, request_id, vexnet_not_found);
        answer_head(f, 0, request_id, vexnet_success);
        f.out().write_u8(kind);
        if (kind == vexnet::relay_pkt_1f_t::kind_close) {
            transfers_.erase(it);
            return f.take();
        }
        const open_file_t& file = it->second.file;
        const uint64_t from = uint64_t(chunk) * chunk_bytes;
        if (from >= file.size && !(from == 0 && file.size == 0))
            return bare_answer(0x20, 0, request_id, vexnet_not_found);
        const uint32_t n = uint32_t(std::min<uint64_t>(chunk_bytes, file.size - from));
        std::vector<uint8_t> bytes(n);  // fiber stacks are small
        uint32_t got = 0;
        while (got < n) {
            const ssize_t k = ::pread(file.fd, bytes.data() + got, n - got, off_t(from + got));
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0)
                break;
            got += uint32_t(k);
        }
        // The file shrank since it was opened.
        if (got != n)
            return bare_answer(0x20, 0, request_id, vexnet_not_found);
        f.out().write_u32(n);
        f.out().write_bytes(bytes.data(), n);
        return f.take();
    }
    if (r.failed()) {
        return {};
    }
    return bare_answer(0x20, 0, request_id, vexnet_not_supported);
}

uint64_t service_desk_t::now_ms() const { return clock_ ? clock_() : base::monotonic_ms(); }

void service_desk_t::owner_online(uint32_t owner, const std::string& address) {
    values_t& own = values_[owner];
    if (!own.online)
        offline_owners_.erase({own.offline_since_ms, owner});
    own.online = true;
    if (own.address != address) {
        if (!own.address.empty() && (address_value_bytes_[own.address] -= own.bytes) == 0)
            address_value_bytes_.erase(own.address);
        if (!address.empty())
            address_value_bytes_[address] += own.bytes;
        own.address = address;
    }
}

void service_desk_t::owner_offline(uint32_t owner) {
    auto it = values_.find(owner);
    if (it == values_.end() || !it->second.online)
        return;
    if (it->second.bytes == 0) {
        values_.erase(it);
        return;
    }
    it->second.online = false;
    it->second.offline_since_ms = now_ms();
    offline_owners_.insert({it->second.offline_since_ms, owner});
    (void)make_room(0, it->second.offline_since_ms);
}

void service_desk_t::drop_values(uint32_t owner) {
    auto it = values_.find(owner);
    if (it == values_.end())
        return;
    values_t& own = it->second;
    if (!own.online)
        offline_owners_.erase({own.offline_since_ms, owner});
    if (!own.address.empty() && (address_value_bytes_[own.address] -= own.bytes) == 0)
        address_value_bytes_.erase(own.address);
    total_value_bytes_ -= own.bytes;
    values_.erase(it);
}

bool service_desk_t::make_room(size_t needed, uint64_t now) {
    while (!offline_owners_.empty()) {
        const auto [since, owner] = *offline_owners_.begin();
        const bool expired = now >= since && now - since >= offline_value_keep_ms;
        if (!expired && total_value_bytes_ + needed <= max_total_value_bytes)
            break;
        drop_values(owner);
    }
    return total_value_bytes_ + needed <= max_total_value_bytes;
}

size_t service_desk_t::value_bytes(uint32_t owner) const {
    auto it = values_.find(owner);
    return it == values_.end() ? 0 : it->second.bytes;
}

bool service_desk_t::answer(uint32_t link, uint32_t owner, uint8_t type,
                            base::prot::data_reader_t& r, base::shared_buffer_t& out) {
    out = base::shared_buffer_t();
    uint8_t revision = 0;
    uint32_t id = 0;
    // 0x4e answers with the result before the request id.
    r.read_u8(revision);
    r.read_u32(id);
    if (r.failed()) {
        switch (type) {
        case 0x15:
        case 0x18:
        case 0x1d:
        case 0x1f:
        case 0x21:
        case 0x23:
        case 0x25:
        case 0x27:
        case 0x2c:
        case 0x2f:
        case 0x32:
        case 0x35:
        case 0x3c:
        case 0x3e:
        case 0x40:
        case 0x4e: return true;  // the reader failed: malformed
        default: return false;
        }
    }
    switch (type) {
    case 0x15: {  // wake a peer's devices
        uint32_t reserved = 0, value = 0;
        r.read_u32(reserved);
        r.read_u32(value);
        ++woa_wakes_;
        woa_last_wake_ = value;
        out = bare_answer(0x16, 0, id, vexnet_success);
        return true;
    }
    case 0x18:  // device request or report
        ++woa_devices_;
        out = bare_answer(0x19, 0, id, vexnet_success);
        return true;
    case 0x27:
    case 0x35:  // network fingerprint report
        out = bare_answer(uint8_t(type + 1), 0, id, vexnet_success);
        return true;
    case 0x1d: out = online_states(id, r); return true;
    case 0x1f: out = transfer(link, id, r); return true;
    case 0x21: out = update_check(id, r); return true;
    case 0x23: out = stored_value(owner, id, r); return true;
    case 0x25: {  // lists: all empty here
        frame_builder_t f(0x26);
        answer_head(f, 0, id, vexnet_success);
        f.out().write_u16(0);
        out = f.take();
        return true;
    }
    case 0x2c: out = named_value(id, r); return true;
    case 0x2f: out = message(id, r); return true;
    case 0x32: out = wake(owner, id, r); return true;
    case 0x40:  // telemetry
        if (!telemetry_)
            return false;
        if (revision != 0) {
            r.on_overflow();  // another revision: malformed
            return true;
        }
        out = telemetry_->answer(owner, id, r);
        if (out.size() == 0 && !r.failed())
            r.on_overflow();  // an unknown kind: nothing to answer
        return true;
    case 0x3c:  // remote configuration: the entries the client lacks
        out = remote_config(id, r);
        return true;
    case 0x4e: out = device_identity(id, r); return true;
    default: return false;
    }
}

base::shared_buffer_t service_desk_t::online_states(uint32_t id,
                                                    base::prot::data_reader_t& r) const {
    uint32_t reserved = 0, n = 0;
    r.read_u32(reserved);
    if (!read_count(r, 4, n)) {
        return {};
    }
    frame_builder_t f(0x1e);
    answer_head(f, 0, id, vexnet_success);
    f.out().write_u32(0);
    f.out().write_u32(n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t client = 0;
        r.read_u32(client);
        // The codes the clients' GUI shows as they are: 2 online, 1 offline.
        f.out().write_u8(is_online_(client) ? online_state_online : online_state_offline);
    }
    return f.take();
}

base::shared_buffer_t service_desk_t::stored_value(uint32_t owner, uint32_t id,
                                                   base::prot::data_reader_t& r) {
    uint8_t kind = 0;
    uint32_t reserved = 0;
    uint64_t key = 0;
    base::string_t text;
    r.read_u8(kind);
    if (kind == vexnet::relay_pkt_23_t::kind_get || kind == vexnet::relay_pkt_23_t::kind_set) {
        r.read_u32(reserved);
        r.read_u64(key);
        if (kind == vexnet::relay_pkt_23_t::kind_set)
            r.read_sized_string(text);
    }
    if (r.failed())
        return {};
    if (kind != vexnet::relay_pkt_23_t::kind_get && kind != vexnet::relay_pkt_23_t::kind_set)
        return bare_answer(0x24, 0, id, vexnet_not_supported);
    if (kind == vexnet::relay_pkt_23_t::kind_set) {
        values_t& own = values_[owner];
        auto it = own.by_key.find(key);
        // A key costs its map entry beside the text.
        constexpr size_t key_bytes = 64;
        const size_t before = it == own.by_key.end() ? 0 : key_bytes + it->second.size();
        const size_t after = key_bytes + text.length();
        const size_t growth = after > before ? after - before : 0;
        const bool fits = own.bytes - before + after <= max_owner_value_bytes &&
                          (own.address.empty() ||
                           address_value_bytes_[own.address] + growth <= max_address_value_bytes) &&
                          make_room(growth, now_ms());
        if (!fits) {
            if (own.bytes == 0 && own.address.empty())
                values_.erase(owner);  // no record was made for it
            return bare_answer(0x24, 0, id, vexnet_client_limit);
        }
        own.by_key[key] = text.c_str();
        own.bytes = own.bytes - before + after;
        total_value_bytes_ = total_value_bytes_ - before + after;
        if (!own.address.empty())
            address_value_bytes_[own.address] = address_value_bytes_[own.address] - before + after;
    }
    frame_builder_t f(0x24);
    answer_head(f, 0, id, vexnet_success);
    f.out().write_u8(kind);
    f.out().write_u32(0);
    if (kind == vexnet::relay_pkt_23_t::kind_get) {
        const std::string* found = nullptr;
        if (auto own = values_.find(owner); own != values_.end())
            if (auto it = own->second.by_key.find(key); it != own->second.by_key.end())
                found = &it->second;
        f.out().write_string(found ? found->c_str() : "");
    }
    return f.take();
}

base::shared_buffer_t service_desk_t::update_check(uint32_t id, base::prot::data_reader_t& r) {
    uint8_t kind = 0, platform = 0;
    uint32_t reserved = 0;
    base::string_t channel;
    r.read_u8(kind);
    if (kind == 1) {
        r.read_u32(reserved);
        r.read_u8(platform);
        r.read_sized_string(channel);
    }
    if (r.failed())
        return {};
    ++update_checks_;
    const update_line_t* newest = nullptr;
    if (kind == 1)
        for (const update_line_t& line : updates_)
            if (line.platform == platform && line.channel == channel.c_str() &&
                (!newest || line.build > newest->build))
                newest = &line;
    frame_builder_t f(0x22);
    answer_head(f, 0, id, vexnet_success);
    if (!newest) {
        f.out().write_u8(2);  // nothing newer
        return f.take();
    }
    f.out().write_u8(vexnet::relay_pkt_22_t::kind_version);
    f.out().write_u32(newest->platform);
    f.out().write_u16(newest->major);
    f.out().write_u16(newest->minor);
    f.out().write_u16(newest->patch);
    f.out().write_u64(newest->build);
    f.out().write_string(newest->file.c_str());
    return f.take();
}

bool parse_update_lines(const std::string& text, std::vector<update_line_t>& out,
                        size_t& bad_line) {
    out.clear();
    bad_line = 0;
    std::istringstream lines(text);
    size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // Blanks (a CR ending the line too) separate the fields.
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(std::move(word));
        if (fields.empty() || fields[0][0] == '#')
            continue;
        update_line_t u;
        uint64_t values[5] = {};
        const uint64_t limits[5] = {0xff, 0xffff, 0xffff, 0xffff, UINT64_MAX};
        bool ok = fields.size() == 7 && fields[0].size() <= 255 && plain_file_name(fields[6]);
        for (size_t k = 0; ok && k < 5; ++k) {
            const std::string& f = fields[k + 1];
            ok = f.size() <= 20 && f.find_first_not_of("0123456789") == std::string::npos;
            if (ok) {
                errno = 0;
                values[k] = std::strtoull(f.c_str(), nullptr, 10);
                ok = errno == 0 && values[k] <= limits[k];
            }
        }
        if (!ok) {
            bad_line = number;
            out.clear();
            return false;
        }
        u.channel = fields[0];
        u.platform = uint32_t(values[0]);
        u.major = uint16_t(values[1]);
        u.minor = uint16_t(values[2]);
        u.patch = uint16_t(values[3]);
        u.build = values[4];
        u.file = fields[6];
        out.push_back(std::move(u));
    }
    return true;
}

base::shared_buffer_t service_desk_t::named_value(uint32_t id, base::prot::data_reader_t& r) const {
    uint32_t reserved = 0, number = 0;
    uint8_t kind = 0;
    base::string_t name;
    r.read_u32(reserved);
    r.read_u8(kind);
    if (kind == 0)
        r.read_sized_string(name);
    else if (kind == 1)
        r.read_u32(number);
    if (r.failed()) {
        return {};
    }
    if (kind == 1 && number == 1) {  // value 1: the relay's clock in ms
        frame_builder_t f(0x2d);
        answer_head(f, 1, id, vexnet_success);
        f.out().write_u32(0);
        f.out().write_u8(4);
        f.out().write_u64(uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count()));
        return f.take();
    }
    auto it = kind == 0 ? named_.find(name.c_str()) : named_.end();
    if (it == named_.end())
        return bare_answer(0x2d, 1, id, vexnet_not_found);
    frame_builder_t f(0x2d);
    answer_head(f, 1, id, vexnet_success);
    f.out().write_u32(0);
    f.out().write_u8(0);  // a text
    f.out().write_string(it->second.c_str());
    return f.take();
}

base::shared_buffer_t service_desk_t::wake(uint32_t owner, uint32_t id,
                                           base::prot::data_reader_t& r) {
    uint8_t kind = 0;
    uint32_t reserved = 0;
    r.read_u8(kind);
    r.read_u32(reserved);
    if (r.failed()) {
        return {};
    }
    if (kind == vexnet::relay_pkt_32_t::kind_client_ids) {  // at most 25, none of them 0
        uint32_t n = 0;
        if (!read_count(r, 4, n)) {
            return {};
        }
        std::vector<uint32_t> ids;
        bool valid = n <= wol_registry_t::max_allowed;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t client = 0;
            r.read_u32(client);
            valid = valid && client != 0;
            ids.push_back(client);
        }
        if (r.failed())
            return {};
        if (!valid || (wol_ && !wol_->set_allowed(owner, ids)))
            return bare_answer(0x33, 0, id, vexnet_decode_error);
    } else if (kind == vexnet::relay_pkt_32_t::kind_macs) {
        uint32_t n = 0;
        if (!read_count(r, 6, n)) {
            return {};
        }
        std::vector<wol_mac_t> macs(n);
        for (wol_mac_t& mac : macs)
            r.read_bytes(mac.data(), 6);
        if (r.failed())
            return {};
        if (wol_)
            (void)wol_->set_macs(owner, std::move(macs));
    } else if (kind == vexnet::relay_pkt_32_t::kind_byte) {
        uint8_t mode = 0;
        r.read_u8(mode);
        if (r.failed())
            return {};
        if (wol_)
            (void)wol_->set_mode(owner, mode);
    } else if (kind == vexnet::relay_pkt_32_t::kind_number && wol_) {
        uint32_t target = 0;
        r.read_u32(target);
        if (r.failed())
            return {};
        // Refused requests count against their sender only, so a stranger
        // cannot use up the wakes of a target's allowed clients.
        const uint64_t now = now_ms();
        if (!wakes_by_requester_.take(std::to_string(owner), now) ||
            !wakes_by_target_.has_room(std::to_string(target), now))
            return bare_answer(0x33, 0, id, vexnet_overload);
        const wol_wake_plan_t plan = wol_->plan_wake(owner, target, is_online_);
        if (plan.result != 0)
            return bare_answer(0x33, 0, id, result_t{1, plan.result});
        (void)wakes_by_target_.take(std::to_string(target), now);
        frame_builder_t push(0x34);
        push.out().write_u8(0);  // revision
        push.out().write_u32(0);
        push.out().write_u32(uint32_t(plan.macs.size()));
        for (const wol_mac_t& mac : plan.macs)
            push.out().write_bytes(mac.data(), 6);
        const base::shared_buffer_t frame = push.take();
        if (push_)
            for (uint32_t waker : plan.wakers)
                if (pushes_by_waker_target_.take(
                        std::to_string(waker) + ">" + std::to_string(target), now))
                    push_(waker, frame);
    }
    frame_builder_t f(0x33);
    answer_head(f, 0, id, vexnet_success);
    f.out().write_u8(kind);
    f.out().write_u32(0);
    if (kind == vexnet::relay_pkt_33_t::kind_truth)
        f.out().write_u8(0);
    else if (kind == vexnet::relay_pkt_33_t::kind_byte)
        f.out().write_u8(1);
    else if (kind == vexnet::relay_pkt_33_t::kind_values)
        f.out().write_u32(0);
    return f.take();
}

base::shared_buffer_t service_desk_t::device_identity(uint32_t id, base::prot::data_reader_t& r) {
    uint8_t kind = 0;
    r.read_u8(kind);
    if (r.failed()) {
        return {};
    }
    if (kind <= 1) {
        // Flags and the custom client ID when flagged; kind 0: a block
        // when flagged, then the identity fields; kind 1: the marker and
        // the token.
        uint8_t flags = 0, marker = 0;
        base::string_t custom;
        base::shared_buffer_t block;
        std::map<std::string, std::string> fields;
        r.read_u8(flags);
        if (kind == 0 && (flags & 0x01))
            r.read_shared_buffer(block);
        if (flags & 0x02)
            r.read_sized_string(custom);
        if (kind == 0) {
            uint32_t n = 0;
            if (!read_count(r, 8, n)) {
                return {};
            }
            for (uint32_t i = 0; i < n && !r.failed(); ++i) {
                base::string_t key, value;
                r.read_sized_string(key);
                r.read_sized_string(value);
                fields[key.c_str()] = value.c_str();
            }
        } else {
            r.read_u8(marker);
            r.read_shared_buffer(block);
        }
        if (r.failed()) {
            return {};
        }
        last_identity_custom_ = custom.c_str();
        last_identity_request_id_ = id;
        if (kind == 0)
            last_identity_fields_ = std::move(fields);
        else
            last_identity_token_ = block;
        ++identity_requests_[kind];
    }
    frame_builder_t f(0x4f);
    f.out().write_u8(0);
    (kind <= 1 ? vexnet_success : vexnet_not_supported).write_vexnet(f.out());
    f.out().write_u32(id);
    f.out().write_u8(kind <= 1 ? kind : 2);
    if (kind == 0) {
        // A fresh identity, marker 1 and a token of 16 random bytes.
        f.out().write_string(base::to_hex(base::random_bytes(16)));
        f.out().write_u8(1);
        f.out().write_shared_buffer(base::random_bytes(16));
    } else if (kind == 1) {
        f.out().write_u8(identity_valid_ ? 1 : 0);
    }
    if (kind <= 1)
        f.out().write_u32(identity_interval_ms_);
    return f.take();
}

std::map<std::string, std::string> parse_message_fields(const std::string& text) {
    std::map<std::string, std::string> fields;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(begin, end - begin);
        begin = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos || eq == 0)
            continue;
        fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

namespace {

std::string message_file(const std::string& dir, uint32_t channel) {
    return dir + "/" + std::to_string(channel) + ".msg";
}

// The whole file when it is a regular file of at most `limit` bytes.
bool read_small_file(const std::string& path, size_t limit, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= limit;
    if (ok) {
        out.assign(size_t(st.st_size), '\0');
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        out.resize(done);
    }
    ::close(fd);
    return ok;
}

// Decimal, or "#" and hexadecimal digits; 0 for anything else.
uint64_t field_number(const std::map<std::string, std::string>& fields, const char* key) {
    const auto it = fields.find(key);
    if (it == fields.end() || it->second.empty())
        return 0;
    const std::string& v = it->second;
    const bool hex = v[0] == '#';
    const char* digits = v.c_str() + (hex ? 1 : 0);
    if (*digits == '\0')
        return 0;
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = strtoull(digits, &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || *digits == '-' || *digits == '+')
        return 0;
    return n;
}

std::string field_text(const std::map<std::string, std::string>& fields, const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

}  // namespace

void service_desk_t::set_message(uint32_t channel, message_fields_t fields) {
    messages_[channel] = std::move(fields);
}

void service_desk_t::remove_message(uint32_t channel) { messages_.erase(channel); }

bool service_desk_t::find_message(uint32_t channel, message_fields_t& out) const {
    const auto it = messages_.find(channel);
    if (it != messages_.end()) {
        out = it->second;
        return true;
    }
    if (messages_dir_.empty())
        return false;
    std::string text;
    if (!read_small_file(message_file(messages_dir_, channel), max_message_file_bytes, text))
        return false;
    out = parse_message_fields(text);
    return true;
}

std::map<uint32_t, std::string> service_desk_t::message_versions() const {
    std::map<uint32_t, std::string> versions;
    if (!messages_dir_.empty()) {
        const base::string_array_t names = base::list_directory(messages_dir_.c_str());
        for (uint32_t i = 0; i < names.count(); ++i) {
            const std::string name = names[i].c_str();
            if (name.size() < 5 || name.compare(name.size() - 4, 4, ".msg") != 0)
                continue;
            const std::string stem = name.substr(0, name.size() - 4);
            if (stem.empty() || stem.size() > 10 ||
                stem.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const uint64_t channel = strtoull(stem.c_str(), nullptr, 10);
            if (channel > UINT32_MAX)
                continue;
            struct stat st {};
            if (::lstat((messages_dir_ + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            versions[uint32_t(channel)] =
                std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
        }
    }
    for (const auto& [channel, fields] : messages_) {
        std::string text = "set:";
        for (const auto& [key, value] : fields)
            text += key + "=" + value + "\n";
        versions[channel] = text;
    }
    return versions;
}

base::shared_buffer_t service_desk_t::message(uint32_t id, base::prot::data_reader_t& r) const {
    uint64_t flags = 0;
    base::string_t language, held_id;
    uint32_t channel = 0;
    uint16_t dpi = 0;
    r.read_u64(flags);
    r.read_sized_string(language);
    if (flags & vexnet::relay_pkt_2f_t::flag_short_form) {
        uint64_t wide = 0;
        r.read_u64(wide);
    } else {
        r.read_sized_string(held_id);
        r.read_u32(channel);
        r.read_u16(dpi);
    }
    if (r.failed())
        return {};
    using pkt_t = vexnet::relay_pkt_30_t;
    message_fields_t fields;
    const bool found = !(flags & vexnet::relay_pkt_2f_t::flag_short_form) &&
                       find_message(channel, fields) && !field_text(fields, "id").empty();
    const uint32_t validity = uint32_t(field_number(fields, "validity"));
    frame_builder_t f(pkt_t::type_code);
    if (!found || field_text(fields, "id") == held_id.c_str()) {
        answer_head(f, 3, id, found ? vexnet_not_modified : vexnet_not_found);
        f.out().write_u32(channel);
        f.out().write_u32(validity);
        return f.take();
    }
    const uint32_t kind = uint32_t(field_number(fields, "kind"));
    const std::string picture = field_text(fields, "picture");
    const std::string parameters = field_text(fields, "parameters");
    uint64_t answer_flags = pkt_t::flag_value_1 | pkt_t::flag_value_2;
    if (!parameters.empty())
        answer_flags |= pkt_t::flag_text;
    if (!picture.empty())
        answer_flags |= pkt_t::flag_token_text;
    auto text = [&](const char* key) {
        f.out().write_string(base::string_t(field_text(fields, key).c_str()));
    };
    auto u32 = [&](const char* key) { f.out().write_u32(uint32_t(field_number(fields, key))); };
    auto u16 = [&](const char* key) { f.out().write_u16(uint16_t(field_number(fields, key))); };
    answer_head(f, 3, id, vexnet_success);
    f.out().write_u64(answer_flags);
    f.out().write_u32(channel);
    text("id");
    text("language");
    u16("value0");
    f.out().write_u8(uint8_t(kind));
    if (kind == pkt_t::mode_texts || kind == pkt_t::mode_texts_and_token) {
        text("title");
        text("text");
        u32("title_colour");
        u32("text_colour");
        if (kind == pkt_t::mode_texts)
            u32("extra_colour");
    }
    if (kind == pkt_t::mode_token || kind == pkt_t::mode_texts_and_token) {
        if (!picture.empty())
            f.out().write_string(base::string_t(picture.c_str()));
        else
            f.out().write_shared_buffer(base::shared_buffer_t());
    }
    text("link");
    f.out().write_u32(validity);
    u32("value1");
    text("tracking_id");
    f.out().write_u64(field_number(fields, "display_flags"));
    f.out().write_u64(field_number(fields, "report_flags"));
    u16("width");
    u16("height");
    u32("delay_s");
    if (!parameters.empty())
        f.out().write_string(base::string_t(parameters.c_str()));
    return f.take();
}

void service_desk_t::take_telemetry(uint32_t client, base::prot::data_reader_t& r) {
    uint8_t revision = 0;
    uint32_t event_class = 0, reserved = 0;
    base::string_t text;
    r.read_u8(revision);
    r.read_u32(event_class);
    r.read_u32(reserved);
    r.read_sized_string(text);
    if (r.failed() || event_class != client_event_class)
        return;
    // One event a line: a line break or other control byte of the sender's
    // cannot start a line of its own.
    std::string line = text.c_str();
    for (char& c : line)
        if (uint8_t(c) < 0x20 || c == 0x7f)
            c = ' ';
    if (events_.size() >= max_kept_events)
        events_.erase(events_.begin());
    events_.push_back({client, line});
    if (messages_dir_.empty())
        return;
    const std::string path = messages_dir_ + "/client-events.log";
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const std::string entry = std::to_string(client) + " " + line + "\n";
    size_t done = 0;
    while (done < entry.size()) {
        const ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    ::close(fd);
}

}  // namespace relay
