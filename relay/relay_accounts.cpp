#include "relay/relay_accounts.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sstream>

#include "base/crypto/crypto.h"
#include "base/text/encoding.h"

namespace relay {

namespace {

using vexnet::relay_pkt_3e_t;
using vexnet::relay_pkt_3f_t;

// ASCII lower case: login names compare without case.
std::string lower_name(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string str(const base::string_t& text) { return std::string(text.c_str(), text.length()); }

// "-" for nothing, so that every field of a line is one word.
std::string hex_field(const base::shared_buffer_t& bytes) {
    return bytes.size() ? std::string(base::to_hex(bytes).c_str()) : std::string("-");
}

std::string hex_field(const std::string& text) {
    return hex_field(base::shared_buffer_t::from_bytes(text.data(), uint32_t(text.size())));
}

base::shared_buffer_t bytes_field(const std::string& field) {
    if (field == "-")
        return base::shared_buffer_t::empty_buffer();
    return base::from_hex(field.c_str());
}

std::string text_field(const std::string& field) {
    const base::shared_buffer_t b = bytes_field(field);
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string sha256_hex(const base::shared_buffer_t& bytes) {
    return base::to_hex(base::sha256(bytes)).c_str();
}

bool has_comma(const base::string_t& text) {
    return std::memchr(text.c_str(), ',', text.length()) != nullptr;
}

// HMAC-SHA-256 of `data` under `key`.
base::shared_buffer_t hmac_sha256(const base::shared_buffer_t& key, const std::string& data) {
    base::shared_buffer_t out(32);
    unsigned int n = 0;
    static const unsigned char none = 0;
    if (!HMAC(EVP_sha256(), key.size() ? key.data() : &none, int(key.size()),
              reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &n))
        return {};
    return out;
}

bool same_bytes(const base::shared_buffer_t& a, const base::shared_buffer_t& b) {
    return a.size() == b.size() && a.size() != 0 &&
           CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void refuse(relay_pkt_3f_t& out, result_t result) { out.result = result; }

}  // namespace

bool valid_login_name(const std::string& name) {
    if (name.empty() || name.size() > account_store_t::max_login_name)
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_' &&
            c != '@')
            return false;
    return true;
}

account_store_t::account_store_t(account_settings_t settings)
    : settings_(std::move(settings)), logger_("accounts") {
    if (settings_.iterations < min_iterations)
        settings_.iterations = min_iterations;
}

account_store_t::~account_store_t() = default;

int64_t account_store_t::now() const {
    return settings_.now_s ? settings_.now_s() : int64_t(time(nullptr));
}

bool account_store_t::load() {
    accounts_.clear();
    tokens_.clear();
    secret_ = {};
    if (!settings_.path.empty()) {
        const int fd = open(settings_.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno != ENOENT) {
            logger_.error("%s cannot be read: %s", settings_.path.c_str(), strerror(errno));
            return false;
        }
        if (fd >= 0) {
            std::string text;
            char chunk[4096];
            ssize_t n;
            while ((n = read(fd, chunk, sizeof chunk)) > 0)
                text.append(chunk, size_t(n));
            close(fd);
            std::istringstream lines(text);
            std::string line;
            while (std::getline(lines, line)) {
                std::istringstream words(line);
                std::string kind;
                words >> kind;
                if (kind == "secret") {
                    std::string s;
                    words >> s;
                    secret_ = bytes_field(s);
                } else if (kind == "account") {
                    account_t a;
                    std::string name, salt, key, otp, t2, t3, t4, plan;
                    words >> name >> a.flags >> a.iterations >> salt >> key >> otp >> t2 >> t3 >>
                        t4 >> plan;
                    if (!words)
                        continue;
                    a.name = text_field(name);
                    a.salt = bytes_field(salt);
                    a.key = bytes_field(key);
                    a.otp_secret = bytes_field(otp);
                    a.text_2 = text_field(t2);
                    a.text_3 = text_field(t3);
                    a.text_4 = text_field(t4);
                    a.plan = text_field(plan);
                    if (valid_login_name(a.name))
                        accounts_[lower_name(a.name)] = std::move(a);
                } else if (kind == "token") {
                    std::string hash, account;
                    token_t t;
                    words >> hash >> account >> t.expiry_s;
                    if (words) {
                        t.account = text_field(account);
                        tokens_[hash] = t;
                    }
                }
            }
        }
    }
    if (secret_.size() != 32) {
        secret_ = base::random_bytes(32);
        save();
    }
    logger_.info("%zu accounts, %zu live tokens", accounts_.size(), tokens_.size());
    return true;
}

void account_store_t::save() {
    if (settings_.path.empty())
        return;
    const int64_t t = now();
    std::erase_if(tokens_, [&](const auto& entry) { return entry.second.expiry_s <= t; });
    std::ostringstream out;
    out << "quenlix-accounts 1\n";
    out << "secret " << hex_field(secret_) << "\n";
    for (const auto& [lower_name, a] : accounts_)
        out << "account " << hex_field(a.name) << " " << a.flags << " " << a.iterations << " "
            << hex_field(a.salt) << " " << hex_field(a.key) << " " << hex_field(a.otp_secret) << " "
            << hex_field(a.text_2) << " " << hex_field(a.text_3) << " " << hex_field(a.text_4)
            << " " << hex_field(a.plan) << "\n";
    for (const auto& [hash, tok] : tokens_)
        out << "token " << hash << " " << hex_field(tok.account) << " " << tok.expiry_s << "\n";
    const std::string text = out.str();
    // A new file, private before any byte is in it, then renamed over the
    // old one: a crash never leaves half a file or a readable copy.
    const std::string temp = settings_.path + ".new";
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool ok = fd >= 0 && fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        ok = n > 0;
        if (ok)
            done += size_t(n);
    }
    ok = ok && fsync(fd) == 0;
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), settings_.path.c_str()) == 0;
    if (!ok) {
        logger_.error("%s could not be written: %s", settings_.path.c_str(), strerror(errno));
        unlink(temp.c_str());
    }
}

