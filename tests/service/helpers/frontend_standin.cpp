// The stand-in front end of the session tests (frontend/frontend_session.cpp
// tells its arguments and what it prints).
#include <unistd.h>

#include "tests/service/helpers/frontend/frontend_session.h"

int main(int argc, char** argv) { _exit(standin::frontend_main(argc, argv)); }
