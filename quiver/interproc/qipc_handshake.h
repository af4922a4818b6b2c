// quiver/interproc/qipc_handshake.h: how a sending apartment opens a pair
// with a receiving one, and where their objects live.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/text/string.h"
#include "quiver/records.h"

namespace base {
class private_folder_t;
}

namespace quiver {

#pragma pack(push, 1)
// Written once by the connector, right after connect.
struct qipc_hello_t {
    uint32_t magic = 0;
    uint16_t version = 0;
    uint16_t min_version = 0;
    uint32_t sender_pid = 0;
    uint32_t sender_tid = 0;
    uint32_t sender_fiber = 0;
    uint32_t receiver_pid = 0;
    uint32_t receiver_tid = 0;
    uint32_t receiver_fiber = 0;
    uint64_t incarnation = 0;  // the sender apartment's random 64 bits
};
// The receiver's answer; a refusal closes the connection after it. An
// acceptance carries the pair's doorbell along (an eventfd the receiver
// made, passed as SCM_RIGHTS with the answer's bytes): the sender writes 1
// to it to wake the receiver; the socket stays for the ends of the pair.
struct qipc_answer_t {
    uint32_t magic = 0;
    uint32_t status = 0;
    uint32_t version_word = 0;
    uint32_t reserved = 0;
    uint64_t incarnation = 0;  // the receiver apartment's
};
#pragma pack(pop)
static_assert(sizeof(qipc_hello_t) == 40);
static_assert(sizeof(qipc_answer_t) == 24);

constexpr uint32_t qipc_hello_magic = 0x51495048;  // "HPIQ"
constexpr uint32_t qipc_answer_magic = 0x51495041;

enum class qipc_status_t : uint32_t {
    accepted = 0,
    refused_identity = 1,  // the hello's pid is not the connector's
    refused_address = 2,   // the hello expects another receiver
    refused_user = 3,      // the two users may not pair
    refused_limit = 4,     // too many pairs or handshakes of that user
    refused_error = 5,     // the pair's objects could not be made
    refused_format = 6,    // not a hello this version reads
};

// Reads a hello from exactly `size` bytes; false for another size, magic
// or a version range that cannot be spoken.
[[nodiscard]] bool parse_hello(const void* bytes, size_t size, qipc_hello_t& out);

// Sends the whole answer without blocking, with `doorbell` (-1: none)
// along; false when it does not go at once or the peer is gone.
[[nodiscard]] bool qipc_send_answer(int fd, const qipc_answer_t& answer, int doorbell);
// One receive of at most `size` bytes without blocking, as recv; the
// descriptors that come along are added to `fds` (close-on-exec). -1 with
// EBADMSG when more came than fit (the kernel closed those).
ssize_t qipc_receive_with_descriptors(int fd, void* bytes, size_t size, std::vector<int>& fds);
// Whether `fd` is an eventfd (nothing else may serve as a doorbell: a
// write to it must not reach a file, pipe or socket).
[[nodiscard]] bool qipc_is_eventfd(int fd);

// Processes of one user pair, and root with everyone; two different
// non-root users never share an object.
bool qipc_users_may_pair(uid_t a, uid_t b);

// "/dev/shm/<prefix>_qipc_<uid>": the private folder of one user's objects.
base::string_t qipc_folder_path(uid_t uid);
// Makes or opens this process's own folder: a directory, not a link,
// owned by this user, mode 0700 (root: 0711). A root process replaces a
// squatted folder (logging the squatter); a user's process refuses it.
// False, with one error line, when it cannot be had.
[[nodiscard]] bool qipc_open_own_folder(base::private_folder_t& folder);
// The folder of a pair's objects: that of the pair's non-root user (root's
// when both ends are root), seen from this process with `peer_uid` at the
// other end. A root process opens (or makes) a user's folder for it; it
// never replaces one. False, with one error line, when it cannot be had.
[[nodiscard]] bool qipc_open_pair_folder(uid_t peer_uid, base::private_folder_t& folder);
// The same folder shared by every queue of this process that lies in it
// (one descriptor for all of them); null when it cannot be had.
std::shared_ptr<base::private_folder_t> qipc_shared_pair_folder(uid_t peer_uid);
// The gateway socket of `address` inside `folder`.
base::string_t qipc_socket_path(const base::string_t& folder, const rpc_address_t& address);

// The address as "<pid>_<tid>_<fiber>".
base::string_t qipc_address_text(const rpc_address_t& address);

}  // namespace quiver
