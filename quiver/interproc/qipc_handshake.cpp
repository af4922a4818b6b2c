#include "quiver/interproc/qipc_handshake.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/folders.h"
#include "base/log.h"
#include "quiver/interproc/qipc_channel.h"

namespace quiver {

namespace {

const base::logger_t& folder_log() {
    static const base::logger_t logger("qipc_folder");
    return logger;
}

// The mode a folder of `uid` must have: a user's is closed; root's lets
// every user reach a name it knows, never list it.
mode_t folder_mode(uid_t uid) { return uid == 0 ? 0711 : 0700; }

// A directory, not a link, of `uid` and its mode; `found_owner` says who
// owns what is there.
bool folder_is_sound(const char* path, uid_t uid, uid_t& found_owner) {
    struct stat info;
    found_owner = uid;
    if (lstat(path, &info) != 0)
        return false;
    found_owner = info.st_uid;
    return S_ISDIR(info.st_mode) && info.st_uid == uid &&
           (info.st_mode & 07777) == folder_mode(uid);
}

}  // namespace

bool parse_hello(const void* bytes, size_t size, qipc_hello_t& out) {
    if (size != sizeof(qipc_hello_t))
        return false;
    qipc_hello_t hello;
    memcpy(&hello, bytes, sizeof(hello));
    if (hello.magic != qipc_hello_magic || hello.version == 0 ||
        hello.min_version > hello.version || hello.min_version > qipc_channel_t::version ||
        hello.version < qipc_channel_t::min_version || hello.sender_pid == 0 ||
        hello.incarnation == 0)
        return false;
    out = hello;
    return true;
}

bool qipc_users_may_pair(uid_t a, uid_t b) { return a == b || a == 0 || b == 0; }

base::string_t qipc_folder_path(uid_t uid) {
    return base::string_t::format("/dev/shm/%s_qipc_%u", base::product_prefix().c_str(),
                                  unsigned(uid));
}

bool qipc_ensure_own_folder() {
    const uid_t uid = geteuid();
    const base::string_t path = qipc_folder_path(uid);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (mkdir(path.c_str(), folder_mode(uid)) == 0) {
            // The umask may have narrowed the mode.
            if (chmod(path.c_str(), folder_mode(uid)) != 0)
                break;
        } else if (errno != EEXIST) {
            folder_log().error("folder %s cannot be made: errno %d", path.c_str(), errno);
            return false;
        }
        uid_t owner = 0;
        if (folder_is_sound(path.c_str(), uid, owner))
            return true;
        if (uid != 0) {
            folder_log().error("folder %s is not this user's private folder (owner %u): refused",
                               path.c_str(), unsigned(owner));
            return false;
        }
        // Someone planted it: removed without following links, made anew.
        folder_log().error("folder %s planted by uid %u: replaced", path.c_str(), unsigned(owner));
        if (unlink(path.c_str()) != 0)
            base::remove_tree(path);
    }
    folder_log().error("folder %s cannot be had", path.c_str());
    return false;
}

base::string_t qipc_address_text(const rpc_address_t& address) {
    return base::string_t::format("%u_%u_%u", address.process_id, address.thread_id, address.fiber);
}

base::string_t qipc_socket_path(const base::string_t& folder, const rpc_address_t& address) {
    return base::string_t::format("%s/qipcgw_%s", folder.c_str(),
                                  qipc_address_text(address).c_str());
}

}  // namespace quiver
