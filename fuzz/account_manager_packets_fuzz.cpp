// Every packet the account manager and the message store of a GUI process
// read from the service
// (the process at the other end of its mailbox channel may be any process
// of the user), through the decoders it subscribes, into its handlers with
// an observer of each kind registered. Decoding and routing must not crash
// whatever the bytes; answers for requests never made are dropped.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/config/config.h"
#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "base/threads/executor.h"
#include "base/threads/thread_pool.h"
#include "prot/dispatch.h"
#include "prot/packet_sink.h"
#include "ui/account/account_manager.h"
#include "ui/account/message_store.h"

namespace {

// The channel: decoders and handlers as the mailbox channel keeps them;
// what the manager sends is dropped.
class channel_t final : public prot::packet_sink_t, public prot::packet_source_t {
public:
    void send(const prot::packet_t&, uint8_t, int32_t) override {}
    prot::traffic_stats_t statistics() const override { return {}; }
    void subscribe(const base::prot::packet_handler_t& handler) override {
        handler.attach(dispatcher);
        handlers.add(handler);
    }
    void unsubscribe(const base::prot::packet_handler_t& handler) override {
        dispatcher.remove_handler(handler.type());
        handlers.remove(handler);
    }
    base::prot::message_dispatcher_t dispatcher;
    base::prot::packet_handler_table_t handlers;
};

struct observers_t final : account::account_change_observer_t,
                           account::peer_observer_t,
                           account::pair_answer_observer_t,
                           account::value_request_observer_t,
                           account::id_list_observer_t,
                           account::connector_listener_t,
                           account::online_status_observer_t {
    void on_account_changed() override {}
    void on_peer_info(result_t, const vexnet::peer_info_t&, const vexnet::address_t&) override {}
    void on_pair_answer(const base::string_t&, const base::string_t&, uint8_t, uint32_t) override {}
    void on_value(uint64_t) override {}
    void on_id_list_done() override {}
    void on_connector_record(const vexnet::connector_address_record_t&) override {}
    void on_online_states(result_t, const account::online_states_t&) override {}
};

struct world_t {
    std::string conf = "/tmp/account_manager_packets_fuzz." + std::to_string(getpid()) + ".conf";
    std::unique_ptr<app::config_t> config;
    std::unique_ptr<account::account_manager_t> manager;
    channel_t channel;
    observers_t observers;
    base::thread_pool_t pool{1};
    std::unique_ptr<account::message_store_t> store;
    struct channel_printer_t final : account::channel_observer_t {
    } channel_observer;

    world_t() {
        app::config_paths_t paths;
        paths.user_conf = conf.c_str();
        config = std::make_unique<app::config_t>(3, app::config_load_user, paths);
        manager = std::make_unique<account::account_manager_t>(config->store());
        manager->subscribe_handlers(channel, channel);
        manager->add_observer(&observers);
        manager->add_peer_observer(&observers);
        manager->add_pair_observer(&observers);
        manager->add_online_observer(&observers);
        manager->set_connector_listener(&observers);
        // The store's pictures go nowhere: a folder that cannot be made
        // keeps the run from filling the disk with one file per id.
        account::message_store_t::options_t options;
        options.data_folder = "/proc/account_manager_packets_fuzz";
        options.manual_sweep = true;
        pool.start();
        store =
            std::make_unique<account::message_store_t>(pool, config->store(), *manager, options);
        store->set_service_channel(channel, channel);
        store->add_observer(&channel_observer);
        pool.ctrl_executor().invoke([this] { store->start(); });
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    base::log_set_max_level(base::log_crash);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static world_t* world = new world_t();
    // Pending requests for the answers to find (ids 1 and up).
    (void)world->manager->request_value(&world->observers);
    (void)world->manager->send_id_list({1}, &world->observers);
    base::prot::data_reader_be_t reader(data, uint32_t(size));
    if (prot::packet_ref_t packet = world->channel.dispatcher.dispatch(reader))
        world->channel.handlers.dispatch(*packet);
    world->manager->cancel_value_requests(&world->observers);
    world->manager->cancel_id_list_requests(&world->observers);
    return 0;
}
