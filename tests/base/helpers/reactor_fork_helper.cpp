// Forks after a reactor has waited, lets the child change its own list and
// wait, then checks that the parent's reactor still watches exactly its own
// entries. Exit status 0 when it does; the failing step otherwise.
#include <sys/wait.h>
#include <unistd.h>

#include "base/threads/reactor.h"

int main() {
    int parent_pipe[2], child_pipe[2];
    if (pipe(parent_pipe) != 0 || pipe(child_pipe) != 0)
        return 10;
    base::reactor_handler_t mine(parent_pipe[0]), theirs(child_pipe[0]);
    base::reactor_t reactor;
    reactor.add(&mine, 5, 1);
    if (reactor.wait(10) != base::wait_timeout)
        return 11;

    pid_t pid = fork();
    if (pid == 0) {
        // The child drops the parent's entry and watches another pipe.
        reactor.clear();
        reactor.add(&theirs, 5, 2);
        if (write(child_pipe[1], "c", 1) != 1)
            _exit(20);
        if (reactor.wait(1000) != base::wait_ready)
            _exit(21);
        _exit(0);
    }
    if (pid < 0)
        return 12;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 13;

    // The child's pipe is readable but not in the parent's list.
    if (reactor.wait(20) != base::wait_timeout)
        return 14;
    if (write(parent_pipe[1], "p", 1) != 1)
        return 15;
    if (reactor.wait(1000) != base::wait_ready)
        return 16;
    base::reactor_t::ready_iterator_t it(reactor);
    if (!it.valid() || it.key() != 1)
        return 17;
    return 0;
}
