/*
 * Checks the table that write_sweep_csv writes from the measured spans. In both tests the output
 * path goes into the SWEEPCSV variable of the machine's configuration, the spans into the shared
 * array sweep_resp, and the writer runs inside the machine before the file is read back. The
 * configuration has to be complete before the machine is built from it, and sweep_resp filled
 * before the run.
 */
#include "app/sweep_csv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "app/state.h"
#include "pc/machine.h"
#include "tests/support/test_files.h"

namespace {

using test_support::file_text;

TEST(SweepCsv, OneLineAStepWithTheSpanInDecibels) {
    const std::string path = test_support::temp_path("sweep_csv_writer.csv");
    // A file left by an earlier run must not pass for this run's output.
    std::remove(path.c_str());
    pc::MachineConfig config;
    config.environment["SWEEPCSV"] = path;
    pc::Machine machine(config);
    const std::uint16_t spans[] = {0, 1, 65535, 32768, 3};
    std::copy(std::begin(spans), std::end(spans), sweep_resp);
    machine.run([] {
        // Five steps have four gaps, so the spacing is 3965 Hz. The decibels are 20 * log10(65536
        // / span): 32768 gives 6.020600.
        write_sweep_csv(5, 40.0, 15860.0 / 4);
        return 0;
    });
    // A span of 0 has no logarithm: its dB field is left empty.
    EXPECT_EQ(file_text(path),
              "step,frequency_hz,span,db\n"
              "0,40.000000,0,\n"
              "1,4005.000000,1,96.329599\n"
              "2,7970.000000,65535,0.000133\n"
              "3,11935.000000,32768,6.020600\n"
              "4,15900.000000,3,86.787174\n");
}

TEST(SweepCsv, FrequenciesAccumulateAsTheSweepDoes) {
    const std::string path = test_support::temp_path("sweep_csv_freqs.csv");
    pc::MachineConfig config;
    config.environment["SWEEPCSV"] = path;
    pc::Machine machine(config);
    for (int i = 0; i < 512; ++i) sweep_resp[i] = 1000;
    machine.run([] {
        write_sweep_csv(512, 40.0, 15860.0 / 511);
        return 0;
    });
    std::istringstream lines(file_text(path));
    std::string line;
    std::getline(lines, line);
    // The expected frequency is built by repeated addition, as the title requires, so rounding
    // builds up the same way. Only the text before the decibels is compared.
    double freq = 40.0;
    int count = 0;
    while (std::getline(lines, line)) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%d,%.6f,1000,", count, freq);
        ASSERT_EQ(line.rfind(expected, 0), 0u) << line;
        freq = freq + 15860.0 / 511;
        ++count;
    }
    EXPECT_EQ(count, 512);
    EXPECT_NE(file_text(path).find("\n511,15900.000000,"), std::string::npos);
}

}  // namespace
