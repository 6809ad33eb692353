// The figures of scope frames of known content, played to the panel as a
// recording on the replay line and written with the analysis CSV: a pure tone,
// a tone with a known second harmonic, a tone in known noise.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/lines/recording.h"
#include "host/session/options.h"
#include "host/session/session.h"
#include "tests/support/test_files.h"

namespace {

constexpr int kFrames = 12;
constexpr double kRate = 32000.0;
constexpr double kPi = std::numbers::pi;

// A frame's samples before rounding, sample n counted across frames; and the
// part of them that is noise, for the truth.
struct Signal {
    double hz = 1000.0;
    double amplitude = 16000.0;
    double second = 0.0;  // the second harmonic's amplitude
    double noise_rms = 0.0;
};

struct Built {
    std::vector<host::RecordedFrame> frames;
    std::vector<double> noise_power;  // per frame: all that is not the tones, rounding included
    std::vector<double> tone_rms;     // per frame: of the tones alone, their mean taken out
};

Built build(const Signal& s, double rate = kRate) {
    Built b;
    std::mt19937_64 random(7);
    auto gaussian = [&] {
        // Box-Muller from the engine's own bits: the same on every library.
        double u1 = (double(random() >> 11) + 1.0) / 9007199254740993.0;
        double u2 = double(random() >> 11) / 9007199254740992.0;
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
    };
    for (int f = 0; f < kFrames; ++f) {
        host::RecordedFrame frame;
        frame.time = pc::milliseconds(100) * (f + 1);
        double noise = 0.0;
        std::vector<double> ideal;
        for (int i = 0; i < host::kRecordedWords; ++i) {
            double t = double(f * host::kRecordedWords + i) / rate;
            double tones =
                s.amplitude * std::sin(2.0 * kPi * s.hz * t + 0.3) + s.second * std::sin(4.0 * kPi * s.hz * t + 1.1);
            double word = std::round(tones + s.noise_rms * gaussian());
            frame.words[std::size_t(i)] = std::int16_t(word);
            noise += (word - tones) * (word - tones);
            ideal.push_back(tones);
        }
        b.frames.push_back(frame);
        b.noise_power.push_back(noise / host::kRecordedWords);
        double mean = 0.0, square = 0.0;
        for (double v : ideal) mean += v / double(ideal.size());
        for (double v : ideal) square += (v - mean) * (v - mean) / double(ideal.size());
        b.tone_rms.push_back(std::sqrt(square));
    }
    return b;
}

// The analysis CSV of the panel playing `frames`: its header, and a map of
// column to value per row.
struct Csv {
    std::vector<std::string> header;
    std::vector<std::map<std::string, std::string>> rows;
};

Csv analyse(const std::vector<host::RecordedFrame>& frames, const std::string& keys = "") {
    const std::string recording = test_support::temp_path("tone.rec"), csv = test_support::temp_path("analysis.csv");
    host::RecordingWriter writer;
    host::Result<> opened = writer.open(recording);
    EXPECT_TRUE(opened) << opened.error();
    for (const host::RecordedFrame& frame : frames) EXPECT_TRUE(writer.write(frame));

    host::Options options;
    options.ui = host::UiKind::None;
    options.line = "replay:" + recording;
    options.fast = true;
    options.frames = kFrames + 1;  // and the start-up frame, drawn before any exchange
    options.start_ticks = 1000;
    options.analysis_csv = csv;
    options.keys = keys;
    EXPECT_EQ(host::run_session(options), 0);

    Csv result;
    std::ifstream in(csv);
    std::string line;
    auto split = [](const std::string& text) {
        std::vector<std::string> fields;
        std::stringstream in_fields(text);
        for (std::string field; std::getline(in_fields, field, ',');) fields.push_back(field);
        if (!text.empty() && text.back() == ',') fields.push_back("");
        return fields;
    };
    if (std::getline(in, line)) result.header = split(line);
    while (std::getline(in, line)) {
        std::vector<std::string> fields = split(line);
        EXPECT_EQ(fields.size(), result.header.size()) << line;
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < result.header.size() && i < fields.size(); ++i) row[result.header[i]] = fields[i];
        result.rows.push_back(row);
    }
    return result;
}

double value(const std::map<std::string, std::string>& row, const std::string& column) {
    auto it = row.find(column);
    if (it == row.end() || it->second.empty()) {
        ADD_FAILURE() << "no " << column;
        return NAN;
    }
    return std::stod(it->second);
}

