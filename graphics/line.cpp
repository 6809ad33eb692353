// The line rasteriser: slope-based clipping in doubles against the bitmap's
// rectangle, then an integer stepper with an optional dash pattern.

#include "graphics/line.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "pc/platform.h"

RowBitmap work_bmp = nullptr;

namespace {

// Stands in for an infinite slope or intersection.
constexpr double kHuge = 1e99;
// Edge intersections of nearly level lines are kept within this many pixels.
constexpr double kInterceptLimit = 10000.0;

struct Point {
    int x;
    int y;
};

bool inside(Point p, int width, int height) { return p.x >= 0 && p.x <= width - 1 && p.y >= 0 && p.y <= height - 1; }

// Truncates toward zero into a 16-bit coordinate. An end clipped from an
// intersection far off the edge can land beyond 16 bits; it saturates there,
// still outside the bitmap, instead of wrapping back into it.
int to_coordinate(double value) { return int(std::clamp(std::trunc(value), -32768.0, 32767.0)); }

// Where the whole straight line y = m * x + b meets row `edge`.
Point edge_intercept(double m, double b, double edge) {
    double x = m == 0.0 ? (edge - b) * kHuge : (edge - b) / m;
    int xi = int(std::clamp(x, -kInterceptLimit, kInterceptLimit));
    int yi = int(std::clamp(xi * m + b, -kInterceptLimit, kInterceptLimit));
    return {xi, yi};
}

// Moves `p2` to where the line from `p1` leaves the bitmap, choosing the edge
// by comparing the line's slope with the slope towards the corner on p2's side.
void cut_at_exit(Point p1, Point& p2, int width, int height) {
    const int x1 = p1.x, y1 = p1.y;
    const int x2 = p2.x, y2 = p2.y;
    if (x2 == x1) {
        p2.y = y2 > y1 ? height - 1 : 0;
        return;
    }
    enum class Exit { Top, Bottom, Left, Right } exit;
    // Slopes with y counted upward.
    const double s = double(y1 - y2) / double(x2 - x1);
    const double right_span = double(width - 1 - x1);
    if (x2 > x1 && y2 < y1) {
        double t = x1 == width - 1 ? kHuge : y1 / right_span;
        exit = s > t ? Exit::Top : Exit::Right;
    } else if (x2 > x1) {
        double t = x1 == width - 1 ? -kHuge : (y1 - height) / right_span;
        exit = s > t ? Exit::Right : Exit::Bottom;
    } else if (y2 < y1) {
        double t = x1 == 0 ? -kHuge : -double(y1) / x1;
        exit = s > t ? Exit::Left : Exit::Top;
    } else {
        double t = x1 == 0 ? kHuge : double(height - y1) / x1;
        exit = s > t ? Exit::Bottom : Exit::Left;
    }
    switch (exit) {
    case Exit::Top:
        p2 = {to_coordinate(double(x2 - x1) * y1 / double(y1 - y2) + x1), 0};
        break;
    case Exit::Bottom:
        p2 = {to_coordinate(double(x2 - x1) * (height - 1 - y1) / double(y2 - y1) + x1), height - 1};
        break;
    case Exit::Right:
        p2 = {width - 1, to_coordinate(double(y2 - y1) * (width - 1 - x1) / double(x2 - x1) + y1)};
        break;
    case Exit::Left:
        p2 = {0, to_coordinate(double(y2 - y1) * x1 / double(x1 - x2) + y1)};
        break;
    }
}

std::uint8_t pixel_mask(int x) { return std::uint8_t(0x80u >> (x & 7)); }

void light(RowBitmap bitmap, int x, int y) { bitmap[y][x >> 3] |= pixel_mask(x); }

// Lights the pixels `pattern` picks in columns `from` to `to` of row `y`, a
// byte at a time: bit 7 - k of `pattern` stands for every column x % 8 = k.
void light_row(RowBitmap bitmap, int y, int from, int to, std::uint8_t pattern) {
    std::uint8_t* row = bitmap[y];
    const int first = from >> 3, last = to >> 3;
    const std::uint8_t left = std::uint8_t(0xFFu >> (from & 7));
    const std::uint8_t right = std::uint8_t(0xFFu << (7 - (to & 7)));
    if (first == last) {
        row[first] |= pattern & left & right;
        return;
    }
    row[first] |= pattern & left;
    for (int k = first + 1; k < last; ++k) row[k] |= pattern;
    row[last] |= pattern & right;
}

// Lights `count` rows of column `x` from row `y` on, `step_y` (1 or -1) a row.
// Two rows an iteration: with one, the loop's own jump is what limits it.
void light_column(RowBitmap bitmap, int x, int y, int count, int step_y) {
    const int byte = x >> 3;
    const std::uint8_t mask = pixel_mask(x);
#pragma GCC unroll 2
    for (RowBitmap row = bitmap + y; count > 0; --count, row += step_y) (*row)[byte] |= mask;
}

}  // namespace

