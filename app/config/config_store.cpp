// app/config/config_store.cpp: layers, reads, file writes, watchers and batches.
#include "app/config/config_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "base/errors/exception.h"
#include "base/system/file.h"

namespace app {
namespace {

bool same_text(const base::string_t& a, const base::string_t& b) {
    return a.length() == b.length() && memcmp(a.c_str(), b.c_str(), a.length()) == 0;
}

bool has_wildcard(const base::string_t& pattern) {
    return strpbrk(pattern.c_str(), "*?") != nullptr;
}

// The ids a layer can have, lowest first.
constexpr int32_t first_layer = config_layer_defaults;
constexpr int32_t last_layer = config_layer_profiles;

// One layer id, or all_layers once two different layers are involved.
int32_t merge_layer(int32_t so_far, int32_t layer) {
    if (so_far == 0 || so_far == layer)
        return layer;
    return int32_t(base::config_store_t::all_layers);
}

base::string_t folder_of(const base::string_t& path) {
    const int32_t slash = path.rfind("/");
    if (slash < 0)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

}  // namespace

bool try_parse_bool(const base::string_t& text, bool& value) {
    return base::string_to_bool(text, value);
}

// --- observers and layers ---------------------------------------------

config_observer_t::config_observer_t() = default;
config_observer_t::~config_observer_t() = default;

config_layer_t::config_layer_t(config_store_t& store, int32_t id) : store_(store), id_(id) {}
config_layer_t::~config_layer_t() = default;

bool config_layer_t::get(const base::string_t& key, base::string_t& value) const {
    base::mutex_guard_t guard(store_.layer_mutex_);
    const base::string_t* stored = table_.find(key);
    if (!stored)
        return false;
    value = *stored;
    return true;
}

bool config_layer_t::set(const base::string_t& key, const base::string_t& value) {
    return store_.set(id_, key, value);
}

config_table_layer_t::config_table_layer_t(config_store_t& store, int32_t id)
    : config_layer_t(store, id) {}
config_table_layer_t::~config_table_layer_t() = default;

bool config_table_layer_t::store_value(const base::string_t& key, const base::string_t* value,
                                       std::vector<base::string_t>& changed) {
    // Built-in and embedded tables cannot lose keys: every typed read
    // relies on the defaults being there.
    if (!value)
        return false;
    base::mutex_guard_t guard(store_.layer_mutex_);
    if (table_.put(key, *value)) {
        changed.push_back(key);
        store_.index_put(id_, key);
    }
    return true;
}

config_file_layer_t::config_file_layer_t(config_store_t& store, int32_t id,
                                         const base::string_t& path, bool is_private)
    : config_layer_t(store, id), path_(path), private_(is_private) {}
config_file_layer_t::~config_file_layer_t() = default;

bool config_file_layer_t::writable() const {
    if (access(path_.c_str(), W_OK) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    return access(folder_of(path_).c_str(), W_OK) == 0;
}

bool config_file_layer_t::file_version_t::operator==(const file_version_t& o) const {
    return known && o.known && missing == o.missing && device == o.device && inode == o.inode &&
           size == o.size && modified_ns == o.modified_ns && changed_ns == o.changed_ns;
}

namespace {

config_file_layer_t::file_version_t config_file_version_of(const struct stat& st) {
    config_file_layer_t::file_version_t v;
    v.known = true;
    v.device = uint64_t(st.st_dev);
    v.inode = uint64_t(st.st_ino);
    v.size = uint64_t(st.st_size);
    v.modified_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    v.changed_ns = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return v;
}

config_file_layer_t::file_version_t missing_config_file_version() {
    config_file_layer_t::file_version_t v;
    v.known = true;
    v.missing = true;
    return v;
}

}  // namespace

config_file_layer_t::file_version_t config_file_layer_t::current_version() const {
    struct stat st;
    if (stat(path_.c_str(), &st) == 0)
        return config_file_version_of(st);
    return errno == ENOENT ? missing_config_file_version() : file_version_t();
}

bool config_file_layer_t::read_file(config_table_t& out, file_version_t* version) const {
    if (version)
        *version = file_version_t();
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            out.clear();
            if (version)
                *version = missing_config_file_version();
            return true;
        }
        store_.logger().warning("cannot read the configuration file %s: %s", path_.c_str(),
                                strerror(errno));
        return false;
    }
    struct stat st;
    if (version && fstat(fd, &st) == 0)
        *version = config_file_version_of(st);
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0) {
            bytes.append(chunk, size_t(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            store_.logger().warning("reading the configuration file %s failed: %s", path_.c_str(),
                                    strerror(errno));
            ::close(fd);
            return false;
        }
        break;
    }
    ::close(fd);
    config_parse_text(bytes.data(), bytes.size(), out);
    return true;
}

bool config_file_layer_t::reload(std::vector<base::string_t>& changed) {
    base::mutex_guard_t io(io_mutex_);
    config_table_t fresh;
    if (!read_file(fresh, &version_))
        return false;
    base::mutex_guard_t guard(store_.layer_mutex_);
    std::vector<base::string_t> keys = table_.changed_keys(fresh);
    changed.insert(changed.end(), keys.begin(), keys.end());
    store_.index_replace(id_, table_, fresh);
    table_ = std::move(fresh);
    return true;
}

bool config_file_layer_t::store_value(const base::string_t& key, const base::string_t* value,
                                      std::vector<base::string_t>& changed) {
    const base::logger_t& log = store_.logger();
    const uint32_t mode = private_ ? 0600 : 0644;
    base::mutex_guard_t io(io_mutex_);

    // Nothing to do when the file is still the version the table was read
    // from and already says so: no lock, no read (pages write back what
    // they show, and the password dialog rates at every keystroke).
    if (version_.known && current_version() == version_) {
        base::mutex_guard_t guard(store_.layer_mutex_);
        const base::string_t* held = table_.find(key);
        if (value ? held && *held == *value : !held)
            return true;
    }

    // The lock file, not the configuration file, carries the lock: the
    // file itself is replaced by a rename on every write.
    const base::string_t lock_path = base::string_t::format("%s.lock", path_.c_str());
    base::file_t lock_file(lock_path, base::file_read_write, base::file_open_or_create, 4, mode);
    if (!lock_file.is_open() || !lock_file.lock(true)) {
        log.error("configuration key %s not written: cannot lock %s: %s", key.c_str(),
                  lock_path.c_str(), base::io_error_name(lock_file.last_error()));
        return false;
    }

    // Another process may have written the file since this layer read it:
    // apply this one change to what the file holds now.
    config_table_t merged;
    file_version_t read_version;
    if (!read_file(merged, &read_version)) {
        log.error("configuration key %s not written: %s cannot be read", key.c_str(),
                  path_.c_str());
        return false;
    }
    const bool file_changes = value ? merged.put(key, *value) : merged.remove(key);
    if (file_changes) {
        if (private_) {
            // The replacement takes the old file's mode before any byte is
            // written, so the secrets never sit in a readable file.
            const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0 || fchmod(fd, 0600) != 0) {
                log.error("configuration key %s not written: cannot make %s private: %s",
                          key.c_str(), path_.c_str(), strerror(errno));
                if (fd >= 0)
                    ::close(fd);
                return false;
            }
            ::close(fd);
        }
        const std::string text = config_format_text(merged);
        if (text.size() > 0xFFFFFFFFu ||
            base::replace_file_contents(path_, text.data(), uint32_t(text.size())) != base::io_ok) {
            // replace_file_contents has logged the failing step.
            log.error("configuration key %s not written to %s", key.c_str(), path_.c_str());
            return false;
        }
        read_version = current_version();
    }
    version_ = read_version;
    // Taken over while the file lock is held, so layers follow the file's
    // order of versions; keys other processes changed are announced too.
    base::mutex_guard_t guard(store_.layer_mutex_);
    std::vector<base::string_t> keys = table_.changed_keys(merged);
    changed.insert(changed.end(), keys.begin(), keys.end());
    store_.index_replace(id_, table_, merged);
    table_ = std::move(merged);
    return true;
}

