// service/platform/admin_authority.h: whether a local process may open the
// machine's settings window, which runs as root: polkit is asked about the
// requester's kernel-verified process (pid, its start time, uid) for the
// action that belongs to the program (the installed action whose
// "org.freedesktop.policykit.exec.path" annotation names it, else
// org.freedesktop.policykit.exec), with user interaction allowed so that
// the desktop session's agent asks for the password.
//
// check blocks (up to its time-out): callers run it on a thread of their
// own, never on a fiber.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "service/sessions/script_process.h"  // process_start_time

namespace service {

struct admin_subject_t {
    int32_t pid = 0;
    uint64_t start_time = 0;  // clock ticks since boot (/proc/<pid>/stat field 22)
    uint32_t uid = 0;
};

enum class authority_answer_t {
    authorised,
    refused,
    challenge,  // polkit wants interaction nobody can give (no agent)
    failed,     // no answer: no bus, no polkit, time-out
};

const char* authority_answer_name(authority_answer_t answer);

class admin_authority_t {
public:
    virtual ~admin_authority_t();
    // Any thread; blocks for at most `timeout_ms`.
    virtual authority_answer_t check(const admin_subject_t& subject, uint32_t timeout_ms) = 0;
};

// polkit's EnumerateActions and CheckAuthorization on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS when set), one private connection per check.
class polkit_authority_t : public admin_authority_t {
public:
    static constexpr const char* action_id = "org.freedesktop.policykit.exec";
    static constexpr const char* exec_path_annotation = "org.freedesktop.policykit.exec.path";
    // `program`: the full path of the executable the settings window runs;
    // empty: this process's own.
    explicit polkit_authority_t(const base::string_t& program = base::string_t());
    authority_answer_t check(const admin_subject_t& subject, uint32_t timeout_ms) override;

private:
    base::string_t program_;
};

}  // namespace service
