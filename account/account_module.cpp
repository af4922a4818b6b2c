#include "account/account_module.h"

#include "base/log/log.h"
#include "quiver/except.h"
#include "quiver/registries.h"
#include "quiver/runtime.h"

namespace account {

using quiver::except_t;
using quiver::i_base_t;
using quiver::iface_ptr_t;
using quiver::iid_t;

namespace {

enum class op_t : uint8_t {
    get_info,
    set_info,
    get_methods,
    set_methods,
    get_providers,
    set_providers
};

const quiver::mid_t& method_of(op_t op) {
    static const quiver::mid_t* const ids[] = {&mid_get_account_info,    &mid_set_account_info,
                                               &mid_get_auth_methods,    &mid_set_auth_methods,
                                               &mid_get_oauth_providers, &mid_set_oauth_providers};
    return *ids[size_t(op)];
}

const char* name_of(op_t op) {
    static const char* const names[] = {"get_account_info",    "set_account_info",
                                        "get_auth_methods",    "set_auth_methods",
                                        "get_oauth_providers", "set_oauth_providers"};
    return names[size_t(op)];
}

void write_methods(quiver::i_message_writer_t& writer, const std::vector<uint8_t>& methods) {
    writer.write_u32(uint32_t(methods.size()));
    for (uint8_t m : methods)
        writer.write_u8(m);
}

std::vector<uint8_t> read_methods(quiver::i_message_reader_t& reader) {
    const uint32_t count = reader.read_u32();
    if (count > reader.remaining())
        throw except_t(quiver::deserialize_error);
    std::vector<uint8_t> methods;
    methods.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        methods.push_back(reader.read_u8());
    return methods;
}

void write_texts(quiver::i_message_writer_t& writer, const std::vector<base::string_t>& texts) {
    writer.write_u32(uint32_t(texts.size()));
    for (const base::string_t& t : texts)
        writer.write_string(t);
}

std::vector<base::string_t> read_texts(quiver::i_message_reader_t& reader) {
    const uint32_t count = reader.read_u32();
    // Every text takes at least its length word.
    if (count > reader.remaining() / 4)
        throw except_t(quiver::deserialize_error);
    std::vector<base::string_t> texts(count);
    for (base::string_t& t : texts)
        reader.read_string(t);
    return texts;
}

// Arguments and results of one call of any of the six operations.
struct payload_t {
    account_info_t info;
    std::vector<uint8_t> methods;
    std::vector<base::string_t> providers;
};

void write_input(quiver::i_message_writer_t& writer, op_t op, const payload_t& p) {
    switch (op) {
    case op_t::set_info: write_account_info(writer, p.info); break;
    case op_t::set_methods: write_methods(writer, p.methods); break;
    case op_t::set_providers: write_texts(writer, p.providers); break;
    default: break;
    }
}

void read_input(quiver::i_message_reader_t& reader, op_t op, payload_t& p) {
    switch (op) {
    case op_t::set_info: p.info = read_account_info(reader); break;
    case op_t::set_methods: p.methods = read_methods(reader); break;
    case op_t::set_providers: p.providers = read_texts(reader); break;
    default: break;
    }
}

void write_output(quiver::i_message_writer_t& writer, op_t op, const payload_t& p) {
    switch (op) {
    case op_t::get_info: write_account_info(writer, p.info); break;
    case op_t::get_methods: write_methods(writer, p.methods); break;
    case op_t::get_providers: write_texts(writer, p.providers); break;
    default: break;
    }
}

void read_output(quiver::i_message_reader_t& reader, op_t op, payload_t& p) {
    switch (op) {
    case op_t::get_info: p.info = read_account_info(reader); break;
    case op_t::get_methods: p.methods = read_methods(reader); break;
    case op_t::get_providers: p.providers = read_texts(reader); break;
    default: break;
    }
}

class cache_call_t final : public quiver::object_t<quiver::i_call_t> {
public:
    cache_call_t(op_t op, uint64_t object) : op_(op), object_(object) {}
    i_base_t* query_interface(const iid_t& id) override {
        if (id == quiver::i_call_t::iid || id == quiver::iid_base)
            return answer(static_cast<quiver::i_call_t*>(this));
        return nullptr;
    }
    void write_arguments(quiver::i_message_writer_t& writer) override {
        writer.write_u64(object_);
        write_input(writer, op_, payload);
    }
    void read_results(quiver::i_message_reader_t& reader) override {
        read_output(reader, op_, payload);
    }

