#include "service/hub/picture_requests.h"

#include <string>

#include "base/log/log.h"
#include "ipc/account_manager_packets.h"
#include "ipc/ipc_packets.h"
#include "ipc/ipc_socket.h"
#include "ipc/namespace.h"
#include "service/hub/service.h"
#include "telemetry/update/download_job.h"

namespace service {

namespace {

base::logger_t& picture_log() {
    static base::logger_t logger("picture_requests");
    return logger;
}

constexpr size_t max_folder_bytes = 4096;

}  // namespace

bool is_thumbnail_folder(const base::string_t& folder) {
    const std::string path(folder.c_str(), folder.length());
    if (path.size() > max_folder_bytes || path.empty() || path[0] != '/' ||
        path.find('\0') != std::string::npos)
        return false;
    // Split on "/": no empty, "." or ".." part.
    std::string last, before_last;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        before_last = last;
        last = part;
        start = end + 1;
    }
    if (before_last != "msg_thumbnails" || last.empty() || last.size() > 10 ||
        last.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoull(last) <= 0xffffffffull;
}

bool picture_request_allowed(uint32_t kind, const base::string_t& name,
                             const base::string_t& folder) {
    return kind == uint32_t(ipc::process_kind_t::frontend) &&
           telemetry::download_job_t::is_plain_name(name) && is_thumbnail_folder(folder);
}

void on_picture_request(service_t& service, const ipc::ipc_pkt_3d_t& request,
                        const process_identity_t& peer, const base::peer_credential_t& credential,
                        ipc::ipc_socket_t& socket) {
    const base::string_t& name = request.first;
    const base::string_t& folder = request.second;
    if (!picture_request_allowed(peer.kind, name, folder)) {
        picture_log().warning("%s asks for a picture outside its thumbnail folders: refused",
                              peer.label.c_str());
        ipc::ipc_pkt_3e_t refused;
        refused.file_name = name;
        refused.folder = folder;
        refused.state = ipc::ipc_pkt_3e_t::state_failed;
        // The asker left: a closed socket ends the connection.
        (void)socket.send(refused);
        return;
    }
    // Written through the folder's owner check: the folder must be the
    // requesting user's, and the file becomes theirs.
    (void)service.start_download(name, folder, int32_t(peer.session), int32_t(peer.kind), nullptr,
                                 &credential);
}

}  // namespace service