// --- watchers ------------------------------------------------------------

namespace {

// Hands the store's notifications to a watcher of the base interface.
class base_watcher_adapter_t final : public config_observer_t {
public:
    explicit base_watcher_adapter_t(base::config_watcher_t* watcher) : watcher_(watcher) {}
    void on_config_changed(config_store_t&, const base::string_t& key, int32_t layer) override {
        watcher_->on_key_changed(key, layer);
    }
    base::config_watcher_t* watcher() const { return watcher_; }

private:
    base::config_watcher_t* const watcher_;
};

}  // namespace

struct config_store_t::watchers_t {
    // The observers that carry base-interface watchers (watch_keys).
    std::vector<std::unique_ptr<base_watcher_adapter_t>> adapters;
    struct watch_t {
        base::string_t pattern;
        bool wildcard;
        config_observer_t* observer;
    };
    // One notification in progress on some thread.
    struct delivery_t {
        int32_t thread;
        const config_observer_t* calling;  // the observer being called, or null
    };

    bool is_registered(const config_observer_t* observer) const {
        for (const watch_t& w : list)
            if (w.observer == observer)
                return true;
        return false;
    }

    // Waits until no other thread is inside a call of `observer`; a call on
    // this thread is the caller itself (unwatching from its notification).
    void wait_for_calls(std::unique_lock<std::mutex>& lock, const config_observer_t* observer) {
        const int32_t self = base::current_thread_id();
        call_done.wait(lock, [&] {
            for (const delivery_t* d : deliveries)
                if (d->thread != self && d->calling == observer)
                    return false;
            return true;
        });
    }

