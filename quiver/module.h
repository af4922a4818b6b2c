// quiver/module.h: interface modules made from declarations. An interface
// is declared once (its virtuals); each method gets a descriptor (member,
// MID, call kind, full name); the templates here make from them the proxy,
// the argument record (one class per signature), the invoker and the three
// factories, and the default holder of value classes. A call travels as
// (handle, MID, arguments): the receiver finds the invoker by MID and calls
// the C++ member, so no slot position ever crosses a process.
#pragma once

#include <array>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/memory/shared_buffer.h"
#include "base/text/string.h"
#include "quiver/apartment.h"
#include "quiver/except.h"
#include "quiver/message.h"
#include "quiver/object.h"
#include "quiver/recycled.h"
#include "quiver/registries.h"

namespace quiver {

// Posted: no results, the caller goes on at once. Sent: the caller waits
// for the reply (results, or declared synchronous).
enum class call_kind_t : int32_t { post = 0, send = 1 };

// One row of a module's method table.
struct method_info_t {
    mid_t mid;
    const char* name;  // "namespace::interface::method"
    call_kind_t kind;
};

// ---- Wire forms of the argument kinds ------------------------------------

// wire_t<T>::write / read give the bytes of one kind; read replaces what
// `out` held. min_bytes is the least a value takes on the wire, so a list
// count is checked against the bytes left before anything is allocated.
template <typename T, typename = void>
struct wire_t;

namespace internal {
template <typename T>
struct is_iface_ptr : std::false_type {};
template <typename T>
struct is_iface_ptr<iface_ptr_t<T>> : std::true_type {};
template <typename T>
concept record_type = requires {
    T::fields();
};
}  // namespace internal

#define QX_WIRE_SCALAR(type, w, r)                                                     \
    template <>                                                                        \
    struct wire_t<type> {                                                              \
        static constexpr uint32_t min_bytes = sizeof(type);                            \
        static void write(i_message_writer_t& writer, type value) { writer.w(value); } \
        static void read(i_message_reader_t& reader, type& out) { out = reader.r(); }  \
    };
QX_WIRE_SCALAR(bool, write_bool, read_bool)
QX_WIRE_SCALAR(int8_t, write_i8, read_i8)
QX_WIRE_SCALAR(uint8_t, write_u8, read_u8)
QX_WIRE_SCALAR(int16_t, write_i16, read_i16)
QX_WIRE_SCALAR(uint16_t, write_u16, read_u16)
QX_WIRE_SCALAR(int32_t, write_i32, read_i32)
QX_WIRE_SCALAR(uint32_t, write_u32, read_u32)
QX_WIRE_SCALAR(int64_t, write_i64, read_i64)
QX_WIRE_SCALAR(uint64_t, write_u64, read_u64)
QX_WIRE_SCALAR(iid_t, write_id, read_id)
QX_WIRE_SCALAR(u32_pair_t, write_u32_pair, read_u32_pair)
#undef QX_WIRE_SCALAR

// Enumerations travel as their underlying integer.
template <typename T>
struct wire_t<T, std::enable_if_t<std::is_enum_v<T>>> {
    using under = std::underlying_type_t<T>;
    static constexpr uint32_t min_bytes = sizeof(under);
    static void write(i_message_writer_t& writer, T value) {
        wire_t<under>::write(writer, under(value));
    }
    static void read(i_message_reader_t& reader, T& out) {
        under value{};
        wire_t<under>::read(reader, value);
        out = T(value);
    }
};

template <>
struct wire_t<base::string_t> {
    static constexpr uint32_t min_bytes = 4;
    static void write(i_message_writer_t& writer, const base::string_t& value) {
        writer.write_string(value);
    }
    static void read(i_message_reader_t& reader, base::string_t& out) { reader.read_string(out); }
};

template <>
struct wire_t<base::shared_buffer_t> {
    static constexpr uint32_t min_bytes = 4;
    static void write(i_message_writer_t& writer, const base::shared_buffer_t& value) {
        writer.write_buffer(value);
    }
    // A fresh buffer each time: the reader's count 0 leaves its target as
    // it was, and a reused target may be shared with an earlier holder.
    static void read(i_message_reader_t& reader, base::shared_buffer_t& out) {
        base::shared_buffer_t fresh;
        reader.read_buffer(fresh);
        out = std::move(fresh);
    }
};

template <>
struct wire_t<id_list_t> {
    static constexpr uint32_t min_bytes = 4;
    static void write(i_message_writer_t& writer, const id_list_t& value) {
        writer.write_id_array(value);
    }
    static void read(i_message_reader_t& reader, id_list_t& out) { reader.read_id_array(out); }
};

// An interface argument: a reference (or a copy, for a value object)
// tagged with the declared interface's ID; read back as that interface.
// An argument declared as the root object is how a method takes a value
// of any class (a notification): a value object goes tagged with the root
// value class, whose default holder a receiver without the value's own
// class falls back on.
template <typename I>
struct wire_t<iface_ptr_t<I>> {
    static constexpr uint32_t min_bytes = 1;
    static void write(i_message_writer_t& writer, const iface_ptr_t<I>& value) {
        i_base_t* object = static_cast<i_base_t*>(value.peek());
        if constexpr (std::is_same_v<I, i_base_t>)
            if (object && interface_cast(object, iid_custom_marshal)) {
                writer.write_interface(object, iid_value);
                return;
            }
        writer.write_interface(object, I::iid);
    }
    static void read(i_message_reader_t& reader, iface_ptr_t<I>& out) {
        iface_ptr_t<i_base_t> object;
        reader.read_interface(object);
        if constexpr (std::is_same_v<I, i_base_t>)
            out = std::move(object);
        else
            out = query<I>(object.peek());
    }
};

// u32 count, then the elements. The count is checked against the bytes
// left before the list grows; the reader is back at the count on failure.
template <typename T>
struct wire_t<std::vector<T>> {
    static constexpr uint32_t min_bytes = 4;
    static void write(i_message_writer_t& writer, const std::vector<T>& value) {
        writer.write_u32(uint32_t(value.size()));
        for (const T& element : value)
            wire_t<T>::write(writer, element);
    }
    static void read(i_message_reader_t& reader, std::vector<T>& out) {
        const uint32_t start = reader.position();
        try {
            const uint32_t count = reader.read_u32();
            if (uint64_t(count) * wire_t<T>::min_bytes > reader.remaining())
                throw except_t(read_boundary_error);
            std::vector<T> values;
            values.reserve(count);
            for (uint32_t i = 0; i < count; ++i) {
                values.emplace_back();
                wire_t<T>::read(reader, values.back());
            }
            out = std::move(values);
        } catch (...) {
            reader.seek(start);
            throw;
        }
    }
};

// A record: a struct whose static fields() gives its member pointers in
// declaration order. Field count N, self-inclusive length L, the fields.
// A reader takes field 1 always and field i only while N >= i (the rest
// keep their defaults), and ends at P + L, skipping fields it does not
// know; L below 4, beyond the bytes left or short of the fields read is
// refused with read_boundary_error.
template <internal::record_type T>
struct wire_t<T> {
    static constexpr uint32_t min_bytes = 8;
    static void write(i_message_writer_t& writer, const T& value) {
        constexpr auto fields = T::fields();
        record_writer_t frame(writer, uint32_t(std::tuple_size_v<decltype(fields)>));
        std::apply(
            [&](auto... member) {
                (wire_t<std::remove_cvref_t<decltype(value.*member)>>::write(writer, value.*member),
                 ...);
            },
            fields);
        frame.finish();
    }
    static void read(i_message_reader_t& reader, T& out) {
        constexpr auto fields = T::fields();
        T value{};
        record_reader_t frame(reader);
        uint32_t index = 0;
        std::apply(
            [&](auto... member) {
                ((++index, frame.has(index)
                               ? (wire_t<std::remove_cvref_t<decltype(value.*member)>>::read(
                                      reader, value.*member),
                                  0)
                               : 0),
                 ...);
            },
            fields);
        frame.finish();
        out = std::move(value);
    }
};

// ---- Wiping ---------------------------------------------------------------

// wipe_t<T>::wipe zeroes what a value of T holds in memory of its own, so
// a password or token a call carried is not left behind when the call's
// storage is freed. Plain values and interface references hold nothing to
// wipe; a buffer is zeroed only while nobody else shares its block.
template <typename T, typename = void>
struct wipe_t {
    static void wipe(T&) {}
};

namespace internal {
// Told of every region zeroed by wipe_t (after the zeroing, before the
// memory goes): lets tests see that a call's secrets were wiped without
// reading freed memory. Null: nobody is told.
using wipe_observer_t = void (*)(const void* bytes, size_t size);
void set_wipe_observer(wipe_observer_t observer);
void note_wiped(const void* bytes, size_t size);
}  // namespace internal

template <>
struct wipe_t<base::string_t> {
    static void wipe(base::string_t& value) {
        const uint32_t length = value.length();
        char* bytes = value.data();
        value.wipe();
        if (bytes && length)
            internal::note_wiped(bytes, length);
    }
};

template <>
struct wipe_t<base::shared_buffer_t> {
    static void wipe(base::shared_buffer_t& value) {
        base::buffer_block_t* block = value.block();
        if (!block || block->count.load(std::memory_order_acquire) != 1)
            return;
        value.wipe();
        if (block->capacity)
            internal::note_wiped(block->data(), block->capacity);
    }
};

template <typename T>
struct wipe_t<std::vector<T>> {
    static void wipe(std::vector<T>& value) {
        for (T& element : value)
            wipe_t<T>::wipe(element);
    }
};

template <internal::record_type T>
struct wipe_t<T> {
    static void wipe(T& value) {
        std::apply(
            [&](auto... member) {
                (wipe_t<std::remove_cvref_t<decltype(value.*member)>>::wipe(value.*member), ...);
            },
            T::fields());
    }
};

template <typename... T>
void wipe_all(std::tuple<T...>& values) {
    std::apply(
        [](auto&... value) { (wipe_t<std::remove_cvref_t<decltype(value)>>::wipe(value), ...); },
        values);
}

// ---- Methods --------------------------------------------------------------

template <typename M>
struct member_traits;
template <typename I, typename R, typename... A>
struct member_traits<R (I::*)(A...)> {
    using interface_type = I;
    using result_type = R;
    using arguments = std::tuple<std::remove_cvref_t<A>...>;
};

template <typename Method>
using method_traits = member_traits<std::remove_cv_t<decltype(Method::member)>>;

// The descriptor of one method: Member its pointer (cast to the wanted
// signature for an overload), then its MID, kind and full name.
#define QX_METHOD(desc, member_pointer, call_kind, mid_first, mid_second, full_name)    \
    struct desc {                                                                       \
        static constexpr auto member = member_pointer;                                  \
        static constexpr ::quiver::mid_t mid{mid_first, mid_second};                    \
        static constexpr ::quiver::call_kind_t kind = ::quiver::call_kind_t::call_kind; \
        static constexpr const char* name = full_name;                                  \
    }

namespace internal {

// Throws rpc_e_disconnected for a posted call on a disconnected proxy
// unless the calling thread's runtime says to drop it.
void posted_while_disconnected();
// The object behind an export handle of `apartment`; empty for a handle
// it did not issue or no longer holds.
iface_ptr_t<i_base_t> resolve_export(i_rpc_apartment_t* apartment, uint64_t handle);
// "Invalid object during invoke of <name>" under the logger "invoker".
void log_invalid_object(const char* name);
void log_release_failure(const rpc_stub_address_t& address, const except_t& e);

template <typename T>
constexpr bool plain_v = std::is_arithmetic_v<T> || std::is_enum_v<T> || std::is_same_v<T, iid_t>;

template <typename Tuple>
struct all_plain;
template <typename... A>
struct all_plain<std::tuple<A...>> : std::bool_constant<(plain_v<A> && ...)> {};

using no_result_t = std::monostate;
template <typename R>
using result_storage_t = std::conditional_t<std::is_void_v<R>, no_result_t, R>;

}  // namespace internal

// The argument record of one call: the target's handle and pointers to
// the caller's arguments (written before post_call or send_call returns),
// then the results. One class per signature, shared by every method
// with it.
template <typename R, typename... A>
class call_args_t final : public object_t<i_call_t>, public recycled_t<call_args_t<R, A...>> {
public:
    explicit call_args_t(uint64_t object, const A&... args) : object_(object), args_(&args...) {}
    // Results the caller did not take (a token, say) are wiped.
    ~call_args_t() override { wipe_t<internal::result_storage_t<R>>::wipe(result_); }
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_call_t::iid || id == iid_base)
            return answer(static_cast<i_call_t*>(this));
        return nullptr;
    }
    void write_arguments(i_message_writer_t& writer) override {
        writer.write_u64(object_);
        std::apply([&](const A*... arg) { (wire_t<A>::write(writer, *arg), ...); }, args_);
    }
    void read_results(i_message_reader_t& reader) override {
        if constexpr (!std::is_void_v<R>)
            wire_t<R>::read(reader, result_);
    }
    internal::result_storage_t<R>& result() { return result_; }

