// Trace collection with the requester's rights.
#include "service/platform/trace_collect.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "base/log/log.h"
#include "ipc/namespace.h"
#include "ipc/service_packets.h"
#include "service/hub/hub_packets.h"
#include "service/hub/service.h"
#include "service/platform/requester_rights.h"

namespace service {

namespace {

base::logger_t& log() {
    static base::logger_t logger("trace collection");
    return logger;
}

// Everything the child needs, built before the fork: it allocates nothing.
struct prepared_t {
    const trace_plan_t* plan = nullptr;
    base::string_t trace_target;
    base::string_t own_target;
    bool same_trace = false;  // the requester's file is the service's own
    int own_fd = -1;
    int32_t own_open_error = 0;
    std::vector<gid_t> groups;
};

// Copies the open `source` to `target` (created 0644, truncated, no link
// followed); 0 or the errno of the first failure.
int32_t copy_from(int source, const char* target) {
    struct stat st;
    if (fstat(source, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    const int out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0)
        return errno;
    char block[8192];
    int32_t error = 0;
    for (;;) {
        const ssize_t got = read(source, block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        for (ssize_t done = 0; done < got && error == 0;) {
            const ssize_t put = write(out, block + done, size_t(got - done));
            if (put < 0 && errno != EINTR)
                error = errno;
            else if (put > 0)
                done += put;
        }
        if (error != 0)
            break;
    }
    if (close(out) != 0 && error == 0)
        error = errno;
    return error;
}

int32_t copy_path(const char* source, const char* target) {
    const int in = open(source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return errno;
    const int32_t error = copy_from(in, target);
    close(in);
    return error;
}

// The collection itself; only async-signal-safe calls, so that it runs in
// a child forked from the threaded service.
trace_outcome_t run_collection(const prepared_t& p) {
    const trace_plan_t& plan = *p.plan;
    trace_outcome_t out;
    if (access(plan.trace_file.c_str(), F_OK) != 0) {
        out.stage = trace_outcome_t::no_trace_file;
        return out;
    }
    if (access(plan.destination.c_str(), F_OK) != 0) {
        out.stage = trace_outcome_t::no_destination;
        return out;
    }
    if (mkdir(plan.folder.c_str(), 0700) != 0 && errno != EEXIST) {
        out.stage = trace_outcome_t::no_folder;
        out.folder_error = errno;
        return out;
    }
    out.stage = trace_outcome_t::collected;
    out.trace_error = copy_path(plan.trace_file.c_str(), p.trace_target.c_str());
    if (!p.same_trace && !plan.own_trace.empty()) {
        out.own_copied = true;
        out.own_error =
            p.own_fd >= 0 ? copy_from(p.own_fd, p.own_target.c_str()) : p.own_open_error;
    }
    struct stat st;
    out.folder_exists = stat(plan.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return out;
}

trace_outcome_t run_as_requester(const prepared_t& p) {
    const trace_plan_t& plan = *p.plan;
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0)
        return {};
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return {};
    }
    if (child == 0) {
        close(channel[0]);
        trace_outcome_t out;
        if (setgroups(p.groups.size(), p.groups.data()) == 0 && setgid(gid_t(plan.gid)) == 0 &&
            setuid(uid_t(plan.uid)) == 0)
            out = run_collection(p);
        ssize_t put;
        do
            put = write(channel[1], &out, sizeof out);
        while (put < 0 && errno == EINTR);
        _exit(0);
    }
    close(channel[1]);
    trace_outcome_t out;
    size_t got = 0;
    while (got < sizeof out) {
        const ssize_t n = read(channel[0], reinterpret_cast<char*>(&out) + got, sizeof out - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(channel[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    return got == sizeof out ? out : trace_outcome_t{};
}

}  // namespace

base::string_t trace_folder_name(const struct tm& local, uint32_t milliseconds) {
    return base::string_t::format(
        "Quenlix_Traces_%04i%02i%02i%02i%02i%02i%03i", local.tm_year + 1900, local.tm_mon + 1,
        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, int(milliseconds % 1000));
}

base::string_t trace_copy_target(const base::string_t& folder, const base::string_t& file) {
    const char* text = file.c_str();
    const char* slash = strrchr(text, '/');
    return folder + "/" + (slash ? slash + 1 : text);
}

trace_outcome_t collect_traces(const trace_plan_t& plan) {
    prepared_t p;
    p.plan = &plan;
    p.trace_target = trace_copy_target(plan.folder, plan.trace_file);
    p.same_trace = plan.own_trace == plan.trace_file;
    if (!p.same_trace && !plan.own_trace.empty()) {
        p.own_target = trace_copy_target(plan.folder, plan.own_trace);
        p.own_fd = open(plan.own_trace.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (p.own_fd < 0)
            p.own_open_error = errno;
    }
    trace_outcome_t out;
    if (plan.drop) {
        p.groups = requester_groups(plan.uid, plan.gid);
        out = run_as_requester(p);
    } else {
        out = run_collection(p);
    }
    if (p.own_fd >= 0)
        close(p.own_fd);
    return out;
}

void on_trace_request(service_t& service, const ipc::svc_text_pair_pkt_t& request,
                      const process_identity_t& peer, const base::peer_credential_t& credential) {
    trace_plan_t plan;
    plan.trace_file = request.first;
    plan.destination = request.second;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    plan.folder =
        plan.destination + "/" + trace_folder_name(local, uint32_t(now.tv_nsec / 1000000));
    plan.own_trace = base::log_sink_path();
    plan.drop = credential.uid != uint32_t(geteuid());
    plan.uid = credential.uid;
    plan.gid = credential.gid;
    if (plan.drop && geteuid() != 0) {
        log().warning("trace collection for uid %u refused: the service cannot take its rights",
                      credential.uid);
        return;
    }
    const trace_outcome_t out = collect_traces(plan);
    switch (out.stage) {
    case trace_outcome_t::no_trace_file:
        log().warning("trace file %s does not exist", plan.trace_file.c_str());
        return;
    case trace_outcome_t::no_destination:
        log().warning("destination %s does not exist", plan.destination.c_str());
        return;
    case trace_outcome_t::no_folder:
        log().warning("folder %s not created (io %d)", plan.folder.c_str(), out.folder_error);
        return;
    case trace_outcome_t::failed:
        log().warning("trace collection for uid %u did not run", credential.uid);
        return;
    case trace_outcome_t::collected: break;
    }
    if (out.trace_error != 0)
        log().warning("copy of %s failed (io %d)", plan.trace_file.c_str(), out.trace_error);
    if (out.own_copied && out.own_error != 0)
        log().warning("copy of %s failed (io %d)", plan.own_trace.c_str(), out.own_error);
    if (!out.folder_exists)
        return;
    log().info("traces of %s collected in %s", peer.label.c_str(), plan.folder.c_str());
    (void)service.post_to_connections(uint32_t(ipc::process_kind_t::control), peer.session,
                                      prot::packet_ref_t(new ipc_pkt_1d_t(6, plan.folder, 0)),
                                      false);
}

}  // namespace service
