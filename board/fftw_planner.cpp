/*
 * Holds the program's single planner mutex, constructed thread-safely on first use.
 */
#include "board/fftw_planner.h"

namespace board {

std::mutex& fftw_planner_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace board