    std::mutex mutex;
    std::condition_variable call_done;
    std::vector<watch_t> list;
    std::vector<delivery_t*> deliveries;
    int32_t batch_depth = 0;
    std::vector<base::string_t> pending_keys;
    int32_t pending_layer = 0;        // 0 none, a layer id, or all_layers
    int32_t pending_local_layer = 0;  // likewise, for the owner
};

// --- the store -----------------------------------------------------------

config_store_t::config_store_t(owner_observer_t owner)
    : logger_("config"), owner_(std::move(owner)), watchers_(std::make_unique<watchers_t>()) {}

config_store_t::~config_store_t() = default;

void config_store_t::check_new_layer(int32_t id) const {
    if (id < first_layer || id > last_layer)
        throw base::invalid_argument_exception_t("layer", uint32_t(id));
    if (layers_[id])
        throw base::invalid_argument_exception_t("layer", uint32_t(id));
}

config_table_layer_t& config_store_t::add_table_layer(int32_t id, const char* text, size_t length) {
    base::mutex_guard_t guard(layer_mutex_);
    check_new_layer(id);
    auto layer = std::unique_ptr<config_table_layer_t>(new config_table_layer_t(*this, id));
    config_parse_text(text, length, layer->table_);
    index_replace(id, config_table_t(), layer->table_);
    config_table_layer_t& result = *layer;
    layers_[id] = std::move(layer);
    return result;
}

config_file_layer_t& config_store_t::add_file_layer(int32_t id, const base::string_t& path,
                                                    bool is_private) {
    auto layer =
        std::unique_ptr<config_file_layer_t>(new config_file_layer_t(*this, id, path, is_private));
    config_table_t content;
    // An unreadable file (service.conf of an installed copy, read by a user
    // process) leaves the layer empty; every key it could hold has a
    // built-in default.
    (void)layer->read_file(content, &layer->version_);
    layer->table_ = std::move(content);
    base::mutex_guard_t guard(layer_mutex_);
    check_new_layer(id);
    index_replace(id, config_table_t(), layer->table_);
    config_file_layer_t& result = *layer;
    layers_[id] = std::move(layer);
    return result;
}

config_layer_t* config_store_t::find_layer(int32_t id) const {
    if (id < first_layer || id > last_layer)
        return nullptr;
    base::mutex_guard_t guard(layer_mutex_);
    return layers_[id].get();
}

bool config_store_t::get_raw(const base::string_t& key, const base::string_t* fallback_key,
                             base::string_t& value, int32_t below, uint32_t selector,
                             uint8_t* locked, int32_t* layer) const {
    int32_t top = last_layer;
    if (below > 0 && below <= int32_t(all_layers))
        top = below - 1;
    int32_t bottom = first_layer;
    if (selector != all_layers) {
        if (selector < first_layer || selector > last_layer || int32_t(selector) > top)
            return false;
        top = bottom = int32_t(selector);
    }
    // Layers top..bottom as bits.
    const uint32_t wanted = ((2u << top) - 1) & ~((1u << bottom) - 1);
    base::mutex_guard_t guard(layer_mutex_);
    // One index lookup tells which layers hold the key, so a read costs two
    // hash lookups however many layers are loaded.
    const auto* key_node = key_layers_.find(key);
    const uint32_t key_bits = key_node ? key_node->value & wanted : 0;
    uint32_t fallback_bits = 0;
    if (fallback_key) {
        const auto* node = key_layers_.find(*fallback_key);
        fallback_bits = node ? node->value & wanted : 0;
    }
    const uint32_t bits = key_bits | fallback_bits;
    if (bits == 0)
        return false;
    const int32_t id = 31 - __builtin_clz(bits);
    const bool own_key = (key_bits >> id) & 1;
    const base::string_t* found = layers_[id]->table_.find(own_key ? key : *fallback_key);
    if (!found)
        logger_.explode("key index out of step for layer %i", id);
    value = *found;
    if (locked)
        *locked = (is_locked_layer(id) || selector == config_layer_locked_selector);
    if (layer)
        *layer = id;
    return true;
}

