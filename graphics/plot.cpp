// The array plotter: converts the points into single-precision working values,
// chooses a power-of-two scale and draws frame, labels and graph through the
// video BIOS.

#include "graphics/plot.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "graphics/video.h"
#include "pc/platform.h"

namespace {

constexpr int kTextRows = 25;
constexpr int kTextColumns = 80;

// The working values of the points being plotted.
float plot_values[PLOT_MAX_POINTS];

// The pixel size of the current mode's screen.
struct Screen {
    int rows;
    int columns;
};

Screen current_screen() {
    Regs regs{};
    regs.h.ah = 0x0F;  // get video mode
    int86(0x10, regs);
    return regs.h.al == 16 ? Screen{350, 640} : Screen{200, 640};
}

// A line of the plot. One that lies on the screen is drawn exactly as given;
// one that leaves it is cut where it crosses the edges (its new ends rounded
// to the nearest pixel), and one wholly off the screen is not drawn, so the
// BIOS is never asked for pixels outside the screen.
void screen_line(const Screen& screen, int r0, int c0, int r1, int c1, std::int16_t colour) {
    auto on_screen = [&](int r, int c) { return r >= 0 && r < screen.rows && c >= 0 && c < screen.columns; };
    if (!on_screen(r0, c0) || !on_screen(r1, c1)) {
        // The part of r0 + u * dr, c0 + u * dc, 0 <= u <= 1, inside each edge.
        const double dr = double(r1) - r0;
        const double dc = double(c1) - c0;
        const double along[4] = {-dr, dr, -dc, dc};
        const double room[4] = {double(r0), double(screen.rows - 1) - r0, double(c0),
                                double(screen.columns - 1) - c0};
        double u0 = 0.0;
        double u1 = 1.0;
        for (int i = 0; i < 4; ++i) {
            if (along[i] == 0.0) {
                if (room[i] < 0.0) return;  // parallel to this edge and beyond it
                continue;
            }
            double u = room[i] / along[i];
            if (along[i] < 0.0)
                u0 = std::max(u0, u);
            else
                u1 = std::min(u1, u);
        }
        if (u0 > u1) return;
        auto row_at = [&](double u) { return std::clamp(int(std::lround(r0 + u * dr)), 0, screen.rows - 1); };
        auto column_at = [&](double u) { return std::clamp(int(std::lround(c0 + u * dc)), 0, screen.columns - 1); };
        const int new_r0 = row_at(u0), new_c0 = column_at(u0);
        r1 = row_at(u1);
        c1 = column_at(u1);
        r0 = new_r0;
        c0 = new_c0;
    }
    video_line(std::int16_t(r0), std::int16_t(c0), std::int16_t(r1), std::int16_t(c1), colour);
}

// How many characters fit from (row, column) on without the cursor wrapping,
// or -1 when the position is off the screen. A wrap on the last row would
// scroll the whole plot up, so the last row keeps its last column free.
int text_room(int row, int column) {
    if (row < 0 || row >= kTextRows || column < 0 || column >= kTextColumns) return -1;
    return (row == kTextRows - 1 ? kTextColumns - 1 : kTextColumns) - column;
}

void write_label(const PlotSettings& s, int row, int column, const char* text) {
    int room = text_room(row, column);
    if (room < 0) return;
    video_set_cursor(std::int16_t(row), std::int16_t(column), s.page);
    dos_printf("%.*s", room, text);
}

// The title right-aligned in a field of (length / 2) + 40, as "%*s" writes it,
// cut to the room of its row.
void write_title(const PlotSettings& s, const char* title) {
    int room = text_room(s.title_row, s.title_col);
    if (room < 0) return;
    const int length = int(std::strlen(title));
    const int field = length / 2 + 40;
    const int pad = std::min(std::max(field - length, 0), room);
    const int shown = std::min(length, room - pad);
    video_set_cursor(s.title_row, s.title_col, s.page);
    dos_printf("%*s%.*s", pad, "", shown, title);
}

template <typename T>
T element(const void* data, int k) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(data) + std::size_t(k) * sizeof(T), sizeof(T));
    return value;
}

// A double rounded to single precision; beyond the single range it becomes an
// infinity of its sign (the conversion itself is undefined there).
float to_single(double value) {
    if (std::isfinite(value) && std::fabs(value) > double(FLT_MAX)) return std::signbit(value) ? -INFINITY : INFINITY;
    return float(value);
}

// Converts points 0 to p - 1 into plot_values; false for an unknown letter.
bool convert(const void* data, char letter, int p) {
    for (int k = 0; k < p; ++k) {
        switch (letter) {
        case 'c':
            plot_values[k] = float(element<std::int8_t>(data, k));
            break;
        case 'i':
            plot_values[k] = float(element<std::int16_t>(data, k));
            break;
        case 'l':
            plot_values[k] = float(element<std::int32_t>(data, k));
            break;
        case 'f':
            plot_values[k] = element<float>(data, k);
            break;
        case 'd':
            plot_values[k] = to_single(element<double>(data, k));
            break;
        default:
            return false;
        }
    }
    return true;
}

}  // namespace

