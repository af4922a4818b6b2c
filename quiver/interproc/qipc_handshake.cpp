#include "quiver/interproc/qipc_handshake.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>

#include "base/ipc/local_socket.h"
#include "base/ipc/private_folder.h"
#include "base/system/folders.h"
#include "quiver/interproc/qipc_channel.h"

namespace quiver {

namespace {

// The mode a folder of `uid` must have: a user's is closed; root's lets
// every user reach a name it knows, never list it.
mode_t folder_mode(uid_t uid) { return uid == 0 ? 0711 : 0700; }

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

bool qipc_send_answer(int fd, const qipc_answer_t& answer, int doorbell) {
    iovec part{const_cast<qipc_answer_t*>(&answer), sizeof(answer)};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (doorbell >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(header), &doorbell, sizeof(int));
    }
    ssize_t sent;
    do {
        sent = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent <= 0)
        return false;
    // The descriptor went with the first bytes; the rest follow plainly.
    return base::local_send_all(fd, reinterpret_cast<const char*>(&answer) + sent,
                                sizeof(answer) - size_t(sent));
}

ssize_t qipc_receive_with_descriptors(int fd, void* bytes, size_t size, std::vector<int>& fds) {
    iovec part{bytes, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Room for a few: a sender of more than one is refused, not misread.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t got;
    do {
        got = recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return got;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int passed;
            memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            fds.push_back(passed);
        }
    }
    if (message.msg_flags & MSG_CTRUNC) {
        errno = EBADMSG;
        return -1;
    }
    return got;
}

bool qipc_is_eventfd(int fd) {
    // The kernel names the file; a peer cannot choose that name.
    char target[64];
    const base::string_t link = base::string_t::format("/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n <= 0)
        return false;
    target[n] = 0;
    return strcmp(target, "anon_inode:[eventfd]") == 0;
}

bool qipc_users_may_pair(uid_t a, uid_t b) { return a == b || a == 0 || b == 0; }

base::string_t qipc_folder_path(uid_t uid) {
    return base::string_t::format("/dev/shm/%s_qipc_%u", base::product_prefix().c_str(),
                                  unsigned(uid));
}

bool qipc_open_own_folder(base::private_folder_t& folder) {
    const uid_t uid = geteuid();
    // Root replaces a squatted folder; a user's process refuses it.
    return folder.open(qipc_folder_path(uid), uint32_t(uid), folder_mode(uid), uid == 0);
}

bool qipc_open_pair_folder(uid_t peer_uid, base::private_folder_t& folder) {
    const uid_t own = geteuid();
    const uid_t uid = own != 0 ? own : peer_uid;
    if (uid == own)
        return qipc_open_own_folder(folder);
    return folder.open(qipc_folder_path(uid), uint32_t(uid), folder_mode(uid), false);
}

std::shared_ptr<base::private_folder_t> qipc_shared_pair_folder(uid_t peer_uid) {
    static std::mutex mutex;
    static std::map<std::pair<base::string_t, uid_t>, std::weak_ptr<base::private_folder_t>>
        folders;
    const uid_t uid = geteuid() != 0 ? geteuid() : peer_uid;
    // Keyed by path too: the product prefix names the folder.
    const auto key = std::make_pair(qipc_folder_path(uid), uid);
    std::lock_guard<std::mutex> guard(mutex);
    if (std::shared_ptr<base::private_folder_t> open = folders[key].lock()) {
        struct stat info;
        // A folder removed meanwhile (its last user closed) is made again.
        if (fstat(open->fd(), &info) == 0 && info.st_nlink > 0)
            return open;
    }
    // The last queue or storage of this process to let go of the folder
    // takes it away when nothing is left there: an opener may have made it
    // again after another process's last clean-up.
    std::shared_ptr<base::private_folder_t> folder(new base::private_folder_t(), [](auto* gone) {
        // Only while the path still names this folder: once it was removed,
        // the path may name a newer one that is being filled.
        struct stat info;
        if (gone->is_open() && fstat(gone->fd(), &info) == 0 && info.st_nlink > 0)
            (void)gone->remove_if_empty();
        delete gone;
    });
    if (!qipc_open_pair_folder(peer_uid, *folder))
        return nullptr;
    folders[key] = folder;
    return folder;
}

base::string_t qipc_address_text(const rpc_address_t& address) {
    return base::string_t::format("%u_%u_%u", address.process_id, address.thread_id, address.fiber);
}

base::string_t qipc_socket_path(const base::string_t& folder, const rpc_address_t& address) {
    return base::string_t::format("%s/qipcgw_%s", folder.c_str(),
                                  qipc_address_text(address).c_str());
}

}  // namespace quiver
