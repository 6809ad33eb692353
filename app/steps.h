#pragma once

// The steps of the main loop: start-up and shutdown, the acquisition cycle,
// the operator's keys, the frame step and the swept-sine measurement.

#include <cstddef>
#include <cstdint>

#include "app/state.h"

// --- Start-up, main loop, shutdown ---

// The COM port named by the first command-line argument: 1 to 4, 1 when the
// argument does not begin with a number.
std::int16_t port_argument(const char* argument);
// Start-up up to the first tone packet. Returns 0, or the non-zero code of a
// failed com_install (its error line has been printed).
std::int16_t start_up(MainState& st, int argc, char** argv);
// One pass of the main loop after its test of `running`: one key's handler
// or one acquisition step.
void main_pass(MainState& st);
// Runs passes until `running` is 0.
void main_loop(MainState& st);
// Releases the port, leaves text mode and prints the banner line; returns
// the exit status.
int shut_down();
// Goes on at a continuation point.
void continue_at(MainState& st, Continuation next);

// --- Acquisition cycle ---

// Computes the tone generator's packet from tone_freq and level and queues it.
void tone_step(MainState& st);
// One step of the acquisition cycle, or the frame step once a frame is complete.
Continuation acquisition_step(MainState& st);
// Writes the packet's words into pkt_buf from word 0 and sets pkt_len.
void queue_packet(MainState& st, const std::int16_t* words, std::int16_t length);

// --- Operator commands ---

// True when a key is waiting (DOS keyboard status).
bool key_waiting();
// One key, ordinary keys as their character, extended keys as 1000 + scan code.
std::int16_t get_key();
// Reads one key with the direct console input, an extended key whole.
void wait_key();

using KeyHandler = Continuation (*)(MainState&);
struct KeyEntry {
    std::int16_t code;
    KeyHandler handler;
};
constexpr int KEY_TABLE_LEN = 20;
extern const KeyEntry key_table[KEY_TABLE_LEN];

// Runs the handler of `key`; a key outside the table sets running to 0.
Continuation run_key(MainState& st, std::int16_t key);

// The prompts' first two lines: the tone frequency and the attenuation.
void print_settings(const MainState& st);
// Reads a prompt's entry line. At the end of input the prompt is abandoned:
// graphics mode comes back, the result is false and the caller changes nothing.
constexpr std::size_t ENTRY_LEN = 128;
bool read_entry(char* line);
// Prompt entries as "%d" and "%lf" read them. A number that is out of range
// for long saturates; a value that is not finite counts as not read.
bool read_int_entry(const char* line, long& value);
bool read_double_entry(const char* line, double& value);

// --- Frame analysis and display ---

std::int16_t value_to_row(std::int16_t v);
// Analyses and draws the complete frame (or the sweep result), prints the
// readouts and runs the swept-sine phase step.
Continuation frame_step(MainState& st);

// --- Swept-sine measurement ---

// F8: the steps-per-sweep prompt and the start of a sweep at 40 Hz.
Continuation start_sweep(MainState& st);
// The sweep's turn at the end of every frame step.
Continuation sweep_phase_step(MainState& st);
