// tests/support/thrown.h: what a call throws, for tables whose rows expect
// an exception of the base::exception_t family.
#pragma once

#include <string>
#include <typeinfo>
#include <utility>

#include "base/errors/exception.h"

namespace test {

// The message of the exception `call` throws and the name of its dynamic
// type (compare with typeid(T).name()); "<nothing thrown>" and "" when
// the call returns. Exceptions outside the family pass through.
template <typename F>
std::pair<std::string, std::string> thrown(F&& call) {
    try {
        call();
    } catch (const base::exception_t& e) {
        return {e.what(), typeid(e).name()};
    }
    return {"<nothing thrown>", ""};
}

}  // namespace test