private:
    uint64_t object_;
    std::tuple<const A*...> args_;
    internal::result_storage_t<R> result_{};
};

namespace internal {
template <typename R, typename Tuple>
struct call_args_of;
template <typename R, typename... A>
struct call_args_of<R, std::tuple<A...>> {
    using type = call_args_t<R, A...>;
};
}  // namespace internal

// The argument record class of a method descriptor.
template <typename Method>
using call_args_for_t =
    typename internal::call_args_of<typename method_traits<Method>::result_type,
                                    typename method_traits<Method>::arguments>::type;

// The caller's side of interface I (which extends Extends...): the derived
// proxy writes one forwarding line per method, `return call<Method>(...)`.
// Calls go to the apartment the proxy was made for; without it
// (disconnected) sent calls throw rpc_e_disconnected and posted ones are
// dropped unless the calling thread's runtime raises errors (or there is
// none).
template <typename I, typename... Extends>
class rpc_proxy_t : public object_t<I, i_proxy_control_t> {
public:
    using interface_type = I;

    rpc_proxy_t(const iface_ptr_t<i_rpc_apartment_t>& apartment, const rpc_stub_address_t& address)
        : channel_(apartment), address_(address) {
        if (apartment)
            local_ = apartment->get_rpc_address();
    }
    // Returns the proxy's counts to the owner; a failure there is logged.
    ~rpc_proxy_t() override {
        iface_ptr_t<i_rpc_apartment_t> channel = channel_.load();
        if (!channel)
            return;
        try {
            channel->release_rpc_stub(address_);
        } catch (const except_t& e) {
            internal::log_release_failure(address_, e);
        }
    }

