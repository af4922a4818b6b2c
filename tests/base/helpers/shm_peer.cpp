// A second process for the shared-memory, mutex and named-event tests.
//   shm_peer mutex_hold <scope> <name>                 lock, print "locked", sleep
//   shm_peer mutex_count <scope> <name> <counter> <n>  n locked increments
//   shm_peer event_signal <scope> <name> <count> <delay ms>
//   shm_peer event_wait <scope> <name> <timeout ms>    exit code = wait result
//   shm_peer segment_write <scope> <name> <text>       open existing, copy in
// Prints "ready" once its objects are open. Exit code 10 + n for a setup
// failure.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "base/ipc/interprocess_mutex.h"
#include "base/ipc/named_event.h"
#include "base/ipc/object_name.h"
#include "base/ipc/shared_memory.h"
#include "base/log/log.h"
#include "base/text/string.h"

namespace {

void sleep_ms(long ms) {
    timespec delay{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&delay, nullptr);
}

void say(const char* line) {
    printf("%s\n", line);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    base::log_sink_init(false);
    if (argc < 4)
        return 10;
    const char* command = argv[1];
    const base::object_name_t name = base::object_name_t::make_global(argv[2], argv[3]);

    if (strcmp(command, "mutex_hold") == 0) {
        base::interprocess_mutex_t mutex;
        if (!mutex.open(name))
            return 11;
        if (mutex.lock() == base::lock_result_t::failed)
            return 12;
        say("locked");
        for (;;)
            pause();
    }
    if (strcmp(command, "mutex_count") == 0 && argc == 6) {
        base::interprocess_mutex_t mutex;
        base::shared_memory_t counter;
        if (!mutex.open(name))
            return 11;
        if (!counter.open_or_create(base::object_name_t::make_global(argv[2], argv[4]), 8))
            return 12;
        say("ready");
        const long n = atol(argv[5]);
        volatile uint64_t* value = static_cast<volatile uint64_t*>(counter.address());
        for (long i = 0; i < n; ++i) {
            if (mutex.lock() == base::lock_result_t::failed)
                return 13;
            // Read and write apart, so a missing exclusion loses counts.
            uint64_t v = *value;
            *value = v + 1;
            mutex.unlock();
        }
        return 0;
    }
    if (strcmp(command, "event_signal") == 0 && argc == 6) {
        base::named_event_t event;
        if (!event.open(name))
            return 11;
        say("ready");
        sleep_ms(atol(argv[5]));
        for (long i = atol(argv[4]); i > 0; --i)
            event.signal();
        return 0;
    }
    if (strcmp(command, "event_wait") == 0 && argc == 5) {
        base::named_event_t event;
        if (!event.open(name) || !event.prepare_wait())
            return 11;
        say("ready");
        return int(event.wait_for(uint32_t(atol(argv[4]))));
    }
    if (strcmp(command, "segment_write") == 0 && argc == 5) {
        base::shared_memory_t segment;
        if (!segment.open_existing(name))
            return 11;
        segment.copy_in(argv[4], uint32_t(strlen(argv[4]) + 1));
        say("ready");
        return 0;
    }
    return 10;
}