void draw_line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, RowBitmap bitmap,
               std::int16_t width, std::int16_t height, std::int16_t period, std::int16_t on_length) {
    const int w = width, h = height;
    Point p1{x1, y1};
    Point p2{x2, y2};

    if (!inside(p1, w, h) && !inside(p2, w, h)) {
        if (x1 == x2 && y1 == y2) {
            dos_printf("out of range (1) %3d %3d %3d %3d\n", y1, x1, y2, x2);
            return;
        }
        if (x1 == x2) return;
        // Only the top and bottom rows are tried, each against the whole line
        // through the two points.
        const double m = double(y2 - y1) / double(x2 - x1);
        const double b = y1 - x1 * m;
        Point top = edge_intercept(m, b, 0.0);
        Point bottom = edge_intercept(m, b, h - 1);
        if (top.x >= 0 && top.x <= w - 1) {
            Point kept = y1 >= top.y ? p1 : p2;  // the end point below the top row stays
            p1 = top;
            p2 = kept;
        } else if (bottom.x >= 0 && bottom.x <= w - 1) {
            Point kept = y1 > bottom.y ? p2 : p1;  // the end point above the bottom row stays
            p1 = bottom;
            p2 = kept;
        } else {
            dos_printf("out of range (2) %3d %3d %3d %3d\n", y1, x1, y2, x2);
            return;
        }
        cut_at_exit(p1, p2, w, h);
    } else {
        if (!inside(p1, w, h)) std::swap(p1, p2);
        if (!inside(p2, w, h)) {
            if (p1.x == 0 || p1.x == w - 1 || p1.y == 0 || p1.y == h - 1)
                p2 = p1;  // leaving from the border: only the border pixel remains
            else
                cut_at_exit(p1, p2, w, h);
        }
    }

    if (!inside(p1, w, h) || !inside(p2, w, h)) {
        dos_printf("out of range after interception (%3d,%3d) (%3d,%3d)\n", p1.x, p1.y, p2.x, p2.y);
        return;
    }

    // The pattern is anchored to the bitmap: a pixel is lit when its column
    // and its row fall on the same side of the on-length within the period.
    auto passes = [period, on_length](int x, int y) {
        return period == 0 || ((x % period) < on_length) == ((y % period) < on_length);
    };
    // 32-bit error term and deltas: wide enough for any bitmap up to 32760 x 65535.
    const int dx = std::abs(p2.x - p1.x);
    const int dy = std::abs(p2.y - p1.y);
    const int step_x = p2.x >= p1.x ? 1 : -1;
    const int step_y = p2.y >= p1.y ? 1 : -1;
    int x = p1.x, y = p1.y;
    if (dy == 0 && (period == 0 || 8 % period == 0)) {
        // A level line: the pattern repeats in every byte of the row.
        std::uint8_t pattern = 0;
        for (int k = 0; k < 8; ++k)
            if (passes(k, y)) pattern |= pixel_mask(k);
        light_row(bitmap, y, std::min(p1.x, p2.x), std::max(p1.x, p2.x), pattern);
    } else if (period == 0 && dx == 0) {
        light_column(bitmap, x, y, dy, step_y);
    } else if (period == 0 && dx == 1) {
        // A trace segment (dy >= 1, level ones are drawn above), in the two
        // columns the stepper below would take: it moves to the second once
        // its error, from dy / 2 up by one a row, exceeds dy.
        const int first = std::min(dy - (dy >> 1) + 1, dy);
        light_column(bitmap, x, y, first, step_y);
        light_column(bitmap, x + step_x, y + first * step_y, dy - first, step_y);
    } else if (dx > dy) {
        int e = dx >> 1;
        while (x != p2.x) {
            if (passes(x, y)) light(bitmap, x, y);
            x += step_x;
            e += dy;
            if (e > dx) {
                y += step_y;
                e -= dx;
            }
        }
    } else {
        int e = dy >> 1;
        while (y != p2.y) {
            if (passes(x, y)) light(bitmap, x, y);
            y += step_y;
            e += dx;
            if (e > dy) {
                x += step_x;
                e -= dy;
            }
        }
    }
    light(bitmap, p2.x, p2.y);
}

void draw_polyline(std::int16_t count, const TracePoint* points) {
    for (int i = 1; i < count; ++i)
        draw_line(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, work_bmp, scr_width, scr_height, 0, 0);
}