void plot_defaults(PlotSettings& settings) {
    settings.page = 0;
    settings.mode = 16;
    settings.palette = 0;
    settings.background = 0;
    settings.top = 4;
    settings.bottom = 314;
    settings.left = 43;
    settings.right = 639;
    settings.ytop_row = 0;
    settings.ytop_col = 0;
    settings.ymid_row = 11;
    settings.ymid_col = 0;
    settings.ybot_row = 22;
    settings.ybot_col = 0;
    settings.xfirst_row = 23;
    settings.xfirst_col = 5;
    settings.xmid_row = 23;
    settings.xmid_col = 40;
    settings.xlast_row = 23;
    settings.xlast_col = 76;
    settings.title_row = 24;
    settings.title_col = 0;
    settings.line_colour = 1;
}

void plot_array(const void* data, const char* type, std::int16_t n, const char* title,
                const PlotSettings& settings) {
    const PlotSettings& s = settings;
    const int width = int(s.right) - int(s.left);

    // Points: at most the width (not the width + 1) and what the working
    // storage holds; the rest of the array is ignored.
    const int p = std::min({int(n), width, PLOT_MAX_POINTS});
    if (p < 2) {
        dos_puts("at least 2 points are needed");
        return;
    }
    const float column_step = float(width) / float(p - 1);

    if (!type || !convert(data, type[0], p)) {
        dos_puts("element type must be c, i, l, f or d");
        return;
    }
    for (int k = 0; k < p; ++k) {
        if (!std::isfinite(plot_values[k])) {
            dos_puts("array holds a value that is not a finite number");
            return;
        }
    }

    float max = plot_values[0];
    float min = plot_values[0];
    for (int k = 1; k < p; ++k) {
        if (plot_values[k] > max) max = plot_values[k];
        if (plot_values[k] < min) min = plot_values[k];
    }
    const float extent = std::max(max, -min);
    // Only an array of zeros is refused; a constant non-zero array is scaled
    // like any other and drawn as a level line.
    if (max == 0.0f && min == 0.0f) {
        dos_puts("array is identically zero");
        return;
    }

    // The scale, worked out before anything is drawn so that a refusal leaves
    // the screen alone.
    const int mid_row = (int(s.bottom) - int(s.top)) / 2 + int(s.top);
    const int mid_column = width / 2 + int(s.left);
    const bool unipolar = min >= 0.0f;
    const int zero_row = unipolar ? int(s.bottom) : mid_row;
    const float reference = unipolar ? max : extent;
    // Full scale: the smallest power of two at least the reference. Doubling
    // stops at 2^127, the largest power of two in single precision.
    float t = 1.0f;
    while (t < reference) {
        if (t >= 0x1p127f) {
            dos_puts("values too large to plot");
            return;
        }
        t *= 2.0f;
    }
    while (t >= reference) t /= 2.0f;  // ends: the reference is above 0, t reaches 0 at worst
    t *= 2.0f;
    const float span = unipolar ? float(int(s.bottom) - int(s.top)) : float((int(s.bottom) - int(s.top)) / 2);
    const float per_unit = span / t;
    if (t == 0.0f || !std::isfinite(per_unit)) {
        dos_puts("values too small to plot");
        return;
    }

    if (s.set_mode != 0) video_set_mode(s.mode, s.palette, s.background);
    const Screen screen = current_screen();
    const std::int16_t colour = s.line_colour;

    screen_line(screen, s.top, s.left, s.bottom, s.left, colour);
    screen_line(screen, s.bottom, s.left, s.bottom, s.right, colour);
    for (int row : {int(s.top), mid_row, int(s.bottom)}) screen_line(screen, row, s.left - 4, row, s.left, colour);
    for (int column : {int(s.left), mid_column, int(s.right) - 4})
        screen_line(screen, s.bottom, column, s.bottom + 3, column, colour);

    char text[32];
    write_label(s, s.xfirst_row, s.xfirst_col, "1");
    std::snprintf(text, sizeof text, "%d", p / 2);
    write_label(s, s.xmid_row, s.xmid_col, text);
    std::snprintf(text, sizeof text, "%d", p);
    write_label(s, s.xlast_row, s.xlast_col, text);
    write_title(s, title ? title : "");

    std::snprintf(text, sizeof text, "%g", double(t));
    write_label(s, s.ytop_row, s.ytop_col, text);
    if (unipolar) {
        std::snprintf(text, sizeof text, "%g", double(t / 2.0f));
        write_label(s, s.ymid_row, s.ymid_col, text);
        write_label(s, s.ybot_row, s.ybot_col, " 0.0");
    } else {
        write_label(s, s.ymid_row, s.ymid_col, "  0.0");
        std::snprintf(text, sizeof text, "%g", double(-t));
        write_label(s, s.ybot_row, s.ybot_col, text);
    }

    // A segment starts on a row rounded half up from the zero row and ends on
    // a row cut toward zero, so a point shared by two segments may be drawn
    // on two rows one apart; the segments are drawn as computed.
    for (int k = 1; k < p; ++k) {
        const int c0 = int(s.left) + int(std::floor(float(k - 1) * column_step + 0.5f));
        const int c1 = int(s.left) + int(std::floor(float(k) * column_step + 0.5f));
        const int r0 = zero_row - int(std::trunc(plot_values[k - 1] * per_unit + 0.5f));
        const int r1 = int(std::trunc(float(zero_row) - plot_values[k] * per_unit));
        screen_line(screen, r0, c0, r1, c1, colour);
    }
}
