#pragma once

// The array plotter: a numeric array as a connected line graph with axes,
// ticks, a power-of-two vertical scale, index labels and a centred title,
// drawn through the video BIOS (lines with video_line, text at the BIOS
// cursor on standard output).

#include <cstdint>

// Pixel positions are row first, from 0 at the top left; text positions are
// BIOS cursor rows and columns.
struct PlotSettings {
    std::int16_t page;         // BIOS page passed with every cursor placement
    std::int16_t mode;         // video mode selected when set_mode is non-zero
    std::int16_t palette;      // palette passed to video_set_mode
    std::int16_t background;   // background colour passed to video_set_mode
    std::int16_t top;          // pixel row of the top of the plot area
    std::int16_t bottom;       // pixel row of the horizontal axis
    std::int16_t left;         // pixel column of the vertical axis and the first point
    std::int16_t right;        // pixel column of the axis's right end and the last point
    std::int16_t ytop_row;     // text position of the top scale label
    std::int16_t ytop_col;
    std::int16_t ymid_row;     // ... of the middle scale label
    std::int16_t ymid_col;
    std::int16_t ybot_row;     // ... of the bottom scale label
    std::int16_t ybot_col;
    std::int16_t xfirst_row;   // ... of the first index label
    std::int16_t xfirst_col;
    std::int16_t xmid_row;     // ... of the middle index label
    std::int16_t xmid_col;
    std::int16_t xlast_row;    // ... of the last index label
    std::int16_t xlast_col;
    std::int16_t title_row;    // text row of the title
    std::int16_t title_col;    // text column where the title's output field starts
    std::int16_t line_colour;  // BIOS pixel colour of the axes, the ticks and the graph
    std::int16_t set_mode;     // non-zero: select `mode` before drawing
};

// The number of values the plotter can hold: at most this many points are drawn.
constexpr int PLOT_MAX_POINTS = 640;

// Fills fields `page` to `line_colour` with a layout for mode 16 (640x350,
// 25 text rows of 14 pixels). `set_mode` is left as the caller had it.
void plot_defaults(PlotSettings& settings);

// Plots the first n elements of `data`, whose type is the first character of
// `type`: c signed 8-bit, i signed 16-bit, l signed 32-bit, f single, d double.
// At most right - left (and at most PLOT_MAX_POINTS) points are drawn.
//
// Refused with one line on standard output, nothing drawn and the mode left
// as it is:
//   "array is identically zero"                       every value is 0
//   "element type must be c, i, l, f or d"            any other type letter
//   "at least 2 points are needed"                    n (or right - left) below 2
//   "array holds a value that is not a finite number" NaN or infinite values
//   "values too large to plot"                        largest magnitude above 2^127
//   "values too small to plot"                        magnitudes so small that the
//                                                     scale's pixels per unit overflow
// A constant non-zero array is drawn as a level line. Lines are clipped to
// the current mode's screen; a text whose position is off the screen is not
// written, and a text is cut so that it never wraps (a wrap on the last row
// would scroll the plot).
void plot_array(const void* data, const char* type, std::int16_t n, const char* title,
                const PlotSettings& settings);