    payload_t payload;

private:
    op_t op_;
    uint64_t object_;
};

const base::logger_t& invoker_logger() {
    static const base::logger_t logger("invoker");
    return logger;
}

template <op_t Op>
class cache_invoker_t final : public quiver::object_t<quiver::i_invoker_t> {
public:
    explicit cache_invoker_t(const iface_ptr_t<quiver::i_rpc_apartment_t>& context)
        : context_(context.peek()) {}
    i_base_t* query_interface(const iid_t& id) override {
        if (id == quiver::i_invoker_t::iid || id == quiver::iid_base)
            return answer(static_cast<quiver::i_invoker_t*>(this));
        return nullptr;
    }
    void read_arguments(quiver::i_message_reader_t& reader) override {
        payload_ = payload_t();
        const uint64_t handle = reader.read_u64();
        iface_ptr_t<quiver::i_export_table_t> exports =
            quiver::query<quiver::i_export_table_t>(context_.peek());
        target_ = exports ? quiver::query<i_account_info_cache_t>(exports->resolve(handle))
                          : iface_ptr_t<i_account_info_cache_t>();
        read_input(reader, Op, payload_);
    }
    void invoke() override {
        if (!target_) {
            invoker_logger().error("Invalid object during invoke of account::%s", name_of(Op));
            return;
        }
        switch (Op) {
        case op_t::get_info: payload_.info = target_->get_account_info(); break;
        case op_t::set_info: target_->set_account_info(payload_.info); break;
        case op_t::get_methods: payload_.methods = target_->get_auth_methods(); break;
        case op_t::set_methods: target_->set_auth_methods(payload_.methods); break;
        case op_t::get_providers: payload_.providers = target_->get_oauth_providers(); break;
        case op_t::set_providers: target_->set_oauth_providers(payload_.providers); break;
        }
    }
    void write_results(quiver::i_message_writer_t& writer) override {
        write_output(writer, Op, payload_);
    }

private:
    iface_ptr_t<quiver::i_rpc_apartment_t> context_;
    iface_ptr_t<i_account_info_cache_t> target_;
    payload_t payload_;
};

class proxy_factory_t final : public quiver::object_t<quiver::i_proxy_factory_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == quiver::i_proxy_factory_t::iid || id == quiver::iid_base)
            return answer(static_cast<quiver::i_proxy_factory_t*>(this));
        return nullptr;
    }
    iface_ptr_t<i_base_t> create_proxy(const iface_ptr_t<quiver::i_rpc_apartment_t>& apartment,
                                       const quiver::rpc_stub_address_t& address) override {
        return iface_ptr_t<i_base_t>(static_cast<i_account_info_cache_t*>(
            new account_info_cache_proxy_t(apartment, address)));
    }
};

template <op_t Op>
class invoker_factory_t final : public quiver::object_t<quiver::i_invoker_factory_t> {
public:
    i_base_t* query_interface(const iid_t& id) override {
        if (id == quiver::i_invoker_factory_t::iid || id == quiver::iid_base)
            return answer(static_cast<quiver::i_invoker_factory_t*>(this));
        return nullptr;
    }
    iface_ptr_t<quiver::i_invoker_t> create_invoker(
        const iface_ptr_t<quiver::i_rpc_apartment_t>& apartment) override {
        return iface_ptr_t<quiver::i_invoker_t>(new cache_invoker_t<Op>(apartment));
    }
};

template <op_t Op>
void register_method(quiver::interface_registry_t& interfaces) {
    interfaces.register_method(
        method_of(Op), iface_ptr_t<quiver::i_invoker_factory_t>(new invoker_factory_t<Op>()));
}

}  // namespace

void write_account_info(quiver::i_message_writer_t& writer, const account_info_t& info) {
    writer.write_u32(account_info_field_count);
    const uint32_t size_at = writer.position();
    writer.write_u32(0);
    const uint32_t start = writer.position();
    writer.write_u8(info.state);
    writer.write_u64(info.flags);
    writer.write_string(info.text_a);
    writer.write_string(info.text_b);
    writer.write_string(info.text_c);
    writer.write_buffer(info.token);
    writer.write_string(info.plan);
    writer.write_string(info.organisation);
    writer.write_string(info.text_f);
    writer.write_string(info.text_g);
    writer.patch_u32(writer.position() - start, size_at);
}