account_store_t::account_t* account_store_t::find(const std::string& lower_name) {
    auto it = accounts_.find(lower_name);
    return it == accounts_.end() ? nullptr : &it->second;
}

account_store_t::account_t* account_store_t::account_of_token(const base::shared_buffer_t& token,
                                                              std::string* hash) {
    if (token.size() != token_bytes)
        return nullptr;
    const std::string h = sha256_hex(token);
    auto it = tokens_.find(h);
    if (it == tokens_.end() || it->second.expiry_s <= now())
        return nullptr;
    if (hash)
        *hash = h;
    return find(it->second.account);
}

std::string account_store_t::issue_token(const std::string& lower_name,
                                         base::shared_buffer_t& token) {
    token = base::random_bytes(token_bytes);
    const std::string h = sha256_hex(token);
    tokens_[h] = token_t{lower_name, now() + int64_t(settings_.token_lifetime_s)};
    save();
    return h;
}

void account_store_t::fill_login(const account_t& a, const base::shared_buffer_t& token,
                                 relay_pkt_3f_t& out) const {
    out.result = vexnet_success;
    out.reply_value_64 = a.flags;
    out.reply_block_a = token;
    out.attached.plan = a.plan.c_str();
    out.reply_text_c = a.name.c_str();
    out.reply_text_a = a.text_2.c_str();
    out.reply_text_b = a.text_3.c_str();
    out.reply_text_d = a.text_4.c_str();
    out.reply_value_32 = settings_.token_lifetime_s;
}

bool account_store_t::locked_out(std::deque<int64_t>& failures) {
    const int64_t t = now();
    while (!failures.empty() && failures.front() <= t - lockout_window_s)
        failures.pop_front();
    return failures.size() >= lockout_failures && failures.back() > t - lockout_s;
}

