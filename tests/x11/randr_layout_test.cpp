// Monitors and gamma ramps over fabricated XRandR layouts.
#include "x11/monitors.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/exception.h"
#include "base/time/clock.h"
#include "tests/support/trace_capture.h"
#include "tests/x11/fake_randr.h"
#include "x11/privacy.h"
#include "x11/randr.h"

namespace {

using test::fake_randr_t;

class manual_clock_t : public base::clock_source_t {
public:
    int64_t now_us() const override { return now; }
    int64_t now = 5000000;
};

std::vector<std::string> names(base::monitor_list_t& list) {
    std::vector<std::string> out;
    base::monitor_list_t::iterator_t it(list);
    for (it.begin(); it.valid(); it.next())
        out.push_back(it.get()->name().c_str());
    return out;
}

TEST(monitor_list_t, enumeration_sorting_and_skipped_outputs) {
    struct case_t {
        const char* name;
        void (*layout)(fake_randr_t&);
        std::vector<std::string> expected;
    };
    const case_t cases[] = {
        {"right monitor enumerated first",
         [](fake_randr_t& r) {
             r.add_monitor(2, 1920, 0, 1280, 1024);
             r.add_monitor(1, 0, 0, 1920, 1080);
         },
         {"crtc_1", "crtc_2"}},
        {"equal left edges come out reversed",
         [](fake_randr_t& r) {
             r.add_monitor(1, 0, 0, 800, 600);
             r.add_monitor(2, 0, 600, 800, 600);
             r.add_monitor(3, 0, 1200, 800, 600);
         },
         {"crtc_3", "crtc_2", "crtc_1"}},
        {"output without CRTC and CRTC of zero size",
         [](fake_randr_t& r) {
             r.add_monitor(1, 0, 0, 800, 600);
             r.add_monitor(2, 800, 0, 800, 600);
             r.outputs_[2].crtc = 0;
             r.add_monitor(3, 1600, 0, 0, 600);
             r.add_monitor(4, 1600, 0, 800, 600);
             r.outputs_[4].connected = false;
         },
         {"crtc_1"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        auto randr = std::make_shared<fake_randr_t>();
        c.layout(*randr);
        base::monitor_list_t list(randr);
        EXPECT_EQ(names(list), c.expected);
    }
}

TEST(monitor_list_t, no_usable_output_gives_the_whole_screen) {
    auto randr = std::make_shared<fake_randr_t>();
    randr->add_monitor(1, 0, 0, 800, 600);
    randr->outputs_[1].connected = false;
    test::trace_capture_t trace;
    base::monitor_list_t list(randr);
    ASSERT_EQ(list.count(), 1u);
    EXPECT_STREQ(list.primary()->name().c_str(), "crtc_0");
    EXPECT_EQ(list.primary()->rect(), base::rect_t::make(0, 0, 1920, 1080));
    EXPECT_TRUE(list.primary()->whole_screen());
    EXPECT_TRUE(trace.contains("whole screen"));

    auto empty = std::make_shared<fake_randr_t>();
    empty->root_w = 0;
    EXPECT_DEATH(base::monitor_list_t{empty}, "no size");
}

TEST(monitor_list_t, lookups_positions_and_bounds) {
    auto randr = std::make_shared<fake_randr_t>();
    randr->add_monitor(5, 1920, 0, 1280, 1024);
    base::monitor_list_t single(randr);
    EXPECT_EQ(single.bounds(),
              base::rect_t::make(0, 0, 3200, 1024));               // the origin is always inside
    EXPECT_EQ(single.find(base::string_t("")), single.primary());  // fallback primary
    EXPECT_FALSE(single.primary()->is_primary());
    EXPECT_EQ(single.index_of(base::string_t("")), 0u);
    EXPECT_THROW(single.at(1), base::invalid_argument_exception_t);
    EXPECT_EQ(single.at(2), nullptr);

    randr->add_monitor(6, 0, 0, 1920, 1080);
    randr->primary = 5;
    base::monitor_list_t two(randr);
    EXPECT_STREQ(two.find(base::string_t(""))->name().c_str(), "crtc_5");
    EXPECT_EQ(two.index_of(base::string_t("")), 1u);
    EXPECT_EQ(two.index_of(base::string_t("crtc_6")), 0u);
    EXPECT_EQ(two.find(base::string_t("crtc_9")), nullptr);
}

TEST(monitor_t, refresh_at_most_once_a_second) {
    auto randr = std::make_shared<fake_randr_t>();
    randr->add_monitor(1, 0, 0, 800, 600);
    manual_clock_t clock;
    base::monitor_list_t list(randr, &clock);
    base::monitor_t* m = list.primary();
    randr->crtcs[101].width = 1024;
    EXPECT_TRUE(m->refresh());
    EXPECT_EQ(m->rect().width(), 1024);
    const int requests = randr->requests;
    clock.now += 500000;
    EXPECT_FALSE(m->refresh());
    EXPECT_EQ(randr->requests, requests);  // nothing asked
    clock.now += 600000;
    EXPECT_TRUE(m->refresh());
}

TEST(monitor_t, best_mode_and_its_restoration) {
    auto randr = std::make_shared<fake_randr_t>();
    randr->add_monitor(1, 0, 0, 2560, 1440);
    randr->mode_list = {{7, 2560, 1440}, {8, 1920, 1080}, {9, 1280, 720}, {10, 1080, 1920}};
    {
        base::monitor_list_t list(randr);
        base::monitor_t* m = list.primary();
        EXPECT_TRUE(m->set_best_mode(base::size_t::make(640, 480)));  // nothing fits
        EXPECT_TRUE(randr->mode_changes.empty());
        EXPECT_TRUE(m->set_best_mode(base::size_t::make(2000, 1200)));
        EXPECT_TRUE(m->set_best_mode(base::size_t::make(1300, 800)));
        EXPECT_EQ(randr->mode_changes, (std::vector<unsigned long>{8, 9}));
    }
    // The mode from before the first change is back.
    EXPECT_EQ(randr->mode_changes.back(), 7u);
}

}  // namespace

namespace {

bool black(const std::vector<uint16_t>& ramps) {
    for (uint16_t v : ramps)
        if (v)
            return false;
    return !ramps.empty();
}

TEST(gamma_control_t, two_crtcs_replaced_are_reloaded_one_per_check) {
    auto randr = std::make_shared<fake_randr_t>();
    randr->add_monitor(1, 0, 0, 800, 600);
    randr->add_monitor(2, 800, 0, 800, 600);
    x11::gamma_control_t gamma(nullptr, randr, [] { return uid_t(0); });
    ASSERT_TRUE(gamma.start());
    EXPECT_TRUE(black(randr->gammas[101]) && black(randr->gammas[102]));
    randr->gammas[101] = randr->gammas[102] = std::vector<uint16_t>(12, 9);
    EXPECT_FALSE(gamma.verify());
    EXPECT_TRUE(black(randr->gammas[101]));
    EXPECT_FALSE(black(randr->gammas[102]));
    EXPECT_FALSE(gamma.verify());
    EXPECT_TRUE(black(randr->gammas[102]));
    EXPECT_TRUE(gamma.verify());
    gamma.stop(false);
    EXPECT_EQ(randr->gammas[101],
              (std::vector<uint16_t>{0, 100, 200, 300, 0, 100, 200, 300, 0, 100, 200, 300}));
}

TEST(gamma_control_t, a_failing_crtc_puts_back_the_ramps_installed_before_it) {
    struct case_t {
        const char* name;
        void (*break_second)(fake_randr_t&);
    };
    const case_t cases[] = {
        {"gamma size 0", [](fake_randr_t& r) { r.gamma_sizes[102] = 0; }},
        {"unreadable ramp", [](fake_randr_t& r) { r.unreadable_gamma.insert(102); }},
        {"ramp of another size", [](fake_randr_t& r) { r.gamma_sizes[102] = 8; }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        auto randr = std::make_shared<fake_randr_t>();
        randr->add_monitor(1, 0, 0, 800, 600);
        randr->add_monitor(2, 800, 0, 800, 600);
        c.break_second(*randr);
        x11::gamma_control_t gamma(nullptr, randr, [] { return uid_t(0); });
        EXPECT_FALSE(gamma.start());
        EXPECT_FALSE(gamma.is_active());
        EXPECT_EQ(randr->gamma_writes[101], 2);  // black, then the saved ramp again
        EXPECT_FALSE(black(randr->gammas[101]));
    }
}

}  // namespace
