// A peer's packets during authentication, in any order and of any size:
// each record is one tag byte, a 16-bit length and that many bytes (proof
// with client nonce, token with method, two-factor code). Nothing may
// crash, and the outcome is always one the authentication can give.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/config/config_store.h"
#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "fuzz/service_auth_bytes.h"
#include "service/admission/authenticator.h"

namespace {

using fuzz::filled;

// Two-factor on with a fixed key; logon tokens allowed with a fixed salt.
class auth_store_t final : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        if (key == "qx.features.two_factor_auth") {
            value = "true";
            return true;
        }
        if (key == "qx.vexnet.two_factor_key") {
            value = "0102030405060708090a0b0c0d0e0f";
            return true;
        }
        if (key == "qx.vexnet.token_salt") {
            value = "505152535455565758595a5b5c5d5e5f";
            return true;
        }
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 100000)
        return 0;
    auth_store_t store;
    service::auth_setup_t setup;
    setup.config = &store;
    setup.auth_flags = size > 0 ? data[0] : 0x43;
    setup.profiles = {{base::string_t("a"), filled(0xa0, 32), filled(0xb0, 16)},
                      {base::string_t("b"), filled(0xc0, 32), filled(0xd0, 16)}};
    setup.fingerprint = filled(0x30, 20);
    setup.now_us = [] { return uint64_t(59000000); };
    setup.make_nonce = [] { return filled(0x10, 8); };
    service::authenticator_t auth(std::move(setup));
    (void)auth.begin();
    size_t at = 1;
    while (at + 3 <= size && !auth.done()) {
        const uint8_t tag = data[at];
        uint32_t length = uint32_t(data[at + 1]) | uint32_t(data[at + 2]) << 8;
        at += 3;
        if (length > size - at)
            length = uint32_t(size - at);
        const base::shared_buffer_t body = base::shared_buffer_t::from_bytes(data + at, length);
        at += length;
        switch (tag % 3) {
        case 0:
            (void)auth.on_proof(body.slice_range(0, 8), body.slice(8 < length ? 8 : length),
                                tag & 0x80);
            break;
        case 1: (void)auth.on_token(body, tag >> 2); break;
        default:
            (void)auth.on_code(base::string_t(base::utf8, body.data(), int32_t(body.size())));
            break;
        }
    }
    // An outcome is one the authentication can give.
    const uint32_t outcome = auth.outcome();
    if (outcome == 3 || outcome == 5 || outcome == 7 || outcome > 13)
        abort();
    return 0;
}
