#include "service/sessions/session_record.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/prot/byte_buffer.h"
#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/capability_record.h"
#include "service/admission/permission_profile.h"
#include "service/hub/config_flag.h"
#include "vexnet/user_name.h"

namespace service {

namespace {

base::logger_t& session_record_logger() {
    static base::logger_t log("session_record");
    return log;
}

bool flag_or_true(const base::config_store_t& config, const char* key) {
    return config_flag_or(config, key, true);
}

// The folder and its missing parents, the folder itself with mode 0700.
bool make_folder(const std::string& path) {
    if (path.empty())
        return false;
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    if (errno != ENOENT)
        return false;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || !make_folder(path.substr(0, slash)))
        return false;
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

base::string_t named_id(const base::string_t& name, uint32_t id) {
    if (name.empty())
        return base::string_t::format("%u", id);
    return base::string_t::format("%s (%u)", name.c_str(), id);
}

}  // namespace

uint64_t platform_word(const prot::client_caps_t& record) {
    return uint64_t(record.os_kind) | uint64_t(record.major) << 16 | uint64_t(record.minor) << 32 |
           uint64_t(record.patch) << 48;
}

local_capabilities_t local_capabilities(const base::config_store_t& config,
                                        const capability_conditions_t& conditions) {
    constexpr uint64_t switch_sides = uint64_t(1) << 4;
    constexpr uint64_t remote_restart = uint64_t(1) << 14;
    constexpr uint64_t file_transfer = uint64_t(1) << 18 | uint64_t(1) << 19;
    constexpr uint64_t tcp_tunnel = uint64_t(1) << 24;
    constexpr uint64_t privacy = uint64_t(1) << 25;
    constexpr uint64_t block_record = uint64_t(1) << prot::cap_block_session_record;
    constexpr uint64_t restart_pw = uint64_t(1) << 44;
    const prot::capability_record_t own = prot::own_capabilities();
    local_capabilities_t local{own.caps, platform_word(own)};
    if (!flag_or_true(config, "qx.features.connect") || !flag_or_true(config, "qx.features.accept"))
        local.caps &= ~switch_sides;
    if (!conditions.file_manager || !flag_or_true(config, "qx.features.file_manager"))
        local.caps &= ~file_transfer;
    if (!flag_or_true(config, "qx.features.sess_record"))
        local.caps |= block_record;
    if (!flag_or_true(config, "qx.features.quality_adaptive"))
        local.caps &= ~(uint64_t(1) << prot::cap_quality_adaptive);
    if (!flag_or_true(config, "qx.features.two_factor_auth"))
        local.caps &= ~(uint64_t(1) << peer_cap_two_factor);
    if (!conditions.global_install || !conditions.can_restart)
        local.caps &= ~remote_restart;
    // This platform has no restart with a password.
    local.caps &= ~restart_pw;
    if (conditions.cpu_is_virtual)
        local.caps &= ~privacy;
    if ((conditions.connection_options & uint64_t(1) << 2) == 0) {
        local.caps &= ~(remote_restart | tcp_tunnel | privacy);
        local.caps |= block_record;
    }
    return local;
}

bool check_interactive_access(const base::config_store_t& config,
                              const std::function<bool()>& frontend_running,
                              const prot::ipc_user_identity_t& peer, uint8_t& no_frontend) {
    base::config_value_t value(config, "qx.security.interactive_access");
    const uint32_t access = *value.load_u32(base::config_store_t::all_layers);
    if (access == interactive_access_with_frontend) {
        if (frontend_running && frontend_running()) {
            session_record_logger().info("a front end runs; the local user may accept");
            return true;
        }
        session_record_logger().info("no front end for %s (%s); nobody can accept",
                                     peer.second_name.c_str(), peer.name.c_str());
        no_frontend = 1;
        return false;
    }
    if (access == interactive_access_off) {
        session_record_logger().info("interactive access is off for %s (%s)",
                                     peer.second_name.c_str(), peer.name.c_str());
        return false;
    }
    return true;
}

bool session_name_format(const base::config_store_t& config, uint32_t desktop_session,
                         const base::string_t& folder, bool incoming,
                         const prot::ipc_user_identity_t& peer, base::string_t& folder_out,
                         base::string_t& pattern) {
    if (!make_folder(folder.c_str())) {
        session_record_logger().error("cannot make the recording folder %s", folder.c_str());
        return false;
    }
    const base::string_t peer_text = named_id(peer.name, peer.number);
    base::string_t local_name = vexnet::user_name(desktop_session);
    base::string_t id_text;
    uint32_t own_id = 0;
    if (config.get_from(base::config_store_t::all_layers, "qx.vexnet.id", id_text, nullptr,
                        nullptr) &&
        !base::string_to_u32(id_text, own_id))
        own_id = 0;
    const base::string_t local_text = named_id(local_name, own_id);
    std::string name = std::string(incoming ? "incoming " : "outgoing ") + peer_text.c_str() + "-" +
                       local_text.c_str() + " %i.quenlix";
    std::replace_if(
        name.begin(), name.end(),
        [](char ch) { return std::string_view("\"*/:<>?\\|").find(ch) != std::string_view::npos; },
        '-');
    folder_out = folder;
    pattern = base::string_t(name.c_str());
    return true;
}

base::shared_buffer_t serialise_feature_record(const ipc::ipc_permissions_pkt_t& record) {
    base::prot::byte_buffer_t bytes;
    base::prot::data_writer_be_t writer(bytes);
    record.serialise(writer);
    return base::shared_buffer_t::from_bytes(bytes.read_pointer(), bytes.readable());
}

bool parse_feature_record(const base::shared_buffer_t& bytes, ipc::ipc_permissions_pkt_t& record) {
    base::prot::data_reader_be_t reader(bytes);
    reader.set_throw_on_overflow(true);
    try {
        record.deserialise(reader);
    } catch (const base::exception_t&) {
        session_record_logger().warning("stored feature record of %u bytes cannot be read",
                                        bytes.size());
        return false;
    }
    return !reader.failed();
}

void session_features_t::set_record(const ipc::ipc_permissions_pkt_t& record) {
    entries_ = record.entries;
    profile_ = record.profile;
    has_record_ = true;
}

base::string_t session_features_t::profile_name() const {
    permission_profile_t parsed;
    if (!profile_.empty() && parsed.from_text(profile_))
        return parsed.name();
    return profile_;
}

void session_features_t::clear_record() {
    has_record_ = false;
    entries_.clear();
    profile_.clear();
}

void session_features_t::fill(ipc::ipc_permissions_pkt_t& packet) const {
    if (!has_record_)
        return;
    for (const entry_t& entry : entries_) {
        const bool seen = std::any_of(packet.entries.begin(), packet.entries.end(),
                                      [&](const entry_t& e) { return e.id == entry.id; });
        if (!seen)
            packet.entries.push_back(entry);
    }
    packet.profile = profile_;
}

std::optional<feature_state_t> session_features_t::recorded(uint32_t feature) const {
    for (const entry_t& entry : entries_) {
        if (entry.id == feature) {
            feature_state_t state;
            state.assign_bits(entry.state);
            return state;
        }
    }
    return std::nullopt;
}

feature_state_t session_features_t::feature_state(uint32_t feature) const {
    if (has_record_)
        return recorded(feature).value_or(feature_state_t());
    return running_state(feature);
}

feature_state_t session_features_t::running_state(uint32_t feature) const {
    auto it = states_.find(feature);
    return it == states_.end() ? feature_state_t() : it->second;
}

bool session_features_t::clipboard_passes() const {
    if (clipboard_gates & clipboard_gate_text)
        return true;
    const std::optional<feature_state_t> state = recorded(perm_clipboard);
    return has_record_ && state && state->is_allowed();
}

bool session_features_t::clipboard_files_pass() const {
    if (clipboard_gates & clipboard_gate_files)
        return true;
    const std::optional<feature_state_t> state = recorded(perm_clipboard_files);
    return has_record_ && state && state->is_allowed();
}

bool session_features_t::restore_allowed() const {
    if (!has_record_)
        return false;
    const std::optional<feature_state_t> input = recorded(perm_input);
    const std::optional<feature_state_t> restart = recorded(perm_restart);
    return input && restart && input->is_allowed() && restart->is_allowed();
}

void session_features_t::apply_clipboard_gates() {
    states_.try_emplace(perm_clipboard);
    states_.try_emplace(perm_clipboard_files);
    states_[perm_clipboard].set_enabled(clipboard_gates & clipboard_gate_text);
    states_[perm_clipboard_files].set_enabled(clipboard_gates & clipboard_gate_files);
}

}  // namespace service
