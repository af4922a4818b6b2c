// Decodes arbitrary text as base64, and checks that the base64 form of the
// same bytes decodes back to them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <openssl/evp.h>

#include "base/crypto/crypto.h"
#include "base/text/string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const base::string_t text =
        base::string_t::from_bytes(reinterpret_cast<const char*>(data), uint32_t(size));
    const base::shared_buffer_t decoded = base::base64_decode(text);
    // Never more than three bytes per four characters.
    if (!decoded.has_storage() || uint64_t(decoded.size()) * 4 > (uint64_t(size) + 3) * 3)
        abort();
    const base::shared_buffer_t slice = base::base64_decode_slice(text);
    if (!slice.equals(decoded))
        abort();

    std::string encoded(4 * ((size + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), data, int(size));
    encoded.resize(size_t(length));
    const base::shared_buffer_t back = base::base64_decode(base::string_t(encoded.c_str()));
    if (back.size() != size || (size && std::memcmp(back.data(), data, size) != 0))
        abort();
    return 0;
}
