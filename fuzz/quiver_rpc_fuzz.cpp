// The call engine's message reading over arbitrary bytes, local and network
// instance, with the built-in methods and the app module registered and an
// apartment whose export table resolves nothing.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "base/errors/exception.h"
#include "base/memory/shared_buffer.h"
#include "quiver/app_module.h"
#include "quiver/except.h"
#include "quiver/rpc_core.h"

namespace {

class empty_apartment_t final
    : public quiver::object_t<quiver::i_rpc_apartment_t, quiver::i_export_table_t> {
public:
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override {
        if (id == quiver::i_rpc_apartment_t::iid || id == quiver::iid_base)
            return answer(static_cast<quiver::i_rpc_apartment_t*>(this));
        if (id == quiver::i_export_table_t::iid)
            return answer(static_cast<quiver::i_export_table_t*>(this));
        return nullptr;
    }
    int32_t get_kind() override { return quiver::apartment_inproc; }
    quiver::rpc_address_t get_rpc_address() override { return {}; }
    quiver::iface_ptr_t<quiver::i_rpc_apartment_provider_t> get_runtime() override { return {}; }
    void upapartment_rpc_address(quiver::rpc_address_t&) override {}
    void post_acquire(const quiver::rpc_ref_t&, const quiver::rpc_address_t&) override {}
    void post_release(const quiver::rpc_ref_t&, const quiver::rpc_address_t&, uint32_t) override {}
    quiver::iface_ptr_t<quiver::i_base_t> send_query_interface(const quiver::rpc_stub_address_t&,
                                                               const quiver::iid_t&) override {
        return {};
    }
    void post_call(const quiver::iface_ptr_t<quiver::i_call_t>&, const quiver::rpc_stub_address_t&,
                   const quiver::mid_t&) override {}
    void send_call(const quiver::iface_ptr_t<quiver::i_call_t>&, const quiver::rpc_stub_address_t&,
                   const quiver::mid_t&) override {}
    void receive_and_invoke() override {}
    void add_rpc_ref(const quiver::rpc_ref_t&) override {}
    void rem_rpc_ref(const quiver::rpc_ref_t&, uint32_t) override {}
    quiver::iface_ptr_t<quiver::i_base_t> acquire_rpc_stub(const quiver::rpc_stub_address_t&,
                                                           bool) override {
        return {};
    }
    void release_rpc_stub(const quiver::rpc_stub_address_t&) override {}
    void pre_close() override {}
    void close() override {}
    quiver::rpc_stub_address_t export_interface(quiver::i_base_t*, const quiver::iid_t&) override {
        return {};
    }
    quiver::iface_ptr_t<quiver::i_base_t> resolve(uint64_t) override { return {}; }
};

template <bool network>
void read_all(const base::shared_buffer_t& message) {
    static empty_apartment_t* apartment = [] {
        auto* a = new empty_apartment_t();
        a->add_ref();
        return a;
    }();
    quiver::iface_ptr_t<quiver::i_rpc_apartment_t> face(apartment);
    quiver::rpc_core_t<network> core("fuzz", 0, face, {}, {}, {});
    bool was_reply = false;
    std::vector<quiver::incoming_call_t> calls;
    std::set<quiver::rpc_address_t> logged_out;
    try {
        core.read_message(message, face, was_reply, calls, logged_out);
    } catch (const quiver::except_t&) {
    } catch (const base::out_of_memory_exception_t&) {}
    // Once more as a message of a verified peer between processes.
    quiver::rpc_address_t peer;
    peer.process_id = 1;
    try {
        std::vector<quiver::incoming_call_t> checked;
        core.read_message(message, face, was_reply, checked, logged_out, &peer);
    } catch (const quiver::except_t&) {
    } catch (const base::out_of_memory_exception_t&) {}
    // Twice: the second round reads with the invokers the first one kept.
    for (int round = 0; round < 2; ++round) {
        for (quiver::incoming_call_t& call : calls) {
            try {
                core.invoke(call);
            } catch (...) {}
        }
        core.retire(calls);
        if (round == 0) {
            try {
                core.read_message(message, face, was_reply, calls, logged_out);
            } catch (const quiver::except_t&) {
            } catch (const base::out_of_memory_exception_t&) {}
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool registered = [] {
        app::register_module();
        return true;
    }();
    (void)registered;
    if (size < 1 || size > 0x100000)
        return 0;
    base::shared_buffer_t message = base::shared_buffer_t::from_bytes(data + 1, uint32_t(size - 1));
    if (data[0] & 1)
        read_all<true>(message);
    else
        read_all<false>(message);
    return 0;
}
