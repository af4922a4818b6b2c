// Packets the service sends a front end's address book: roster results
// (0x20) and roster notices (0x37), the first byte choosing which. Each
// that decodes is handed to the roster client with an address-book model
// attached, and the model's posted work runs after it: nothing may crash,
// throw out of a handler or leave the model's locks held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "abook/roster_ipc_packets.h"
#include "abook/roster_notice.h"
#include "base/errors/exception.h"
#include "base/log/log.h"
#include "base/prot/data_reader.h"
#include "base/text/translation.h"
#include "frontend/abook/abook_model.h"
#include "frontend/abook/roster_client.h"
#include "fuzz/decode_fields.h"
#include "tests/frontend/abook/model_harness.h"

namespace {

struct world_t {
    abook::test::watch_store_t store;
    abook::test::channel_t channel;
    abook::test::host_t host;
    abook::test::manual_executor_t gui;
    abook::test::online_t online;
    base::translation_table_t english{
        "qx.global.error=Error\nqx.abook.dlg.error=Address book query failed (%d, %s).\n"
        "qx.abook.dlg.error.item=Could not create address book entry (%s).\n"
        "qx.abook.dlg.error.item.existing=already existing\n",
        base::string_t(), base::string_t()};
    abook::roster_client_t client{channel, host, english};
    abook::abook_model_t model{client, host, store, gui, nullptr, &online};
    abook::test::view_t view{&model};

    world_t() {
        store.preset("qx.general.online_status.remote_client", "1");
        model.set_view_listener(&view);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (base::log_set_max_level(base::log_crash), true);
    (void)quiet;
    static world_t* world = new world_t();
    if (size < 1)
        return 0;
    const uint8_t which = data[0] % 2;
    ++data;
    --size;
    if (which == 0) {
        abook::roster_ipc_result_t result;
        if (fuzz::decode_fields(data, size, result))
            world->client.on_roster_result(result);
    } else {
        abook::roster_notice_pkt_t notice;
        if (fuzz::decode_fields(data, size, notice))
            world->client.on_roster_notice(notice);
    }
    world->gui.run();
    world->channel.clear();
    world->view.clear();
    if (world->model.view_listener() == nullptr)
        std::abort();
    return 0;
}
