// tests/ui/session/chat_doubles.h: the session's side of a chat model for
// the chat tests: a sender that keeps what it sent, a peer with a fixed
// identity, and a fixture holding a model over both.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "tests/ui/ui_fixture.h"
#include "ui/session/chat_model.h"

namespace ui::session::test_chat {

struct sender_t : ::session::i_chat_sender_t {
    void send_text(const base::string_t& text) override { sent.push_back(text.c_str()); }
    std::vector<std::string> sent;
};

struct source_t : ::session::i_chat_source_t {
    ::session::chat_peer_t peer_info() const override { return peer; }
    uint64_t running_time() const override { return running_us; }
    base::string_t vpn_local_address() const override { return "10.8.0.1"; }
    base::string_t vpn_remote_address() const override { return "10.8.0.2"; }
    ::session::chat_peer_t peer;
    uint64_t running_us = 0;
};

// A model for peer 123456789 ("desk", "Ada") whose log folder is `docs`.
class chat_fixture_t : public ::test::gui_app_test_t {
protected:
    void SetUp() override {
        ::test::gui_app_test_t::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        source.peer.client_id = 123456789;
        source.peer.alias = "desk";
        source.peer.user_name = "Ada";
        model = std::make_unique<chat_model_t>(*app_, &sender);
        model->log().set_documents_folder(docs.path().c_str());
    }
    void TearDown() override {
        model.reset();
        ::test::gui_app_test_t::TearDown();
    }
    void set(const char* key, const char* value) {
        ASSERT_TRUE(config_.store().set_text(app::config_layer_user, key, value)) << key;
    }

    ::test::temp_dir_t docs;
    sender_t sender;
    source_t source;
    std::unique_ptr<chat_model_t> model;
};

}  // namespace ui::session::test_chat
