#include "input/input_blocker.h"

#include <algorithm>

#include "base/system/session_provider.h"
#include "tests/input/x_fixture.h"

#include <X11/Xatom.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace input {
namespace {

struct recording_listener_t : i_blocked_devices_listener {
    void on_blocked_devices(const std::vector<int32_t>& ids) override { reports.push_back(ids); }
    std::vector<std::vector<int32_t>> reports;
};

struct device_state_t {
    int use = 0;
    int attachment = 0;
    bool enabled = false;
};

device_state_t device_state(Display* display, int id) {
    int count = 0;
    device_state_t out;
    XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i)
        if (info[i].deviceid == id)
            out = {info[i].use, info[i].attachment, bool(info[i].enabled)};
    XIFreeDeviceInfo(info);
    return out;
}

// The physical-like slaves of Xvfb (found by use and attachment) and the
// XTEST slaves.
void find_slaves(Display* display, std::vector<int>& physical, std::vector<int>& xtest) {
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        if (info[i].use != XISlavePointer && info[i].use != XISlaveKeyboard)
            continue;
        (std::string(info[i].name).find("XTEST") != std::string::npos ? xtest : physical)
            .push_back(info[i].deviceid);
    }
    XIFreeDeviceInfo(info);
}

class local_input_blocker_test : public test::x_test_t {
protected:
    void SetUp() override {
        test::x_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        find_slaves(probe_.native(), physical_, xtest_);
        ASSERT_EQ(physical_.size(), 2u);
    }
    bool all_taken(bool disabled) {
        for (int id : physical_) {
            device_state_t s = device_state(probe_.native(), id);
            if (s.use != XIFloatingSlave || (disabled && s.enabled))
                return false;
        }
        return true;
    }
    bool all_back() {
        for (int id : physical_) {
            device_state_t s = device_state(probe_.native(), id);
            if (s.use == XIFloatingSlave || !s.enabled)
                return false;
        }
        return true;
    }

    test::probe_t probe_;
    std::vector<int> physical_, xtest_;
};

TEST_F(local_input_blocker_test, counted_blocks_take_and_return_the_physical_devices) {
    for (auto method :
         {local_input_blocker_t::method_t::grab, local_input_blocker_t::method_t::property}) {
        const bool property = method == local_input_blocker_t::method_t::property;
        SCOPED_TRACE(property ? "property" : "grab");
        recording_listener_t listener;
        local_input_blocker_t blocker(&listener, method);
        blocker.start();
        ASSERT_TRUE(blocker.is_available());
        EXPECT_TRUE(blocker.block());
        EXPECT_TRUE(all_taken(property));
        for (int id : xtest_)
            EXPECT_NE(device_state(probe_.native(), id).use, XIFloatingSlave);
        // The device changes of the method before may still be reported
        // first on a loaded machine; the last report is this block's.
        ASSERT_FALSE(listener.reports.empty());
        std::vector<int32_t> reported = listener.reports.back();
        std::sort(reported.begin(), reported.end());
        EXPECT_EQ(reported, std::vector<int32_t>(physical_.begin(), physical_.end()));
        EXPECT_TRUE(x11::event_dispatcher()->input_blocked());

        EXPECT_TRUE(blocker.block());
        blocker.unblock();
        EXPECT_EQ(blocker.block_count(), 1u);
        EXPECT_TRUE(all_taken(property));
        blocker.unblock();
        EXPECT_TRUE(all_back());
        EXPECT_TRUE(listener.reports.back().empty());
        EXPECT_FALSE(x11::event_dispatcher()->input_blocked());
        const size_t reports = listener.reports.size();
        blocker.unblock();  // nothing left to undo
        EXPECT_EQ(listener.reports.size(), reports);
        EXPECT_EQ(blocker.block_count(), 0u);
    }
}

TEST_F(local_input_blocker_test, unblock_all_before_any_pass_changes_nothing) {
    recording_listener_t listener;
    local_input_blocker_t blocker(&listener, local_input_blocker_t::method_t::grab);
    blocker.start();
    const uint32_t handlers = x11::event_dispatcher()->handler_count();
    blocker.unblock_all();
    EXPECT_TRUE(listener.reports.empty());
    EXPECT_EQ(x11::event_dispatcher()->handler_count(), handlers);
}

struct fixed_session_t : base::session_provider_t {
    uint32_t key = 3;
    uint32_t current_session() const override { return key; }
};