    // Its own ID, the extended ones and the root: itself, no message; the
    // control face; never a value; anything else asked of the owner.
    i_base_t* query_interface(const iid_t& id) override {
        if (id == I::iid || ((id == Extends::iid) || ...) || id == iid_base)
            return this->answer(static_cast<I*>(this));
        if (id == iid_proxy_control)
            return this->answer(static_cast<i_proxy_control_t*>(this));
        if (id == iid_custom_marshal)
            return nullptr;
        iface_ptr_t<i_rpc_apartment_t> channel = channel_.load();
        if (!channel)
            return nullptr;
        return channel->send_query_interface(address_, id).detach();
    }

    bool is_connected() override { return bool(channel_.load()); }
    void disconnect() override { channel_.clear(); }
    rpc_stub_address_t get_stub_address() override { return address_; }
    rpc_address_t get_local_address() override { return local_; }
    iface_ptr_t<i_rpc_apartment_t> get_apartment() override { return channel_.load(); }

protected:
    template <typename Method, typename... Args>
    auto call(const Args&... args) {
        using traits = method_traits<Method>;
        using result = typename traits::result_type;
        using record = call_args_for_t<Method>;
        static_assert(Method::kind == call_kind_t::send || std::is_void_v<result>,
                      "a posted method has no results");
        // The record points at the arguments: a converted temporary would
        // be gone before the request is written.
        static_assert(
            std::is_same_v<std::tuple<std::remove_cvref_t<Args>...>, typename traits::arguments>,
            "forward the member's own argument types");
        iface_ptr_t<i_rpc_apartment_t> channel = channel_.load();
        if constexpr (Method::kind == call_kind_t::post) {
            if (!channel) {
                internal::posted_while_disconnected();
                return;
            }
            // Written at once and kept by nobody: lent from the stack.
            record on_stack(address_.object, args...);
            const lent_ptr_t<i_call_t> lent(&on_stack);
            channel->post_call(lent.get(), address_, Method::mid);
        } else {
            if (!channel)
                throw except_t(rpc_e_disconnected);
            auto* args_record = new record(address_.object, args...);
            const iface_ptr_t<i_call_t> held(args_record);
            channel->send_call(held, address_, Method::mid);
            if constexpr (!std::is_void_v<result>)
                return result(std::move(args_record->result()));
        }
    }

private:
    iface_ptr_t<i_rpc_apartment_t> channel_;
    rpc_stub_address_t address_;
    rpc_address_t local_;
};

