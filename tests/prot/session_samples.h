// tests/prot/session_samples.h: one packet of every session class with
// every field away from its default, and the receiver that decodes it;
// with a stand-in element class for the records of the file layer.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/prot/data_reader.h"
#include "base/prot/data_writer.h"
#include "prot/controller_packets.h"
#include "prot/dispatch.h"
#include "prot/input_packets.h"
#include "prot/option_packets.h"
#include "prot/screen_packets.h"
#include "prot/session_receivers.h"
#include "prot/setup_packets.h"
#include "prot/transfer_packets.h"
#include "tests/support/blob_element.h"

namespace test {

using namespace prot;
using R = prot::session_receiver_t;

class element_factories_t : public testing::Test {
protected:
    void SetUp() override {
        for (element_kind_t kind : {element_kind_t::file_entry, element_kind_t::transfer_record,
                                    element_kind_t::transfer_item})
            set_element_factory(kind, &make_blob);
    }
    void TearDown() override {
        for (element_kind_t kind : {element_kind_t::file_entry, element_kind_t::transfer_record,
                                    element_kind_t::transfer_item})
            set_element_factory(kind, nullptr);
    }
};

inline element_list_t blobs(std::initializer_list<const char*> texts) {
    element_list_t list;
    for (const char* text : texts)
        list.items.push_back(std::make_shared<blob_element_t>(text));
    return list;
}

inline base::shared_buffer_t bytes(const char* text) {
    return base::shared_buffer_t::from_bytes(text, uint32_t(strlen(text)));
}

inline ipc_user_identity_t someone() {
    ipc_user_identity_t identity;
    identity.number = 77;
    identity.name = "ann";
    identity.second_name = "lee";
    identity.picture = bytes("png");
    return identity;
}

inline ipc_properties_t some_properties() {
    ipc_properties_t properties;
    properties.entries.insert(base::string_t("client.language"), base::string_t("de"));
    return properties;
}

inline client_caps_t some_caps() {
    client_caps_t caps;
    caps.caps = 0x0123456789;
    caps.os_kind = 2;
    caps.major = 6;
    caps.minor = 4;
    caps.patch = 2;
    return caps;
}

struct sample_t {
    std::string name;
    R receiver;
    packet_ref_t packet;
};

// One packet of every class, every field away from its default.
inline std::vector<sample_t> samples() {
    std::vector<sample_t> out;
    auto add = [&](const char* name, R receiver, packet_t* packet) {
        out.push_back({name, receiver, packet_ref_t(packet)});
    };
    {
        auto* p = new sess_hello_pkt_t(someone(), 2, some_caps(), some_properties(), 29);
        p->text = "hello";
        add("hello", R::service_controlled_side, p);
    }
    add("hello reply", R::service_viewing_side,
        new sess_hello_reply_pkt_t(3, someone(), some_caps(), some_properties(), 0x100));
    add("end", R::service_viewing_side, new sess_end_pkt_t(result_t::make_session_end(7)));
    add("03", R::service_controlled_side, new sess_pkt_03_t(bytes("ab"), bytes("c"), true, 5));
    add("04", R::service_viewing_side, new sess_pkt_04_t(bytes("ab"), bytes("c"), true));
    add("05", R::service_viewing_side, new sess_pkt_05_t());
    {
        auto* p = new sess_pkt_18_t(14, true);
        p->flags = 3;
        p->texts = {"x", "yz"};
        add("18 kind 14", R::service_viewing_side, p);
    }
    {
        auto* p = new sess_pkt_18_t(8, "a", "b");
        p->flags = 5;
        add("18 kind 8", R::service_controlled_side, p);
    }
    add("1a", R::service_viewing_side, new sess_pkt_1a_t(bytes("blk"), 9));
    add("1f", R::service_viewing_side, new sess_pkt_1f_t(6, "t1", "t2", 8, bytes("b")));
    add("4a", R::service_controlled_side, new sess_pkt_4a_t());
    {
        auto* p = new sess_pkt_4b_t("tok");
        p->value = 1ull << 40;
        add("4b", R::service_viewing_side, p);
    }
    add("50", R::service_controlled_side, new sess_properties_pkt_t(some_properties()));
    add("06", R::viewer_controller, new sess_feature_state_pkt_t(17, 0xb));
    add("06 at the service", R::service_viewing_side, new sess_feature_state_pkt_t(4, 3));
    add("07", R::controlled_session, new sess_option_pkt_t(13, -5));
    add("3f", R::viewer_controller, new sess_option_reply_pkt_t(17, 1, 3, 2));
    add("09", R::controlled_screen_source, new sess_select_monitor_pkt_t(2));
    add("49", R::viewer_controller, new sess_monitor_index_pkt_t(3));
    add("14", R::viewer_controller, new sess_state_notice_pkt_t(2, true, -4, 5));
    add("14 to controlled", R::controlled_session, new sess_state_notice_pkt_t(1, true));
    {
        auto* p = new sess_privacy_image_pkt_t(0);
        p->width = 100;
        p->height = 50;
        p->has_current = true;
        p->current = bytes("cur");
        add("15 request", R::controlled_session, p);
    }
    {
        auto* p = new sess_privacy_image_pkt_t(1);
        p->image = bytes("img");
        add("15 image", R::viewer_controller, p);
    }
    add("1b", R::viewer_controller, new sess_chat_pkt_t("hi there"));
    add("1c", R::viewer_controller, new sess_input_notice_pkt_t(16));
    add("1d", R::viewer_controller, new sess_keyboard_layout_pkt_t(0x409));
    add("52", R::viewer_controller, new sess_display_size_pkt_t(true, 0x0000030000000400));
    add("4d", R::service_viewing_side, new sess_pkt_4d_t(1));
    {
        monitor_entry_t m{true, -1, 2, 1919, 1080, 1250000, 1000001};
        add("08", R::viewer_screen, new sess_monitor_list_pkt_t(3, {m, m}));
    }
    {
        cursor_record_t c;
        c.flags = cursor_record_t::flag_shape | cursor_record_t::flag_extra | 1;
        c.hot_x = -2;
        c.hot_y = 3;
        c.width = 4;
        c.height = 5;
        c.shape_id = 6;
        c.image = bytes("image");
        c.has_extra = true;
        c.extra_width = 1;
        c.extra_height = 2;
        c.extra = bytes("ex");
        add("0c", R::viewer_screen, new sess_cursor_shape_pkt_t(8, c));
    }
    add("0d", R::viewer_screen, new sess_region_pkt_t(true, 1, 2, 300, 4));
    add("13", R::viewer_screen, new sess_pointer_position_pkt_t(300, -1, true));
    add("43", R::viewer_controller, new sess_stream_ack_pkt_t(1, 200, 6));
    add("1e key", R::controlled_keyboard, new sess_key_event_pkt_t(9, 1, 47, 9, 0x61));
    add("0e", R::controlled_keyboard, new sess_legacy_key_pkt_t(9, 0, 0x41, 0x0f));
    {
        auto* p = new sess_text_input_pkt_t(4, "typed");
        p->text_flags = 2;
        add("4e", R::controlled_keyboard, p);
    }
    add("0f", R::controlled_keyboard, new sess_key_request_pkt_t(11));
    {
        auto* p = new sess_pointer_pkt_t(12, 640, 480, -3, 0x405);
        p->scroll_a = 1;
        p->scroll_b = 70000;
        p->extended = true;
        add("10", R::controlled_input, p);
    }
    {
        pointer_event_t e;
        e.kind = 2;
        e.action = 3;
        e.value_a = 4;
        e.event_flags = 0x0b;
        e.value_b = -5;
        e.value_c = 6;
        e.value_d = 7;
        e.contact_flags = 3;
        e.fx = 1.5f;
        e.fy = -2.25f;
        e.value_e = 8;
        e.contacts = {{1, 10.5f, 20.25f}, {2, -1.0f, 0.5f}};
        add("44", R::controlled_input, new sess_pointer_event_pkt_t(13, e));
    }
    {
        clipboard_item_t item;
        item.format = 1;
        item.item_value = 2;
        item.data = bytes("clip");
        add("11", R::controlled_clipboard, new sess_clipboard_pkt_t(item));
    }
    {
        auto* p = new sess_clip_file_list_pkt_t(3, 99);
        p->entries.push_back({"a", 1, 2, {3, 4, 5}});
        p->entries.push_back({"b", 6, 7, {8, 9, 10}});
        add("17", R::viewer_clipboard, p);
    }
    {
        auto* p = new sess_clip_file_data_pkt_t(0, 5, 6);
        p->part_value = 7;
        p->data = bytes("part");
        add("16 kind 0", R::viewer_clipboard, p);
    }
    {
        auto* p = new sess_clip_file_data_pkt_t(3, 5, 6);
        p->description = {"d/e", 1, 2};
        add("16 kind 3", R::controlled_clipboard, p);
    }
    {
        auto* p = new sess_clip_file_request_pkt_t(5, 6, 7);
        p->has_description = true;
        p->description = {"f", 3, 4};
        add("19", R::viewer_clipboard, p);
    }
    add("12", R::viewer_audio, new sess_audio_frame_pkt_t(14, bytes("opus")));
    add("12 at the viewer's controller", R::viewer_controller,
        new sess_audio_frame_pkt_t(15, bytes("x")));
    {
        auto* p = new sess_file_request_pkt_t(16, 3, 17);
        p->handle = 18;
        p->elements = blobs({"r1", "r2"});
        add("28 kind 3", R::controlled_file_transfer, p);
    }
    {
        auto* p = new sess_file_request_pkt_t(16, 11, 17);
        p->handle = 18;
        p->value_a = 19;
        p->offset = 1ull << 35;
        p->data = bytes("bytes");
        p->flag = 2;
        add("28 kind 11", R::service_controlled_side, p);
    }
    {
        auto* p = new sess_file_request_pkt_t(16, 13, 17);
        p->path = "p/q";
        p->names = {"n1", "n2"};
        add("28 kind 13", R::viewer_file_transfer, p);
    }
    {
        auto* p = new sess_file_request_pkt_t(16, 17, 17);
        p->path = "from";
        p->target = "to";
        add("28 kind 17", R::viewer_file_transfer, p);
    }
    {
        auto* p = new sess_file_request_pkt_t(16, 10, 17);
        p->value_a = 1;
        p->value_b = 2;
        p->flag = 3;
        add("28 kind 10", R::viewer_file_transfer, p);
    }
    {
        auto* p = new sess_file_response_pkt_t(20, 0);
        p->result = 4;
        p->entry = std::make_shared<blob_element_t>("entry");
        add("29 kind 0", R::service_controlled_side, p);
    }
    {
        auto* p = new sess_file_response_pkt_t(20, 1);
        p->number_a = 1;
        p->number_b = 2;
        p->number_c = 3;
        p->flag = true;
        add("29 kind 1", R::viewer_file_transfer, p);
    }
    {
        auto* p = new sess_file_response_pkt_t(20, 4);
        p->lists = {blobs({"a"}), blobs({}), blobs({"b", "c"})};
        add("29 kind 4", R::controlled_file_transfer, p);
    }
    {
        auto* p = new sess_file_response_pkt_t(20, 7);
        p->result = 1;
        p->lists[0] = blobs({"item"});
        add("29 kind 7", R::viewer_file_transfer, p);
    }
    {
        auto* p = new sess_sysinfo_pkt_t();
        p->record->adapters.push_back({"1", "2", "3", "4", "5", "6", "7"});
        p->record->monitors.push_back({"f", 1, 2});
        p->record->texts[0] = "host";
        p->record->bit_width = 64;
        p->record->memory = 8ull << 30;
        p->status = 1;
        add("1e sysinfo", R::viewer_controller, p);
    }
    {
        auto* p = new sess_file_paths_pkt_t(1, 2, 3);
        p->count_value = 4;
        p->path = file_path_t(5);
        p->path.name = "n";
        p->path.folder = "f";
        p->path.third = "t";
        p->paths = {file_path_t(6), file_path_t(7)};
        add("32 kind 1", R::viewer_controller, p);
    }
    {
        auto* p = new sess_file_paths_pkt_t(4, 0, 3);
        p->path.name = "n";
        p->text = "text";
        add("32 kind 4", R::service_viewing_side, p);
    }
    add("3c", R::controlled_session,
        new sess_wb_begin_pkt_t(base::color_t::make(1, 2, 3, 4), 300, -2));
    add("3d", R::controlled_session, new sess_wb_end_pkt_t(5, 600, true));
    add("3e", R::controlled_session, new sess_wb_tool_pkt_t(3));
    return out;
}

// Records every packet of the codes it is attached for.
class recorder_t : public base::prot::packet_handler_t {
public:
    recorder_t(uint8_t code, bool viewing, std::vector<packet_ref_t>* got)
        : code_(code), viewing_(viewing), got_(got) {}
    std::unique_ptr<packet_handler_t> clone() const override {
        return std::make_unique<recorder_t>(*this);
    }
    uint32_t type() const override { return code_; }
    void invoke(packet_t& packet) const override { got_->push_back(packet_ref_t(&packet)); }
    void attach(base::prot::message_dispatcher_t& dispatcher) const override {
        dispatcher.register_decoder(code_, session_decoder(code_, viewing_));
    }

private:
    uint8_t code_;
    bool viewing_;
    std::vector<packet_ref_t>* got_;
};

}  // namespace test
