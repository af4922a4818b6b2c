// tests/service/peer_fibers.h: fibers standing in for the hub's connection
// fibers: each records what reaches it until it is asked to quit.
#pragma once

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "fiber/fiber.h"
#include "fiber/scheduler.h"
#include "fiber/timer.h"
#include "tests/support/fiber_wait.h"

namespace service::test {

struct peers_t {
    std::vector<fiber::fiber_ref_t> fibers;
    std::map<fiber::fiber_t*, std::vector<fiber::msg_ref_t>> got;

    fiber::fiber_t* add(fiber::scheduler_t& scheduler) {
        fiber::fiber_ref_t f = fiber::spawn_child(
            scheduler,
            [this] {
                fiber::fiber_t* self = fiber::current();
                while (fiber::msg_ref_t m = fiber::receive(true))
                    got[self].push_back(m);
            },
            "peer");
        fibers.push_back(f);
        return f.get();
    }
    // Lets the peers take their mail: everything posted is served.
    void settle() { EXPECT_TRUE(::test::run_until_idle()); }
    size_t count(fiber::fiber_t* f) { return got[f].size(); }
    void finish() {
        for (auto& f : fibers)
            fiber::join(f.get());
    }
};

}  // namespace service::test
