#pragma once

// The front panel program: start-up, main loop and shutdown. Runs as the DOS
// program of the current machine; argv[1], when given, is the COM port.
int vantrel_main(int argc, char** argv);
