#include "base/ipc/local_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/ipc/private_folder.h"
#include "tests/support/temp_dir.h"

namespace base {
namespace {

string_t s(const std::string& text) { return string_t(text.c_str()); }

class local_socket_test : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.open(s(dir_.file("f")), geteuid(), 0700, false)); }
    void TearDown() override { (void)folder_.remove_if_empty(); }

    test::temp_dir_t dir_;
    private_folder_t folder_;
};

TEST_F(local_socket_test, a_connection_carries_bytes_and_the_kernel_names_both_ends) {
    // A socket left by a listener that ended without removing it.
    {
        const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir_.file("f") + "/gw";
        memcpy(address.sun_path, path.c_str(), path.size());
        ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        close(stale);
    }
    local_listener_t listener;
    ASSERT_TRUE(listener.listen(folder_, s("gw"), 0600)) << "the leftover is replaced";
    EXPECT_EQ(listener.path(), s(dir_.file("f") + "/gw"));
    struct stat info {};
    ASSERT_EQ(lstat(listener.path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    peer_credential_t credential;
    EXPECT_EQ(listener.accept(credential), -1) << "nobody waits";
    const int client = local_connect(listener.path());
    ASSERT_GE(client, 0);
    const int server = listener.accept(credential);
    ASSERT_GE(server, 0);
    EXPECT_EQ(credential.pid, getpid());
    EXPECT_EQ(credential.uid, geteuid());
    peer_credential_t listener_side;
    ASSERT_TRUE(peer_credential_of(client, listener_side));
    EXPECT_EQ(listener_side.pid, getpid());

    ASSERT_TRUE(local_send_all(client, "hello", 5));
    char got[5] = {};
    ASSERT_TRUE(local_receive_exact(server, got, 5, 1000));
    EXPECT_EQ(std::string(got, 5), "hello");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(local_receive_exact(server, got, 1, 50)) << "nothing more comes";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    close(client);
    EXPECT_FALSE(local_receive_exact(server, got, 1, 1000)) << "end-of-file";
    EXPECT_FALSE(local_send_all(server, "x", 1)) << "no SIGPIPE, a refusal";
    close(server);

    listener.close();
    EXPECT_NE(access(listener.path().c_str(), F_OK), 0) << "the name goes with the listener";
    EXPECT_EQ(local_connect(listener.path()), -1);
}

TEST_F(local_socket_test, names_and_folders_that_cannot_hold_a_socket) {
    local_listener_t listener;
    EXPECT_FALSE(listener.listen(folder_, s("a/b"), 0600));
    EXPECT_FALSE(listener.listen(folder_, s(""), 0600));
    private_folder_t closed;
    EXPECT_FALSE(listener.listen(closed, s("gw"), 0600));
    EXPECT_FALSE(listener.listen(folder_, s(std::string(200, 'n')), 0600)) << "too long";
    EXPECT_FALSE(listener.is_open());
}

}  // namespace
}  // namespace base
