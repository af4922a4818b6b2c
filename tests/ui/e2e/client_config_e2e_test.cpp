// The real front end and the command-line tools at a service that hands
// every local process the signed client configuration before it serves
// it: each of their channels takes the configuration and confirms it, so
// the service never waits out its fallback for them. The relay serves a
// configuration signed with a key made for the run; every process of the
// side runs as an unprivileged user.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/text/string.h"
#include "tests/app/cli_fixture.h"
#include "tests/service/two_services.h"
#include "tests/support/child_process.h"
#include "tests/support/config_signer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb_server.h"
#include "tests/ui/e2e/gui_role.h"

namespace service::two {
namespace {

constexpr uid_t nobody = 65534;
constexpr const char* not_confirmed = "did not confirm the configuration";

std::string private_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(n));
    BIO_free(bio);
    return pem;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool cached(side_t& side) {
    return side.file("system.conf").find("qx.vxcl.cached_config.v1=") != std::string::npos;
}

class client_config_e2e_test_t : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "the side runs as another user, which needs root";
        QX_REQUIRE_XVFB(v_);
        chmod(logs_.path().c_str(), 0755);
        const std::string key_file = state_.file("config.key");
        const std::string config_file = state_.file("client-config");
        ::test::write_file(key_file, private_pem(signer_.key));
        ASSERT_EQ(::chmod(key_file.c_str(), 0600), 0);
        ::test::write_file(config_file, "entry 1 1 0\nset 4 1 qx.ui.lang=de\n");
        relay_ = std::make_unique<relay::relay_process_t>(
            state_.file("relay"), 0, std::vector<std::string>{}, "127.0.0.1",
            std::vector<std::string>{"--config", config_file, "--config-key", key_file},
            state_.file("relay.stderr"));
        ASSERT_NE(relay_->port, 0) << ::test::read_file(state_.file("relay.stderr"));
        const std::string pubkey = base::string_t(signer_.public_pem()).escape().c_str();
        side_ = std::make_unique<side_t>(
            "A",
            "qx.vexnet.boot_addrs=" + relay_->boot + "\nqx.vexnet.conn_methods=" + relay_->methods +
                "\nqx.vexnet.ca_certs=" + relay_->ca +
                "\nqx.vexnet.direct=false\nqx.features.discovery=false\nqx.vxcl.pubkey=" + pubkey +
                "\n");
        ASSERT_TRUE(side_->run_as(nobody));
        ASSERT_TRUE(side_->start(false)) << side_->trace();
        ASSERT_NE(side_->wait_online(), 0u) << side_->trace();
        // From here on every local connection is handed the configuration.
        ASSERT_TRUE(::test::wait_until([&] { return cached(*side_); })) << side_->trace();
    }

    std::unique_ptr<::test::child_process_t> start_frontend() {
        const ::test::child_options_t o =
            ::test::e2e::gui_role_options(side_->options(), v_.display(), logs_, "front");
        return std::make_unique<::test::child_process_t>(
            side_->command({app::test::quenlix_path(), "--frontend"}), o);
    }
    std::string front_errors() const {
        return "--- front end's standard error:\n" + ::test::read_file(logs_.file("front.err"));
    }

    ::test::xvfb_server_t v_{1024, 768};
    ::test::temp_dir_t logs_, state_;
    ::test::config_signer_t signer_;
    std::unique_ptr<relay::relay_process_t> relay_;
    std::unique_ptr<side_t> side_;
};

// The front end's own channels (the address book's and the invitations')
// are served at once, which they would be only after the fallback if they
// left the configuration unconfirmed.
TEST_F(client_config_e2e_test_t, the_front_ends_channels_confirm_and_are_served_at_once) {
    const size_t greeted = count_of(side_->trace(), " greeted");
    auto front = start_frontend();
    EXPECT_TRUE(::test::wait_until([&] {
        return count_of(side_->trace(), " greeted") >= greeted + 2 ||
               front->wait_exit_for(0) != ::test::child_process_t::timed_out;
    })) << side_->trace()
        << front_errors();
    const std::string trace = side_->trace();
    EXPECT_GE(count_of(trace, " greeted"), greeted + 2) << trace << front_errors();
    EXPECT_EQ(count_of(trace, not_confirmed), 0u) << trace << front_errors();
    front->kill(SIGTERM);
    (void)front->wait_exit_for(::test::wait_ceiling_ms);
}

// `quenlix --delete-config-cache` is served without the wait: the cache is
// removed and the next fetch writes it again.
TEST_F(client_config_e2e_test_t, deleting_the_cache_is_served_at_once_and_the_fetch_refills_it) {
    ::test::child_options_t o = side_->options();
    o.output_file = logs_.file("delete.out");
    o.error_file = logs_.file("delete.err");
    ::test::child_process_t tool(
        side_->command({app::test::quenlix_path(), "--delete-config-cache"}), o);
    EXPECT_EQ(tool.wait_exit_for(::test::wait_ceiling_ms), 0)
        << ::test::read_file(logs_.file("delete.err"));
    EXPECT_TRUE(side_->wait_for_trace("request to delete the config cache")) << side_->trace();
    EXPECT_TRUE(::test::wait_until([&] { return cached(*side_); })) << side_->trace();
    EXPECT_EQ(count_of(side_->trace(), not_confirmed), 0u) << side_->trace();
}

}  // namespace
}  // namespace service::two
