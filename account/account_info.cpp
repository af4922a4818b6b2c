#include "account/account_info.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "base/config/config_binding.h"
#include "base/text/encoding.h"
#include "quiver/apartment.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/runtime.h"

namespace account {

namespace {

// The pieces of `text` between commas, empty ones kept.
std::vector<base::string_t> split_keep_empty(const base::string_t& text) {
    std::vector<base::string_t> pieces;
    const char* s = text.c_str();
    const char* start = s;
    for (uint32_t i = 0; i < text.length(); ++i) {
        if (s[i] == ',') {
            pieces.push_back(base::string_t::from_bytes(start, uint32_t(s + i - start)));
            start = s + i + 1;
        }
    }
    pieces.push_back(base::string_t::from_bytes(start, uint32_t(s + text.length() - start)));
    return pieces;
}

bool all_zeros(const base::string_t& piece) {
    for (uint32_t i = 0; i < piece.length(); ++i)
        if (piece.c_str()[i] != '0')
            return false;
    return true;
}

}  // namespace

bool account_info_t::empty() const { return *this == account_info_t(); }

bool account_info_t::operator==(const account_info_t& other) const {
    return state == other.state && flags == other.flags && text_a == other.text_a &&
           text_b == other.text_b && text_c == other.text_c &&
           token.has_storage() == other.token.has_storage() && token.equals(other.token) &&
           plan == other.plan && organisation == other.organisation && text_f == other.text_f &&
           text_g == other.text_g;
}

base::string_t account_info_t::to_text() const {
    const base::string_t token_text = base::to_hex(token);
    const base::string_t plan_text = normalize_plan_name(plan);
    return base::string_t::format("%d,%lld,%s,%s,%s,%s,%u,%s,%s,%s,%s", int(state),
                                  static_cast<long long>(flags), text_a.c_str(), text_b.c_str(),
                                  text_c.c_str(), token_text.c_str(), 0u, plan_text.c_str(),
                                  organisation.c_str(), text_f.c_str(), text_g.c_str());
}

bool account_info_t::from_text(const base::string_t& text, account_info_t* info) {
    if (!info)
        return false;
    const std::vector<base::string_t> pieces = split_keep_empty(text);
    uint64_t state_value = 0;
    if (pieces[0].empty() || !base::string_to_u64(pieces[0], state_value) || state_value > 255)
        return false;
    info->state = uint8_t(state_value);
    if (pieces.size() < 2) {
        *info = account_info_t();
        return true;
    }
    const base::string_t& flags_piece = pieces[1];
    if (flags_piece.empty())
        return false;
    uint64_t flags_value = 0;
    if (!all_zeros(flags_piece)) {
        errno = 0;
        flags_value = std::strtoull(flags_piece.c_str(), nullptr, 10);
        if (flags_value == 0 || flags_value == std::numeric_limits<uint64_t>::max())
            return false;
    }
    info->flags = flags_value;
    // Later pieces in order; the seventh carries nothing.
    base::string_t* texts[] = {&info->text_a, &info->text_b, &info->text_c};
    for (size_t i = 2; i < pieces.size() && i < 11; ++i) {
        const base::string_t& piece = pieces[i];
        switch (i) {
        case 2:
        case 3:
        case 4: *texts[i - 2] = piece; break;
        case 5: info->token = base::from_hex(piece); break;
        case 6: break;
        case 7: info->plan = normalize_plan_name(piece); break;
        case 8: info->organisation = piece; break;
        case 9: info->text_f = piece; break;
        case 10: info->text_g = piece; break;
        default: break;
        }
    }
    return true;
}

base::string_t normalize_plan_name(const base::string_t& plan) {
    base::string_t out = plan;
    if (!out.empty()) {
        const char first = out.c_str()[0];
        if (first == 'b' || first == 'e' || first == 'f' || first == 'l' || first == 'p')
            out.data()[0] = char(first - 'a' + 'A');
    }
    return out;
}

uint8_t check_login_method(uint8_t method) {
    switch (method) {
    case 1:
    case 2:
    case 3:
    case 11:
    case 21:
    case 22:
    case 23: return method;
    default: return 0;
    }
}

shared_account_info_t::shared_account_info_t(base::config_store_t* store,
                                             const account_info_t& info)
    : store_(store), info_(info), logger_("account_info") {}

shared_account_info_t::~shared_account_info_t() = default;

quiver::iid_t derived_object_id(const quiver::iid_t& base, uint32_t number) {
    quiver::iid_t id = base;
    if (number == 0xffffffffu)
        return id;
    id.first += 1;
    id.second += number;
    return id;
}

quiver::iid_t account_info_cache_object_id(uint32_t uid) {
    return derived_object_id(iid_account_info_cache, uid);
}

namespace {

// The object published under `id` in `storage`, or null.
template <typename Storage>
quiver::iface_ptr_t<quiver::i_base_t> published(
    const quiver::iface_ptr_t<quiver::i_base_t>& storage, const quiver::iid_t& id) {
    quiver::iface_ptr_t<Storage> table = quiver::query<Storage>(storage);
    return table ? table->get_object(id) : quiver::iface_ptr_t<quiver::i_base_t>();
}

}  // namespace

quiver::iface_ptr_t<i_account_info_cache_t> find_account_info_cache(uint32_t uid) {
    quiver::iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime();
    if (!runtime)
        return {};
    const quiver::iid_t ids[] = {account_info_cache_object_id(uid), iid_account_info_cache};
    const quiver::iface_ptr_t<quiver::i_base_t> local = runtime->get_inproc_object_storage();
    for (const quiver::iid_t& id : ids)
        if (quiver::iface_ptr_t<i_account_info_cache_t> cache =
                quiver::query<i_account_info_cache_t>(
                    published<quiver::i_inproc_apartment_t>(local, id)))
            return cache;
    const quiver::iface_ptr_t<quiver::i_base_t> shared = runtime->get_interproc_object_storage();
    for (const quiver::iid_t& id : ids)
        if (quiver::iface_ptr_t<i_account_info_cache_t> cache =
                quiver::query<i_account_info_cache_t>(
                    published<quiver::i_interproc_apartment_t>(shared, id)))
            return cache;
    return {};
}

}  // namespace account
