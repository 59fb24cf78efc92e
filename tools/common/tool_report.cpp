// How every tool talks to its user: see tool_report.h.
#include "tool_report.h"

#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// The rest of a message, after its prefix, and its line end.
void say(const char *format, va_list arguments)
{
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
}

} // namespace

void warn_at_line(const char *file, int line, const char *format, ...)
{
    std::fprintf(stderr, "%s:%d: warning: ", file, line);
    va_list arguments;
    va_start(arguments, format);
    say(format, arguments);
    va_end(arguments);
}

void error_in_file(const char *file, const char *format, ...)
{
    std::fprintf(stderr, "%s: error: ", file);
    va_list arguments;
    va_start(arguments, format);
    say(format, arguments);
    va_end(arguments);
}

int usage_error(const char *usage, const char *format, ...)
{
    std::fprintf(stderr, "%s: ", program_invocation_short_name);
    va_list arguments;
    va_start(arguments, format);
    say(format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "%sTry '%s --help'.\n", usage, program_invocation_short_name);
    return EXIT_USAGE;
}

int option_error(const char *usage, int returned, char **argv)
{
    // The word getopt_long stopped at is the one before optind; a long
    // option is named as typed, without any "=VALUE".
    const std::string word = argv[optind - 1];
    const bool long_option = word.compare(0, 2, "--") == 0;
    const std::string name =
        long_option ? word.substr(0, word.find('=')) : std::string("-") + static_cast<char>(optopt);
    if (returned == ':')
        return usage_error(usage, "%s needs a value", name.c_str());
    if (long_option && optopt != 0)
        return usage_error(usage, "%s takes no value", name.c_str());
    return usage_error(usage, "unknown option '%s'", name.c_str());
}

void end_by_signal(int signal_number)
{
    std::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal_number);
    _exit(128 + signal_number); // not reached: the signal ends the process
}