void config_store_t::index_put(int32_t id, const base::string_t& key) {
    if (auto* node = key_layers_.find(key)) {
        node->value = uint16_t(node->value | (1u << id));
        return;
    }
    key_layers_.insert(key, uint16_t(1u << id));
}

void config_store_t::index_replace(int32_t id, const config_table_t& old_table,
                                   const config_table_t& fresh) {
    for (const config_pair_t& entry : old_table.entries()) {
        if (fresh.find(entry.name))
            continue;
        auto* node = key_layers_.find(entry.name);
        if (!node)
            continue;
        node->value = uint16_t(node->value & ~(1u << id));
        if (node->value == 0)
            key_layers_.remove(entry.name);
    }
    for (const config_pair_t& entry : fresh.entries())
        index_put(id, entry.name);
}

bool config_store_t::get_from(uint32_t selector, const base::string_t& key, base::string_t& value,
                              uint8_t* locked, void* extra) const {
    return get_raw(key, nullptr, value, 0, selector, locked, static_cast<int32_t*>(extra));
}

bool config_store_t::get_from(uint32_t selector, const base::string_t& key, base::string_t& value,
                              uint8_t* locked, int32_t* layer) const {
    return get_raw(key, nullptr, value, 0, selector, locked, layer);
}

bool config_store_t::set_text(int32_t layer, const base::string_t& key,
                              const base::string_t& text) {
    return set(layer, key, text);
}

bool config_store_t::get(const base::string_t& key, base::string_t& value, uint8_t* locked,
                         int32_t* layer) const {
    return get_raw(key, nullptr, value, 0, all_layers, locked, layer);
}

bool config_store_t::get_scoped(const base::string_t& prefix, const base::string_t& scope,
                                const base::string_t& name, base::string_t& value, uint8_t* locked,
                                int32_t* layer) const {
    const base::string_t specific =
        base::string_t::format("%s.%s.%s", prefix.c_str(), scope.c_str(), name.c_str());
    const base::string_t shared = base::string_t::format("%s.%s", prefix.c_str(), name.c_str());
    return get_raw(specific, &shared, value, 0, all_layers, locked, layer);
}

bool config_store_t::get_flag(const base::string_t& key, bool& value) const {
    base::string_t text;
    return get(key, text) && try_parse_bool(text, value);
}

void config_store_t::list_keys(config_pairs_t& out, const base::string_t& prefix) const {
    out.clear();
    base::hash_map_t<base::string_t> seen;
    const uint32_t prefix_length = prefix.length();
    base::mutex_guard_t guard(layer_mutex_);
    for (int32_t id = last_layer; id >= first_layer; --id) {
        const config_layer_t* l = layers_[id].get();
        if (!l)
            continue;
        for (const config_pair_t& entry : l->table_.entries()) {
            if (entry.name.length() < prefix_length ||
                memcmp(entry.name.c_str(), prefix.c_str(), prefix_length) != 0)
                continue;
            base::string_t suffix = entry.name.substr(prefix_length);
            if (!seen.insert(suffix))
                continue;
            out.push_back({std::move(suffix), entry.value});
        }
    }
}

bool config_store_t::set(int32_t layer_id, const base::string_t& key, const base::string_t& text) {
    config_layer_t* layer = find_layer(layer_id);
    if (!layer)
        return false;
    if (!config_key_is_valid(key)) {
        logger_.error("refused the configuration key \"%s\" for layer %i", key.escape().c_str(),
                      layer_id);
        return false;
    }
    std::vector<base::string_t> changed;
    if (!layer->store_value(key, &text, changed))
        return false;
    if (!changed.empty())
        announce(changed, layer_id, true);
    return true;
}

