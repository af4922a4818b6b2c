// app/config/vxcl_config_store.h: vxcl_config_store_t, the layered store with the
// overlay of the signed client configuration that the relay delivers. Each
// overlay setting names the layer it acts in and a priority; a read takes it
// instead of the layers' value when it acts in the layer that value came
// from or a higher one. The overlay is no layer: no file ever holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/config/config_store.h"
#include "base/log/log.h"
#include "base/threads/lock.h"
#include "vexnet/config_overlay.h"

namespace app {

class vxcl_config_store_t : public config_store_t, public vexnet::config_overlay_t {
public:
    explicit vxcl_config_store_t(owner_observer_t owner = nullptr);
    ~vxcl_config_store_t() override;

    // The layer a setting's layer code acts in (0: none, 13: above every
    // layer) and whether the code locks the key as layers 9, 11 and 12 do.
    static int32_t layer_of_code(uint16_t code);
    static bool code_locks(uint16_t code);

    // Installs the configuration cached in qx.vxcl.cached_config.v1
    // (base64 of its little-endian form), checked entry by entry with the
    // qx.vxcl.pubkey the store holds now: a cache written under another
    // key, or edited by hand, installs nothing of what fails. Nobody is
    // told. Called once the file layers are loaded.
    void load_cached();

    base::ref_ptr_t<vexnet::relay_pkt_3d_t> overlay() const override;
    void apply(const base::ref_ptr_t<vexnet::relay_pkt_3d_t>& config) override;

    // The layers' read, then the overlay: settings of exactly `key` (the
    // fallback key is not looked for), in list order, each taken when its
    // priority beats every one taken before and its layer is not below the
    // value's (selector 13), or is the selected layer.
    [[nodiscard]] bool get_raw(const base::string_t& key, const base::string_t* fallback_key,
                               base::string_t& value, int32_t below, uint32_t selector,
                               uint8_t* locked, int32_t* layer) const override;
    // The layers' listing, then each overlay key under `prefix` that no
    // layer lists, with the overlay's value.
    void list_keys(config_pairs_t& out, const base::string_t& prefix) const override;

private:
    // An installed configuration with its settings by key, each key's in
    // list order. Made once per installation and never changed: a read
    // looks up its key instead of going through every setting.
    struct snapshot_t;
    static std::shared_ptr<const snapshot_t> snapshot_of(
        const base::ref_ptr_t<vexnet::relay_pkt_3d_t>& config);
    std::shared_ptr<const snapshot_t> snapshot() const;
    void install(std::shared_ptr<const snapshot_t> snapshot);
    bool lookup(const snapshot_t* snapshot, const base::string_t& key,
                const base::string_t* fallback_key, base::string_t& value, int32_t below,
                uint32_t selector, uint8_t* locked, int32_t* layer) const;

    base::logger_t logger_;
    // Orders installations and their comparison with the previous overlay.
    base::recursive_mutex_t apply_mutex_;
    // Guards the reference only: readers take a reference to the installed
    // snapshot and read it without a lock.
    mutable base::spinlock_t overlay_lock_;
    std::shared_ptr<const snapshot_t> snapshot_;
};

}  // namespace app
