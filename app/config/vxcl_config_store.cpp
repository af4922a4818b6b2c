#include "app/config/vxcl_config_store.h"

#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/crypto/crypto.h"
#include "base/prot/data_reader.h"

namespace app {
namespace {

struct string_hash_t {
    size_t operator()(const base::string_t& s) const {
        return std::hash<std::string_view>()(std::string_view(s.c_str(), s.length()));
    }
};

}  // namespace

struct vxcl_config_store_t::snapshot_t {
    base::ref_ptr_t<vexnet::relay_pkt_3d_t> config;
    // Into `config`'s settings, which stay where they are.
    std::unordered_map<base::string_t, std::vector<const vexnet::config_item_t*>, string_hash_t>
        by_key;
};

std::shared_ptr<const vxcl_config_store_t::snapshot_t> vxcl_config_store_t::snapshot_of(
    const base::ref_ptr_t<vexnet::relay_pkt_3d_t>& config) {
    if (!config)
        return nullptr;
    auto made = std::make_shared<snapshot_t>();
    made->config = config;
    for (const vexnet::config_entry_t& e : config->entries)
        for (const vexnet::config_item_t& s : e.items)
            made->by_key[s.key].push_back(&s);
    return made;
}

std::shared_ptr<const vxcl_config_store_t::snapshot_t> vxcl_config_store_t::snapshot() const {
    base::spinlock_guard_t guard(overlay_lock_);
    return snapshot_;
}

void vxcl_config_store_t::install(std::shared_ptr<const snapshot_t> snapshot) {
    {
        base::spinlock_guard_t guard(overlay_lock_);
        snapshot_.swap(snapshot);
    }
    // The one replaced (now in `snapshot`) goes once the lock is free.
}

vxcl_config_store_t::vxcl_config_store_t(owner_observer_t owner)
    : config_store_t(std::move(owner)), logger_("vxcl") {}

vxcl_config_store_t::~vxcl_config_store_t() = default;

int32_t vxcl_config_store_t::layer_of_code(uint16_t code) {
    static constexpr int32_t layers[] = {1, 2, 3, 5, 6, 7, 8, 9, 11, 12};
    if (code < sizeof(layers) / sizeof(layers[0]))
        return layers[code];
    return code == 0xffff ? int32_t(all_layers) : 0;
}

bool vxcl_config_store_t::code_locks(uint16_t code) { return code >= 7 && code <= 9; }

void vxcl_config_store_t::load_cached() {
    base::string_t text;
    if (!config_store_t::get_raw(vexnet::config_key_cache, nullptr, text, 0, all_layers, nullptr,
                                 nullptr))
        text = base::string_t();
    base::ref_ptr_t<vexnet::relay_pkt_3d_t> config(new vexnet::relay_pkt_3d_t);
    if (!text.empty()) {
        const base::shared_buffer_t bytes = base::base64_decode(text);
        base::prot::data_reader_le_t reader(bytes.data(), bytes.size());
        config->deserialise(reader);
        if (reader.failed())
            logger_.warning("the cached configuration is damaged: only what reads whole is kept");
        base::string_t key;
        if (!config_store_t::get_raw(vexnet::config_key_pubkey, nullptr, key, 0, all_layers,
                                     nullptr, nullptr))
            key = base::string_t();
        const uint32_t kept = vexnet::verify_config_entries(config->entries, key, logger_);
        logger_.info("cached configuration: %u of %zu entries in force", kept,
                     config->entries.size());
    }
    install(snapshot_of(config));
}

base::ref_ptr_t<vexnet::relay_pkt_3d_t> vxcl_config_store_t::overlay() const {
    const std::shared_ptr<const snapshot_t> held = snapshot();
    return held ? held->config : base::ref_ptr_t<vexnet::relay_pkt_3d_t>();
}

bool vxcl_config_store_t::lookup(const snapshot_t* snapshot, const base::string_t& key,
                                 const base::string_t* fallback_key, base::string_t& value,
                                 int32_t below, uint32_t selector, uint8_t* locked,
                                 int32_t* layer) const {
    int32_t found_layer = 0;
    bool found =
        config_store_t::get_raw(key, fallback_key, value, below, selector, locked, &found_layer);
    const std::vector<const vexnet::config_item_t*>* settings = nullptr;
    if (snapshot) {
        const auto at = snapshot->by_key.find(key);
        if (at != snapshot->by_key.end())
            settings = &at->second;
    }
    if (settings) {
        uint16_t best = 0;
        for (const vexnet::config_item_t* s : *settings) {
            if (s->priority <= best)
                continue;
            const int32_t acts_in = layer_of_code(s->layer_code);
            // An unknown code acts nowhere, even for a key no layer holds.
            if (acts_in == 0)
                continue;
            if (selector == all_layers ? acts_in < found_layer : acts_in != int32_t(selector))
                continue;
            value = s->value;
            found_layer = acts_in;
            best = s->priority;
            found = true;
            if (locked)
                *locked = code_locks(s->layer_code) ? 1 : 0;
        }
    }
    if (found && layer)
        *layer = found_layer;
    return found;
}

bool vxcl_config_store_t::get_raw(const base::string_t& key, const base::string_t* fallback_key,
                                  base::string_t& value, int32_t below, uint32_t selector,
                                  uint8_t* locked, int32_t* layer) const {
    // The installed snapshot never changes: holding a reference is enough,
    // no copy of its entries is needed.
    const std::shared_ptr<const snapshot_t> held = snapshot();
    return lookup(held.get(), key, fallback_key, value, below, selector, locked, layer);
}

void vxcl_config_store_t::list_keys(config_pairs_t& out, const base::string_t& prefix) const {
    config_store_t::list_keys(out, prefix);
    const base::ref_ptr_t<vexnet::relay_pkt_3d_t> config = overlay();
    if (!config)
        return;
    std::unordered_set<base::string_t, string_hash_t> listed;
    for (const base::config_pair_t& p : out)
        listed.insert(p.name);
    const uint32_t n = prefix.length();
    for (const vexnet::config_entry_t& e : config->entries)
        for (const vexnet::config_item_t& s : e.items) {
            if (s.key.length() < n || std::memcmp(s.key.c_str(), prefix.c_str(), n) != 0)
                continue;
            const base::string_t name(s.key.c_str() + n);
            if (listed.insert(name).second)
                out.push_back({name, s.value});
        }
}

void vxcl_config_store_t::apply(const base::ref_ptr_t<vexnet::relay_pkt_3d_t>& config) {
    std::vector<base::string_t> changed;
    {
        base::mutex_guard_t guard(apply_mutex_);
        const std::shared_ptr<const snapshot_t> old = snapshot();
        if (old && old->config == config)
            return;
        std::shared_ptr<const snapshot_t> fresh = snapshot_of(config);
        std::unordered_set<base::string_t, string_hash_t> keys;
        for (const snapshot_t* c : {old.get(), fresh.get()})
            if (c)
                for (const auto& [key, settings] : c->by_key)
                    keys.insert(key);
        for (const base::string_t& key : keys) {
            base::string_t before, after;
            uint8_t locked_before = 0, locked_after = 0;
            const bool had =
                lookup(old.get(), key, nullptr, before, 0, all_layers, &locked_before, nullptr);
            const bool has =
                lookup(fresh.get(), key, nullptr, after, 0, all_layers, &locked_after, nullptr);
            if (had != has || !(before == after) || locked_before != locked_after)
                changed.push_back(key);
        }
        install(std::move(fresh));
    }
    if (!changed.empty())
        announce(changed, int32_t(all_layers), true);
}

}  // namespace app
