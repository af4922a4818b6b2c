#include "relay/relay_client_config.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace relay {
namespace {

bool parse_u32(const std::string& text, uint32_t max, uint32_t& out) {
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long v = strtoull(text.c_str(), nullptr, 10);
    if (v > max)
        return false;
    out = uint32_t(v);
    return true;
}

}  // namespace

bool parse_client_config(const std::string& text, std::vector<vexnet::config_entry_t>& out,
                         std::string& error) {
    std::vector<vexnet::config_entry_t> entries;
    std::istringstream lines(text);
    std::string line;
    for (uint32_t number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::istringstream words(line.substr(first));
        std::string word, a, b, c;
        words >> word >> a >> b;
        const auto fail = [&](const char* what) {
            error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        if (word == "entry") {
            vexnet::config_entry_t e;
            uint32_t variant = 0;
            if (!(words >> c) || !parse_u32(a, 0xffffffffu, e.id) ||
                !parse_u32(b, 0xffffffffu, e.version) || !parse_u32(c, 0xffff, variant))
                return fail("wants \"entry <id> <version> <variant>\"");
            std::string rest;
            if (words >> rest)
                return fail("wants \"entry <id> <version> <variant>\"");
            e.kind = uint16_t(variant);
            entries.push_back(std::move(e));
        } else if (word == "set") {
            if (entries.empty())
                return fail("a setting before any entry");
            uint32_t layer_code = 0, priority = 0;
            if (!parse_u32(a, 0xffff, layer_code) || !parse_u32(b, 0xffff, priority))
                return fail("wants \"set <layer code> <priority> <key>=<value>\"");
            std::string setting;
            std::getline(words >> std::ws, setting);
            const size_t eq = setting.find('=');
            if (eq == std::string::npos || eq == 0)
                return fail("wants \"set <layer code> <priority> <key>=<value>\"");
            vexnet::config_item_t item;
            item.layer_code = uint16_t(layer_code);
            item.priority = uint16_t(priority);
            item.key = setting.substr(0, eq).c_str();
            item.value = setting.substr(eq + 1).c_str();
            entries.back().items.push_back(item);
        } else {
            return fail("starts with neither \"entry\" nor \"set\"");
        }
    }
    out = std::move(entries);
    return true;
}

bool load_config_key(const std::string& path, vexnet::tls_private_key_t& key, std::string& error) {
    FILE* f = fopen(path.c_str(), "r");
    if (!f) {
        error = path + ": " + strerror(errno);
        return false;
    }
    EVP_PKEY* loaded = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (!loaded) {
        error = path + ": no private key in PEM form";
        return false;
    }
    key.reset(loaded);
    return true;
}

std::string public_key_pem(const vexnet::tls_private_key_t& key) {
    if (key.empty())
        return {};
    BIO* bio = BIO_new(BIO_s_mem());
    std::string pem;
    if (bio && PEM_write_bio_PUBKEY(bio, key.get()) == 1) {
        char* data = nullptr;
        const long n = BIO_get_mem_data(bio, &data);
        pem.assign(data, size_t(n));
    }
    BIO_free(bio);
    return pem;
}

}  // namespace relay