bool config_store_t::set_u32(int32_t layer, const base::string_t& key, uint32_t value) {
    return set(layer, key, base::string_t::format("%u", value));
}

bool config_store_t::set_u64(int32_t layer, const base::string_t& key, uint64_t value) {
    return set(layer, key, base::string_t::format("%llu", (unsigned long long)value));
}

bool config_store_t::set_bool(int32_t layer, const base::string_t& key, bool value) {
    return set(layer, key, value ? "true" : "false");
}

bool config_store_t::set_colour(int32_t layer, const base::string_t& key, uint8_t r, uint8_t g,
                                uint8_t b, uint8_t a) {
    return set(layer, key, base::string_t::format("#%02X%02X%02X%02X", r, g, b, a));
}

bool config_store_t::unset(const base::string_t& key) {
    std::vector<config_layer_t*> holders;
    {
        base::mutex_guard_t guard(layer_mutex_);
        for (int32_t id = last_layer; id >= first_layer; --id) {
            config_layer_t* l = layers_[id].get();
            if (l && !l->is_table() && l->table_.find(key))
                holders.push_back(l);
        }
    }
    bool ok = true;
    std::vector<base::string_t> changed;
    int32_t layer = 0;
    for (config_layer_t* l : holders) {
        const size_t before = changed.size();
        if (!l->store_value(key, nullptr, changed))
            ok = false;
        if (changed.size() != before)
            layer = merge_layer(layer, l->id());
    }
    if (!changed.empty())
        announce(changed, layer, true);
    return ok;
}

bool config_store_t::unset_in(int32_t id, const base::string_t& key) {
    config_layer_t* l = nullptr;
    {
        base::mutex_guard_t guard(layer_mutex_);
        if (id < first_layer || id > last_layer)
            return false;
        l = layers_[id].get();
        if (!l || l->is_table())
            return false;
        if (!l->table_.find(key))
            return true;
    }
    std::vector<base::string_t> changed;
    if (!l->store_value(key, nullptr, changed))
        return false;
    if (!changed.empty())
        announce(changed, id, true);
    return true;
}

void config_store_t::begin_batch() {
    std::lock_guard<std::mutex> lock(watchers_->mutex);
    ++watchers_->batch_depth;
}

void config_store_t::end_batch() {
    std::vector<base::string_t> keys;
    int32_t layer = 0, local_layer = 0;
    {
        std::lock_guard<std::mutex> lock(watchers_->mutex);
        if (watchers_->batch_depth == 0)
            logger_.explode("end_batch without an open batch");
        if (--watchers_->batch_depth > 0)
            return;
        keys.swap(watchers_->pending_keys);
        layer = watchers_->pending_layer;
        local_layer = watchers_->pending_local_layer;
        watchers_->pending_layer = watchers_->pending_local_layer = 0;
    }
    if (!keys.empty())
        deliver(keys, layer);
    if (local_layer != 0)
        owner_.call_if_set(local_layer);
}

void config_store_t::announce(const std::vector<base::string_t>& keys, int32_t layer, bool local) {
    {
        std::lock_guard<std::mutex> lock(watchers_->mutex);
        if (watchers_->batch_depth > 0) {
            for (const base::string_t& key : keys) {
                bool known = false;
                for (const base::string_t& pending : watchers_->pending_keys)
                    if (same_text(pending, key))
                        known = true;
                if (!known)
                    watchers_->pending_keys.push_back(key);
            }
            watchers_->pending_layer = merge_layer(watchers_->pending_layer, layer);
            if (local)
                watchers_->pending_local_layer = merge_layer(watchers_->pending_local_layer, layer);
            return;
        }
    }
    deliver(keys, layer);
    if (local)
        owner_.call_if_set(layer);
}

