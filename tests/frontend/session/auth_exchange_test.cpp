#include "frontend/session/auth_exchange.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/result.h"
#include "base/text/encoding.h"
#include "ipc/session_packets.h"
#include "service/admission/authenticator.h"
#include "tests/frontend/session/layered_store.h"
#include "tests/service/auth_vectors.h"
#include "tests/support/trace_capture.h"

namespace session {
namespace {

using service::test::hex;
using service::test::run;

const char* const peer_key_hex = "a1b2c3";

std::string hex_of(const base::shared_buffer_t& bytes) { return base::to_hex(bytes).c_str(); }

// Records what the exchange did, one line per call; packets by type.
class recording_sink_t : public i_auth_sink_t {
public:
    void send_to_service(const prot::packet_t& packet) override {
        events.push_back(base::string_t::format("send %02x", packet.type_code()).c_str());
        if (const auto* credential = dynamic_cast<const ipc::ipc_auth_pkt_t*>(&packet))
            credentials.push_back(credential->kind == 0   ? "0 " + hex_of(credential->block)
                                  : credential->kind == 1 ? "1 " + hex_of(credential->block)
                                                          : "2 " + hex_of(credential->block));
        if (const auto* answer = dynamic_cast<const ipc::ipc_password_answer_pkt_t*>(&packet))
            last_answer = *answer;
    }
    void ask_password(bool flag, uint32_t value) override {
        events.push_back("prompt " + std::to_string(flag) + " " + std::to_string(value));
    }
    void ask_two_factor_code() override { events.push_back("two-factor"); }
    void show_wait_for_accept() override { events.push_back("wait"); }
    void submit_password(const base::string_t& password, bool remember) override {
        events.push_back(std::string("submit ") + password.c_str());
        if (exchange)
            exchange->answer_password(password, remember, run(0x20, 8));
    }

    auth_exchange_t* exchange = nullptr;
    std::vector<std::string> events;
    std::vector<std::string> credentials;
    ipc::ipc_password_answer_pkt_t last_answer;
};

ipc::ipc_auth_request_pkt_t request(uint8_t mode, bool refuse = false) {
    if (mode == ipc::ipc_auth_request_pkt_t::wait_for_accept)
        return ipc::ipc_auth_request_pkt_t(hex(peer_key_hex), refuse);
    return ipc::ipc_auth_request_pkt_t(mode, 9, true, hex(peer_key_hex), run(0x10, 8), run(0, 16));
}

class auth_exchange_test : public testing::Test {
protected:
    auth_exchange_test() {
        store.defaults = {{"qx.vexnet.auth_tokens", ""},
                          {"qx.vexnet.connect_volatile_tokens", ""},
                          {"qx.features.two_factor_auth", "true"}};
    }
    auth_exchange_t& make(const char* password = "", base::shared_buffer_t blob = {}) {
        exchange = std::make_unique<auth_exchange_t>(store, sink, password, blob);
        sink.exchange = exchange.get();
        return *exchange;
    }