void account_store_t::record_failure(std::deque<int64_t>& failures) {
    failures.push_back(now());
    if (failures.size() > lockout_failures)
        failures.pop_front();
}

void account_store_t::prune_failure_pairs() {
    if (pair_failures_.size() < max_failure_pairs)
        return;
    const int64_t stale = now() - std::max(lockout_window_s, lockout_s);
    std::erase_if(pair_failures_,
                  [&](const auto& p) { return p.second.empty() || p.second.back() <= stale; });
    // Still full of live pairs: the first in the table go.
    while (pair_failures_.size() >= max_failure_pairs)
        pair_failures_.erase(pair_failures_.begin());
}

void account_store_t::trust_origin(account_t& a, const link_state_t& link) {
    if (!link.address.empty() && std::find(a.trusted_addresses.begin(), a.trusted_addresses.end(),
                                           link.address) == a.trusted_addresses.end()) {
        a.trusted_addresses.push_back(link.address);
        if (a.trusted_addresses.size() > max_trusted_origins)
            a.trusted_addresses.pop_front();
    }
    if (link.client && std::find(a.trusted_clients.begin(), a.trusted_clients.end(), link.client) ==
                           a.trusted_clients.end()) {
        a.trusted_clients.push_back(link.client);
        if (a.trusted_clients.size() > max_trusted_origins)
            a.trusted_clients.pop_front();
    }
}

void account_store_t::set_link_origin(uint32_t link, const std::string& address,
                                      uint32_t client_id) {
    link_state_t& state = links_[link];
    state.address = address;
    state.client = client_id;
}

std::string account_store_t::totp_code(const base::shared_buffer_t& secret, int64_t time_s) {
    uint8_t counter[8];
    uint64_t step = uint64_t(time_s / 30);
    for (int i = 7; i >= 0; --i, step >>= 8)
        counter[i] = uint8_t(step);
    const base::shared_buffer_t mac =
        base::hmac_sha1(secret, base::shared_buffer_t::from_bytes(counter, 8));
    if (mac.size() != 20)
        return {};
    const uint8_t* h = mac.data();
    const int offset = h[19] & 0x0f;
    const uint32_t value = (uint32_t(h[offset] & 0x7f) << 24) | (uint32_t(h[offset + 1]) << 16) |
                           (uint32_t(h[offset + 2]) << 8) | uint32_t(h[offset + 3]);
    char text[8];
    snprintf(text, sizeof text, "%06u", value % 1000000u);
    return text;
}

bool account_store_t::code_matches(const base::shared_buffer_t& secret,
                                   const base::string_t& code) const {
    if (code.length() != 6)
        return false;
    const int64_t t = now();
    bool match = false;
    for (int64_t step = -1; step <= 1; ++step) {
        const std::string expected = totp_code(secret, t + step * 30);
        match |= expected.size() == 6 && CRYPTO_memcmp(expected.data(), code.c_str(), 6) == 0;
    }
    return match;
}

bool account_store_t::answer(uint32_t link, const relay_pkt_3e_t& request,
                             const base::shared_buffer_t& attached, relay_pkt_3f_t& out) {
    out.request_id = request.request_id;
    out.account_operation = request.account_operation;
    out.result = vexnet_not_supported;
    if (script_) {
        switch (script_(link, request, out)) {
        case script_t::answer: return true;
        case script_t::withhold: return false;
        case script_t::pass: out.result = vexnet_not_supported; break;
        }
    }
    link_state_t& state = links_[link];
    switch (request.account_operation) {
    case vexnet::sign_in_token: sign_in(attached, out); break;
    case vexnet::request_login: request_login(state, request, out); break;
    case vexnet::login_attempt: login(state, request, out); break;
    case vexnet::logout_request: logout(request, attached, out); break;
    case vexnet::await_verification: verify(state, request, out); break;
    case vexnet::register_negotiate: negotiate(state, request, out); break;
    case vexnet::register_request: register_account(state, request, out); break;
    case vexnet::request_otp_setup: otp_setup(attached, out); break;
    case vexnet::provide_otp_setup: otp_confirm(request, attached, out); break;
    case vexnet::remove_otp: otp_remove(attached, out); break;
    case vexnet::refresh_token_request: refresh(attached, out); break;
    default: break;  // password resets and the rest: not offered here
    }
    logger_.info("link %u: account request %u answered %u", link,
                 unsigned(request.account_operation), unsigned(out.result.code()));
    return true;
}

