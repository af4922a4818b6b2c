// Settings the service object watches: qx.wol.auto_add is read again on
// every change; a value that is not a number is refused to the notifier.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/config/config_store.h"
#include "base/errors/exception.h"
#include "service/hub/service.h"
#include "tests/service/map_store.h"
#include "tests/support/trace_capture.h"

namespace service {
namespace {

// A store of one layer that tells its one watcher of every set.
class watched_store_t final : public test::map_store_t {
public:
    bool watch_keys(const base::string_t&, base::config_watcher_t* w) override {
        watcher = w;
        return true;
    }
    void unwatch_keys(base::config_watcher_t* w) override {
        if (watcher == w)
            watcher = nullptr;
    }
    void set(const std::string& key, const std::string& value) {
        values[key] = value;
        if (watcher)
            watcher->on_key_changed(key.c_str(), 7);
    }

    base::config_watcher_t* watcher = nullptr;
};

TEST(service_settings, wol_auto_add_is_read_again_and_a_non_number_is_refused) {
    watched_store_t store;
    store.values["qx.wol.auto_add"] = "0";
    {
        service_options_t o;
        o.store = &store;
        service_t hub(std::move(o));
        EXPECT_EQ(hub.wol_auto_add(), 0u);
        ASSERT_NE(store.watcher, nullptr);
        store.set("qx.wol.auto_add", "1");
        EXPECT_EQ(hub.wol_auto_add(), 1u);
        EXPECT_EQ(hub.wol_service(), nullptr) << "nothing to hand the peers to before start-up";
        ::test::trace_capture_t trace;
        EXPECT_THROW(store.set("qx.wol.auto_add", "often"), base::strconv_exception_t);
        EXPECT_TRUE(trace.contains("qx.wol.auto_add is not a number: \"often\""))
            << trace.contents();
        EXPECT_EQ(hub.wol_auto_add(), 1u);
    }
    EXPECT_EQ(store.watcher, nullptr) << "the watcher leaves with the service";
}

}  // namespace
}  // namespace service
