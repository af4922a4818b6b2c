// tests/support/env_scope.h: one environment variable set (or unset) for
// a scope and put back afterwards.
#pragma once

#include <cstdlib>
#include <string>

namespace test {

// Not thread-safe, like setenv: only while no other thread of the test
// reads the environment.
class env_scope_t {
public:
    // `value` null unsets the variable.
    env_scope_t(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    env_scope_t(const env_scope_t&) = delete;
    env_scope_t& operator=(const env_scope_t&) = delete;
    ~env_scope_t() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace test
