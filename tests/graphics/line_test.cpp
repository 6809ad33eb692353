#include "graphics/line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "host/panel/panel_watch.h"
#include "pc/machine.h"
#include "tests/graphics/test_bitmap.h"

namespace {

struct LineResult {
    PixelSet lit;
    std::string output;  // the last line written to standard output, if any
};

// Draws one line into a fresh bitmap of the given size on a fresh machine.
LineResult draw(int x1, int y1, int x2, int y2, int period = 0, int on_length = 0, int width = 640,
                int height = 200) {
    TestBitmap bitmap(width, height);
    pc::Machine machine;
    host::PanelWatch panel(machine);
    machine.run([&] {
        draw_line(std::int16_t(x1), std::int16_t(y1), std::int16_t(x2), std::int16_t(y2), bitmap.rows(),
                  std::int16_t(width), std::int16_t(height), std::int16_t(period), std::int16_t(on_length));
        return 0;
    });
    return {bitmap.lit_pixels(), panel.last_output_line()};
}

PixelSet columns_on_row(int y, std::vector<int> xs) {
    PixelSet pixels;
    for (int x : xs) pixels.insert({x, y});
    return pixels;
}

PixelSet rows_on_column(int x, std::vector<int> ys) {
    PixelSet pixels;
    for (int y : ys) pixels.insert({x, y});
    return pixels;
}

PixelSet join(PixelSet a, const PixelSet& b) {
    a.insert(b.begin(), b.end());
    return a;
}

struct PixelCase {
    const char* name;
    int x1, y1, x2, y2, period, on_length;
    PixelSet expected;
};

class LinePixels : public ::testing::TestWithParam<PixelCase> {};

TEST_P(LinePixels, LightsExactlyTheExpectedPixels) {
    const PixelCase& c = GetParam();
    LineResult result = draw(c.x1, c.y1, c.x2, c.y2, c.period, c.on_length);
    EXPECT_EQ(result.lit, c.expected);
    EXPECT_EQ(result.output, "");
}

INSTANTIATE_TEST_SUITE_P(
    Rasteriser, LinePixels,
    ::testing::Values(
        PixelCase{"single_point", 5, 7, 5, 7, 0, 0, {{5, 7}}},
        // (2, 0) fails the pattern test, but a one-point line is its own end point.
        PixelCase{"single_point_failing_pattern", 2, 0, 2, 0, 4, 2, {{2, 0}}},
        PixelCase{"shallow_steps_after_half", 0, 0, 10, 1, 0, 0, join(row_run(0, 0, 5), row_run(1, 6, 10))},
        PixelCase{"steep_steps_after_half", 0, 0, 1, 10, 0, 0, join(column_run(0, 0, 5), column_run(1, 6, 10))},
        PixelCase{"short_diagonal", 0, 0, 1, 1, 0, 0, {{0, 0}, {1, 1}}},
        PixelCase{"diagonal_backwards", 4, 4, 0, 0, 0, 0, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        PixelCase{"shallow_right_to_left", 10, 1, 0, 0, 0, 0, join(row_run(1, 5, 10), row_run(0, 0, 4))},
        PixelCase{"dashes_on_row_0", 0, 0, 15, 0, 4, 2, columns_on_row(0, {0, 1, 4, 5, 8, 9, 12, 13, 15})},
        PixelCase{"dashes_on_row_2", 0, 2, 15, 2, 4, 2, columns_on_row(2, {2, 3, 6, 7, 10, 11, 14, 15})},
        // The pattern is anchored to the bitmap, not to the line's first point.
        PixelCase{"dashes_from_column_3", 3, 0, 10, 0, 4, 2, columns_on_row(0, {4, 5, 8, 9, 10})},
        PixelCase{"dashes_on_column_1", 1, 0, 1, 11, 4, 2, rows_on_column(1, {0, 1, 4, 5, 8, 9, 11})},
        PixelCase{"dashes_on_column_5", 5, 0, 5, 7, 4, 2, rows_on_column(5, {0, 1, 4, 5, 7})},
        PixelCase{"dashes_on_column_2", 2, 0, 2, 7, 4, 2, rows_on_column(2, {2, 3, 6, 7})},
        // Level lines over several bytes, either way, with periods that do and do not divide 8.
        PixelCase{"solid_row_across_bytes", 3, 7, 30, 7, 0, 0, row_run(7, 3, 30)},
        PixelCase{"dashes_across_bytes", 5, 0, 27, 0, 8, 3, columns_on_row(0, {8, 9, 10, 16, 17, 18, 24, 25, 26, 27})},
        PixelCase{"dashes_across_bytes_off_phase", 5, 4, 27, 4, 8, 3,
                  columns_on_row(4, {5, 6, 7, 11, 12, 13, 14, 15, 19, 20, 21, 22, 23, 27})},
        PixelCase{"dashes_right_to_left", 27, 0, 5, 0, 8, 3, columns_on_row(0, {5, 8, 9, 10, 16, 17, 18, 24, 25, 26})},
        PixelCase{"dashes_of_period_3", 0, 0, 10, 0, 3, 1, columns_on_row(0, {0, 3, 6, 9, 10})},
        PixelCase{"on_length_0_is_solid", 0, 3, 9, 3, 4, 0, row_run(3, 0, 9)},
        PixelCase{"on_length_equal_period_is_solid", 0, 3, 9, 3, 4, 4, row_run(3, 0, 9)},
        PixelCase{"period_0_ignores_on_length", 0, 3, 9, 3, 0, 3, row_run(3, 0, 9)},
        // Clipping against 640 x 200.
        PixelCase{"cut_at_right_edge", 320, 100, 1000, 100, 0, 0, row_run(100, 320, 639)},
        PixelCase{"outside_end_first", 1000, 100, 320, 100, 0, 0, row_run(100, 320, 639)},
        PixelCase{"vertical_cut_at_top", 300, 100, 300, -50, 0, 0, column_run(300, 0, 100)},
        PixelCase{"vertical_cut_at_bottom", 300, 100, 300, 500, 0, 0, column_run(300, 100, 199)},
        PixelCase{"border_end_keeps_one_pixel", 0, 100, 700, 100, 0, 0, {{0, 100}}},
        PixelCase{"bottom_border_end_keeps_one_pixel", 50, 199, 50, 300, 0, 0, {{50, 199}}}),
    [](const ::testing::TestParamInfo<PixelCase>& test) { return std::string(test.param.name); });

TEST(DrawLine, SlantedLinesAreCutWhereTheyLeaveTheBitmap) {
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        Pixel first_end, cut_end;  // the clipped line's ends
    };
    const Case cases[] = {
        {"top", 100, 100, 150, -100, {100, 100}, {125, 0}},
        {"right", 600, 100, 700, 120, {600, 100}, {639, 107}},
        {"left", 20, 100, -80, 80, {20, 100}, {0, 96}},
        {"bottom", 100, 150, 90, 400, {100, 150}, {98, 199}},
        {"corner_takes_last_column", 539, 100, 739, -100, {539, 100}, {639, 0}},
        // Both ends outside: enters through the bottom row at column 601, leaves through the right edge.
        {"bottom_then_right", 500, 300, 700, 100, {601, 199}, {639, 161}},
        {"bottom_then_right_reversed", 700, 100, 500, 300, {601, 199}, {639, 161}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineResult result = draw(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(result.output, "");
        const int dx = std::abs(c.cut_end.first - c.first_end.first);
        const int dy = std::abs(c.cut_end.second - c.first_end.second);
        EXPECT_EQ(result.lit.size(), std::size_t(std::max(dx, dy) + 1));
        EXPECT_TRUE(result.lit.count(c.first_end));
        EXPECT_TRUE(result.lit.count(c.cut_end));
        for (const Pixel& p : result.lit) {
            EXPECT_GE(p.first, std::min(c.first_end.first, c.cut_end.first));
            EXPECT_LE(p.first, std::max(c.first_end.first, c.cut_end.first));
            EXPECT_GE(p.second, std::min(c.first_end.second, c.cut_end.second));
            EXPECT_LE(p.second, std::max(c.first_end.second, c.cut_end.second));
        }
    }
}

TEST(DrawLine, LineThroughTopAndBottomWithBothEndsOutsideIsDrawnBetweenTheEdges) {
    // y = x / 2 meets row 0 at column 0 and leaves through the bottom row at column 398.
    LineResult result = draw(-100, -50, 700, 350);
    EXPECT_EQ(result.output, "");
    ASSERT_EQ(result.lit.size(), 399u);
    for (const Pixel& p : result.lit) {
        EXPECT_LE(std::abs(2 * p.second - p.first), 2) << p.first << "," << p.second;
    }
    EXPECT_TRUE(result.lit.count({0, 0}));
    EXPECT_TRUE(result.lit.count({398, 199}));
}

TEST(DrawLine, RejectedLinesDrawNothingAndReportWhy) {
    struct Case {
        const char* name;
        int x1, y1, x2, y2;
        const char* message;
    };
    const Case cases[] = {
        {"equal_points_outside", -5, 7, -5, 7, "out of range (1)   7  -5   7  -5"},
        {"level_line_across_left_and_right", -10, 50, 700, 50, "out of range (2)  50 -10  50 700"},
        {"shallow_line_across_left_and_right", -10, 50, 700, 60, "out of range (2)  50 -10  60 700"},
        // Steep: the top intercept's row, taken at the truncated column, lies 10 rows above the bitmap.
        {"steep_line_off_the_top_after_interception", 100, -10, 101, 300,
         "out of range after interception (100,-10) (100,  0)"},
        // Both ends outside on one column: dropped silently.
        {"vertical_with_both_ends_outside", 100, -10, 100, 300, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineResult result = draw(c.x1, c.y1, c.x2, c.y2);
        EXPECT_TRUE(result.lit.empty());
        EXPECT_EQ(result.output, c.message);
    }
}

TEST(DrawLine, OnlySetsPixels) {
    TestBitmap once(64, 16);
    TestBitmap twice(64, 16);
    TestBitmap over_lit(64, 16);
    over_lit.fill(0xA5);
    pc::Machine machine;
    machine.run([&] {
        draw_line(3, 2, 60, 13, once.rows(), 64, 16, 4, 2);
        draw_line(3, 2, 60, 13, twice.rows(), 64, 16, 4, 2);
        draw_line(3, 2, 60, 13, twice.rows(), 64, 16, 4, 2);
        draw_line(3, 2, 60, 13, over_lit.rows(), 64, 16, 4, 2);
        return 0;
    });
    EXPECT_FALSE(once.lit_pixels().empty());
    EXPECT_EQ(twice.bytes(), once.bytes());
    for (std::size_t i = 0; i < over_lit.bytes().size(); ++i)
        EXPECT_EQ(over_lit.bytes()[i], std::uint8_t(0xA5 | once.bytes()[i])) << "byte " << i;
}

TEST(DrawLine, ErrorTermCoversTheWidestBitmap) {
    // Width plus height beyond 32767: a 16-bit error term would overflow here.
    const int width = 32760, height = 101;
    LineResult result = draw(0, 0, width - 1, height - 1, 0, 0, width, height);
    EXPECT_EQ(result.output, "");
    ASSERT_EQ(result.lit.size(), std::size_t(width));
    int previous_row = 0;
    int x = 0;
    for (const Pixel& p : result.lit) {  // ordered by column
        ASSERT_EQ(p.first, x++);
        EXPECT_GE(p.second, previous_row);
        EXPECT_LE(std::abs(p.second * (width - 1) - p.first * (height - 1)), width) << p.first;
        previous_row = p.second;
    }
    EXPECT_TRUE(result.lit.count({width - 1, height - 1}));
}

struct Segment {
    int x1, y1, x2, y2, period, on_length;
};

std::string describe(const Segment& s) {
    return "(" + std::to_string(s.x1) + "," + std::to_string(s.y1) + ")-(" + std::to_string(s.x2) + "," +
           std::to_string(s.y2) + ") period " + std::to_string(s.period) + " on " + std::to_string(s.on_length);
}

// The plain stepper, a pixel at a time: along the longer axis from the first
// point, the error starting at half that axis's length, a step on the other
// axis once the error exceeds it; pixels the pattern rejects stay dark, the
// end point is always lit.
void reference_line(TestBitmap& bitmap, const Segment& s) {
    auto passes = [&](int x, int y) {
        return s.period == 0 || ((x % s.period) < s.on_length) == ((y % s.period) < s.on_length);
    };
    const int dx = std::abs(s.x2 - s.x1), dy = std::abs(s.y2 - s.y1);
    const int step_x = s.x2 >= s.x1 ? 1 : -1, step_y = s.y2 >= s.y1 ? 1 : -1;
    const bool x_major = dx > dy;
    const int major = x_major ? dx : dy, minor = x_major ? dy : dx;
    int x = s.x1, y = s.y1;
    for (int i = 0, e = major / 2; i < major; ++i) {
        if (passes(x, y)) bitmap.set(x, y);
        (x_major ? x : y) += x_major ? step_x : step_y;
        e += minor;
        if (e > major) {
            (x_major ? y : x) += x_major ? step_y : step_x;
            e -= major;
        }
    }
    bitmap.set(s.x2, s.y2);
}

// The ends of a clipped solid line from what it lit: the pixels at both ends of
// its longer axis, which the stepper lights one per row (or column).
Segment ends_of_lit_line(const TestBitmap& bitmap) {
    std::vector<Pixel> lit;
    for (int y = 0; y < bitmap.height(); ++y)
        for (int x = 0; x < bitmap.width(); ++x)
            if (bitmap.lit(x, y)) lit.push_back({x, y});
    auto [left, right] = std::minmax_element(lit.begin(), lit.end());
    auto [top, bottom] = std::minmax_element(lit.begin(), lit.end(), [](const Pixel& a, const Pixel& b) {
        return a.second < b.second;
    });
    const bool steep = bottom->second - top->second >= right->first - left->first;
    const Pixel a = steep ? *top : *left, b = steep ? *bottom : *right;
    return {a.first, a.second, b.first, b.second, 0, 0};
}

bool any_lit(const TestBitmap& bitmap) {
    return std::any_of(bitmap.bytes().begin(), bitmap.bytes().end(), [](std::uint8_t b) { return b != 0; });
}

// Odd sizes, so that the last byte of a row is partly outside the bitmap.
constexpr int kWidth = 317, kHeight = 309;

// Every direction and, on both axes, lengths 0 to 16 and either side of the
// powers of two up to 256 and the full extent, each line starting on or near
// the border it leaves from, or ending on or near the border it runs to.
std::vector<Segment> systematic_segments() {
    const int lengths[] = {0,  1,  2,  3,  4,  5,   6,   7,   8,   9,   10,  11,  12,  13,  14,  15,
                           16, 31, 32, 33, 63, 64,  65,  127, 128, 129, 190, 191, 255, 256, 299, 300};
    const int patterns[][2] = {{0, 0}, {4, 2}, {3, 1}, {8, 3}};
    std::vector<Segment> segments;
    int n = 0;
    for (int dx : lengths)
        for (int dy : lengths)
            for (int signs = 0; signs < 4; ++signs)
                for (bool from_start : {true, false})
                    for (const auto& pattern : patterns) {
                        const int near_x = n % 8, near_y = n / 8 % 8;
                        ++n;
                        int x1 = from_start ? near_x : kWidth - 1 - near_x - dx;
                        int y1 = from_start ? near_y : kHeight - 1 - near_y - dy;
                        int x2 = x1 + dx, y2 = y1 + dy;
                        if (signs & 1) {
                            x1 = kWidth - 1 - x1;
                            x2 = kWidth - 1 - x2;
                        }
                        if (signs & 2) {
                            y1 = kHeight - 1 - y1;
                            y2 = kHeight - 1 - y2;
                        }
                        segments.push_back({x1, y1, x2, y2, pattern[0], pattern[1]});
                    }
    return segments;
}

// Random lines inside the bitmap, short, medium and long, solid and dashed.
std::vector<Segment> random_segments(std::mt19937& random) {
    const int spans[] = {3, 24, kWidth};
    const int patterns[][2] = {{0, 0}, {0, 0}, {4, 2}, {5, 3}, {8, 8}};
    std::uniform_int_distribution<int> column(0, kWidth - 1), row(0, kHeight - 1), pick(0, 4);
    std::vector<Segment> segments;
    while (segments.size() < 20000) {
        const int span = spans[segments.size() % 3];
        std::uniform_int_distribution<int> offset(-span, span);
        Segment s{column(random), row(random), 0, 0, 0, 0};
        s.x2 = s.x1 + offset(random);
        s.y2 = s.y1 + offset(random);
        const auto& pattern = patterns[pick(random)];
        s.period = pattern[0];
        s.on_length = pattern[1];
        if (s.x2 >= 0 && s.x2 < kWidth && s.y2 >= 0 && s.y2 < kHeight) segments.push_back(s);
    }
    return segments;
}

TEST(DrawLine, LightsThePixelsOfThePlainStepper) {
    std::mt19937 random(20261224);
    std::vector<Segment> segments = systematic_segments();
    const std::vector<Segment> more = random_segments(random);
    segments.insert(segments.end(), more.begin(), more.end());

    TestBitmap drawn(kWidth, kHeight);
    TestBitmap expected(kWidth, kHeight);
    std::vector<std::string> mismatches;
    pc::Machine machine;
    machine.run([&] {
        for (const Segment& s : segments) {
            drawn.fill(0);
            expected.fill(0);
            draw_line(std::int16_t(s.x1), std::int16_t(s.y1), std::int16_t(s.x2), std::int16_t(s.y2), drawn.rows(),
                      kWidth, kHeight, std::int16_t(s.period), std::int16_t(s.on_length));
            reference_line(expected, s);
            if (drawn.bytes() != expected.bytes() && mismatches.size() < 10) mismatches.push_back(describe(s));
        }
        return 0;
    });
    EXPECT_EQ(mismatches, std::vector<std::string>{});
}

// Solid lines with an end outside the bitmap: random ones, with ends up to 160
// pixels beyond every edge, and steep ones of at most a column's step from
// rows on and near the top and bottom edges to rows above and below.
std::vector<Segment> clipped_segments(std::mt19937& random) {
    auto outside = [](int x, int y) { return x < 0 || x >= kWidth || y < 0 || y >= kHeight; };
    std::uniform_int_distribution<int> column(-160, kWidth + 159), row(-160, kHeight + 159);
    std::vector<Segment> segments;
    while (segments.size() < 2000) {
        const Segment s{column(random), row(random), column(random), row(random), 0, 0};
        if (outside(s.x1, s.y1) || outside(s.x2, s.y2)) segments.push_back(s);
    }
    for (int x : {0, 1, 7, 8, 150, kWidth - 2, kWidth - 1})
        for (int y1 : {0, 1, 2, 150, kHeight - 3, kHeight - 2, kHeight - 1})
            for (int y2 : {-300, -2, -1, kHeight, kHeight + 1, kHeight + 300})
                for (int step : {-1, 0, 1}) segments.push_back({x, y1, x + step, y2, 0, 0});
    return segments;
}

TEST(DrawLine, ClippedSolidLinesArePlainStepperLinesBetweenTheirCutEnds) {
    // Lines the clipping rejects light nothing and are left out. Which cut end
    // the stepper starts from is not visible in the pixels: either order may match.
    std::mt19937 random(1224);
    const std::vector<Segment> segments = clipped_segments(random);
    TestBitmap drawn(kWidth, kHeight);
    TestBitmap expected(kWidth, kHeight);
    std::vector<std::string> mismatches;
    int compared = 0;
    pc::Machine machine;
    machine.run([&] {
        for (const Segment& s : segments) {
            drawn.fill(0);
            draw_line(std::int16_t(s.x1), std::int16_t(s.y1), std::int16_t(s.x2), std::int16_t(s.y2), drawn.rows(),
                      kWidth, kHeight, 0, 0);
            if (!any_lit(drawn)) continue;
            ++compared;
            const Segment cut = ends_of_lit_line(drawn);
            const Segment reversed{cut.x2, cut.y2, cut.x1, cut.y1, 0, 0};
            bool matched = false;
            for (const Segment& order : {cut, reversed}) {
                expected.fill(0);
                reference_line(expected, order);
                matched = matched || drawn.bytes() == expected.bytes();
            }
            if (!matched && mismatches.size() < 10) mismatches.push_back(describe(s));
        }
        return 0;
    });
    EXPECT_EQ(mismatches, std::vector<std::string>{});
    EXPECT_GT(compared, 1500);
}

class DrawPolyline : public ::testing::Test {
protected:
    void SetUp() override { work_bmp = bitmap.rows(); }
    void TearDown() override { work_bmp = nullptr; }

    PixelSet run(const std::vector<TracePoint>& points, int count) {
        pc::Machine machine;
        host::PanelWatch panel(machine);
        machine.run([&] {
            draw_polyline(std::int16_t(count), points.data());
            return 0;
        });
        output = panel.last_output_line();
        return bitmap.lit_pixels();
    }

    TestBitmap bitmap{640, 200};
    std::string output;
};

TEST_F(DrawPolyline, FewerThanTwoPointsDrawNothing) {
    const std::vector<TracePoint> points{{10, 10}, {20, 20}};
    EXPECT_TRUE(run(points, 0).empty());
    EXPECT_TRUE(run(points, 1).empty());
    EXPECT_TRUE(run(points, -3).empty());
}

TEST_F(DrawPolyline, JoinsConsecutivePointsSolid) {
    const std::vector<TracePoint> points{{0, 5}, {10, 5}, {10, 0}};
    EXPECT_EQ(run(points, 3), join(row_run(5, 0, 10), column_run(10, 0, 5)));
}

TEST_F(DrawPolyline, ClipsToTheScreenSize) {
    const std::vector<TracePoint> points{{600, 100}, {700, 100}};
    EXPECT_EQ(run(points, 2), row_run(100, 600, 639));
    EXPECT_EQ(output, "");
}

TEST_F(DrawPolyline, DrawsOneSegmentFewerThanPoints) {
    // A zigzag of diagonal steps: segment i lights points i - 1 and i only.
    std::vector<TracePoint> points;
    PixelSet expected;
    for (int i = 0; i < 512; ++i) {
        points.push_back({std::int16_t(i), std::int16_t(i % 2)});
        expected.insert({i, i % 2});
    }
    EXPECT_EQ(run(points, 512), expected);
    bitmap.fill(0);
    expected.erase({511, 1});
    EXPECT_EQ(run(points, 511), expected);
}


// Polylines of the trace's own steps of at most a column and of wider,
// level and vertical ones, short and long, with points beyond every edge.
std::vector<TracePoint> random_polyline(std::mt19937& random) {
    std::uniform_int_distribution<int> start_x(-20, 659), start_y(-40, 239), pick(0, 9);
    std::uniform_int_distribution<int> small(-3, 3), medium(-40, 40), large(-250, 250), wide(-30, 30);
    std::vector<TracePoint> points{{std::int16_t(start_x(random)), std::int16_t(start_y(random))}};
    while (points.size() < 80) {
        const int kind = pick(random);
        const int dx = kind < 6 ? 1 : kind == 6 ? -1 : kind == 7 ? 0 : wide(random);
        const int dy = kind % 3 == 0 ? small(random) : kind % 3 == 1 ? medium(random) : large(random);
        const TracePoint& last = points.back();
        points.push_back(
            {std::int16_t(std::clamp(last.x + dx, -300, 940)), std::int16_t(std::clamp(last.y + dy, -300, 500))});
    }
    return points;
}

TEST(DrawPolylineTrace, LightsWhatItsSegmentsLightOneByOne) {
    // Into rows one after another, as bitmap_alloc lays out the screen's, and
    // through a table of them in reverse order.
    static constexpr int kRows = 200;
    std::mt19937 random(1226);
    std::vector<std::string> mismatches;
    pc::Machine machine;
    machine.run([&] {
        for (int n = 0; n < 300 && mismatches.size() < 10; ++n) {
            const std::vector<TracePoint> points = random_polyline(random);
            TestBitmap expected(640, kRows);
            for (std::size_t i = 1; i < points.size(); ++i) {
                const Segment s{points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, 0, 0};
                auto inside = [](int x, int y) { return x >= 0 && x < 640 && y >= 0 && y < kRows; };
                if (inside(s.x1, s.y1) && inside(s.x2, s.y2))
                    reference_line(expected, s);
                else
                    draw_line(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, expected.rows(), 640, kRows,
                              0, 0);
            }
            TestBitmap in_order(640, kRows);
            work_bmp = in_order.rows();
            draw_polyline(std::int16_t(points.size()), points.data());

            TestBitmap reversed(640, kRows);
            std::vector<std::uint8_t*> reversed_rows(kRows);
            for (int y = 0; y < kRows; ++y) reversed_rows[std::size_t(y)] = reversed.rows()[kRows - 1 - y];
            work_bmp = reversed_rows.data();
            draw_polyline(std::int16_t(points.size()), points.data());
            PixelSet unreversed;
            for (const Pixel& p : reversed.lit_pixels()) unreversed.insert({p.first, kRows - 1 - p.second});

            const std::string polyline = "polyline " + std::to_string(n);
            if (in_order.bytes() != expected.bytes()) mismatches.push_back("rows in order, " + polyline);
            if (unreversed != expected.lit_pixels()) mismatches.push_back("rows reversed, " + polyline);
        }
        work_bmp = nullptr;
        return 0;
    });
    EXPECT_EQ(mismatches, std::vector<std::string>{});
}

}  // namespace
