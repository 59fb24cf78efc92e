// How every tool talks to its user. Messages about the run go to standard
// error as err.h's warnx and warn write them, "PROGRAM: message" (with ":
// REASON" from errno for warn); findings in an input file name the file and
// line first, as compilers do, so that editors can jump to them. Options are
// parsed with getopt_long, and its complaints are worded here once for all.
#pragma once

#include <err.h>
#include <getopt.h>

// Exit statuses of every tool.
enum { EXIT_DONE = 0, EXIT_STOPPED = 1, EXIT_USAGE = 2 };

// Ends the process by the termination signal it caught, as the signal would
// have ended it uncaught: its default action back, unblocked, raised again.
[[noreturn]] void end_by_signal(int signal_number);

// "FILE:LINE: warning: message" on standard error.
void warn_at_line(const char *file, int line, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// "FILE: error: message" on standard error: an input that stops the run.
void error_in_file(const char *file, const char *format, ...) __attribute__((format(printf, 2, 3)));

// A wrong command line: "PROGRAM: problem", the usage text and a pointer to
// --help, on standard error. Returns EXIT_USAGE.
int usage_error(const char *usage, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The same for what getopt_long returned as '?' or ':' (parse with opterr = 0
// and an option string that begins with ':'): an unknown option, a missing
// value, or a value given to an option that takes none.
int option_error(const char *usage, int returned, char **argv);
