// A process of the installation for the namespace tests.
//   namespace_peer <base name> <global 0|1> <kind> <session> <tag> [wait]
// Opens the namespace as a process of desktop session <session>, and
// (after a line on standard input with "wait") registers itself with
// handle {pid, tag}. Prints "registered" or "refused", then stays until its
// standard input ends, and closes the namespace (unregistering) on the way
// out. Exit code 10 + n for a setup failure.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "base/log/log.h"
#include "base/system/process.h"
#include "base/system/session_provider.h"
#include "base/text/string.h"
#include "ipc/namespace.h"

namespace {

class fixed_session_t : public base::session_provider_t {
public:
    explicit fixed_session_t(uint32_t session) : session_(session) {}
    uint32_t current_session() const override { return session_; }

private:
    uint32_t session_;
};

void say(const char* line) {
    printf("%s\n", line);
    fflush(stdout);
}

// Reads standard input up to the end or the next newline; false at the end.
bool read_line() {
    char c;
    while (read(0, &c, 1) == 1) {
        if (c == '\n')
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    base::log_sink_init(false);
    if (argc < 6)
        return 10;
    fixed_session_t session(uint32_t(strtoul(argv[4], nullptr, 10)));
    base::session_provider_set(&session);
    {
        ipc::ipc_namespace_t space;
        if (!space.open(argv[1], strcmp(argv[2], "1") == 0))
            return 11;
        if (argc > 6 && strcmp(argv[6], "wait") == 0) {
            say("waiting");
            if (!read_line())
                return 12;
        }
        base::process_handle_t self;
        self.pid = getpid();
        self.tag = strtoull(argv[5], nullptr, 10);
        const auto kind = ipc::process_kind_t(strtoul(argv[3], nullptr, 10));
        say(space.register_self(kind, self) ? "registered" : "refused");
        while (read_line()) {}
    }
    base::session_provider_set(nullptr);
    return 0;
}
