#include "service/sessions/internal/session_gating.h"

#include <unistd.h>

#include "service/admission/feature_state.h"
#include "service/admission/permission_names.h"
#include "service/sessions/session_record.h"

namespace service {

uint32_t feature_of_wire_index(uint32_t wire_index) {
    static const uint32_t features[] = {
        feature_none, 4,  1,  2,  0, feature_none, feature_none, 3, 13, 5, 6, 7, 8, 9, 11,
        10,           12, 14, 15, 16};
    return wire_index < sizeof features / sizeof features[0] ? features[wire_index] : feature_none;
}

uint32_t apply_feature_update(session_features_t& features, uint32_t wire_index,
                              const feature_state_t& state) {
    const uint32_t feature = feature_of_wire_index(wire_index);
    features.set_state(feature, state);
    if (feature == perm_clipboard || feature == perm_clipboard_files)
        features.apply_clipboard_gates();
    return feature;
}

forward_verdict_t gate_forward(const session_features_t& features, uint8_t type,
                               bool transfer_log) {
    forward_verdict_t verdict;
    switch (type) {
    case 0x29:
        if (transfer_log)
            verdict.trace = transfer_trace_t::file_manager;
        return verdict;
    case 0x16:
    case 0x19:
        if (transfer_log)
            verdict.trace = type == 0x19 ? transfer_trace_t::clipboard_start
                                         : transfer_trace_t::clipboard_finish;
        verdict.pass = (features.clipboard_gates & 3) == 3;
        verdict.backend_notice = true;
        return verdict;
    case 0x11:
        verdict.pass = features.running_state(perm_clipboard).is_active();
        verdict.backend_notice = true;
        return verdict;
    case 0x17:
        verdict.pass = features.running_state(perm_clipboard_files).is_active();
        verdict.backend_notice = true;
        return verdict;
    default: return verdict;
    }
}

bool file_requests_pass(const session_features_t& features) {
    return !features.has_record() || !features.is_recorded(perm_file_manager) ||
           features.feature_state(perm_file_manager).is_allowed();
}

bool vpn_gate_passes(uint32_t channels, uint64_t peer_caps, bool vpn_feature,
                     const base::string_t& tun_path) {
    if (channels != vpn_only_channels)
        return true;
    return (peer_caps >> peer_cap_vpn & 1) && vpn_feature && ::access(tun_path.c_str(), F_OK) == 0;
}

}  // namespace service
