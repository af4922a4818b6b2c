// The settings roles' note to the service: each written layer is told once
// per main-loop turn, "several layers" stands for the three files, and
// everything queued is sent before the notifier goes.
#include "app/settings_role.h"

#include <glib.h>

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/wait.h"

namespace app {
namespace {

struct sent_t {
    std::mutex mutex;
    std::vector<int32_t> layers;
    std::vector<int32_t> copy() {
        std::lock_guard<std::mutex> lock(mutex);
        return layers;
    }
};

TEST(settings_notifier_t, layers_are_told_once_per_turn_and_in_order) {
    sent_t sent;
    {
        settings_notifier_t notifier([&](int32_t layer) {
            std::lock_guard<std::mutex> lock(sent.mutex);
            sent.layers.push_back(layer);
        });
        notifier.layer_written(7);
        notifier.layer_written(6);
        notifier.layer_written(7);
        notifier.layer_written(0);  // no layer: never told
        // The turn ends: the idle callback hands them over.
        while (g_main_context_iteration(nullptr, FALSE)) {}
        ASSERT_TRUE(test::wait_until([&] { return sent.copy().size() == 2; }));
        EXPECT_EQ(sent.copy(), (std::vector<int32_t>{6, 7}));
        notifier.layer_written(13);
        notifier.layer_written(8);
    }
    // Destruction sends what was still pending.
    EXPECT_EQ(sent.copy(), (std::vector<int32_t>{6, 7, 6, 7, 8}));
}

}  // namespace
}  // namespace app