// The callee's side of one method: reads the handle and the arguments,
// calls the member on the object the handle resolves to in the receiving
// apartment's export table (an unknown handle reaches no member), writes
// the results. An object without the interface gets one error line and
// the results keep their defaults.
template <typename Method>
class invoker_t final : public object_t<i_invoker_t>, public recycled_t<invoker_t<Method>> {
    using traits = method_traits<Method>;
    using face_t = typename traits::interface_type;
    using result_t = typename traits::result_type;
    using arguments_t = typename traits::arguments;

public:
    explicit invoker_t(const iface_ptr_t<i_rpc_apartment_t>& context)
        : context_(context.peek()) {}  // the caller's own holder: no locked copy
    // The call's copies of its arguments and results (passwords, tokens)
    // are wiped before their memory goes.
    ~invoker_t() override {
        wipe_all(args_);
        wipe_t<internal::result_storage_t<result_t>>::wipe(result_);
    }
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_invoker_t::iid || id == iid_base)
            return answer(static_cast<i_invoker_t*>(this));
        return nullptr;
    }
    void read_arguments(i_message_reader_t& reader) override {
        // What an invalid target answers, also on a reused invoker.
        result_ = internal::result_storage_t<result_t>();
        const uint64_t handle = reader.read_u64();
        // A reused invoker keeps the target of the handle it resolved last:
        // the apartment drops its kept invokers whenever an export goes.
        if (handle != handle_ || !target_) {
            handle_ = handle;
            target_.reset_unshared(internal::resolve_export(context_.peek(), handle));
            face_ = query<face_t>(target_.peek()).peek();  // held through target_
        }
        std::apply([&](auto&... arg) { (read_one(reader, arg), ...); }, args_);
    }
    void invoke() override {
        if (!face_) {
            internal::log_invalid_object(Method::name);
            return;
        }
        std::apply(
            [&](auto&... arg) {
                if constexpr (std::is_void_v<result_t>)
                    (face_->*Method::member)(arg...);
                else
                    result_ = (face_->*Method::member)(arg...);
            },
            args_);
    }
    void write_results(i_message_writer_t& writer) override {
        if constexpr (!std::is_void_v<result_t>)
            wire_t<result_t>::write(writer, result_);
    }
    const iface_ptr_t<i_base_t>& target() const { return target_; }

    // Invokers of plain arguments may serve call after call; one that holds
    // strings, buffers, lists or interfaces goes with its call, so nothing
    // of a call (a listener, a password) outlives it.
    static constexpr bool reusable = internal::all_plain<arguments_t>::value;

