#include "service/platform/change_grid.h"

#include <algorithm>
#include <cstring>

namespace service {

namespace {

uint32_t round_up(uint32_t pixels, uint32_t unit) { return pixels / unit + (pixels % unit != 0); }

}  // namespace

change_grid_t::change_grid_t(uint32_t width, uint32_t height)
    : log("change_grid"),
      tiles_x(round_up(width, tile_pixels)),
      tiles_y(round_up(height, tile_pixels)),
      cells_x(round_up(width, cell_pixels)),
      cells_y(round_up(height, cell_pixels)) {
    const size_t tiles = size_t(tiles_x) * tiles_y;
    const size_t cells = size_t(cells_x) * cells_y;
    tile_words = std::make_unique<uint16_t[]>(tiles);
    tile_flag_b = std::make_unique<uint8_t[]>(tiles);
    tile_flag_c = std::make_unique<uint8_t[]>(tiles);
    tile_times = std::make_unique<uint64_t[]>(tiles);
    tile_masks = std::make_unique<tile_mask_t[]>(tiles);
    cell_levels = std::make_unique<uint16_t[]>(cells);
    tile_fresh = std::make_unique<uint8_t[]>(tiles);
}

change_grid_t::~change_grid_t() = default;

void change_grid_t::clear() {
    key_count = 0;
    std::fill_n(tile_masks.get(), size_t(tiles_x) * tiles_y, tile_mask_t{});
    std::memset(cell_levels.get(), 0, size_t(cells_x) * cells_y * sizeof(uint16_t));
}

void change_grid_t::fill_cells() {
    std::fill_n(cell_levels.get(), size_t(cells_x) * cells_y, uint16_t(0xffff));
}

void change_grid_t::load_cells(const uint8_t* map) {
    std::copy_n(map, size_t(cells_x) * cells_y, cell_levels.get());
}

void change_grid_t::update(const uint8_t* map, uint32_t w, uint32_t h, uint32_t mode) {
    if (w > cells_x || h > cells_y)
        log.explode("change map of %u x %u cells on a grid of %u x %u", w, h, cells_x, cells_y);
    const size_t tiles = size_t(tiles_x) * tiles_y;
    if (mode == mode_all) {
        std::fill_n(tile_masks.get(), tiles, tile_mask_t{0, 0xffff});
        count_changed();
        return;
    }
    if (mode == mode_fresh)
        std::memset(tile_fresh.get(), 1, tiles);
    if (w != 0 && h != 0) {
        for (uint32_t r = 0; r < h; ++r) {
            uint16_t* levels = cell_levels.get() + size_t(r) * cells_x;
            const uint8_t* row = map + size_t(r) * w;
            for (uint32_t c = 0; c < w; ++c)
                levels[c] = std::max<uint16_t>(levels[c], row[c]);
        }
    }
    // One tile row of four cells at a time: the changed cells of a row
    // become a nibble of the tile's mask.
    for (uint32_t r = 0; r < cells_y; ++r) {
        const uint16_t* levels = cell_levels.get() + size_t(r) * cells_x;
        const uint32_t tile_row = (r / cells_per_tile) * tiles_x;
        const uint32_t shift = (r % cells_per_tile) * cells_per_tile;
        for (uint32_t tx = 0; tx < tiles_x; ++tx) {
            const uint32_t c0 = tx * cells_per_tile;
            const uint32_t n = std::min(cells_per_tile, cells_x - c0);
            uint32_t nibble = 0;
            for (uint32_t k = 0; k < n; ++k)
                nibble |= uint32_t(levels[c0 + k] != 0) << k;
            if (nibble == 0)
                continue;
            const uint32_t t = tile_row + tx;
            if (tile_fresh[t]) {
                tile_masks[t] = tile_mask_t{0, 0xffff};
                tile_fresh[t] = 0;
            } else {
                tile_masks[t].mask_b = uint16_t(tile_masks[t].mask_b | nibble << shift);
            }
        }
    }
    count_changed();
}

bool change_grid_t::key_index(uint64_t key, uint32_t& index) {
    for (uint32_t i = 0; i < key_count; ++i) {
        if (keys[i] == key) {
            index = i;
            return true;
        }
    }
    if (key_count == 2)
        return false;
    keys[key_count] = key;
    index = key_count++;
    return true;
}

bool change_grid_t::mark_cell(uint32_t column, uint32_t row, uint64_t key) {
    if (column >= cells_x || row >= cells_y)
        log.explode("cell %u,%u outside a grid of %u x %u", column, row, cells_x, cells_y);
    uint32_t index = 0;
    if (!key_index(key, index))
        return false;
    tile_mask_t& m = tile_masks[tile_of(column, row)];
    const uint16_t bit = bit_of(column, row);
    m.mask_a |= bit;
    if (index == 1)
        m.mask_b |= bit;
    else
        m.mask_b &= uint16_t(~bit);
    return true;
}

void change_grid_t::count_changed() {
    const size_t tiles = size_t(tiles_x) * tiles_y;
    uint32_t n = 0;
    for (size_t t = 0; t < tiles; ++t)
        n += (tile_masks[t].mask_a | tile_masks[t].mask_b) != 0;
    changed_tiles = n;
}

}  // namespace service
