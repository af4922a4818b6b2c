// tests/support/screen_probe.h: looks at what an X screen shows, from a
// connection of the test's own: a root pixel, the top-level windows of a
// name, colours compared with the slack a compositor's blending leaves.
// Xlib stays out of the header: its macros clash with GoogleTest.
#pragma once

#include <cstdint>
#include <string>

struct _XDisplay;

namespace test {

// Paints the root window `rgb` (0xRRGGBB) and waits until the server did.
void paint_root(_XDisplay* display, unsigned long rgb);

// The root window's pixel at (x, y) as 0xRRGGBB; 0xFFFFFFFF if unreadable.
uint32_t root_pixel(_XDisplay* display, int x, int y);

// How many windows directly under the root carry `name`; -1 if the tree
// cannot be read.
int top_windows_named(_XDisplay* display, const std::string& name);

// Whether each of red, green and blue differs by at most `slack`.
bool near_rgb(uint32_t got, uint32_t want, int slack = 3);

}  // namespace test