void config_store_t::deliver(const std::vector<base::string_t>& keys, int32_t layer) {
    struct call_t {
        config_observer_t* observer;
        const base::string_t* key;
    };
    std::vector<call_t> calls;
    watchers_t::delivery_t delivery{base::current_thread_id(), nullptr};
    watchers_t& w = *watchers_;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        for (const watchers_t::watch_t& watch : w.list) {
            if (!watch.observer->is_active())
                continue;
            bool collected = false;
            for (const call_t& c : calls)
                if (c.observer == watch.observer)
                    collected = true;
            if (collected)
                continue;
            for (const base::string_t& key : keys) {
                if (watch.wildcard ? key.match_wildcard(watch.pattern)
                                   : same_text(key, watch.pattern)) {
                    calls.push_back({watch.observer, &key});
                    break;
                }
            }
        }
        if (calls.empty())
            return;
        w.deliveries.push_back(&delivery);
    }
    for (const call_t& c : calls) {
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            // Unwatched by an earlier observer of this round: it may be gone.
            if (!w.is_registered(c.observer))
                continue;
            delivery.calling = c.observer;
        }
        try {
            c.observer->on_config_changed(*this, *c.key, layer);
        } catch (const std::exception& e) {
            // One failing observer must not keep the others uninformed.
            logger_.error("watcher of %s failed: %s", c.key->c_str(), e.what());
        }
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            delivery.calling = nullptr;
        }
        w.call_done.notify_all();
    }
    std::lock_guard<std::mutex> lock(w.mutex);
    for (size_t i = 0; i < w.deliveries.size(); ++i) {
        if (w.deliveries[i] == &delivery) {
            w.deliveries.erase(w.deliveries.begin() + i);
            break;
        }
    }
}

bool config_store_t::watch(const base::string_t& pattern, config_observer_t* observer) {
    if (!observer)
        return false;
    std::lock_guard<std::mutex> lock(watchers_->mutex);
    watchers_->list.push_back({pattern, has_wildcard(pattern), observer});
    return true;
}

bool config_store_t::unwatch(config_observer_t* observer) {
    std::unique_lock<std::mutex> lock(watchers_->mutex);
    auto& list = watchers_->list;
    bool removed = false;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].observer == observer) {
            list.erase(list.begin() + i);
            removed = true;
            break;
        }
    }
    if (!watchers_->is_registered(observer))
        watchers_->wait_for_calls(lock, observer);
    return removed;
}

void config_store_t::unwatch_all(config_observer_t* observer) {
    std::unique_lock<std::mutex> lock(watchers_->mutex);
    auto& list = watchers_->list;
    for (size_t i = list.size(); i-- > 0;)
        if (list[i].observer == observer)
            list.erase(list.begin() + i);
    watchers_->wait_for_calls(lock, observer);
}

bool config_store_t::watch_keys(const base::string_t& pattern, base::config_watcher_t* watcher) {
    if (!watcher)
        return false;
    auto adapter = std::make_unique<base_watcher_adapter_t>(watcher);
    base_watcher_adapter_t* observer = adapter.get();
    {
        std::lock_guard<std::mutex> lock(watchers_->mutex);
        watchers_->adapters.push_back(std::move(adapter));
    }
    return watch(pattern, observer);
}

void config_store_t::unwatch_keys(base::config_watcher_t* watcher) {
    std::vector<std::unique_ptr<base_watcher_adapter_t>> gone;
    {
        std::lock_guard<std::mutex> lock(watchers_->mutex);
        auto& adapters = watchers_->adapters;
        for (size_t i = adapters.size(); i-- > 0;) {
            if (adapters[i]->watcher() == watcher) {
                gone.push_back(std::move(adapters[i]));
                adapters.erase(adapters.begin() + i);
            }
        }
    }
    for (auto& adapter : gone)
        unwatch_all(adapter.get());
}

bool config_store_t::reload_layer(int32_t id) {
    std::vector<config_file_layer_t*> targets;
    {
        base::mutex_guard_t guard(layer_mutex_);
        for (int32_t i = first_layer; i <= last_layer; ++i) {
            if (id != int32_t(all_layers) && i != id)
                continue;
            config_layer_t* l = layers_[i].get();
            if (l && !l->is_table())
                targets.push_back(static_cast<config_file_layer_t*>(l));
        }
    }
    if (targets.empty())
        return false;
    bool ok = true;
    std::vector<base::string_t> changed;
    int32_t layer = 0;
    for (config_file_layer_t* l : targets) {
        const size_t before = changed.size();
        if (!l->reload(changed))
            ok = false;
        if (changed.size() != before)
            layer = merge_layer(layer, l->id());
    }
    if (!changed.empty())
        announce(changed, layer, false);
    return ok;
}

}  // namespace app
