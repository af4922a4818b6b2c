// What a peer sends during authentication: a proofs buffer, a logon or
// volatile token and a two-factor code, checked against fixed secrets.
// Input: one byte selecting the check, then the peer's bytes. Nothing may
// crash, read past a buffer or admit without the right secret.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/config/config_store.h"
#include "base/memory/shared_buffer.h"
#include "base/text/encoding.h"
#include "base/text/string.h"
#include "base/text/string_containers.h"
#include "fuzz/service_auth_bytes.h"
#include "service/admission/session_auth.h"

namespace {

using fuzz::filled;

// A store whose volatile-token list holds one entry for fingerprint 30..43.
class token_store_t final : public base::config_store_t {
public:
    bool get_from(uint32_t, const base::string_t& key, base::string_t& value, uint8_t*,
                  void*) const override {
        if (key == "qx.vexnet.accept_volatile_tokens") {
            uint64_t created = 1000;
            base::shared_buffer_t entry = base::shared_buffer_t::concat(
                filled(0x90, 16), base::shared_buffer_t::from_bytes(&created, 8));
            value = base::to_hex(filled(0x30, 20));
            value.append(":");
            value.append(base::to_hex(entry));
            return true;
        }
        if (key == "qx.vexnet.accept_volatile_tokens_info") {
            value = base::to_hex(filled(0x30, 20));
            value.append(":0102");
            return true;
        }
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 70000)
        return 0;
    const uint8_t which = data[0] % 4;
    const base::shared_buffer_t peer =
        base::shared_buffer_t::from_bytes(data + 1, uint32_t(size - 1));
    const base::shared_buffer_t hashes[] = {filled(0, 32), filled(1, 32), filled(2, 32)};
    const base::shared_buffer_t nonce = filled(0x10, 8);
    switch (which) {
    case 0: {
        const int32_t match = service::match_password_proof(hashes, nonce, filled(0x20, 8), peer);
        if (match >= 0 && !service::password_proof(hashes[match], nonce, filled(0x20, 8))
                               .equals(peer.slice_range(uint32_t(match) * 32, 32)))
            abort();
        break;
    }
    case 1:
        if (service::logon_token_matches(peer, hashes[0], filled(0, 16), filled(0x30, 20),
                                         filled(0x50, 16)) &&
            !peer.equals(
                service::logon_token(hashes[0], filled(0, 16), filled(0x30, 20), filled(0x50, 16))))
            abort();
        break;
    case 2: {
        token_store_t store;
        base::shared_buffer_t info;
        const service::volatile_check_t check =
            service::check_volatile_token(store, filled(0x30, 20), peer, 5000, info);
        if (check == service::volatile_check_t::accepted && !peer.equals(filled(0x90, 16)))
            abort();
        break;
    }
    default: {
        base::string_list_t codes;
        codes.append(base::string_t("591177"));
        const base::string_t code(base::utf8, peer.data(), int32_t(peer.size()));
        if (service::two_factor_code_matches(codes, code) && code != base::string_t("591177"))
            abort();
        break;
    }
    }
    return 0;
}
