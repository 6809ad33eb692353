#pragma once

// The swept-sine result as a table for other programs.

#include <cstdint>

// Writes the responses of a completed sweep (sweep_resp, `steps` entries) as
// CSV to the file that the DOS environment variable SWEEPCSV names; does
// nothing when it is not set. Step k is listed at first_freq + k * increment,
// accumulated as the sweep accumulates tone_freq. Columns:
//   step,frequency_hz,span,db
// span is the step's peak-to-peak response (0 to 65535), db the response in
// dB below a span of 65536, -20 log10(span / 65536), without the display's
// 90 dB floor; it is left empty for a span of 0 (minus infinity dB).
void write_sweep_csv(std::int16_t steps, double first_freq, double increment);