void account_store_t::forget_link(uint32_t link) { links_.erase(link); }

void account_store_t::sign_in(const base::shared_buffer_t& token, relay_pkt_3f_t& out) {
    account_t* a = account_of_token(token);
    if (!a) {
        out.result = vexnet_auth_required;
        out.reply_methods = {vexnet::by_login_name, vexnet::derived_key};
        return;
    }
    fill_login(*a, token, out);
    out.account_state = relay_pkt_3f_t::state_signed_in;
    // What is left of the token's life.
    const auto it = tokens_.find(sha256_hex(token));
    out.reply_value_32 = uint32_t(std::max<int64_t>(0, it->second.expiry_s - now()));
}

void account_store_t::request_login(link_state_t& link, const relay_pkt_3e_t& r,
                                    relay_pkt_3f_t& out) {
    if (r.method() != vexnet::by_login_name && r.method() != vexnet::derived_key) {
        refuse(out, vexnet_not_supported);
        return;
    }
    const std::string name = lower_name(str(r.acct_text_a));
    challenge_t c;
    c.account = name;
    c.params.digest = vexnet::digest_sha256;
    c.params.key_length = uint8_t(key_bytes);
    c.params.challenge = base::random_bytes(16);
    c.expiry_s = now() + challenge_life_s;
    if (const account_t* a = find(name)) {
        c.params.iterations = a->iterations;
        c.params.salt = a->salt;
        out.reply_value_64 = a->flags;
    } else {
        // An unknown name gets the salt it would always get and the flags
        // and iterations of one stored account (the same one each time),
        // so the answer does not tell that it is unknown.
        c.params.iterations = settings_.iterations;
        c.params.salt = hmac_sha256(secret_, name).slice_range(0, salt_bytes);
        if (!accounts_.empty()) {
            const base::shared_buffer_t pick = hmac_sha256(secret_, "account for " + name);
            uint32_t index = 0;
            std::memcpy(&index, pick.data(), sizeof index);
            auto it = accounts_.begin();
            std::advance(it, index % accounts_.size());
            c.params.iterations = it->second.iterations;
            out.reply_value_64 = it->second.flags;
        }
    }
    link.challenge = c;
    link.has_challenge = true;
    out.result = vexnet_auth_required;
    out.reply_method = vexnet::derived_key;
    out.login_params = c.params;
}

