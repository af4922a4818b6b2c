// fiber/contain.h: fibers that end alone on an exception. A server runs one
// fiber per client; one client's fault must end that fiber, not the
// process.
#pragma once

namespace fiber {

class fiber_t;

// From now on an exception that leaves the current fiber's body is logged
// at level error and ends this fiber alone, as if its body had returned
// (watchers and joiners hear of the end as usual). Without it such an
// exception ends the process. Inside a fiber only (level explode
// otherwise).
void contain_exceptions();
// Whether `fiber` contains its exceptions; on its scheduler thread.
bool contains_exceptions(const fiber_t* fiber);

}  // namespace fiber
