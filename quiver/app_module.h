// quiver/app_module.h: the `app` interface module, the model of every
// generated module: the server-time interface with its proxy, call
// objects, invokers and factories, and two value types that travel by
// value. register_module puts its factories where the framework looks.
#pragma once

#include <cstdint>

#include "base/memory/shared_buffer.h"
#include "quiver/apartment.h"
#include "quiver/message.h"
#include "quiver/object.h"
#include "quiver/recycled.h"

namespace app {

constexpr quiver::mid_t mid_server_time_get_current{0x19405590919df298ull, 0xb7bbd48632dc3c18ull};
constexpr quiver::mid_t mid_temp{0x0bda439b6a4f9c44ull, 0x16e63ad03adc9e21ull};
constexpr quiver::iid_t iid_server_time{0x850c76304c6dc505ull, 0x2023d939520e9395ull};
constexpr quiver::iid_t iid_value_type{0xaa208fb205c3fc99ull, 0xd9a23aa655b2337full};
constexpr quiver::iid_t iid_derived_value_type{0x448e7144a836a6ceull, 0x9fedd9c507644c4aull};

class i_server_time_t : public quiver::i_base_t {
public:
    static constexpr quiver::iid_t iid = iid_server_time;
    virtual uint64_t server_time_get_current() = 0;
    virtual void temp() = 0;
};

// The caller's side: calls go to the apartment it was made for. Without
// its apartment (disconnected), server_time_get_current throws
// rpc_e_disconnected and temp is dropped unless the calling thread's
// runtime raises errors (or there is none).
class server_time_proxy_t : public quiver::object_t<i_server_time_t, quiver::i_proxy_control_t> {
public:
    server_time_proxy_t(const quiver::iface_ptr_t<quiver::i_rpc_apartment_t>& apartment,
                        const quiver::rpc_stub_address_t& address);
    // Returns the proxy's counts to the owner (release_rpc_stub); a failure
    // there is logged, never thrown.
    ~server_time_proxy_t() override;

    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;
    uint64_t server_time_get_current() override;
    void temp() override;

    bool is_connected() override;
    void disconnect() override;
    quiver::rpc_stub_address_t get_stub_address() override { return address_; }
    quiver::rpc_address_t get_local_address() override { return local_; }
    quiver::iface_ptr_t<quiver::i_rpc_apartment_t> get_apartment() override {
        return channel_.load();
    }

private:
    quiver::iface_ptr_t<quiver::i_rpc_apartment_t> channel_;
    quiver::rpc_stub_address_t address_;
    quiver::rpc_address_t local_;
};

// Writes the target's export handle; reads the u64 result.
class server_time_get_current_call_t final
    : public quiver::object_t<quiver::i_call_t>,
      public quiver::recycled_t<server_time_get_current_call_t> {
public:
    explicit server_time_get_current_call_t(uint64_t object) : object_(object) {}
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;
    void write_arguments(quiver::i_message_writer_t& writer) override;
    void read_results(quiver::i_message_reader_t& reader) override;
    uint64_t result() const { return result_; }

private:
    uint64_t object_;
    uint64_t result_ = 0;
};

class temp_call_t final : public quiver::object_t<quiver::i_call_t>,
                          public quiver::recycled_t<temp_call_t> {
public:
    explicit temp_call_t(uint64_t object) : object_(object) {}
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;
    void write_arguments(quiver::i_message_writer_t& writer) override;
    void read_results(quiver::i_message_reader_t&) override {}

private:
    uint64_t object_;
};

// The callee's side: reads the export handle and resolves it through the
// apartment's export table (an unknown handle resolves to nothing and the
// call is refused with an error line under "invoker").
class server_time_get_current_invoker_t final
    : public quiver::object_t<quiver::i_invoker_t>,
      public quiver::recycled_t<server_time_get_current_invoker_t> {
public:
    explicit server_time_get_current_invoker_t(
        const quiver::iface_ptr_t<quiver::i_rpc_apartment_t>& context);
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;
    void read_arguments(quiver::i_message_reader_t& reader) override;
    void invoke() override;
    // The result; 0 when the target was invalid.
    void write_results(quiver::i_message_writer_t& writer) override;
    const quiver::iface_ptr_t<quiver::i_base_t>& target() const { return target_; }

private:
    quiver::iface_ptr_t<quiver::i_rpc_apartment_t> context_;
    quiver::iface_ptr_t<quiver::i_base_t> target_;
    uint64_t handle_ = 0;
    i_server_time_t* face_ = nullptr;  // target_'s face, held through it
    uint64_t result_ = 0;
};

class temp_invoker_t final : public quiver::object_t<quiver::i_invoker_t>,
                             public quiver::recycled_t<temp_invoker_t> {
public:
    explicit temp_invoker_t(const quiver::iface_ptr_t<quiver::i_rpc_apartment_t>& context);
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;
    void read_arguments(quiver::i_message_reader_t& reader) override;
    void invoke() override;
    void write_results(quiver::i_message_writer_t&) override {}
    const quiver::iface_ptr_t<quiver::i_base_t>& target() const { return target_; }

private:
    quiver::iface_ptr_t<quiver::i_rpc_apartment_t> context_;
    quiver::iface_ptr_t<quiver::i_base_t> target_;
    uint64_t handle_ = 0;
    i_server_time_t* face_ = nullptr;  // target_'s face, held through it
};

// Keeps a by-value object exactly as it arrived (its ID chain and bytes)
// and writes it back unchanged. A holder made here reports its type's
// own chain until set_type_ids gives it another.
class value_holder_t
    : public quiver::object_t<quiver::i_value_holder_t, quiver::i_custom_marshal_t> {
public:
    value_holder_t();
    quiver::i_base_t* query_interface(const quiver::iid_t& id) override;
    void set_type_ids(const quiver::id_list_t& ids) override { ids_ = ids; }
    void set_size(uint32_t size) override { size_ = size; }
    void marshal(quiver::i_message_writer_t& writer) override;
    void unmarshal(quiver::i_message_reader_t& reader) override;
    quiver::id_list_t class_ids() override;

    void set_payload(const base::shared_buffer_t& payload);
    const base::shared_buffer_t& payload() const { return payload_; }
    uint32_t size() const { return size_; }
    const quiver::id_list_t& type_ids() const { return ids_; }

protected:
    virtual bool answers(const quiver::iid_t& id) const;
    virtual const quiver::id_list_t& chain() const;

private:
    quiver::id_list_t ids_;
    uint32_t size_ = 0;
    base::shared_buffer_t payload_;
};

class derived_value_holder_t final : public value_holder_t {
protected:
    bool answers(const quiver::iid_t& id) const override;
    const quiver::id_list_t& chain() const override;
};

// [type, ancestors..., quiver::iid_value].
const quiver::id_list_t& value_chain();
const quiver::id_list_t& derived_value_chain();

// Registers the proxy factory, both invoker factories and both value
// factories; any number of times (the latest factories stay).
void register_module();

// The object's server-time face, or empty.
quiver::iface_ptr_t<i_server_time_t> cast_server_time(
    const quiver::iface_ptr_t<quiver::i_base_t>& holder);

}  // namespace app
