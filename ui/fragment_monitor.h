// ui/fragment_monitor.h: the diagnostic window that paints the session
// renderer's fragment grid as coloured cells. The renderer hands it each
// new grid, possibly from its own thread: a grid is copied at once or
// dropped (never waited for), and the window is only touched on the GUI
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/executor.h"
#include "ui/gtk_types.h"
#include "ui/widget.h"

namespace ui {

// The renderer's grid: 2 x rows lines of `columns` cells, values 0 to 4.
class fragment_grid_t {
public:
    fragment_grid_t() = default;
    fragment_grid_t(uint32_t columns, uint32_t rows);
    fragment_grid_t(const fragment_grid_t& other);
    fragment_grid_t& operator=(const fragment_grid_t& other);

    uint32_t columns() const { return columns_; }
    uint32_t rows() const { return rows_; }
    // Line i (0 to 2 x rows - 1).
    uint8_t* line(uint32_t i) { return cells_.get() + size_t(i) * columns_; }
    const uint8_t* line(uint32_t i) const { return cells_.get() + size_t(i) * columns_; }

private:
    uint32_t columns_ = 0;
    uint32_t rows_ = 0;
    std::unique_ptr<uint8_t[]> cells_;
};

// What the renderer holds.
class i_fragment_monitor_t {
public:
    virtual ~i_fragment_monitor_t();
    // Any thread.
    virtual void update(const fragment_grid_t& grid) = 0;
    // GUI thread.
    virtual void show() = 0;
};

class fragment_monitor_t : public i_fragment_monitor_t, public window_base_t {
public:
    // "Fragment monitor", 500 x 500; closing it only hides it. GUI thread.
    explicit fragment_monitor_t(gui_executor_t& executor);
    ~fragment_monitor_t() override;

    // Copies the grid unless a paint is running or the window is hidden;
    // the redraw is posted to the GUI thread.
    void update(const fragment_grid_t& grid) override;
    void show() override;
    const fragment_grid_t& grid() const { return grid_; }
    // The cell colour of a value as 0xRRGGBB; outside 0 to 4 a grey.
    static uint32_t cell_colour(uint8_t value);
    // The painting, also for offscreen tests.
    bool paint(GtkWidget* widget, cairo_t* cr);

private:
    void redraw_on_gui();

    ui_dispatcher_t dispatcher_;
    fragment_grid_t grid_;
    std::atomic<int32_t> updating_{0};
    std::atomic<int32_t> drawing_{0};
    // Mirrors the window's visibility for updates from other threads.
    std::atomic<bool> visible_{false};
    // The painted picture, kept between paints (GUI thread).
    std::vector<uint32_t> canvas_;
};

}  // namespace ui
