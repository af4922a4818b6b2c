// service/platform/change_grid.h: which parts of one captured screen changed since
// the last encoded frame. Tiles of 64 x 64 pixels, each of 4 x 4 cells of
// 16 x 16 pixels: a change level per cell, two 16-bit cell masks per tile
// and the per-tile values the encoder keeps. Every array is allocated once
// per screen size; no operation after construction allocates.
#pragma once

#include <cstdint>
#include <memory>

#include "base/log/log.h"

namespace service {

class change_grid_t {
public:
    static constexpr uint32_t tile_pixels = 64;
    static constexpr uint32_t cell_pixels = 16;
    static constexpr uint32_t cells_per_tile = tile_pixels / cell_pixels;

    // Modes of update.
    static constexpr uint32_t mode_merge = 0;
    static constexpr uint32_t mode_fresh = 1;  // tiles turn whole at their first change
    static constexpr uint32_t mode_all = 2;    // the whole screen changed

    struct tile_mask_t {
        uint16_t mask_a = 0;  // cells marked by either source
        uint16_t mask_b = 0;  // of those, the second source's; or changed cells
    };

    // Width and height in pixels, rounded up to whole tiles and cells.
    change_grid_t(uint32_t width, uint32_t height);
    change_grid_t(const change_grid_t&) = delete;
    change_grid_t& operator=(const change_grid_t&) = delete;
    ~change_grid_t();

    // Forgets both sources; masks and levels zero.
    void clear();
    void fill_cells();
    // `map`: cells_x * cells_y bytes, row by row.
    void load_cells(const uint8_t* map);
    // Raises cell levels to a w x h byte map (row by row) and marks the
    // changed cells; then recounts. A map larger than the grid is a fault
    // of the caller and ends the process.
    void update(const uint8_t* map, uint32_t w, uint32_t h, uint32_t mode);
    // Marks a cell for one of at most two sources: false (nothing
    // changed) for a third. A cell outside the grid ends the process.
    bool mark_cell(uint32_t column, uint32_t row, uint64_t key);
    // The source's place, taking a free one for a new key; false when
    // both are held by others.
    bool key_index(uint64_t key, uint32_t& index);
    void count_changed();

    uint32_t get_tiles_x() const { return tiles_x; }
    uint32_t get_tiles_y() const { return tiles_y; }
    uint32_t get_cells_x() const { return cells_x; }
    uint32_t get_cells_y() const { return cells_y; }
    uint32_t get_changed_tiles() const { return changed_tiles; }
    uint32_t get_key_count() const { return key_count; }
    const tile_mask_t& tile_mask(uint32_t tx, uint32_t ty) const {
        return tile_masks[ty * tiles_x + tx];
    }
    uint16_t cell_level(uint32_t column, uint32_t row) const {
        return cell_levels[row * cells_x + column];
    }
    bool is_fresh(uint32_t tx, uint32_t ty) const { return tile_fresh[ty * tiles_x + tx] != 0; }

    // The encoder's per-tile values and time stamps; zero at construction.
    std::unique_ptr<uint16_t[]> tile_words;
    uint64_t now_ms = 0;
    uint64_t mark_ms = 0;
    std::unique_ptr<uint8_t[]> tile_flag_b;
    std::unique_ptr<uint8_t[]> tile_flag_c;
    std::unique_ptr<uint64_t[]> tile_times;

private:
    // Tile index and bit of cell (c, r).
    uint32_t tile_of(uint32_t c, uint32_t r) const {
        return (r / cells_per_tile) * tiles_x + c / cells_per_tile;
    }
    static uint16_t bit_of(uint32_t c, uint32_t r) {
        return uint16_t(1u << ((r % cells_per_tile) * cells_per_tile + c % cells_per_tile));
    }

    base::logger_t log;
    uint64_t keys[2] = {};
    uint32_t key_count = 0;
    uint32_t tiles_x, tiles_y;
    uint32_t cells_x, cells_y;
    std::unique_ptr<tile_mask_t[]> tile_masks;
    std::unique_ptr<uint16_t[]> cell_levels;
    std::unique_ptr<uint8_t[]> tile_fresh;
    uint32_t changed_tiles = 0;
};

}  // namespace service