    session_test::layered_store_t store;
    recording_sink_t sink;
    std::unique_ptr<auth_exchange_t> exchange;
};

TEST_F(auth_exchange_test, each_request_sends_one_packet_or_shows_one_prompt) {
    struct case_t {
        const char* name;
        const char* tokens;     // qx.vexnet.auth_tokens
        const char* volatiles;  // qx.vexnet.connect_volatile_tokens
        bool volatile_cap;
        const char* blob;  // hex; "" none
        bool two_factor_on;
        std::vector<std::pair<uint8_t, bool>> requests;  // (mode, refuse)
        std::vector<std::string> events;
        uint32_t state;
    };
    const case_t cases[] = {
        {"password prompt", "", "", false, "", true, {{0, false}}, {"prompt 1 9"}, 3},
        {"prompt again",
         "",
         "",
         false,
         "",
         true,
         {{0, false}, {0, false}},
         {"prompt 1 9", "prompt 1 9"},
         3},
        {"stored token", "a1b2c3:0102", "", false, "", true, {{0, false}}, {"send 15"}, 4},
        {"refused token then prompt",
         "a1b2c3:0102",
         "",
         false,
         "",
         true,
         {{0, false}, {0, false}},
         {"send 15", "prompt 1 9"},
         4},
        {"volatile token with bit 15",
         "a1b2c3:0102",
         "a1b2c3:0304",
         true,
         "",
         true,
         {{0, false}},
         {"send 15"},
         2},
        {"volatile token without bit 15",
         "",
         "a1b2c3:0304",
         false,
         "",
         true,
         {{0, false}},
         {"prompt 1 9"},
         3},
        {"connect blob once",
         "",
         "",
         false,
         "beef",
         true,
         {{0, false}, {0, false}},
         {"send 15", "prompt 1 9"},
         3},
        {"wait for accept", "a1b2c3:0102", "", false, "", true, {{1, false}}, {"wait"}, 3},
        {"acceptance refused", "", "", false, "", true, {{1, true}}, {"send 0b"}, 2},
        {"refuse flag only counts first",
         "",
         "",
         false,
         "",
         true,
         {{0, false}, {1, true}},
         {"prompt 1 9", "wait"},
         3},
        {"two-factor", "", "", false, "", true, {{2, false}}, {"two-factor"}, 5},
        {"two-factor off", "", "", false, "", false, {{2, false}}, {}, 2},
        {"token then two-factor",
         "a1b2c3:0102",
         "",
         false,
         "",
         true,
         {{0, false}, {2, false}},
         {"send 15", "two-factor"},
         5},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        store.user = {{"qx.vexnet.auth_tokens", c.tokens},
                      {"qx.vexnet.connect_volatile_tokens", c.volatiles},
                      {"qx.features.two_factor_auth", c.two_factor_on ? "true" : "false"}};
        sink.events.clear();
        auth_exchange_t& auth = make("", hex(c.blob));
        auth.set_peer_caps(c.volatile_cap ? uint64_t(1) << 15 : 0);
        for (const auto& [mode, refuse] : c.requests)
            auth.on_auth_request(request(mode, refuse));
        EXPECT_EQ(sink.events, c.events);
        EXPECT_EQ(auth.state(), c.state);
    }
}

TEST_F(auth_exchange_test, the_sent_credentials_carry_the_stored_bytes) {
    struct case_t {
        const char* name;
        const char* tokens;
        const char* volatiles;
        const char* blob;
        uint32_t kind;
        const char* bytes;
    };
    const case_t cases[] = {{"stored", "a1b2c3:0102", "", "", 0, "0102"},
                            {"volatile first", "a1b2c3:0102", "a1b2c3:0304", "", 1, "0304"},
                            {"blob first", "a1b2c3:0102", "a1b2c3:0304", "beef", 2, "beef"}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        store.user = {{"qx.vexnet.auth_tokens", c.tokens},
                      {"qx.vexnet.connect_volatile_tokens", c.volatiles}};
        sink.credentials.clear();
        auth_exchange_t& auth = make("", hex(c.blob));
        auth.set_peer_caps(uint64_t(1) << 15);
        auth.on_auth_request(request(0));
        EXPECT_EQ(sink.credentials,
                  std::vector<std::string>{std::to_string(c.kind) + " " + c.bytes});
    }
}

TEST_F(auth_exchange_test, a_refused_stored_token_is_removed_and_a_new_one_kept) {
    store.user = {{"qx.vexnet.auth_tokens", "ffff:01;a1b2c3:0102"}};
    auth_exchange_t& auth = make();
    auth.on_auth_request(request(0));
    auth.on_auth_request(request(0));
    EXPECT_EQ(store.user_text("qx.vexnet.auth_tokens"), "ffff:01");

    auth.on_credential(ipc::ipc_auth_pkt_t(0, hex("c0de"), hex(peer_key_hex)));
    EXPECT_EQ(store.user_text("qx.vexnet.auth_tokens"), "ffff:01;a1b2c3:c0de");
    // Without a peer key it could never be found: nothing is stored.
    auth.on_credential(ipc::ipc_auth_pkt_t(0, hex("0bad"), {}));
    // A volatile token is kept only for a pending restart.
    auth.on_credential(ipc::ipc_auth_pkt_t(1, hex("0bad"), hex(peer_key_hex)));
    EXPECT_EQ(store.user_text("qx.vexnet.connect_volatile_tokens"), "<none>");
    auth.set_restart_mode(1);
    sink.events.clear();
    auth.on_credential(ipc::ipc_auth_pkt_t(1, hex("5afe"), hex(peer_key_hex)));
    EXPECT_EQ(store.user_text("qx.vexnet.connect_volatile_tokens"), "a1b2c3:5afe");
    EXPECT_EQ(sink.events, std::vector<std::string>{"send 1e"});
    EXPECT_EQ(store.user_text("qx.vexnet.auth_tokens"), "ffff:01;a1b2c3:c0de");
}

TEST_F(auth_exchange_test, the_connect_password_answers_the_first_challenge_only) {
    auth_exchange_t& auth = make("Sesame-Open-42");
    auth.on_auth_request(request(0));
    auth.on_auth_request(request(0));
    EXPECT_EQ(sink.events,
              (std::vector<std::string>{"submit Sesame-Open-42", "send 0a", "prompt 1 9"}));
    EXPECT_EQ(base::to_hex(sink.last_answer.block_b), service::test::proof_hex);
    EXPECT_EQ(sink.last_answer.block_a, run(0x20, 8));
    EXPECT_FALSE(sink.last_answer.flag);
}

// Only a prompt that follows a sent answer says the password was wrong:
// not the first prompt, not one after a refused stored token or a wait
// for acceptance, and not a second prompt without an answer between.
TEST_F(auth_exchange_test, a_prompt_after_an_answer_tells_the_password_was_refused) {
    auth_exchange_t& auth = make();
    auth.on_auth_request(request(0));
    EXPECT_FALSE(auth.password_refused());
    auth.on_auth_request(request(0));
    EXPECT_FALSE(auth.password_refused());
    ASSERT_TRUE(auth.answer_password("wrong", false, run(0x20, 8)));
    auth.on_auth_request(request(0));
    EXPECT_TRUE(auth.password_refused());
    auth.on_auth_request(request(0));
    EXPECT_FALSE(auth.password_refused());

    store.user = {{"qx.vexnet.auth_tokens", "a1b2c3:0102"}};
    auth_exchange_t& with_token = make();
    with_token.on_auth_request(request(0));
    with_token.on_auth_request(request(0));
    EXPECT_FALSE(with_token.password_refused());

    auth_exchange_t& accepting = make();
    accepting.on_auth_request(request(ipc::ipc_auth_request_pkt_t::wait_for_accept));
    accepting.on_auth_request(request(0));
    EXPECT_FALSE(accepting.password_refused());

    // The connect call's password counts as an answer.
    auth_exchange_t& given = make("Sesame-Open-42");
    given.on_auth_request(request(0));
    given.on_auth_request(request(0));
    EXPECT_TRUE(given.password_refused());
}

// The service's own authenticator judges the answer.
TEST_F(auth_exchange_test, the_services_authenticator_accepts_the_answers) {
    for (uint32_t challenges : {1u, 3u}) {
        SCOPED_TRACE(challenges);
        service::auth_setup_t setup;
        setup.config = &store;
        setup.auth_flags = 0x43;  // bit 6: every profile's salt
        if (challenges == 3) {
            setup.profiles.push_back({"_first", run(0xa0, 32), run(0xb0, 16)});
            setup.profiles.push_back({"_second", run(0xc0, 32), run(0xd0, 16)});
        }
        setup.profiles.push_back({"_default", hex(service::test::digest_hex), run(0, 16)});
        setup.now_us = [] { return uint64_t(59000000); };
        setup.make_nonce = [] { return run(0x10, 8); };
        service::authenticator_t authenticator(setup);
        const auto first = authenticator.begin();
        ASSERT_EQ(first.size(), 1u);
        ASSERT_EQ(first[0].salts.size(), 16 * challenges);

        auth_exchange_t& auth = make();
        auth.on_auth_request(ipc::ipc_auth_request_pkt_t(0, 0, false, hex(peer_key_hex),
                                                         first[0].nonce, first[0].salts));
        ASSERT_TRUE(auth.answer_password("Sesame-Open-42", true, run(0x20, 8)));
        EXPECT_EQ(sink.last_answer.block_b.size(), 32 * challenges);
        EXPECT_TRUE(sink.last_answer.flag);
        const auto verdict =
            authenticator.on_proof(sink.last_answer.block_a, sink.last_answer.block_b, false);
        ASSERT_EQ(verdict.size(), 1u);
        EXPECT_EQ(verdict[0].kind, service::auth_action_t::send_accepted);
    }

    // Another client nonce gives other responses.
    base::shared_buffer_t a, b;
    const base::shared_buffer_t password = base::shared_buffer_t::from_bytes("pw", 2);
    ASSERT_TRUE(
        auth_exchange_t::password_responses(password, run(0x10, 8), run(0, 48), run(0x20, 8), a));
    ASSERT_TRUE(
        auth_exchange_t::password_responses(password, run(0x10, 8), run(0, 48), run(0x21, 8), b));
    EXPECT_EQ(a.size(), 96u);
    EXPECT_NE(a, b);
}

// The nonce drawn while the request travels answers the first challenge;
// the next answer draws its own, and an explicit nonce leaves it waiting.
TEST_F(auth_exchange_test, a_prepared_nonce_goes_with_one_answer_only) {
    auth_exchange_t& auth = make();
    auth.prepare_nonce();
    const base::shared_buffer_t password = base::shared_buffer_t::from_bytes("pw", 2);
    std::vector<base::shared_buffer_t> nonces;
    for (int answer = 0; answer < 3; ++answer) {
        SCOPED_TRACE(answer);
        auth.on_auth_request(request(0));
        const bool explicit_nonce = answer == 0;
        if (explicit_nonce)
            ASSERT_TRUE(auth.answer_password("pw", false, run(0x20, 8)));
        else
            ASSERT_TRUE(auth.answer_password("pw", false));
        const base::shared_buffer_t nonce = sink.last_answer.block_a;
        ASSERT_EQ(nonce.size(), 8u);
        base::shared_buffer_t expected;
        ASSERT_TRUE(auth_exchange_t::password_responses(password, run(0x10, 8), run(0, 16), nonce,
                                                        expected));
        EXPECT_EQ(sink.last_answer.block_b, expected);
        nonces.push_back(nonce);
    }
    EXPECT_EQ(nonces[0], run(0x20, 8));
    EXPECT_NE(nonces[1], nonces[2]);
    EXPECT_NE(nonces[1], nonces[0]);
}

TEST_F(auth_exchange_test, unusable_challenge_material_sends_nothing_and_is_kept) {
    struct case_t {
        const char* name;
        uint32_t salt;
        uint32_t challenges;
        const char* log;
    };
    const case_t cases[] = {{"salt of 7", 7, 16, "salt of 7 bytes"},
                            {"challenges of 17", 8, 17, "challenge of 17 bytes"},
                            {"no challenges", 8, 0, "challenge of 0 bytes"}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        sink.events.clear();
        auth_exchange_t& auth = make();
        auth.on_auth_request(ipc::ipc_auth_request_pkt_t(0, 0, false, hex(peer_key_hex),
                                                         run(0x10, c.salt), run(0, c.challenges)));
        ::test::trace_capture_t trace;
        EXPECT_FALSE(auth.answer_password("pw", false));
        EXPECT_TRUE(trace.contains(c.log)) << trace.contents();
        EXPECT_FALSE(trace.contains("pw"));
        EXPECT_EQ(sink.events, std::vector<std::string>{"prompt 0 0"});
    }
    // Without any challenge at all the answer is dropped too.
    sink.events.clear();
    auth_exchange_t& auth = make();
    EXPECT_FALSE(auth.answer_password("pw", false));
    EXPECT_TRUE(sink.events.empty());
}

}  // namespace
}  // namespace session
