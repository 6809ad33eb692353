#include "graphics/plot.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "graphics/video.h"
#include "host/panel/panel_watch.h"
#include "pc/machine.h"

namespace {

PlotSettings mode16_settings() {
    PlotSettings s{};
    s.set_mode = 1;
    plot_defaults(s);
    return s;
}

template <typename T>
void plot(pc::Machine& machine, const std::vector<T>& values, const char* type, const PlotSettings& settings,
          const char* title = "", int n = -1) {
    machine.run([&] {
        plot_array(values.data(), type, std::int16_t(n < 0 ? int(values.size()) : n), title, settings);
        return 0;
    });
}

bool lit(const pc::VideoAdapter& video, int row, int column) { return video.pixel(column, row) != 0; }

std::set<int> lit_rows(const pc::VideoAdapter& video, int column) {
    std::set<int> rows;
    for (int r = 0; r < video.height(); ++r)
        if (lit(video, r, column)) rows.insert(r);
    return rows;
}

// The lit rows of a column above the horizontal axis (and its ticks).
std::set<int> graph_rows(const pc::VideoAdapter& video, int column, int axis_row) {
    std::set<int> rows = lit_rows(video, column);
    rows.erase(rows.lower_bound(axis_row), rows.end());
    return rows;
}

std::set<int> lit_columns(const pc::VideoAdapter& video, int row) {
    std::set<int> columns;
    for (int c = 0; c < video.width(); ++c)
        if (lit(video, row, c)) columns.insert(c);
    return columns;
}

// `length` characters of text row `row` from `column` on, as function 08h
// reads them; a blank cell reads as a space.
std::string text_at(const pc::VideoAdapter& video, int row, int column, int length) {
    std::string text;
    for (int i = 0; i < length; ++i) {
        std::uint8_t ch = video.read_char(row, column + i);
        text += ch == 0 ? ' ' : char(ch);
    }
    return text;
}

// A label of up to `length` characters without its trailing blanks (a cell
// with a tick or the axis in it matches no glyph and reads as a blank too).
std::string label_at(const pc::VideoAdapter& video, int row, int column, int length) {
    std::string text = text_at(video, row, column, length);
    return text.substr(0, text.find_last_not_of(' ') + 1);
}

struct Labels {
    std::string top, middle, bottom;
};

// The scale labels left of the axis (column 43 is in text column 5).
Labels scale_labels(const pc::VideoAdapter& video) {
    return {label_at(video, 0, 0, 5), label_at(video, 11, 0, 5), label_at(video, 22, 0, 5)};
}

TEST(PlotDefaults, LayOutMode16AndLeaveSetModeAlone) {
    PlotSettings s{};
    s.set_mode = 7;
    s.line_colour = 9;
    plot_defaults(s);
    const std::int16_t expected[24] = {0, 16, 0, 0, 4, 314, 43, 639, 0, 0, 11, 0, 22, 0, 23, 5, 23, 40, 23, 76, 24, 0, 1, 7};
    const std::int16_t actual[24] = {s.page,       s.mode,       s.palette,    s.background, s.top,
                                     s.bottom,     s.left,       s.right,      s.ytop_row,   s.ytop_col,
                                     s.ymid_row,   s.ymid_col,   s.ybot_row,   s.ybot_col,   s.xfirst_row,
                                     s.xfirst_col, s.xmid_row,   s.xmid_col,   s.xlast_row,  s.xlast_col,
                                     s.title_row,  s.title_col,  s.line_colour, s.set_mode};
    for (int i = 0; i < 24; ++i) EXPECT_EQ(actual[i], expected[i]) << "field " << i + 1;
    static_assert(sizeof(PlotSettings) == 24 * sizeof(std::int16_t));
}

// Values alternating 0 and 5 (t = 8): every odd point is a peak on row 120,
// reached only at its own column, so row 120 shows where the points are.
TEST(PlotArray, PointCountColumnStepAndIndexLabels) {
    struct Case {
        int n;
        int points;
        const char* middle;
        const char* last;
    };
    const Case cases[] = {{512, 512, "256", "512"}, {1000, 596, "298", "596"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        std::vector<std::int16_t> values(std::size_t(c.n));
        for (int k = 0; k < c.n; ++k) values[std::size_t(k)] = k % 2 ? 5 : 0;
        // Elements past the plotted points would change the scale if they were looked at.
        for (int k = c.points; k < c.n; ++k) values[std::size_t(k)] = 30000;
        pc::Machine machine;
        plot(machine, values, "i", mode16_settings());
        const pc::VideoAdapter& video = machine.video();
        ASSERT_EQ(video.mode(), 16);

        std::set<int> peaks{43};  // the vertical axis crosses row 120 too
        for (int k = 1; k < c.points; k += 2) peaks.insert(43 + int(std::floor(k * 596.0 / (c.points - 1) + 0.5)));
        EXPECT_EQ(lit_columns(video, 120), peaks);
        if (c.points % 2 == 0) {
            EXPECT_TRUE(peaks.count(639)) << "the last point is in column 639";
        }

        EXPECT_EQ(label_at(video, 23, 5, 3), "1");
        EXPECT_EQ(label_at(video, 23, 40, 3), c.middle);
        EXPECT_EQ(label_at(video, 23, 76, 3), c.last);
        EXPECT_EQ(scale_labels(video).top, "8");
    }
}

TEST(PlotArray, FrameAndTicks) {
    std::vector<std::int16_t> values{1, 2};
    pc::Machine machine;
    plot(machine, values, "i", mode16_settings());
    const pc::VideoAdapter& video = machine.video();
    for (int r = 4; r <= 314; ++r) ASSERT_TRUE(lit(video, r, 43)) << r;
    EXPECT_FALSE(lit(video, 3, 43));
    for (int c = 43; c <= 639; ++c) ASSERT_TRUE(lit(video, 314, c)) << c;
    // Scale ticks reach 4 pixels left of the axis at the top, middle and bottom rows.
    for (int row : {4, 159, 314}) {
        for (int c = 39; c <= 43; ++c) EXPECT_TRUE(lit(video, row, c)) << row << "," << c;
        EXPECT_FALSE(lit(video, row, 38)) << row;
    }
    // Index ticks hang 3 rows below the axis; the last stands 4 pixels inside its end.
    for (int column : {43, 341, 635}) {
        for (int r = 314; r <= 317; ++r) EXPECT_TRUE(lit(video, r, column)) << column << "," << r;
        EXPECT_FALSE(lit(video, 318, column)) << column;
    }
    EXPECT_FALSE(lit(video, 315, 639));
    EXPECT_EQ(video.pixel(43, 100), 1) << "drawn in the line colour";
}

TEST(PlotArray, UnipolarAndBipolarScales) {
    struct Case {
        const char* name;
        std::vector<float> values;
        Labels labels;
    };
    const Case cases[] = {
        {"0 to 5", {0, 1, 2, 3, 4, 5}, {"8", "4", " 0.0"}},
        {"-3 to 2", {-3, -2, -1, 0, 1, 2}, {"4", "  0.0", "-4"}},
        {"maximum exactly 4", {0, 1, 4, 2}, {"4", "2", " 0.0"}},
        {"maximum 0.3", {0.1f, 0.3f, 0.0f}, {"0.5", "0.25", " 0.0"}},
        {"maximum 0 below zero", {-0.75f, 0.0f, -0.5f}, {"1", "  0.0", "-1"}},
        {"extent from the negative side", {-5, 3}, {"8", "  0.0", "-8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::Machine machine;
        plot(machine, c.values, "f", mode16_settings());
        Labels labels = scale_labels(machine.video());
        EXPECT_EQ(labels.top, c.labels.top);
        EXPECT_EQ(labels.middle, c.labels.middle);
        EXPECT_EQ(labels.bottom, c.labels.bottom);
    }
}

TEST(PlotArray, ElementTypesConvertTheirValues) {
    struct Case {
        const char* type;
        std::vector<unsigned char> bytes;  // little-endian elements
        const char* top;
        const char* bottom;
    };
    auto bytes_of = [](const auto& values) {
        std::vector<unsigned char> out(sizeof values);
        std::memcpy(out.data(), &values, sizeof values);
        return out;
    };
    const std::int8_t c_values[] = {-100, 50, 0};
    const std::int16_t i_values[] = {0, 20000, 100};
    const std::int32_t l_values[] = {0, 100000, -3};
    const float f_values[] = {0.0f, 0.0009f, 0.0005f};
    const double d_values[] = {-0.001, 0.0, 1e-300};
    const Case cases[] = {
        {"c", bytes_of(c_values), "128", "-128"},
        {"i", bytes_of(i_values), "32768", " 0.0"},
        {"long", bytes_of(l_values), "131072", "-131072"},  // only the first letter counts
        {"f", bytes_of(f_values), "0.000976562", " 0.0"},
        {"d", bytes_of(d_values), "0.00195312", "-0.00195312"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        pc::Machine machine;
        plot(machine, c.bytes, c.type, mode16_settings(), "", 3);
        ASSERT_EQ(machine.video().mode(), 16);
        EXPECT_EQ(text_at(machine.video(), 0, 0, int(std::strlen(c.top))), c.top);
        EXPECT_EQ(text_at(machine.video(), 22, 0, int(std::strlen(c.bottom))), c.bottom);
    }
}

// The start of a segment rounds half up from the zero row, its end cuts
// toward zero: at a point shared by two segments the rows may differ by one.
TEST(PlotArray, SegmentEndsFollowTheirOwnRounding) {
    struct Case {
        const char* name;
        std::vector<float> values;
        std::int16_t top;
        int column;
        std::set<int> rows;
    };
    // Four points lie in columns 43, 242, 440 and 639.
    const Case cases[] = {
        {"value 2, bipolar, on row 81 at both ends", {-3, 2, 2, 2}, 4, 440, {81}},
        {"value -3 ends on row 275 and starts on 274", {2, -3, -3, -3}, 4, 440, {274, 275}},
        {"value 5, unipolar, on row 120 at both ends", {0, 5, 5, 5}, 4, 440, {120}},
        {"10.25 pixels above row 314: ends on 303, starts on 304", {4, 1, 1, 1}, 273, 440, {303, 304}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlotSettings s = mode16_settings();
        s.top = c.top;
        pc::Machine machine;
        plot(machine, c.values, "f", s);
        EXPECT_EQ(graph_rows(machine.video(), c.column, s.bottom), c.rows);
    }
}

TEST(PlotArray, ConstantNonZeroArrayIsALevelLine) {
    struct Case {
        float value;
        std::set<int> rows;  // at the shared middle point
        const char* top;
    };
    const Case cases[] = {{3.0f, {81}, "4"}, {-3.0f, {274, 275}, "4"}, {0.25f, {4}, "0.25"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        pc::Machine machine;
        plot(machine, std::vector<float>{c.value, c.value, c.value}, "f", mode16_settings());
        ASSERT_EQ(machine.video().mode(), 16);
        EXPECT_EQ(graph_rows(machine.video(), 341, 314), c.rows);
        EXPECT_EQ(text_at(machine.video(), 0, 0, int(std::strlen(c.top))), c.top);
    }
}

// Each refusal prints one line, leaves the mode as it was and draws nothing.
TEST(PlotArray, RefusesWhatItCannotPlot) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> values;  // stored as the case's type
        const char* type;
        int n;  // kAll: the whole array
        const char* message;
    };
    constexpr int kAll = 1 << 20;
    const Case cases[] = {
        {"all zero", {0, 0, 0, 0}, "i", kAll, "array is identically zero"},
        {"doubles that round to zero", {1e-300, -1e-300}, "d", kAll, "array is identically zero"},
        {"unknown type letter", {1, 2, 3}, "x", kAll, "element type must be c, i, l, f or d"},
        {"empty type", {1, 2, 3}, "", kAll, "element type must be c, i, l, f or d"},
        {"one point", {1, 2, 3}, "f", 1, "at least 2 points are needed"},
        {"no points", {1, 2, 3}, "f", 0, "at least 2 points are needed"},
        {"negative count", {1, 2, 3}, "f", -5, "at least 2 points are needed"},
        {"NaN first", {nan, 1, 2}, "f", kAll, "array holds a value that is not a finite number"},
        {"NaN later", {1, nan, 2}, "f", kAll, "array holds a value that is not a finite number"},
        {"infinite", {1, inf}, "f", kAll, "array holds a value that is not a finite number"},
        {"minus infinity", {-inf, 1}, "f", kAll, "array holds a value that is not a finite number"},
        {"double beyond single range", {1, 1e300}, "d", kAll, "array holds a value that is not a finite number"},
        {"above 2^127", {0, 2e38}, "f", kAll, "values too large to plot"},
        {"below -2^127", {-2e38, 1}, "f", kAll, "values too large to plot"},
        {"smallest single", {0, 1.4e-45}, "f", kAll, "values too small to plot"},
        {"pixels per unit overflow", {0, 1e-37}, "f", kAll, "values too small to plot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::Machine machine;
        host::PanelWatch panel(machine);
        machine.run([&] {
            video_set_mode(6, 0, 1);
            std::vector<float> f(c.values.begin(), c.values.end());
            std::vector<std::int16_t> i(c.values.begin(), c.values.end());
            const void* data = c.type[0] == 'd' ? static_cast<const void*>(c.values.data())
                               : c.type[0] == 'i' ? static_cast<const void*>(i.data())
                                                  : static_cast<const void*>(f.data());
            plot_array(data, c.type, std::int16_t(c.n == kAll ? int(c.values.size()) : c.n), "title",
                       mode16_settings());
            return 0;
        });
        EXPECT_EQ(panel.last_output_line(), c.message);
        EXPECT_EQ(machine.video().mode(), 6);
        // Only the message's text row (the first) has changed.
        for (int r = 8; r < machine.video().height(); ++r) ASSERT_TRUE(lit_columns(machine.video(), r).empty()) << r;
    }
}

TEST(PlotArray, ExtremeScalesThatFitArePlotted) {
    struct Case {
        float maximum;
        const char* top;
    };
    const Case cases[] = {{0x1p127f, "1.70141e+38"}, {0x1p-99f, "1.57772e-30"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top);
        pc::Machine machine;
        plot(machine, std::vector<float>{0, c.maximum, c.maximum / 2}, "f", mode16_settings());
        ASSERT_EQ(machine.video().mode(), 16);
        EXPECT_EQ(text_at(machine.video(), 0, 0, int(std::strlen(c.top))), c.top);
        EXPECT_TRUE(lit(machine.video(), 4, 341)) << "the maximum is drawn at the top";
    }
}

TEST(PlotArray, SetModeZeroDrawsOverTheScreen) {
    for (std::int16_t set_mode : std::to_array<std::int16_t>({0, 1})) {
        SCOPED_TRACE(set_mode);
        pc::Machine machine;
        PlotSettings s = mode16_settings();
        s.set_mode = set_mode;
        machine.run([&] {
            video_set_mode(16, 0, 0);
            video_put_pixel(200, 300, 4, 0);
            const std::int16_t values[] = {1, 2, 3};
            plot_array(values, "i", 3, "", s);
            return 0;
        });
        EXPECT_EQ(machine.video().pixel(300, 200), set_mode ? 0 : 4);
        EXPECT_TRUE(lit(machine.video(), 314, 300));
    }
}

TEST(PlotArray, TitleIsCentredAndNeverScrollsThePlot) {
    struct Case {
        std::string title;
        std::string row;  // text row 24 as it reads afterwards
    };
    const std::string long_title(100, 'x');
    const Case cases[] = {
        {"abc", std::string(38, ' ') + "abc"},
        {std::string(79, 'y'), std::string(79, 'y')},
        // 80 or more characters would reach the last column and scroll the
        // screen: the title is cut to the 79 that fit.
        {long_title, std::string(79, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.size());
        pc::Machine machine;
        plot(machine, std::vector<std::int16_t>{1, 2}, "i", mode16_settings(), c.title.c_str());
        EXPECT_EQ(text_at(machine.video(), 24, 0, 80), c.row + std::string(80 - c.row.size(), ' '));
        EXPECT_TRUE(lit(machine.video(), 314, 300)) << "the axis is still on row 314";
        EXPECT_TRUE(lit(machine.video(), 4, 43));
        EXPECT_FALSE(lit(machine.video(), 3, 43));
    }
}

// A layout wider than the screen and than the working storage: 640 points are
// drawn, and everything is clipped to the screen.
TEST(PlotArray, GeometryBeyondTheScreenIsClipped) {
    PlotSettings s = mode16_settings();
    s.left = -100;
    s.right = 1000;
    s.top = -50;
    s.bottom = 400;
    std::vector<float> values(2000, 3.0f);
    values[1] = -3.0f;  // bipolar, on a segment wholly left of the screen
    pc::Machine machine;
    plot(machine, values, "f", s);
    const pc::VideoAdapter& video = machine.video();
    ASSERT_EQ(video.mode(), 16);
    EXPECT_EQ(text_at(video, 23, 76, 3), "640");
    EXPECT_EQ(text_at(video, 23, 40, 3), "320");
    // Bipolar over 450 rows: zero row 175, 225 pixels for t = 4; the value 3
    // is drawn on row 175 - 169 = 6 across the whole screen, and the axes and
    // ticks lie off it.
    EXPECT_EQ(lit_columns(video, 6).size(), 640u);
    EXPECT_EQ(lit_rows(video, 300), std::set<int>{6});
}

}  // namespace
