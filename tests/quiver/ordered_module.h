// tests/quiver/ordered_module.h: one interface declared twice with the
// same IDs and MIDs but its methods in opposite orders, as two builds of
// a module may declare it. Calls travel by MID, so each declaration's
// proxy reaches the right member of an object of the other.
#pragma once

#include <cstdint>

#include "base/text/string.h"
#include "quiver/module.h"

namespace quiver::test {

constexpr iid_t iid_ordered{0x0d0e, 1};

// The declaration this process calls through.
class i_ordered_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_ordered;
    virtual uint64_t first() = 0;
    virtual uint64_t second(uint32_t x) = 0;
    virtual uint64_t third(const base::string_t& text) = 0;
};

// The peer's declaration: the same methods, last first.
class i_ordered_reversed_t : public i_base_t {
public:
    static constexpr iid_t iid = iid_ordered;
    virtual uint64_t third(const base::string_t& text) = 0;
    virtual uint64_t second(uint32_t x) = 0;
    virtual uint64_t first() = 0;
};

namespace ordered {
QX_METHOD(first_m, &i_ordered_t::first, send, 0x0d0e, 0x11, "test::i_ordered_t::first");
QX_METHOD(second_m, &i_ordered_t::second, send, 0x0d0e, 0x12, "test::i_ordered_t::second");
QX_METHOD(third_m, &i_ordered_t::third, send, 0x0d0e, 0x13, "test::i_ordered_t::third");
QX_METHOD(rev_first_m, &i_ordered_reversed_t::first, send, 0x0d0e, 0x11,
          "test::i_ordered_t::first");
QX_METHOD(rev_second_m, &i_ordered_reversed_t::second, send, 0x0d0e, 0x12,
          "test::i_ordered_t::second");
QX_METHOD(rev_third_m, &i_ordered_reversed_t::third, send, 0x0d0e, 0x13,
          "test::i_ordered_t::third");
}  // namespace ordered

class ordered_proxy_t final : public rpc_proxy_t<i_ordered_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    uint64_t first() override { return call<ordered::first_m>(); }
    uint64_t second(uint32_t x) override { return call<ordered::second_m>(x); }
    uint64_t third(const base::string_t& text) override { return call<ordered::third_m>(text); }
};

class ordered_reversed_proxy_t final : public rpc_proxy_t<i_ordered_reversed_t> {
public:
    using rpc_proxy_t::rpc_proxy_t;
    uint64_t third(const base::string_t& text) override { return call<ordered::rev_third_m>(text); }
    uint64_t second(uint32_t x) override { return call<ordered::rev_second_m>(x); }
    uint64_t first() override { return call<ordered::rev_first_m>(); }
};

// first 1, second x + 2, third 3 * length: each member answers apart.
class ordered_reversed_object_t final : public object_t<i_ordered_reversed_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == iid_ordered || id == iid_base)
            return answer(static_cast<i_ordered_reversed_t*>(this));
        return nullptr;
    }
    uint64_t third(const base::string_t& text) override { return 3 * uint64_t(text.length()); }
    uint64_t second(uint32_t x) override { return uint64_t(x) + 2; }
    uint64_t first() override { return 1; }
};

// This process's declaration, or (in the peer) the reversed one.
inline void register_ordered_module() {
    interface_family_t<ordered_proxy_t, ordered::first_m, ordered::second_m,
                       ordered::third_m>::register_factories();
}
inline void register_ordered_reversed_module() {
    interface_family_t<ordered_reversed_proxy_t, ordered::rev_third_m, ordered::rev_second_m,
                       ordered::rev_first_m>::register_factories();
}

}  // namespace quiver::test