TEST_F(local_input_blocker_test, restores_even_after_the_desktop_session_changed) {
    fixed_session_t session;
    base::session_provider_set(&session);
    local_input_blocker_t blocker(nullptr, local_input_blocker_t::method_t::property);
    blocker.start();
    EXPECT_TRUE(blocker.block());
    session.key = 4;
    blocker.unblock_all();
    EXPECT_TRUE(all_back());
    base::session_provider_set(nullptr);
}

TEST_F(local_input_blocker_test, a_device_grabbed_by_another_client_fails_the_block) {
    Display* other = XOpenDisplay(test::shared_xvfb().display().c_str());
    ASSERT_NE(other, nullptr);
    unsigned char mask_bits[4] = {0x0c, 0, 0, 0};
    XIEventMask mask{physical_[0], 4, mask_bits};
    ASSERT_EQ(XIGrabDevice(other, physical_[0], DefaultRootWindow(other), CurrentTime, 0,
                           GrabModeAsync, GrabModeAsync, True, &mask),
              Success);
    XSync(other, False);
    local_input_blocker_t blocker(nullptr, local_input_blocker_t::method_t::grab);
    blocker.start();
    EXPECT_FALSE(blocker.block());
    EXPECT_EQ(blocker.block_count(), 1u);  // counted: unblock stays balanced
    XCloseDisplay(other);
    blocker.unblock();
    EXPECT_TRUE(all_back());
}

TEST_F(local_input_blocker_test, a_device_plugged_in_during_a_block_is_taken) {
    local_input_blocker_t blocker(nullptr, local_input_blocker_t::method_t::property);
    blocker.start();
    // Detach the keyboard before the block, re-attach it while blocked.
    const int keyboard = physical_.back();
    const int master = device_state(probe_.native(), keyboard).attachment;
    XIDetachSlaveInfo detach{XIDetachSlave, keyboard};
    XIChangeHierarchy(probe_.native(), reinterpret_cast<XIAnyHierarchyChangeInfo*>(&detach), 1);
    XSync(probe_.native(), False);
    (void)blocker.block();  // false: the floating keyboard still answers
    XIAttachSlaveInfo attach{XIAttachSlave, keyboard, master};
    XIChangeHierarchy(probe_.native(), reinterpret_cast<XIAnyHierarchyChangeInfo*>(&attach), 1);
    XSync(probe_.native(), False);
    EXPECT_TRUE(test::wait_until([&] {
        device_state_t s = device_state(probe_.native(), keyboard);
        return s.use == XIFloatingSlave && !s.enabled;
    }));
    blocker.unblock_all();
    EXPECT_TRUE(all_back());
}

TEST_F(local_input_blocker_test, recovery_enables_listed_devices_and_releases_stuck_input) {
    std::vector<int32_t> ids;
    {
        local_input_blocker_t blocker(nullptr, local_input_blocker_t::method_t::property);
        blocker.start();
        ASSERT_TRUE(blocker.block());
        ids = blocker.blocked_ids();
        // The blocker goes without unblocking, as in a killed backend.
    }
    XTestFakeKeyEvent(probe_.native(), 38, True, 0);
    XTestFakeKeyEvent(probe_.native(), 50, True, 0);
    XTestFakeButtonEvent(probe_.native(), 1, True, 0);
    XSync(probe_.native(), False);
    ASSERT_TRUE(all_taken(true));
    ASSERT_EQ(probe_.keys_down().size(), 2u);

    ids.push_back(99);  // no such device: harms nothing
    EXPECT_EQ(run_unblock_input(ids, test::shared_xvfb().display().c_str()), 0);
    EXPECT_TRUE(all_back());
    EXPECT_TRUE(probe_.keys_down().empty());
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned buttons = 0;
    XQueryPointer(probe_.native(), DefaultRootWindow(probe_.native()), &root, &child, &rx, &ry, &wx,
                  &wy, &buttons);
    EXPECT_EQ(buttons & (Button1Mask | Button2Mask | Button3Mask), 0u);

    // Without ids the keys are still released and no device is touched.
    XTestFakeKeyEvent(probe_.native(), 38, True, 0);
    XSync(probe_.native(), False);
    EXPECT_EQ(run_unblock_input({}, test::shared_xvfb().display().c_str()), 0);
    EXPECT_TRUE(probe_.keys_down().empty());
    EXPECT_EQ(run_unblock_input({}, ":999"), 0);  // no display: nothing, exit 0
}

}  // namespace
}  // namespace input
