#pragma once

// The clipped line rasteriser with its dash pattern, and the trace polyline.

#include <cstdint>

#include "graphics/bitmap.h"

struct TracePoint {
    std::int16_t x;
    std::int16_t y;
};

// The bitmap that draw_polyline draws into (scr_width x scr_height).
extern RowBitmap work_bmp;

void draw_line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, RowBitmap bitmap,
               std::int16_t width, std::int16_t height, std::int16_t period, std::int16_t on_length);
void draw_polyline(std::int16_t count, const TracePoint* points);
