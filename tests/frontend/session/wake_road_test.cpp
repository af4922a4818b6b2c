// The viewer's wake road: what a wake-up dialog's requests send, and which
// of the service's answers reach the dialog as wake events.
#include "frontend/session/wake_road.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace session {
namespace {

struct recording_listener_t final : i_wake_listener_t {
    std::vector<std::string>* log;
    explicit recording_listener_t(std::vector<std::string>& l) : log(&l) {}
    void on_wake_event(const wake_event_t& e) override {
        log->push_back("event " + std::to_string(e.flags) + " " + std::to_string(e.client_id));
    }
    void on_wake_service_gone() override { log->push_back("gone"); }
};

// Each step is one call; the log holds the sends and the listener's calls.
TEST(wake_road, answers_of_the_service_become_one_event_per_request) {
    struct case_t {
        const char* name;
        std::vector<std::string> steps;
        std::vector<std::string> expected;
    };
    const case_t cases[] = {
        {"the peer comes back",
         {"start", "ended 0 21", "goes on", "goes on"},
         {"send", "event 1 42"}},
        {"a second request while waking sends nothing",
         {"start", "once", "goes on"},
         {"send", "event 1 42"}},
        {"offline after the look-ups",
         {"start", "ended 0 21", "ended 0 12", "ended 0 12"},
         {"send", "event 0 42"}},
        {"no device behind the address", {"once", "ended 0 22"}, {"send", "event 0 42"}},
        {"answers without a request are nobody's", {"goes on", "ended 0 12"}, {}},
        {"stopped, nothing is reported", {"start", "stop", "goes on"}, {"send"}},
        {"another client's stop changes nothing",
         {"start", "stop 7", "goes on"},
         {"send", "event 1 42"}},
        {"a removed listener hears nothing", {"start", "remove", "goes on"}, {"send"}},
        {"a new request after an answer sends again",
         {"start", "ended 0 12", "start"},
         {"send", "event 0 42", "send"}},
        {"once the controller went nothing is sent",
         {"start", "detach", "start", "goes on"},
         {"send", "gone"}},
    };
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        recording_listener_t listener(log);
        wake_road_t road([&log] { log.push_back("send"); });
        for (const std::string& step : c.steps) {
            if (step == "start")
                road.start_waking(42, &listener);
            else if (step == "once")
                road.wake_once(42, &listener);
            else if (step == "stop")
                road.stop_waking(42);
            else if (step == "stop 7")
                road.stop_waking(7);
            else if (step == "remove")
                road.remove_wake_listener(&listener);
            else if (step == "goes on")
                road.session_goes_on();
            else if (step == "detach")
                road.detach();
            else if (step == "ended 0 21")
                road.session_ended(result_t(0, 21));
            else if (step == "ended 0 22")
                road.session_ended(result_t(0, 22));
            else if (step == "ended 0 12")
                road.session_ended(result_t(0, 12));
            else
                FAIL() << step;
        }
        EXPECT_EQ(log, c.expected);
    }
}

}  // namespace
}  // namespace session
