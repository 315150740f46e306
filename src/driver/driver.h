// Command-line driver: the run of one command line and the help screens.
#pragma once

// Runs the program over argc/argv and returns the exit status: 1 after the
// help screens or when the -O file cannot be created, 0 otherwise.
int run_trawlex(int argc, char** argv);

// Writes the usage text and the help screens to standard error, pausing
// three times to read one character of standard input.
void show_help_screens();
