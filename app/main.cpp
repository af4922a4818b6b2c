// app/main.cpp: the one executable of every role.
#include <sys/stat.h>

#include <cstdio>

#include "base/log.h"
#include "base/string.h"

int main(int argc, char** argv) {
    umask(022);
    base::ensure_utf8_locale();
    base::log_sink_init(true);
    base::log_set_role_name("qx");
    base::logger_t log("main");
    log.info("quenlix %s starting", QX_VERSION);
    printf("quenlix %s\n", QX_VERSION);
    log.info("quenlix stopping");
    return 0;
}
