// Appends lines to a trace file through the process-wide sink, as one of
// several processes sharing the file would.
//   log_writer <trace path> <line count> <tag>
// Each line's message is "<tag> <index>"; QX_LOG_MAX and QX_ROTATE_LOG
// are read from the environment as in a real process.
#include <cstdio>
#include <cstdlib>

#include "base/log/log.h"
#include "base/text/string.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: log_writer <path> <count> <tag>\n");
        return 2;
    }
    base::log_sink_init(true);
    base::log_sink_set_path(base::string_t(argv[1]));
    base::log_set_role_name("writer");
    const int count = atoi(argv[2]);
    base::logger_t logger("log_writer");
    for (int i = 0; i < count; ++i)
        logger.info("%s %d", argv[3], i);
    return 0;
}
