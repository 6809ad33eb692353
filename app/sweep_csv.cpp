// The swept-sine result as CSV, through the DOS file services.

#include "app/sweep_csv.h"

#include <cmath>

#include "app/state.h"
#include "pc/platform.h"

void write_sweep_csv(std::int16_t steps, double first_freq, double increment) {
    const char* path = dos_getenv("SWEEPCSV");
    if (!path || !*path) return;
    // The result stays on screen whatever happens to the file: there is no
    // place to report a failure while it is shown.
    DosStream* file = dos_fopen(path, "wt");
    if (!file) return;
    dos_fprintf(file, "step,frequency_hz,span,db\n");
    double freq = first_freq;
    for (int k = 0; k < steps; ++k) {
        unsigned span = sweep_resp[k];
        if (span == 0)
            dos_fprintf(file, "%d,%.6f,0,\n", k, freq);
        else
            dos_fprintf(file, "%d,%.6f,%u,%.6f\n", k, freq, span, -20.0 * std::log10(span / 65536.0));
        freq = freq + increment;
    }
    dos_fclose(file);
}
