// base/system/sysinfo.h: read-only facts about the machine, the operating system,
// the running processes and the user database. Every query is synchronous
// and reports a missing or unreadable source by returning defaults; none
// throws for it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/text/string.h"

namespace base {

class string_array_t;

// The distribution record of /etc/os-release.
class os_release_t {
public:
    os_release_t();  // name and id "unknown", the rest empty

    const string_t& name() const { return name_; }
    const string_t& id() const { return id_; }
    string_t id_like() const { return id_like_; }
    string_t pretty_name() const { return pretty_name_; }
    string_t version_id() const { return version_id_; }
    // Set by every line beginning with "VERSION" other than VERSION_ID=,
    // so a later VERSION_CODENAME= line wins over VERSION=.
    string_t version() const { return version_; }
    string_t codename() const { return codename_; }  // UBUNTU_CODENAME=

    // Applies one line of the file (prefix order and quote removal as the
    // file format is read here); lines of other keys are ignored.
    void apply_line(const string_t& line);

private:
    string_t name_;
    string_t id_;
    string_t id_like_;
    string_t pretty_name_;
    string_t version_id_;
    string_t version_;
    string_t codename_;
};

// The record of /etc/os-release; defaults when it cannot be read whole.
os_release_t os_release_read();
// The same from another file (tests).
os_release_t os_release_read_from(const string_t& path);
// The record of the file's bytes: lines split at "\n", empty ones skipped.
os_release_t os_release_parse(const char* bytes, uint32_t size);

// Names of the loaded kernel modules in the order of /proc/modules.
string_array_t kernel_modules();
string_array_t kernel_modules_from(const string_t& path);
// The text before the first blank of every non-empty line.
string_array_t kernel_modules_parse(const char* bytes, uint32_t size);

// True when some element equals `text`.
bool array_contains(const string_array_t& array, const string_t& text);

// Operating-system kinds as other systems' peers report them.
enum os_kind_t : uint32_t {
    os_windows = 1,
    os_linux = 2,
    os_freebsd = 3,
    os_macos = 4,
    os_ios = 5,
    os_android = 6,
    os_tvos = 7,
};

const char* os_family_name();             // "Linux"
const char* os_kind_name(uint32_t kind);  // "Unknown" for any other value
uint32_t os_kind();                       // os_linux

// Parts of os_description, joined with "\n" in this order: release,
// distribution (or the system name when that is empty), version, machine,
// system name.
enum os_description_flags_t : uint32_t {
    os_distribution_part = 1,
    os_release_part = 2,
    os_version_part = 4,
    os_machine_part = 8,
    os_system_part = 16,
};

// The fields of uname that os_description uses.
struct uname_info_t {
    string_t system;
    string_t release;
    string_t version;
    string_t machine;
};

// The selected parts of the running system's description; "Linux" (and
// one error line) when uname fails. The distribution description comes
// from "lsb_release -d", run once per process.
string_t os_description(uint32_t flags);
string_t os_distribution();  // os_description(os_distribution_part)
// The composition alone, for any uname record and distribution text.
string_t os_description_compose(uint32_t flags, const uname_info_t& info,
                                const string_t& distribution);
// The distribution text of one line printed by "lsb_release -d": after
// the last ':', blanks trimmed; "" without a ':'.
string_t lsb_description_from_line(const string_t& line);

string_t system_id();  // always ""
bool is_64bit_machine();
// "amd64", "x86_64" and "arm64" exactly.
bool is_64bit_machine_name(const char* machine);
// Total main memory as sysinfo reports it (in its memory units), 0 when
// the call fails.
uint64_t total_ram();
// The "hypervisor" CPU flag in /proc/cpuinfo.
bool has_hypervisor();
bool has_hypervisor_in(const string_t& cpuinfo_path);

struct process_entry_t {
    int32_t pid = 0;
    string_t folder;  // of the executable, without the trailing separator
    string_t name;    // the executable's file name
};

// A snapshot of the running processes, taken by the constructor: every
// process when the caller's real uid is 0, else the caller's own.
// Processes that end meanwhile are skipped.
class process_list_t {
public:
    process_list_t();
    process_list_t(const process_list_t&) = delete;
    process_list_t& operator=(const process_list_t&) = delete;
    virtual ~process_list_t();

    const std::vector<process_entry_t>& entries() const { return entries_; }
    uint32_t count() const { return uint32_t(entries_.size()); }

private:
    std::vector<process_entry_t> entries_;
};

// One record of the user database.
struct user_info_t {
    string_t name;
    string_t password;
    uint32_t uid = 0;
    uint32_t gid = 0;
    string_t gecos;
    string_t home;
    string_t shell;
    bool found = false;
    int32_t error = 0;    // errno of a failed lookup
    bool failed = false;  // the lookup itself failed (not: no such user)
};

user_info_t get_user_info(uint32_t uid);

// home_folder() + "/.quenlix_" + product_prefix(), normalised, computed
// once per process (thread-safe).
string_t user_data_folder();

// errno of the calling thread.
int errno_get();
// A platform query this platform does not provide: false, `out` untouched.
bool query_unsupported(string_t& out);

}  // namespace base
