#include "account/account_cache_host.h"

#include "account/account_module.h"
#include "base/system/session_provider.h"
#include "ipc/account_packets.h"
#include "prot/packet_sink.h"
#include "quiver/apartment.h"
#include "quiver/interproc/interproc_apartment.h"
#include "quiver/runtime.h"

namespace account {

namespace {

constexpr const char* feature_key = "qx.features.user_account";

}  // namespace

account_info_cache_runner_t::account_info_cache_runner_t(
    const quiver::iface_ptr_t<i_account_info_cache_t>& cache)
    : logger_("account_cache_runner"), cache_(cache) {}

account_info_cache_runner_t::~account_info_cache_runner_t() = default;

quiver::i_base_t* account_info_cache_runner_t::query_interface(const quiver::iid_t& id) {
    if (id == quiver::i_thread_entry_t::iid || id == quiver::iid_base)
        return answer(static_cast<quiver::i_thread_entry_t*>(this));
    return nullptr;
}

void account_info_cache_runner_t::run(const quiver::iface_ptr_t<quiver::i_base_t>&) {
    quiver::iface_ptr_t<quiver::i_runtime_t> runtime = quiver::get_runtime();
    if (!runtime) {
        logger_.error("no framework runtime on the cache's thread");
        return;
    }
    account_module_register();
    const int64_t uid = base::active_session_uid();
    const quiver::iid_t id = account_info_cache_object_id(uint32_t(uid));
    const quiver::iface_ptr_t<quiver::i_base_t> object(
        static_cast<quiver::i_base_t*>(cache_.peek()));
    auto local = quiver::query<quiver::i_inproc_apartment_t>(runtime->get_inproc_object_storage());
    auto shared =
        quiver::query<quiver::i_interproc_apartment_t>(runtime->get_interproc_object_storage());
    const bool local_ok = local && local->set_object(id, iid_account_info_cache, object);
    const bool shared_ok = shared && shared->set_object(id, iid_account_info_cache, object);
    if (!local_ok || !shared_ok)
        logger_.error("the account cache of user %lld is not published everywhere (%s, %s)",
                      static_cast<long long>(uid), local_ok ? "local" : "not local",
                      shared_ok ? "shared" : "not shared");
    else
        logger_.info("account cache of user %lld published", static_cast<long long>(uid));
    published_ = local_ok && shared_ok;
    bool run_loop = false;
    {
        base::spinlock_guard_t guard(lock_);
        run_loop = !stopping_;
        if (run_loop)
            runtime_ = runtime;
    }
    if (run_loop)
        runtime->run();
    {
        base::spinlock_guard_t guard(lock_);
        runtime_.clear();
    }
    const bool local_gone = local && local->unset_object(id);
    const bool shared_gone = shared && shared->unset_object(id);
    withdrawn_ = local_gone && shared_gone;
    published_ = false;
}

void account_info_cache_runner_t::stop() {
    quiver::iface_ptr_t<quiver::i_runtime_t> runtime;
    {
        base::spinlock_guard_t guard(lock_);
        stopping_ = true;
        runtime = runtime_;
    }
    // The quit's wake-up stays set when the loop has not begun waiting.
    if (runtime)
        runtime->quit();
}

account_info_cache_host_t::account_info_cache_host_t(base::thread_pool_t& pool,
                                                     base::config_store_t& store)
    : base::startable_t(pool),
      logger_("account_cache_host"),
      store_(store),
      feature_(store, 0, feature_key) {
    store_.watch_keys(feature_key, this);
    cache_ = quiver::iface_ptr_t<account_info_cache_t>(new account_info_cache_t(store_, nullptr));
    runner_ = quiver::iface_ptr_t<account_info_cache_runner_t>(
        new account_info_cache_runner_t(quiver::iface_ptr_t<i_account_info_cache_t>(
            static_cast<i_account_info_cache_t*>(cache_.peek()))));
    thread_ =
        quiver::start_runtime_thread(quiver::iface_ptr_t<quiver::i_thread_entry_t>(
                                         static_cast<quiver::i_thread_entry_t*>(runner_.peek())),
                                     quiver::flag_interproc, {});
    thread_->start();
}

account_info_cache_host_t::~account_info_cache_host_t() {
    store_.unwatch_keys(this);
    if (thread_) {
        runner_->stop();
        thread_->join();
        thread_.clear();
    }
    runner_.clear();
    cache_.clear();
}

void account_info_cache_host_t::set_channel(prot::packet_sink_t* channel) {
    base::spinlock_guard_t guard(channel_lock_);
    channel_ = channel;
}

bool account_info_cache_host_t::accounts_on() {
    base::mutex_guard_t guard(feature_lock_);
    return feature_.get_bool_all();
}

account_info_t account_info_cache_host_t::current_info() {
    return accounts_on() ? cache_->get_account_info() : account_info_t();
}

base::shared_buffer_t account_info_cache_host_t::current_token() {
    return accounts_on() ? cache_->get_account_info().token : base::shared_buffer_t();
}

void account_info_cache_host_t::send_request(uint8_t kind, const base::shared_buffer_t& token) {
    ipc::ipc_account_request_pkt_t request;
    request.kind = kind;
    request.data = token;
    base::spinlock_guard_t guard(channel_lock_);
    if (channel_)
        channel_->send(request, 3, -1);
}

void account_info_cache_host_t::send_refresh() {
    if (accounts_on())
        send_request(ipc::rt_refresh_token, {});
}

void account_info_cache_host_t::sync_token() {
    if (!accounts_on())
        return;
    const base::shared_buffer_t token = current_token();
    if (token.has_storage())
        send_refresh();
    else
        send_request(ipc::rt_logout, {});
}

void account_info_cache_host_t::on_start() {
    sync_token();
    started_ = true;
}

void account_info_cache_host_t::on_stop() { started_ = false; }

void account_info_cache_host_t::on_key_changed(const base::string_t&, int32_t) {
    if (started_)
        sync_token();
}

}  // namespace account