private:
    template <typename T>
    static void read_one(i_message_reader_t& reader, T& arg) {
        wire_t<T>::read(reader, arg);
    }

    iface_ptr_t<i_rpc_apartment_t> context_;
    iface_ptr_t<i_base_t> target_;
    uint64_t handle_ = 0;
    face_t* face_ = nullptr;
    arguments_t args_{};
    internal::result_storage_t<result_t> result_{};
};

template <typename Proxy>
class proxy_factory_t final : public object_t<i_proxy_factory_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_proxy_factory_t::iid || id == iid_base)
            return answer(static_cast<i_proxy_factory_t*>(this));
        return nullptr;
    }
    iface_ptr_t<i_base_t> create_proxy(const iface_ptr_t<i_rpc_apartment_t>& apartment,
                                       const rpc_stub_address_t& address) override {
        return iface_ptr_t<i_base_t>(
            static_cast<typename Proxy::interface_type*>(new Proxy(apartment, address)));
    }
};

template <typename Method>
class invoker_factory_t final : public object_t<i_invoker_factory_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_invoker_factory_t::iid || id == iid_base ||
            (invoker_t<Method>::reusable && id == i_reusable_invokers_t::iid))
            return answer(static_cast<i_invoker_factory_t*>(this));
        return nullptr;
    }
    iface_ptr_t<i_invoker_t> create_invoker(
        const iface_ptr_t<i_rpc_apartment_t>& apartment) override {
        return iface_ptr_t<i_invoker_t>(new invoker_t<Method>(apartment));
    }
};

