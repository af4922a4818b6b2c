// The playback run of the front end: a recording made by the session
// recorder, listed by the main window's recordings tab, opened there, starts
// `quenlix --play <path>` through the front end's launcher on its control
// thread. The launcher's spawner records the command instead of starting it.
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/frontend/frontend_panels.h"
#include "app/launcher.h"
#include "base/threads/thread_pool.h"
#include "session/recording/recording_reader.h"
#include "session/recording/session_recorder.h"
#include "tests/support/manual_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/ui_fixture.h"
#include "ui/gui_app.h"
#include "ui/main/bar_interfaces.h"
#include "ui/main/main_panel_factory.h"
#include "ui/panels/recordings_panel.h"

namespace app {
namespace {

class recording_spawner_t final : public spawner_t {
public:
    int32_t spawn(const launch_command_t& command, void (*)(void*, int32_t), void*) override {
        std::lock_guard lock(mutex_);
        argvs_.push_back(command.argv);
        return getpid();
    }
    std::vector<std::vector<std::string>> argvs() const {
        std::lock_guard lock(mutex_);
        return argvs_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> argvs_;
};

struct quiet_listener_t final : recording::i_recording_listener_t {
    void on_recording_state(bool) override {}
};

// A short recording of a few pictures, as the viewer's recorder writes it.
std::string record_session(const std::string& folder) {
    test::manual_clock_t clock;
    quiet_listener_t listener;
    recording::recording_names_t names;
    names.folder = folder;
    names.pattern = "talk_%i.quenlix";
    recording::session_recorder_t recorder(true, true, names, listener, &clock);
    for (uint8_t i = 0; i < 5; ++i) {
        const std::vector<uint8_t> picture{0x0b, i, 1, 2};
        recorder.feed(picture.data(), uint32_t(picture.size()), 0);
        clock.advance_ms(40);
    }
    return recorder.path();
}

class playback_run_test_t : public test::gui_app_test_t {};

TEST_F(playback_run_test_t, opening_a_recording_starts_the_player_with_its_path) {
    test::temp_dir_t folder;
    const std::string path = record_session(folder.path());
    ASSERT_FALSE(path.empty());
    {
        recording::recording_reader_t reader;
        ASSERT_EQ(reader.open_path(path), 0) << path;
    }
    // Named like a recording without being one: never offered.
    test::write_file(folder.file("talk.quenlix.txt"), "x");
    ASSERT_TRUE(
        config_.store().set_text(7, base::string_t("qx.recording.path_cfg"), base::string_t("1")));

    recording_spawner_t spawner;
    process_launcher_t launcher(nullptr, base::string_t("/opt/qx/quenlix"), &spawner);
    base::thread_pool_t pool(1);
    pool.start();
    frontend_panel_links_t links;
    links.play = launcher_player(&launcher, pool.ctrl_executor(), this);
    links.recordings_folder = base::string_t(folder.path().c_str());
    ui::main::main_panel_factory_t panels;
    add_feature_panels(panels, *app_, links);
    const ui::main::main_panel_factory_t::entry_t* entry = panels.find(ui::main::panel_recordings);
    ASSERT_NE(entry, nullptr);
    std::unique_ptr<ui::widget_t> tab = entry->make();
    auto* panel = dynamic_cast<ui::panels::recordings_panel_t*>(tab.get());
    ASSERT_NE(panel, nullptr);
    GtkWidget* window = test::show_in_window(ui::widget_gtk(*tab), 700, 450);
    const std::string name = path.substr(path.rfind('/') + 1);
    ASSERT_TRUE(test::pump_until(
        [&] {
            const std::vector<std::string> names = panel->pane().shown_names();
            return std::find(names.begin(), names.end(), name) != names.end();
        },
        20000));
    const std::vector<std::string> names = panel->pane().shown_names();
    EXPECT_EQ(std::find(names.begin(), names.end(), "talk.quenlix.txt"), names.end());

    const auto it = std::find(names.begin(), names.end(), name);
    GtkTreePath* row = gtk_tree_path_new_from_indices(int(it - names.begin()), -1);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(panel->pane().tree()));
    gtk_tree_selection_select_path(selection, row);
    gtk_tree_path_free(row);
    panel->open_selection(true);
    ASSERT_TRUE(test::pump_until([&] { return !spawner.argvs().empty(); }, 20000));
    pool.sync();
    EXPECT_EQ(spawner.argvs(),
              (std::vector<std::vector<std::string>>{{"/opt/qx/quenlix", "--play", path}}));

    // The panel lets go of its widgets while they still stand.
    tab.reset();
    gtk_widget_destroy(window);
    test::pump(20);
    pool.stop();
}

}  // namespace
}  // namespace app