account_info_t read_account_info(quiver::i_message_reader_t& reader) {
    account_info_t info;
    const uint32_t count = reader.read_u32();
    const uint32_t size = reader.read_u32();
    if (size > reader.remaining())
        throw except_t(quiver::deserialize_error);
    const uint32_t start = reader.position();
    base::string_t* texts[] = {&info.text_a, &info.text_b, &info.text_c};
    base::string_t* later[] = {&info.plan, &info.organisation, &info.text_f, &info.text_g};
    for (uint32_t field = 0; field < count && field < account_info_field_count; ++field) {
        switch (field) {
        case 0: info.state = reader.read_u8(); break;
        case 1: info.flags = reader.read_u64(); break;
        case 2:
        case 3:
        case 4: reader.read_string(*texts[field - 2]); break;
        case 5: reader.read_buffer(info.token); break;
        default: reader.read_string(*later[field - 6]); break;
        }
    }
    const uint32_t used = reader.position() - start;
    if (used > size)
        throw except_t(quiver::deserialize_error);
    reader.skip(size - used);
    return info;
}

void account_module_register() {
    quiver::interface_registry_t& interfaces = quiver::get_interface_registry();
    interfaces.register_interface(iid_account_info_cache,
                                  iface_ptr_t<quiver::i_proxy_factory_t>(new proxy_factory_t()));
    register_method<op_t::get_info>(interfaces);
    register_method<op_t::set_info>(interfaces);
    register_method<op_t::get_methods>(interfaces);
    register_method<op_t::set_methods>(interfaces);
    register_method<op_t::get_providers>(interfaces);
    register_method<op_t::set_providers>(interfaces);
}

void account_module_register_factories() {}

// Proxy

account_info_cache_proxy_t::account_info_cache_proxy_t(
    const iface_ptr_t<quiver::i_rpc_apartment_t>& apartment,
    const quiver::rpc_stub_address_t& address)
    : channel_(apartment), address_(address) {
    if (apartment)
        local_ = apartment->get_rpc_address();
}

account_info_cache_proxy_t::~account_info_cache_proxy_t() {
    iface_ptr_t<quiver::i_rpc_apartment_t> channel = channel_.load();
    if (!channel)
        return;
    try {
        channel->release_rpc_stub(address_);
    } catch (const except_t& e) {
        base::logger_t("quiver proxy")
            .error("release_rpc_stub of %s failed: %s",
                   quiver::rpc_address_text(address_.owner).c_str(), e.name());
    }
}

i_base_t* account_info_cache_proxy_t::query_interface(const iid_t& id) {
    if (id == iid_account_info_cache || id == quiver::iid_base)
        return answer(static_cast<i_account_info_cache_t*>(this));
    if (id == quiver::iid_proxy_control)
        return answer(static_cast<quiver::i_proxy_control_t*>(this));
    if (id == quiver::iid_custom_marshal)
        return nullptr;
    iface_ptr_t<quiver::i_rpc_apartment_t> channel = channel_.load();
    if (!channel)
        return nullptr;
    return channel->send_query_interface(address_, id).detach();
}

iface_ptr_t<quiver::i_rpc_apartment_t> account_info_cache_proxy_t::channel() const {
    iface_ptr_t<quiver::i_rpc_apartment_t> channel = channel_.load();
    if (!channel)
        throw except_t(quiver::rpc_e_disconnected);
    return channel;
}

namespace {

// Sends one call and waits for its results.
payload_t call(const iface_ptr_t<quiver::i_rpc_apartment_t>& channel,
               const quiver::rpc_stub_address_t& address, op_t op, payload_t input) {
    auto* made = new cache_call_t(op, address.object);
    made->payload = std::move(input);
    const iface_ptr_t<quiver::i_call_t> held(made);
    channel->send_call(held, address, method_of(op));
    return std::move(made->payload);
}

}  // namespace

account_info_t account_info_cache_proxy_t::get_account_info() {
    return call(channel(), address_, op_t::get_info, {}).info;
}

void account_info_cache_proxy_t::set_account_info(const account_info_t& info) {
    payload_t p;
    p.info = info;
    call(channel(), address_, op_t::set_info, std::move(p));
}

std::vector<uint8_t> account_info_cache_proxy_t::get_auth_methods() {
    return call(channel(), address_, op_t::get_methods, {}).methods;
}

void account_info_cache_proxy_t::set_auth_methods(const std::vector<uint8_t>& methods) {
    payload_t p;
    p.methods = methods;
    call(channel(), address_, op_t::set_methods, std::move(p));
}

std::vector<base::string_t> account_info_cache_proxy_t::get_oauth_providers() {
    return call(channel(), address_, op_t::get_providers, {}).providers;
}

void account_info_cache_proxy_t::set_oauth_providers(const std::vector<base::string_t>& providers) {
    payload_t p;
    p.providers = providers;
    call(channel(), address_, op_t::set_providers, std::move(p));
}

bool account_info_cache_proxy_t::is_connected() { return bool(channel_.load()); }

void account_info_cache_proxy_t::disconnect() { channel_.clear(); }

}  // namespace account