// One interface of a module: its proxy and its methods in slot order.
template <typename Proxy, typename... Methods>
struct interface_family_t {
    using interface_type = typename Proxy::interface_type;
    static constexpr size_t method_count = sizeof...(Methods);
    static constexpr std::array<method_info_t, sizeof...(Methods)> table() {
        return {method_info_t{Methods::mid, Methods::name, Methods::kind}...};
    }
    // The proxy factory under the interface ID, then each method's
    // invoker factory under its MID; fresh factories replace earlier ones.
    static void register_factories() {
        interface_registry_t& registry = get_interface_registry();
        registry.register_interface(interface_type::iid,
                                    iface_ptr_t<i_proxy_factory_t>(new proxy_factory_t<Proxy>()));
        (registry.register_method(
             Methods::mid, iface_ptr_t<i_invoker_factory_t>(new invoker_factory_t<Methods>())),
         ...);
    }
};

// ---- Values ---------------------------------------------------------------

// The class-ID list of a value class: its own ID, its bases' (most derived
// first), then the root value class. Built once by the class's function.
using class_chain_t = const id_list_t& (*)();
id_list_t make_class_chain(std::initializer_list<iid_t> ids);

// Keeps a by-value object exactly as it arrived (its class-ID list and
// bytes) and writes it back unchanged: how a process passes on values of
// classes it does not implement. A holder made here reports its class's
// own list until set_type_ids gives it another. It answers its class's
// IDs, the root value class and iid_custom_marshal with the value face,
// iid_opaque_value and the root with the holder face.
class value_holder_t : public object_t<i_value_holder_t, i_custom_marshal_t> {
public:
    explicit value_holder_t(class_chain_t chain);
    i_base_t* query_interface(const iid_t& id) override;
    void set_type_ids(const id_list_t& ids) override;
    void set_size(uint32_t size) override { size_ = size; }
    void marshal(i_message_writer_t& writer) override;
    void unmarshal(i_message_reader_t& reader) override;
    id_list_t class_ids() override;

    void set_payload(const base::shared_buffer_t& payload);
    const base::shared_buffer_t& payload() const { return payload_; }
    uint32_t size() const { return size_; }
    const id_list_t& type_ids() const { return ids_; }

private:
    class_chain_t chain_;
    id_list_t ids_;
    uint32_t size_ = 0;
    base::shared_buffer_t payload_;
};

// Makes the default holder of one value class.
template <class_chain_t Chain>
class object_factory_t final : public object_t<i_object_factory_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == i_object_factory_t::iid || id == iid_base)
            return answer(static_cast<i_object_factory_t*>(this));
        return nullptr;
    }
    iface_ptr_t<i_base_t> create() override {
        return iface_ptr_t<i_base_t>(static_cast<i_value_holder_t*>(new value_holder_t(Chain)));
    }
};

// The default holder's factory under the class's own ID in the type map
// (a component's own factory in the class map stays in force).
template <class_chain_t Chain>
void register_value_class() {
    get_type_registry()->register_type(
        Chain()[0], iface_ptr_t<i_object_factory_t>(new object_factory_t<Chain>()));
}

}  // namespace quiver
