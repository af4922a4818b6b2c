// Probes for the process tests.
//   process_probe exe            prints folder, file name and full path of
//                                base::executable_path, one per line
//   process_probe alive UID PID  becomes UID (and its group), then exits 0
//                                when process_is_alive(PID) is true (and a
//                                process watch of PID times out) and
//                                signal 0 was refused with EPERM; 1 when
//                                the process counts as gone; 2 when the
//                                kill was not refused; 3 on set-up errors
//   process_probe unlinked-exe   removes its own executable file, then
//                                asks base::executable_path (which must
//                                end the process)
//   process_probe sleep          sleeps until killed
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/system/exe_path.h"
#include "base/system/process.h"
#include "base/threads/process_watch.h"

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "exe") == 0) {
        base::executable_path_t path;
        base::executable_path(path);
        printf("%s\n%s\n%s\n", path.folder().c_str(), path.file_name().c_str(),
               path.full_path().c_str());
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "alive") == 0) {
        const uid_t uid = uid_t(strtoul(argv[2], nullptr, 10));
        const pid_t pid = pid_t(strtol(argv[3], nullptr, 10));
        const passwd* user = getpwuid(uid);
        const gid_t gid = user ? user->pw_gid : gid_t(uid);
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            return 3;
        const bool refused = kill(pid, 0) != 0 && errno == EPERM;
        if (!base::process_is_alive(base::process_handle_from_pid(pid)))
            return 1;
        // A watch of it waits too, rather than reporting a death.
        base::process_watch_t watch(base::process_handle_from_pid(pid));
        if (watch.wait_for(300) != base::wait_timeout)
            return 1;
        return refused ? 0 : 2;
    }
    if (argc >= 2 && strcmp(argv[1], "unlinked-exe") == 0) {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return 3;
        self[n] = '\0';
        if (unlink(self) != 0)
            return 3;
        base::executable_path_t path;
        base::executable_path(path);
        return 0;
    }
    if (argc >= 2 && strcmp(argv[1], "sleep") == 0) {
        for (;;)
            pause();
    }
    fprintf(stderr, "usage: process_probe exe | alive UID PID | sleep\n");
    return 3;
}
