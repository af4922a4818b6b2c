#include "input/activity_detector.h"

#include <algorithm>

#include "tests/input/x_fixture.h"
#include "tests/support/temp_dir.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace input {
namespace {

bool contains(const std::vector<int32_t>& ids, int32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(input_activity_detector, classifies_slaves_by_master_and_name) {
    std::vector<base::x11_xi_device_t> devices = {
        {2, XIMasterPointer, 3, true, "Virtual core pointer"},
        {3, XIMasterKeyboard, 2, true, "Virtual core keyboard"},
        {4, XISlavePointer, 2, true, "Virtual core XTEST pointer"},
        {5, XISlaveKeyboard, 3, true, "Virtual core XTEST keyboard"},
        {6, XISlavePointer, 2, true, "Xvfb mouse"},
        {7, XISlaveKeyboard, 3, true, "Xvfb keyboard"},
        {8, XIFloatingSlave, 0, true, "floating pad"},
        {9, XISlaveKeyboard, 42, true, "attached to no master"},
    };
    std::vector<int32_t> xtest, physical;
    classify_devices(devices, xtest, physical);
    EXPECT_EQ(xtest, (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(physical, (std::vector<int32_t>{6, 7}));
}

class input_activity_detector_test : public test::x_test_t {};

TEST_F(input_activity_detector_test, injected_events_raise_xtest_activity_only) {
    input_activity_detector_t detector;
    ASSERT_TRUE(detector.is_started());
    ASSERT_FALSE(detector.xtest_devices().empty());
    ASSERT_FALSE(detector.physical_devices().empty());
    test::probe_t probe;
    struct case_t {
        const char* name;
        void (*inject)(Display*);
    };
    const case_t cases[] = {
        {"key",
         [](Display* d) {
             XTestFakeKeyEvent(d, 38, True, 0);
             XTestFakeKeyEvent(d, 38, False, 0);
         }},
        {"motion", [](Display* d) { XTestFakeMotionEvent(d, 0, 100, 120, 0); }},
        {"button",
         [](Display* d) {
             XTestFakeButtonEvent(d, 1, True, 0);
             XTestFakeButtonEvent(d, 1, False, 0);
         }},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        bool physical = false, xtest = false;
        detector.take_activity(physical, xtest);
        c.inject(probe.native());
        XSync(probe.native(), False);
        bool seen_physical = false;
        EXPECT_TRUE(test::wait_until([&] {
            detector.take_activity(physical, xtest);
            seen_physical = seen_physical || physical;
            return xtest;
        }));
        // A press and its release may be read apart: each take clears what
        // it returned, so the activity ends once both were read.
        EXPECT_TRUE(test::wait_until([&] {
            detector.take_activity(physical, xtest);
            seen_physical = seen_physical || physical;
            return !xtest;
        }));
        EXPECT_FALSE(seen_physical);
    }
}

TEST_F(input_activity_detector_test, raw_events_count_by_their_source_device) {
    input_activity_detector_t detector;
    ASSERT_TRUE(detector.is_started());
    const int32_t keyboard = detector.physical_devices().front();
    const int32_t xtest_device = detector.xtest_devices().front();
    struct case_t {
        const char* name;
        int32_t source;
        bool blocked;
        bool physical;
        bool xtest;
    };
    const case_t cases[] = {
        {"physical slave", keyboard, false, true, false},
        {"xtest slave", xtest_device, false, false, true},
        {"master", 3, false, false, false},
        {"unknown", 99, false, false, false},
        {"physical while blocked", keyboard, true, false, false},
    };
    auto dispatcher = x11::event_dispatcher();
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        bool physical = false, xtest = false;
        detector.take_activity(physical, xtest);
        dispatcher->set_input_blocked(c.blocked);
        detector.note_raw_event(c.source);
        detector.take_activity(physical, xtest);
        EXPECT_EQ(physical, c.physical);
        EXPECT_EQ(xtest, c.xtest);
        dispatcher->set_input_blocked(false);
        detector.take_activity(physical, xtest);  // cleared even while blocked
        EXPECT_FALSE(physical);
    }
}

TEST_F(input_activity_detector_test, device_lists_follow_the_hierarchy) {
    input_activity_detector_t detector;
    ASSERT_TRUE(detector.is_started());
    test::probe_t probe;
    int count = 0;
    int xvfb_keyboard = -1;
    XIDeviceInfo* info = XIQueryDevice(probe.native(), XIAllDevices, &count);
    for (int i = 0; i < count; ++i)
        if (info[i].use == XISlaveKeyboard &&
            std::string(info[i].name).find("XTEST") == std::string::npos)
            xvfb_keyboard = info[i].deviceid;
    XIFreeDeviceInfo(info);
    ASSERT_GT(xvfb_keyboard, 0);
    ASSERT_TRUE(contains(detector.physical_devices(), xvfb_keyboard));

    Atom enabled = XInternAtom(probe.native(), "Device Enabled", False);
    unsigned char off = 0, on = 1;
    XIChangeProperty(probe.native(), xvfb_keyboard, enabled, XA_INTEGER, 8, PropModeReplace, &off,
                     1);
    XSync(probe.native(), False);
    EXPECT_TRUE(
        test::wait_until([&] { return !contains(detector.physical_devices(), xvfb_keyboard); }));
    XIChangeProperty(probe.native(), xvfb_keyboard, enabled, XA_INTEGER, 8, PropModeReplace, &on,
                     1);
    XSync(probe.native(), False);
    EXPECT_TRUE(
        test::wait_until([&] { return contains(detector.physical_devices(), xvfb_keyboard); }));
}

TEST(is_bionic_i915_system, reads_os_release_and_modules) {
    struct case_t {
        const char* name;
        const char* os_release;  // null: no file
        const char* modules;
        bool expected;
    };
    const char* i915 = "i915 3100672 12 - Live 0x0000000000000000\nsnd 1000 0 - Live 0x0\n";
    const char* no_i915 = "snd 1000 0 - Live 0x0\n";
    const case_t cases[] = {
        {"bionic with i915", "ID=ubuntu\nUBUNTU_CODENAME=bionic\n", i915, true},
        {"bionic without i915", "ID=ubuntu\nUBUNTU_CODENAME=bionic\n", no_i915, false},
        {"derivative of ubuntu", "ID=mint\nID_LIKE=ubuntu\nUBUNTU_CODENAME=focal\n", i915, true},
        {"ubuntu 20.04", "ID=ubuntu\nID_LIKE=debian\nVERSION_ID=\"20.04\"\nUBUNTU_CODENAME=focal\n",
         i915, false},
        {"18.04 in VERSION_ID", "ID=x\nVERSION_ID=\"18.04\"\nUBUNTU_CODENAME=x\n", i915, true},
        {"no UBUNTU_CODENAME", "ID=ubuntu\nID_LIKE=ubuntu\nVERSION_ID=\"18.04\"\n", i915, false},
        {"missing os-release", nullptr, i915, false},
        {"i915_bpo only", "UBUNTU_CODENAME=bionic\n", "i915_bpo 100 0 - Live 0x0\n", false},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        test::temp_dir_t dir;
        if (c.os_release)
            test::write_file(dir.file("os-release"), c.os_release);
        test::write_file(dir.file("modules"), c.modules);
        EXPECT_EQ(
            is_bionic_i915_system(dir.file("os-release").c_str(), dir.file("modules").c_str()),
            c.expected);
    }
}

}  // namespace
}  // namespace input
