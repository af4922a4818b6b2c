#include <memory>

#include "base/config_store.h"
#include "base/exception.h"
#include "base/log.h"
#include "service/service.h"
#include "vexnet/proxy_finder.h"
#include "vexnet/relay_conn.h"
#include "vexnet/tls_context.h"
#include "vexnet/tls_holders.h"

namespace service {

namespace {

// The main relay connection alone: the connection manager that will own
// it (with the TCP acceptor and the virtual-socket acceptor) replaces
// this network side.
class relay_network_t final : public network_side_t {
public:
    explicit relay_network_t(base::config_store_t& store) : store_(store), logger_("service") {}

    bool start(service_t&) override {
        base::string_t boot;
        if (!store_.get_from(base::config_store_t::all_layers, "qx.vexnet.boot_addrs", boot,
                             nullptr, nullptr) ||
            boot.empty()) {
            logger_.info("no relay address is configured: the service stays offline");
            return true;
        }
        vexnet::tls_context_ref_t tls(new vexnet::tls_context_t());
        base::string_t ca;
        if (store_.get_from(base::config_store_t::all_layers, "qx.vexnet.ca_certs", ca, nullptr,
                            nullptr) &&
            !ca.empty()) {
            try {
                tls->add_trusted(vexnet::tls_certificate_t::from_pem(ca.unescape()));
            } catch (const base::exception_t& e) {
                logger_.error("qx.vexnet.ca_certs holds no certificate: %s", e.what());
                return false;
            }
        }
        // The client's key pair lives as long as the process: the relay
        // knows this installation by it only while it runs.
        vexnet::tls_private_key_t key;
        vexnet::tls_certificate_t certificate;
        if (!key.make_self_signed(certificate, "Quenlix Client", 2048)) {
            logger_.error("no client key could be made: the service stays offline");
            return false;
        }
        tls->set_credentials(key, certificate);
        conn_ = new vexnet::relay_conn_t(nullptr, store_, tls, finder_, "quenlix", "");
        conn_->start();
        logger_.info("the main relay connection starts (relays %s)", boot.c_str());
        return true;
    }

    vexnet::relay_conn_t* relay_conn() override { return conn_.get(); }

    void set_short_timeouts(bool on) override {
        if (conn_)
            (void)conn_->set_short_timeouts(on);
    }

    void stop() override {
        if (!conn_)
            return;
        conn_->stop();
        conn_ = nullptr;
    }

private:
    base::config_store_t& store_;
    base::logger_t logger_;
    vexnet::proxy_finder_t finder_;
    base::ref_ptr_t<vexnet::relay_conn_t> conn_;
};

}  // namespace

std::unique_ptr<network_side_t> make_relay_network(base::config_store_t& store) {
    return std::make_unique<relay_network_t>(store);
}

}  // namespace service