void account_store_t::login(link_state_t& link, const relay_pkt_3e_t& r, relay_pkt_3f_t& out) {
    if (r.method() != vexnet::derived_key) {
        refuse(out, vexnet_not_supported);
        return;
    }
    out.result = vexnet_auth_denied;
    const std::string name = lower_name(str(r.acct_text_a));
    // The challenge is used once, whatever the outcome.
    const bool fresh =
        link.has_challenge && link.challenge.account == name && link.challenge.expiry_s > now();
    const challenge_t challenge = link.challenge;
    link.has_challenge = false;
    account_t* a = find(name);
    if (!a || !fresh)
        return;
    prune_failure_pairs();
    std::deque<int64_t>* by_address =
        link.address.empty() ? nullptr : &pair_failures_[name + " " + link.address];
    std::deque<int64_t>* by_client =
        link.client ? &pair_failures_[name + " #" + std::to_string(link.client)] : nullptr;
    const auto has = [](const auto& list, const auto& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    };
    const bool trusted_client = link.client && has(a->trusted_clients, link.client);
    const bool trusted_address = !link.address.empty() && has(a->trusted_addresses, link.address);
    const base::shared_buffer_t expected = vexnet::account_digest(
        vexnet::digest_sha256, {a->key, challenge.params.challenge, r.acct_block_b});
    bool ok = r.acct_block_b.size() == 16 && same_bytes(expected, r.acct_block_c);
    const bool second_factor = a->otp_secret.size() != 0;
    if (ok && second_factor)
        ok = (r.account_flags & relay_pkt_3e_t::flag_second_factor) &&
             code_matches(a->otp_secret, r.acct_text_h);
    // A locked origin gets the same answer for a right and a wrong proof.
    const bool name_locked = locked_out(a->failures);
    const bool locked = (by_client && locked_out(*by_client)) ||
                        (by_address && locked_out(*by_address) && !trusted_client) ||
                        (name_locked && !trusted_client && !trusted_address && !second_factor);
    if (!ok) {
        for (std::deque<int64_t>* f : {&a->failures, by_address, by_client})
            if (f)
                record_failure(*f);
    }
    if (locked) {
        logger_.warning("account %s is locked out for %s", a->name.c_str(),
                        link.address.empty() ? "this link" : link.address.c_str());
        return;
    }
    if (!ok)
        return;
    // The strangers' count stays while it locks: only the owner got in.
    if (!name_locked)
        a->failures.clear();
    for (std::deque<int64_t>* f : {by_address, by_client})
        if (f)
            f->clear();
    trust_origin(*a, link);
    base::shared_buffer_t token;
    issue_token(name, token);
    fill_login(*a, token, out);
}

void account_store_t::negotiate(link_state_t& link, const relay_pkt_3e_t& r, relay_pkt_3f_t& out) {
    const bool method = std::find(r.acct_methods.begin(), r.acct_methods.end(),
                                  vexnet::derived_key) != r.acct_methods.end();
    const bool digest = std::find(r.acct_bytes.begin(), r.acct_bytes.end(),
                                  vexnet::digest_sha256) != r.acct_bytes.end();
    if (!method || !digest) {
        refuse(out, vexnet_not_supported);
        return;
    }
    link.negotiated_salt = base::random_bytes(salt_bytes);
    out.result = vexnet_success;
    out.reply_method = vexnet::derived_key;
    out.login_params.digest = vexnet::digest_sha256;
    out.login_params.key_length = uint8_t(key_bytes);
    out.login_params.iterations = settings_.iterations;
    out.login_params.salt = link.negotiated_salt;
}

void account_store_t::register_account(link_state_t& link, const relay_pkt_3e_t& r,
                                       relay_pkt_3f_t& out) {
    if (r.method() != vexnet::derived_key || link.negotiated_salt.size() != salt_bytes) {
        refuse(out, vexnet_not_supported);
        return;
    }
    const std::string name = str(r.acct_text_a);
    // Commas would shift the fields of the record the clients store.
    if (!valid_login_name(name) || has_comma(r.acct_text_b) || has_comma(r.acct_text_c)) {
        refuse(out, vexnet_invalid_email);
        return;
    }
    if (r.acct_block_c.size() != key_bytes) {
        refuse(out, vexnet_decode_error);
        return;
    }
    if (find(lower_name(name))) {
        refuse(out, vexnet_conflict);
        return;
    }
    account_t a;
    a.name = name;
    a.text_2 = str(r.acct_text_b);
    a.text_3 = str(r.acct_text_c);
    a.salt = link.negotiated_salt;
    a.iterations = settings_.iterations;
    a.key = base::shared_buffer_t::clone(r.acct_block_c);
    accounts_[lower_name(name)] = std::move(a);
    link.negotiated_salt = {};
    link.pending_verification = lower_name(name);
    save();
    out.result = vexnet_success;
}

