#include "tests/support/spare_port.h"

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Another process taking ports the same way (a test or benchmark beside
// this one) never gets a port this process was handed, even before this
// process's user of it has bound it.
TEST(spare_port, a_port_handed_out_is_not_handed_to_another_process) {
    constexpr int count = 300;  // with 16,384 ports, random picks collide often
    std::set<uint16_t> mine;
    for (int i = 0; i < count; ++i) {
        const uint16_t port = test::spare_port();
        ASSERT_NE(port, 0);
        EXPECT_TRUE(mine.insert(port).second) << "handed out twice: " << port;
    }

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        for (int i = 0; i < count; ++i) {
            const uint16_t port = test::spare_port();
            if (::write(fds[1], &port, sizeof port) != sizeof port)
                ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::vector<uint16_t> theirs;
    uint16_t port;
    while (::read(fds[0], &port, sizeof port) == sizeof port)
        theirs.push_back(port);
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_EQ(theirs.size(), size_t(count));
    for (uint16_t p : theirs) {
        EXPECT_NE(p, 0);
        EXPECT_EQ(mine.count(p), 0u) << "port " << p << " went to both processes";
    }
}

}  // namespace
