// Appends `count` connection-trace lines to <folder>/connection_trace.txt,
// each naming `tag` and its number: one writer of the concurrent-append
// test. Usage: service_trace_appender <folder> <count> <tag>
#include <cstdlib>

#include "service/platform/trace_files.h"

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    service::set_trace_folders(argv[1], argv[1]);
    const int count = atoi(argv[2]);
    for (int i = 0; i < count; ++i)
        service::conn_trace_write(service::trace_location_t{}, argv[3], uint32_t(i),
                                  service::conn_trace_password, true);
    return 0;
}