void account_store_t::verify(link_state_t& link, const relay_pkt_3e_t& r, relay_pkt_3f_t& out) {
    // Only the link that registered the name is signed in by it, once.
    const std::string name = lower_name(str(r.acct_text_a));
    account_t* a = find(name);
    if (!a || link.pending_verification != name) {
        refuse(out, vexnet_auth_denied);
        return;
    }
    link.pending_verification.clear();
    base::shared_buffer_t token;
    issue_token(name, token);
    fill_login(*a, token, out);
}

void account_store_t::refresh(const base::shared_buffer_t& token, relay_pkt_3f_t& out) {
    std::string hash;
    account_t* a = account_of_token(token, &hash);
    if (!a) {
        refuse(out, vexnet_auth_denied);
        return;
    }
    const std::string lower_name = tokens_[hash].account;
    tokens_.erase(hash);
    base::shared_buffer_t fresh;
    issue_token(lower_name, fresh);
    out.result = vexnet_success;
    out.reply_block_a = fresh;
    out.reply_value_32 = settings_.token_lifetime_s;
}

void account_store_t::logout(const relay_pkt_3e_t& r, const base::shared_buffer_t& attached,
                             relay_pkt_3f_t& out) {
    const base::shared_buffer_t& token = r.acct_block_a.size() ? r.acct_block_a : attached;
    if (token.size() == token_bytes && tokens_.erase(sha256_hex(token)) != 0)
        save();
    out.result = vexnet_success;
}

void account_store_t::otp_setup(const base::shared_buffer_t& token, relay_pkt_3f_t& out) {
    account_t* a = account_of_token(token);
    if (!a) {
        refuse(out, vexnet_auth_denied);
        return;
    }
    a->otp_pending = base::random_bytes(20);
    const base::string_t uri = base::string_t::format(
        "otpauth://totp/quenlix:%s?secret=%s&issuer=quenlix", a->name.c_str(),
        base::string_t::from_shared_buffer(base::to_base32(a->otp_pending)).c_str());
    out.result = vexnet_success;
    out.reply_block_b = a->otp_pending;
    out.reply_block_c = base::shared_buffer_t::from_bytes(uri.c_str(), uri.length());
}

void account_store_t::otp_confirm(const relay_pkt_3e_t& r, const base::shared_buffer_t& token,
                                  relay_pkt_3f_t& out) {
    account_t* a = account_of_token(token);
    if (!a || !same_bytes(a->otp_pending, r.acct_block_d) ||
        !code_matches(a->otp_pending, r.acct_text_i)) {
        refuse(out, vexnet_auth_denied);
        return;
    }
    a->otp_secret = a->otp_pending;
    a->otp_pending = {};
    a->flags |= 2;
    save();
    out.result = vexnet_success;
}

void account_store_t::otp_remove(const base::shared_buffer_t& token, relay_pkt_3f_t& out) {
    account_t* a = account_of_token(token);
    if (!a) {
        refuse(out, vexnet_auth_denied);
        return;
    }
    a->otp_secret = {};
    a->flags &= ~uint64_t(2);
    save();
    out.result = vexnet_success;
}

bool account_store_t::has_account(const std::string& login_name) const {
    return accounts_.count(lower_name(login_name)) != 0;
}

void account_store_t::revoke_tokens(const std::string& login_name) {
    const std::string name = lower_name(login_name);
    std::erase_if(tokens_, [&](const auto& entry) { return entry.second.account == name; });
    save();
}

size_t account_store_t::live_tokens(const std::string& login_name) const {
    const std::string name = lower_name(login_name);
    const int64_t t = now();
    return size_t(std::count_if(tokens_.begin(), tokens_.end(), [&](const auto& entry) {
        return entry.second.account == name && entry.second.expiry_s > t;
    }));
}

base::shared_buffer_t account_store_t::second_factor_secret(const std::string& login_name) const {
    auto it = accounts_.find(lower_name(login_name));
    return it == accounts_.end() ? base::shared_buffer_t() : it->second.otp_secret;
}

}  // namespace relay
