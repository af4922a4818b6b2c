#include "service/admission/two_factor.h"

#include <cstring>
#include <vector>

#include <qrcodegen.h>

#include "base/config/config_store.h"
#include "base/crypto/crypto.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/text/encoding.h"
#include "service/admission/permission_profile.h"

namespace service {
namespace {

const base::logger_t& two_factor_logger() {
    static const base::logger_t log("two_factor");
    return log;
}

const char* const flag_key = "qx.features.two_factor_auth";
const char* const key_key = "qx.vexnet.two_factor_key";
const char* const old_key_key = "qx.vexnet.two_factor_auth_key";

static_assert(qrcodegen_BUFFER_LEN_MAX == qr_code_buffer_bytes);

// The feature flag; absent or malformed is logged and counts as off.
bool feature_flag(const base::config_store_t& config) {
    base::string_t text;
    if (!config.get_from(base::config_store_t::all_layers, flag_key, text, nullptr, nullptr)) {
        two_factor_logger().error("%s is not set; two-factor authentication is off", flag_key);
        return false;
    }
    bool on = false;
    if (!base::string_to_bool(text, on)) {
        two_factor_logger().error("%s is not a flag; two-factor authentication is off", flag_key);
        return false;
    }
    return on;
}

}  // namespace

bool two_factor_enabled(const base::config_store_t& config) {
    if (!feature_flag(config))
        return false;
    base::string_t text;
    if (!config.get_from(base::config_store_t::all_layers, key_key, text, nullptr, nullptr)) {
        two_factor_logger().error("%s is not set", key_key);
        return false;
    }
    const bool set = !text.empty();
    text.wipe();
    return set;
}

base::string_t two_factor_key_text(const base::config_store_t& config) {
    base::string_t text;
    if (two_factor_enabled(config) &&
        config.get_from(base::config_store_t::all_layers, key_key, text, nullptr, nullptr))
        return text;
    return base::string_t();
}

base::shared_buffer_t load_two_factor_key(const base::config_store_t& config) {
    if (!feature_flag(config))
        return base::shared_buffer_t();
    base::string_t text;
    if (!config.get_from(base::config_store_t::all_layers, key_key, text, nullptr, nullptr) ||
        text.empty()) {
        two_factor_logger().error("%s is not set", key_key);
        return base::shared_buffer_t();
    }
    base::shared_buffer_t key = base::from_hex(text);
    text.wipe();
    if (key.size() != two_factor_key_bytes) {
        two_factor_logger().error("%s does not hold a %u-byte key", key_key, two_factor_key_bytes);
        key.wipe();
        return base::shared_buffer_t();
    }
    return key;
}

bool store_two_factor_key(base::config_store_t& config, const base::shared_buffer_t& key) {
    if (!feature_flag(config)) {
        two_factor_logger().error("two-factor authentication is off; the key is not stored");
        return false;
    }
    if (key.size() == 0) {
        (void)config.unset(key_key);
        two_factor_logger().info("the two-factor key was removed");
        return true;
    }
    if (key.size() != two_factor_key_bytes) {
        two_factor_logger().error("a two-factor key of %u bytes is refused", key.size());
        return false;
    }
    base::string_t text = base::to_hex(key);
    (void)config.set_text(layer_service, key_key, text);
    text.wipe();
    two_factor_logger().info("the two-factor key was stored");
    return true;
}

void migrate_two_factor_key(base::config_store_t& config) {
    base::string_t old_text;
    if (!config.get_from(base::config_store_t::all_layers, old_key_key, old_text, nullptr,
                         nullptr) ||
        old_text.empty())
        return;
    base::shared_buffer_t key =
        base::from_base32(base::shared_buffer_t::from_bytes(old_text.c_str(), old_text.length()));
    old_text.wipe();
    if (key.size() != two_factor_key_bytes) {
        two_factor_logger().error("%s does not decode to a %u-byte key; left in place", old_key_key,
                                  two_factor_key_bytes);
        key.wipe();
        return;
    }
    base::string_t hex = base::to_hex(key);
    key.wipe();
    const bool written = config.set_text(layer_service, key_key, hex);
    hex.wipe();
    if (!written) {
        two_factor_logger().error("%s cannot be written; the old key stays", key_key);
        return;
    }
    (void)config.unset(old_key_key);
    two_factor_logger().info("the two-factor key was moved to %s", key_key);
}

base::string_t hotp_code(const base::shared_buffer_t& key, uint64_t counter, hmac_fn_t hmac) {
    uint8_t be[8];
    for (int i = 7; i >= 0; --i, counter >>= 8)
        be[i] = uint8_t(counter);
    base::shared_buffer_t h =
        (hmac ? hmac : base::hmac_sha1)(key, base::shared_buffer_t::from_bytes(be, 8));
    if (h.size() != 20)
        return base::string_t();
    const uint8_t* d = h.data();
    const uint32_t o = d[19] & 0x0f;
    const uint32_t v = uint32_t(d[o] & 0x7f) << 24 | uint32_t(d[o + 1]) << 16 |
                       uint32_t(d[o + 2]) << 8 | uint32_t(d[o + 3]);
    h.wipe();
    return base::string_t::format("%06u", v % 1000000);
}

base::string_list_t totp_codes(const base::shared_buffer_t& key, uint64_t time_us, hmac_fn_t hmac) {
    base::string_list_t codes;
    if (key.size() == 0 || time_us == 0)
        return codes;
    const uint64_t times[3] = {time_us - totp_step_us, time_us, time_us + totp_step_us};
    for (uint64_t t : times) {
        base::string_t code = hotp_code(key, t / totp_step_us, hmac);
        if (code.empty()) {
            two_factor_logger().error("HMAC-SHA-1 failed; no two-factor code is accepted");
            return base::string_list_t();
        }
        codes.append(std::move(code));
    }
    return codes;
}

base::string_list_t current_two_factor_codes(const base::config_store_t& config, uint64_t time_us) {
    base::shared_buffer_t key = load_two_factor_key(config);
    if (key.size() == 0)
        return base::string_list_t();
    base::string_list_t codes = totp_codes(key, time_us);
    key.wipe();
    return codes;
}

bool encode_qr_symbol(const base::string_t& text, base::shared_buffer_t& qr_code) {
    base::shared_buffer_t qr(qr_code_buffer_bytes);
    std::vector<uint8_t> work(qr_code_buffer_bytes);
    const bool ok = qrcodegen_encodeText(text.c_str(), work.data(), qr.data(), qrcodegen_Ecc_MEDIUM,
                                         qrcodegen_VERSION_MIN, qrcodegen_VERSION_MAX,
                                         qrcodegen_Mask_AUTO, true);
    // The work area holds the text (the key URI carries the key).
    memset(work.data(), 0, work.size());
    if (!ok) {
        qr.wipe();
        return false;
    }
    qr_code = qr;
    return true;
}

uint32_t qr_symbol_size(const base::shared_buffer_t& qr_code) {
    return uint32_t(qrcodegen_getSize(qr_code.data()));
}

base::shared_buffer_t qr_symbol_to_pgm(const base::shared_buffer_t& qr_code, uint32_t scale) {
    if (scale == 0)
        scale = 1;
    const uint32_t n = qr_symbol_size(qr_code);
    const uint32_t side = n * scale;
    const base::string_t header = base::string_t::format("P5\n%u %u\n%u\n", side, side, 255u);
    const uint64_t pixels = uint64_t(side) * side;
    base::shared_buffer_t pgm(uint32_t(header.length() + pixels));
    memcpy(pgm.data(), header.c_str(), header.length());
    uint8_t* area = pgm.data() + header.length();
    auto check = [&](uint64_t offset, uint64_t count) {
        if (offset + count > pixels)
            throw base::exception_t(
                base::string_t::format("bitmap buffer is not enough: %u %u.", n, side));
    };
    for (uint32_t y = 0; y < n; ++y) {
        const uint64_t row_offset = uint64_t(y) * scale * side;
        check(row_offset, side);
        uint8_t* row = area + row_offset;
        for (uint32_t x = 0; x < n; ++x)
            memset(row + uint64_t(x) * scale,
                   qrcodegen_getModule(qr_code.data(), int(x), int(y)) ? 0 : 255, scale);
        // The block row is drawn once and copied below itself.
        for (uint32_t copy = 1; copy < scale; ++copy) {
            check(row_offset + uint64_t(copy) * side, side);
            memcpy(row + uint64_t(copy) * side, row, side);
        }
    }
    return pgm;
}

two_factor_setup_t make_two_factor_setup(const base::string_t& label, const base::string_t& secret,
                                         uint32_t scale, bool make_image) {
    two_factor_setup_t setup;
    base::string_t uri = base::string_t::format("otpauth://totp/Quenlix:%s?secret=%s&issuer=%s",
                                                label.c_str(), secret.c_str(), "quenlix.com");
    if (!encode_qr_symbol(uri, setup.qr_code)) {
        two_factor_logger().error("the key URI does not fit a QR symbol");
        uri.wipe();
        return setup;
    }
    setup.uri = std::move(uri);
    if (!make_image)
        return setup;
    try {
        setup.pgm = qr_symbol_to_pgm(setup.qr_code, scale);
    } catch (const base::exception_t& e) {
        two_factor_logger().error("the two-factor picture cannot be made: %s", e.what());
    }
    return setup;
}

}  // namespace service
