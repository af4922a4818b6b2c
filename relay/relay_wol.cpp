#include "relay/relay_wol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/system/file.h"
#include "base/text/string.h"

namespace relay {

namespace {

// One line per client: "ID MODE IP MACS ALLOWED", the lists joined by ","
// and "-" for an empty field.
std::string line_of(uint32_t id, const wol_client_record_t& r) {
    std::string macs;
    for (const wol_mac_t& m : r.macs) {
        char text[13];
        snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        if (!macs.empty())
            macs += ',';
        macs += text;
    }
    std::string allowed;
    for (uint32_t a : r.allowed) {
        if (!allowed.empty())
            allowed += ',';
        allowed += std::to_string(a);
    }
    return std::to_string(id) + " " + std::to_string(unsigned(r.mode)) + " " +
           (r.last_ip.empty() ? "-" : r.last_ip) + " " + (macs.empty() ? "-" : macs) + " " +
           (allowed.empty() ? "-" : allowed) + "\n";
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> out;
    if (text == "-")
        return out;
    std::stringstream in(text);
    std::string piece;
    while (std::getline(in, piece, by))
        if (!piece.empty())
            out.push_back(piece);
    return out;
}

bool parse_mac(const std::string& text, wol_mac_t& out) {
    if (text.size() != 12)
        return false;
    for (size_t i = 0; i < 6; ++i) {
        unsigned v = 0;
        if (sscanf(text.c_str() + 2 * i, "%2x", &v) != 1)
            return false;
        out[i] = uint8_t(v);
    }
    return true;
}

}  // namespace

wol_registry_t::wol_registry_t(std::string path) : path_(std::move(path)) {}

bool wol_registry_t::load() {
    clients_.clear();
    if (path_.empty())
        return true;
    std::ifstream in(path_);
    if (!in)
        return access(path_.c_str(), F_OK) != 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        unsigned long id = 0;
        unsigned mode = 0;
        std::string ip, macs, allowed;
        if (!(fields >> id >> mode >> ip >> macs >> allowed) || id == 0 || id > UINT32_MAX ||
            mode > 2)
            continue;  // a damaged line loses that client only
        wol_client_record_t r;
        r.mode = uint8_t(mode);
        r.last_ip = ip == "-" ? "" : ip;
        for (const std::string& m : split(macs, ',')) {
            wol_mac_t mac{};
            if (parse_mac(m, mac))
                r.macs.push_back(mac);
        }
        for (const std::string& a : split(allowed, ',')) {
            char* end = nullptr;
            const unsigned long v = strtoul(a.c_str(), &end, 10);
            if (*end == 0 && v != 0 && v <= UINT32_MAX && r.allowed.size() < max_allowed)
                r.allowed.push_back(uint32_t(v));
        }
        clients_[uint32_t(id)] = std::move(r);
    }
    return true;
}

bool wol_registry_t::save() const {
    if (path_.empty())
        return true;
    std::string text;
    for (const auto& [id, r] : clients_)
        text += line_of(id, r);
    // The MACs and addresses are the clients' own: only the relay reads
    // them. A new file takes this mode, a replaced one keeps it.
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
    (void)chmod(path_.c_str(), 0600);
    return base::replace_file_contents(path_.c_str(), text.data(), uint32_t(text.size())) ==
           base::io_ok;
}

bool wol_registry_t::set_macs(uint32_t client, std::vector<wol_mac_t> macs) {
    clients_[client].macs = std::move(macs);
    return save();
}

bool wol_registry_t::set_mode(uint32_t client, uint8_t mode) {
    clients_[client].mode = mode;
    return save();
}

bool wol_registry_t::set_allowed(uint32_t client, const std::vector<uint32_t>& ids) {
    if (ids.size() > max_allowed || std::count(ids.begin(), ids.end(), 0u) != 0)
        return false;
    clients_[client].allowed = ids;
    return save();
}

bool wol_registry_t::seen(uint32_t client, const std::string& ip) {
    wol_client_record_t& r = clients_[client];
    if (r.last_ip == ip)
        return true;
    r.last_ip = ip;
    return save();
}

const wol_client_record_t* wol_registry_t::find(uint32_t client) const {
    auto it = clients_.find(client);
    return it == clients_.end() ? nullptr : &it->second;
}

wol_wake_plan_t wol_registry_t::plan_wake(uint32_t requester, uint32_t target,
                                          const std::function<bool(uint32_t)>& online) const {
    wol_wake_plan_t plan;
    const wol_client_record_t* t = find(target);
    if (!t || t->macs.empty()) {
        plan.result = wol_wake_plan_t::result_unreachable;
        return plan;
    }
    if (t->mode == 0 || (t->mode == 2 && std::find(t->allowed.begin(), t->allowed.end(),
                                                   requester) == t->allowed.end())) {
        plan.result = wol_wake_plan_t::result_refused;
        return plan;
    }
    for (const auto& [id, r] : clients_) {
        if (plan.wakers.size() >= max_wakers)
            break;
        if (id != target && r.mode != 0 && !t->last_ip.empty() && r.last_ip == t->last_ip &&
            online(id))
            plan.wakers.push_back(id);
    }
    if (plan.wakers.empty()) {
        plan.result = wol_wake_plan_t::result_unreachable;
        return plan;
    }
    // A MAC registered twice (one per interface address) is woken once.
    for (const wol_mac_t& mac : t->macs) {
        if (plan.macs.size() == max_wake_macs)
            break;
        if (std::find(plan.macs.begin(), plan.macs.end(), mac) == plan.macs.end())
            plan.macs.push_back(mac);
    }
    return plan;
}

}  // namespace relay