// The replay plays the frames in turn from its first; the panel displays
// from the first exchange on, so row k holds frame k.
TEST(ScopeFigures, PureTone) {
    const Signal s{1234.5678, 16000.0, 0.0, 0.0};
    Built b = build(s);
    auto rows = analyse(b.frames).rows;
    ASSERT_GE(rows.size(), std::size_t(kFrames));
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k + 1));
        const auto& row = rows[k];
        EXPECT_EQ(row.at("frame"), std::to_string(k + 1));
        EXPECT_EQ(row.at("flags"), "");
        EXPECT_EQ(row.at("note"), "");
        EXPECT_EQ(row.at("display_mode"), "scope");
        EXPECT_NEAR(value(row, "frequency_hz"), s.hz, 0.001);
        EXPECT_NEAR(value(row, "fundamental"), s.amplitude, 0.1);
        // A frame holds no whole number of periods: its rms is not quite A / sqrt 2.
        const double rms = b.tone_rms[k % kFrames];
        EXPECT_NEAR(value(row, "rms"), rms, 0.05);
        EXPECT_NEAR(value(row, "rms_dbfs"), 20.0 * std::log10(rms * std::sqrt(2.0) / 32767.0), 1e-4);
        // Rounding alone: about 92 dB below this tone, spread over all bins,
        // of which the harmonics' bands hold a seventh.
        EXPECT_LT(value(row, "thd_db"), -95.0);
        const double rounding_snr = 10.0 * std::log10(s.amplitude * s.amplitude / 2.0 / b.noise_power[k % kFrames]);
        EXPECT_NEAR(value(row, "snr_db"), rounding_snr, 1.5);
        EXPECT_EQ(row.at("harmonics"), "4");
    }
}

// At decimation 3 the frame's samples are 3 / 32000 s apart. A replay's
// frames keep the decimation they were recorded with, whatever the PC asks.
TEST(ScopeFigures, DecimatedTone) {
    const Signal s{2500.0, 16000.0, 0.0, 0.0};
    Built b = build(s, kRate / 3);
    for (host::RecordedFrame& frame : b.frames) frame.decim = 3;
    auto rows = analyse(b.frames).rows;
    ASSERT_GE(rows.size(), std::size_t(kFrames));
    for (const auto& row : rows) {
        EXPECT_EQ(row.at("decimation"), "3");
        EXPECT_NEAR(value(row, "frequency_hz"), s.hz, 0.001);
    }
}

TEST(ScopeFigures, ToneWithASecondHarmonic) {
    const Signal s{1000.0, 16000.0, 160.0, 0.0};  // 1 %, -40 dB
    auto rows = analyse(build(s).frames).rows;
    ASSERT_GE(rows.size(), std::size_t(kFrames));
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k + 1));
        EXPECT_NEAR(value(rows[k], "thd_percent"), 1.0, 0.001);
        EXPECT_NEAR(value(rows[k], "thd_db"), -40.0, 0.01);
        EXPECT_NEAR(value(rows[k], "thdn_db"), -40.0, 0.01);  // the harmonic is almost all there is
        // The frequency fit takes the harmonic for noise: it moves the
        // frequency by about a five-thousandth of a bin (62.5 Hz).
        EXPECT_NEAR(value(rows[k], "frequency_hz"), 1000.0, 0.02);
    }
}

// The noise estimate from about 200 windowed bins varies by about 0.4 dB
// from frame to frame (their power is chi-square with about 200 degrees of
// freedom); the mean over the frames by a quarter of that.
TEST(ScopeFigures, ToneInKnownNoise) {
    const Signal s{2000.0, 10000.0, 0.0, 30.0};
    Built b = build(s);
    auto rows = analyse(b.frames).rows;
    ASSERT_GE(rows.size(), std::size_t(kFrames));
    double sum = 0.0, sinad_sum = 0.0;
    for (std::size_t k = 0; k < std::size_t(kFrames); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k + 1));
        const double truth = 10.0 * std::log10(s.amplitude * s.amplitude / 2.0 / b.noise_power[k]);
        const double snr = value(rows[k], "snr_db");
        EXPECT_NEAR(snr, truth, 1.6);
        sum += snr - truth;
        // Noise alone: SINAD has the same truth, and ENOB follows from it.
        EXPECT_NEAR(value(rows[k], "sinad_db"), truth, 1.6);
        sinad_sum += value(rows[k], "sinad_db") - truth;
        EXPECT_NEAR(value(rows[k], "enob_bits"), (value(rows[k], "sinad_db") - 1.76) / 6.02, 1e-5);
        // The tone's frequency to well within a thousandth of a bin.
        EXPECT_NEAR(value(rows[k], "frequency_hz"), s.hz, 0.05);
    }
    EXPECT_NEAR(sum / kFrames, 0.0, 0.4);
    EXPECT_NEAR(sinad_sum / kFrames, 0.0, 0.4);
}

// Frames of the converter's noise alone: the figures of a tone are left
// empty, the frame's level is given, and the flags (the last column) and
// the note say why.
TEST(ScopeFigures, FiguresThatMeanNothingAreEmptyAndFlagged) {
    const Signal s{1000.0, 0.0, 0.0, 2.0};
    Csv csv = analyse(build(s).frames);
    ASSERT_FALSE(csv.header.empty());
    EXPECT_EQ(csv.header.back(), "flags");
    ASSERT_GE(csv.rows.size(), std::size_t(kFrames));
    for (std::size_t k = 0; k < std::size_t(kFrames); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k + 1));
        const auto& row = csv.rows[k];
        EXPECT_EQ(row.at("flags"), "no_tone");
        EXPECT_NE(row.at("note").find("no clear tone"), std::string::npos) << row.at("note");
        for (const char* column : {"frequency_hz", "fundamental", "thd_db", "thd_percent", "thdn_db", "thdn_percent",
                                   "snr_db", "sinad_db", "enob_bits"})
            EXPECT_EQ(row.at(column), "") << column;
        EXPECT_NEAR(value(row, "rms"), 2.0, 0.3);
    }
}

}  // namespace
