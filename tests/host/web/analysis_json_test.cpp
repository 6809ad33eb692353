// The scope part of /api/analysis: a figure the analyser leaves out is null,
// beside the frame's flags and the note that says why; the frame's spectrum
// in dB FS with the harmonics counted.

#include "host/web/analysis_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>

namespace {

struct Case {
    const char* name;
    double amplitude;  // of a 1 kHz tone in 2 counts of noise
    const char* flags;
    bool figures;  // frequency, THD, SNR, SINAD and ENOB
};

class AnalysisJsonScope : public ::testing::TestWithParam<Case> {};

TEST_P(AnalysisJsonScope, GivesNullForWhatMeansNothing) {
    const Case& c = GetParam();
    std::mt19937_64 random(3);
    host::RecordedFrame frame;  // the board's power-on settings: a scope frame at decimation 1
    frame.time = pc::seconds(1);
    auto& words = frame.words;
    for (std::size_t i = 0; i < words.size(); ++i) {
        double noise = 0.0;
        for (int k = 0; k < 4; ++k) noise += double(random() >> 11) / 9007199254740992.0 - 0.5;
        const double tone = c.amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / 32000.0);
        words[i] = std::int16_t(std::lround(tone + noise * std::sqrt(3.0) * 2.0));
    }
    analysis::Analyser analyser;
    ASSERT_TRUE(analyser.frame(frame, {}));
    const nlohmann::json scope = analysis::analysis_json(analyser)["scope"];
    ASSERT_TRUE(scope.is_object());
    EXPECT_EQ(scope["flags"], c.flags);
    EXPECT_TRUE(scope["rms"].is_number());
    EXPECT_TRUE(scope["rms_dbfs"].is_number());
    for (const char* name : {"frequency_hz", "fundamental", "thd_db", "thd_percent", "thdn_db", "thdn_percent",
                             "snr_db", "sinad_db", "enob_bits"}) {
        SCOPED_TRACE(name);
        if (c.figures)
            EXPECT_TRUE(scope[name].is_number());
        else
            EXPECT_TRUE(scope[name].is_null());
    }
    EXPECT_EQ(scope["note"].get<std::string>().empty(), c.figures);

    const nlohmann::json& spectrum = scope["spectrum"];
    ASSERT_TRUE(spectrum.is_object());
    EXPECT_EQ(spectrum["bin_hz"], 62.5);
    ASSERT_EQ(spectrum["db_fs"].size(), 257u);
    for (double level : spectrum["db_fs"]) EXPECT_EQ(level, std::round(level * 100.0) / 100.0);  // to 0.01 dB
    const nlohmann::json& harmonics = spectrum["harmonics"];
    ASSERT_EQ(harmonics.size(), c.figures ? 5u : 0u);
    if (!c.figures) return;
    EXPECT_NEAR(spectrum["db_fs"][16].get<double>(), 20.0 * std::log10(c.amplitude / 32767.0), 0.01);  // 1000 Hz
    EXPECT_EQ(harmonics[0]["n"], 1);
    EXPECT_NEAR(harmonics[0]["hz"].get<double>(), 1000.0, 0.01);
    EXPECT_NEAR(harmonics[0]["db_fs"].get<double>(), 20.0 * std::log10(c.amplitude / 32767.0), 0.01);
    EXPECT_EQ(harmonics[2]["n"], 3);
    EXPECT_NEAR(harmonics[2]["hz"].get<double>(), 3000.0, 0.01);
    EXPECT_LT(harmonics[2]["db_fs"].get<double>(), -90.0);  // no third but the noise in its band
}

// A frame of one value throughout has no spectrum.
TEST(AnalysisJsonScope, HasNoSpectrumOfAConstantFrame) {
    host::RecordedFrame frame;
    frame.time = pc::seconds(1);
    frame.words.fill(100);
    analysis::Analyser analyser;
    ASSERT_TRUE(analyser.frame(frame, {}));
    EXPECT_TRUE(analysis::analysis_json(analyser)["scope"]["spectrum"].is_null());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, AnalysisJsonScope,
    ::testing::Values(Case{"tone", 16384.0, "", true}, Case{"noise_alone", 0.0, "no_tone", false}),
    [](const ::testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

}  // namespace
