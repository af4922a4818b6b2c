// service/platform/trace_collect.h: collecting the installation's trace files into
// one time-stamped folder for a support case. The paths come from the
// requesting process, so every file operation on them runs with that
// process's rights: a short-lived child takes the requester's uid and
// groups (nothing changes when the requester is the service's own user),
// refuses links and anything but regular files. The service's own trace
// file is opened by the service and handed to it.
#pragma once

#include <cstdint>
#include <ctime>

#include "base/ipc/local_socket.h"
#include "base/text/string.h"

namespace ipc {
class svc_text_pair_pkt_t;
}

namespace service {

class service_t;
struct process_identity_t;

// "Quenlix_Traces_" and the local time as year, month, day, hour, minute,
// second (two digits each but the year's four) and three digits of
// milliseconds.
base::string_t trace_folder_name(const struct tm& local, uint32_t milliseconds);

// Where `file` lands in `folder`: its part after the last "/", the whole
// text when it has none.
base::string_t trace_copy_target(const base::string_t& folder, const base::string_t& file);

struct trace_plan_t {
    base::string_t trace_file;
    base::string_t destination;
    base::string_t folder;     // the folder to create in `destination`
    base::string_t own_trace;  // the service's own trace file; "" for none
    // The requester's rights; with `drop` false the service's own are used.
    bool drop = false;
    uint32_t uid = 0;
    uint32_t gid = 0;
};

struct trace_outcome_t {
    enum stage_t : int32_t {
        no_trace_file,
        no_destination,
        no_folder,  // creation failed: `folder_error` says why
        collected,
        failed,  // the child could not run or take the requester's rights
    };
    stage_t stage = failed;
    int32_t folder_error = 0;
    int32_t trace_error = 0;  // errno of the copy of the requester's file; 0 done
    bool own_copied = false;  // the own trace file was copied (or tried)
    int32_t own_error = 0;
    bool folder_exists = false;
};

// Runs the collection of `plan`; blocks until it is done.
trace_outcome_t collect_traces(const trace_plan_t& plan);

// IPC 0x2e of `peer`: collects and tells the first tray of its desktop
// session where the folder is.
void on_trace_request(service_t& service, const ipc::svc_text_pair_pkt_t& request,
                      const process_identity_t& peer, const base::peer_credential_t& credential);

}  // namespace service
