// The line rasteriser: slope-based clipping in doubles against the bitmap's
// rectangle for lines with an end outside it, then an integer stepper: solid
// lines a run of pixels at a time, dashed ones a pixel at a time.

#include "graphics/line.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// One unsigned comparison an axis: a negative coordinate wraps beyond any size.
bool inside(Point p, int width, int height) {
    return unsigned(p.x) < unsigned(std::max(width, 0)) && unsigned(p.y) < unsigned(std::max(height, 0));
}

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

// From a table: a load instead of a shift by a count in a register.
constexpr std::uint8_t kPixelMasks[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

std::uint8_t pixel_mask(int x) { return kPixelMasks[x & 7]; }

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

// Row addresses through the bitmap's row table: any bitmap.
struct TableRows {
    RowBitmap table;
    std::uint8_t* operator[](int y) const { return table[y]; }
};

// The bytes of a row of the system's 640-pixel bitmaps.
constexpr int kBlockRowBytes = 80;

// Row addresses of a bitmap whose rows lie one after another from its first,
// kBlockRowBytes apart, as bitmap_alloc lays out the system's bitmaps: a
// multiply instead of a load from the table.
struct BlockRows {
    std::uint8_t* first;
    std::uint8_t* operator[](int y) const { return first + std::ptrdiff_t(y) * kBlockRowBytes; }
};

bool in_one_block(RowBitmap bitmap, int height) {
    if (height < 1) return false;
    const auto first = reinterpret_cast<std::uintptr_t>(bitmap[0]);
    for (int y = 1; y < height; ++y)
        if (reinterpret_cast<std::uintptr_t>(bitmap[y]) - first != std::uintptr_t(y) * kBlockRowBytes) return false;
    return true;
}

// Rows `top` to `bottom` of column `x`; none when bottom < top.
struct ColumnRun {
    int x;
    int top;
    int bottom;
};

// Four rows a pass and then the rest: a scope trace lights thousands of
// pixels a frame.
template <typename Rows>
[[gnu::always_inline]] inline void light_column(Rows rows, ColumnRun run) {
    const int byte = run.x >> 3;
    const std::uint8_t mask = pixel_mask(run.x);
    int y = run.top;
    for (; y + 3 <= run.bottom; y += 4) {
        rows[y][byte] |= mask;
        rows[y + 1][byte] |= mask;
        rows[y + 2][byte] |= mask;
        rows[y + 3][byte] |= mask;
    }
    for (; y <= run.bottom; ++y) rows[y][byte] |= mask;
}

// The stepper's pixels of a solid segment at most one column wide, as a run
// in each column: half the rows and one more (all but the last when that is
// all of them) in the first, the rest and the end point in the second. It
// moves to the second column once its error, from dy / 2 up by one a row,
// exceeds dy. On one column the two runs meet.
struct SteepRuns {
    ColumnRun first;
    ColumnRun second;
};

[[gnu::always_inline]] inline SteepRuns steep_runs(Point p1, Point p2) {
    const int dy = p2.y - p1.y;
    if (dy >= 0) {
        const int in_first = std::min(dy - (dy >> 1) + 1, dy);
        return {{p1.x, p1.y, std::max(p1.y + in_first - 1, p1.y)}, {p2.x, p1.y + in_first, p2.y}};
    }
    const int in_first = std::min(-dy - (-dy >> 1) + 1, -dy);
    return {{p1.x, std::min(p1.y - in_first + 1, p1.y), p1.y}, {p2.x, p2.y, p1.y - in_first}};
}

// Cuts a line with an end outside the bitmap down to its part inside; false,
// with the reason on standard output, when none of it can be drawn.
bool clip(Point& p1, Point& p2, int w, int h) {
    const int x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y;
    if (!inside(p1, w, h) && !inside(p2, w, h)) {
        if (x1 == x2 && y1 == y2) {
            dos_printf("out of range (1) %3d %3d %3d %3d\n", y1, x1, y2, x2);
            return false;
        }
        if (x1 == x2) return false;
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
            return false;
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
        return false;
    }
    return true;
}

// The stepper's pixels of a solid line inside the bitmap, a run at a time.
// The stepper walks the longer axis from p1 with its error starting at half
// that axis's length, and steps on the other axis once the error exceeds it:
// from error e, the run on one row (or column) is the smallest k >= 1 with
// e + k * minor > major. The end point is always lit.
void draw_solid(RowBitmap bitmap, Point p1, Point p2) {
    const int dx = std::abs(p2.x - p1.x);
    const int dy = std::abs(p2.y - p1.y);
    const int step_x = p2.x >= p1.x ? 1 : -1;
    const int step_y = p2.y >= p1.y ? 1 : -1;
    if (dx <= 1) {
        const SteepRuns runs = steep_runs(p1, p2);
        light_column(TableRows{bitmap}, runs.first);
        light_column(TableRows{bitmap}, runs.second);
    } else if (dy == 0) {
        light_row(bitmap, p1.y, std::min(p1.x, p2.x), std::max(p1.x, p2.x), 0xFF);
    } else if (dx > dy) {
        int x = p1.x, e = dx >> 1;
        for (int y = p1.y, left = dx; left > 0; y += step_y) {
            const int run = std::min((dx - e) / dy + 1, left);
            light_row(bitmap, y, step_x > 0 ? x : x - (run - 1), step_x > 0 ? x + (run - 1) : x, 0xFF);
            x += run * step_x;
            left -= run;
            e += run * dy - dx;
        }
        light(bitmap, p2.x, p2.y);
    } else {
        int y = p1.y, e = dy >> 1;
        for (int x = p1.x, left = dy; left > 0; x += step_x) {
            const int run = std::min((dy - e) / dx + 1, left);
            light_column(TableRows{bitmap}, step_y > 0 ? ColumnRun{x, y, y + run - 1} : ColumnRun{x, y - run + 1, y});
            y += run * step_y;
            left -= run;
            e += run * dx - dy;
        }
        light(bitmap, p2.x, p2.y);
    }
}

// A solid line with an end outside the bitmap: the part of it inside. Its
// ends by value, so that the caller's stay in registers.
void draw_clipped(RowBitmap bitmap, Point p1, Point p2, int width, int height) {
    if (clip(p1, p2, width, height)) draw_solid(bitmap, p1, p2);
}

// A dashed line inside the bitmap: the stepper a pixel at a time, lighting
// the pixels the pattern passes, and the end point.
void draw_dashed(RowBitmap bitmap, Point p1, Point p2, int period, int on_length) {
    // The pattern is anchored to the bitmap: a pixel is lit when its column
    // and its row fall on the same side of the on-length within the period.
    auto passes = [period, on_length](int x, int y) {
        return ((x % period) < on_length) == ((y % period) < on_length);
    };
    // 32-bit error term and deltas: wide enough for any bitmap up to 32760 x 65535.
    const int dx = std::abs(p2.x - p1.x);
    const int dy = std::abs(p2.y - p1.y);
    const int step_x = p2.x >= p1.x ? 1 : -1;
    const int step_y = p2.y >= p1.y ? 1 : -1;
    int x = p1.x, y = p1.y;
    if (dy == 0 && 8 % period == 0) {
        // A level line: the pattern repeats in every byte of the row.
        std::uint8_t pattern = 0;
        for (int k = 0; k < 8; ++k)
            if (passes(k, y)) pattern |= pixel_mask(k);
        light_row(bitmap, y, std::min(p1.x, p2.x), std::max(p1.x, p2.x), pattern);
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

}  // namespace

void draw_line(std::int16_t x1, std::int16_t y1, std::int16_t x2, std::int16_t y2, RowBitmap bitmap,
               std::int16_t width, std::int16_t height, std::int16_t period, std::int16_t on_length) {
    Point p1{x1, y1};
    Point p2{x2, y2};
    if (!(inside(p1, width, height) && inside(p2, width, height)) && !clip(p1, p2, width, height)) return;
    if (period == 0)
        draw_solid(bitmap, p1, p2);
    else
        draw_dashed(bitmap, p1, p2, period, on_length);
}

namespace {

// A polyline into work_bmp: a trace, whose segments are at most one column
// wide, as one run of rows in each column. The run a segment ends with and
// the one the next starts with lie in the column of the point between them,
// and both hold that point, so they are lit as one.
template <typename Rows>
void draw_trace(Rows rows, int count, const TracePoint* points) {
    const int width = scr_width, height = scr_height;
    // No rows: merged with a run by the ends' minimum and maximum, it leaves
    // the run as it is.
    constexpr ColumnRun kNoRows{0, INT_MAX / 2, INT_MIN / 2};
    ColumnRun ending = kNoRows;  // what the segment before left in the column of p1
    Point p2{points[0].x, points[0].y};
    bool p2_inside = inside(p2, width, height);
    for (int i = 1; i < count; ++i) {
        Point p1 = p2;
        const bool p1_inside = p2_inside;
        p2 = {points[i].x, points[i].y};
        p2_inside = inside(p2, width, height);
        if (p1_inside && p2_inside && std::abs(p2.x - p1.x) <= 1) {
            const SteepRuns runs = steep_runs(p1, p2);
            const ColumnRun& first = runs.first;
            light_column(rows, {p1.x, std::min(ending.top, first.top), std::max(ending.bottom, first.bottom)});
            ending = runs.second;
            continue;
        }
        light_column(rows, ending);
        ending = kNoRows;
        if (p1_inside && p2_inside)
            draw_solid(work_bmp, p1, p2);
        else
            draw_clipped(work_bmp, p1, p2, width, height);
    }
    light_column(rows, ending);
}

}  // namespace

void draw_polyline(std::int16_t count, const TracePoint* points) {
    if (count < 2) return;
    if (in_one_block(work_bmp, scr_height))
        draw_trace(BlockRows{work_bmp[0]}, count, points);
    else
        draw_trace(TableRows{work_bmp}, count, points);
}
