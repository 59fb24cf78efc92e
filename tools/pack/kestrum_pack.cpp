// kestrum-pack: checks a show's frame text and tune, says line by line what
// the player will make of them, and writes the show archive.
#include <allegro.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "build_settings.h"
#include "frame_findings.h"
#include "frame_preview.h"
#include "show_page.h"
#include "tune_check.h"

namespace
{

enum { EXIT_DONE = 0, EXIT_STOPPED = 1, EXIT_USAGE = 2 };

const char program_name[] = "kestrum-pack";

const char usage_text[] =
    "usage: kestrum-pack FRAMES [TUNE.mid] [-o OUT]  check a show, then write its archive\n"
    "       kestrum-pack --check FRAMES [TUNE.mid]   check it, write nothing\n"
    "       kestrum-pack --preview N FRAMES          print frame N as the player lays it out\n"
    "       kestrum-pack --html OUT.html FRAMES [TUNE.mid] [--soundfont FILE]\n"
    "                                                write the show as one web page\n";

const char help_text[] =
    "\n"
    "Checks the frame text FRAMES (per frame a hold count in fifteenths of a\n"
    "second, then 13 rows) and the MIDI tune as the player will read them, then\n"
    "writes the show archive OUT (default kestrum.dat) with the library's `dat`\n"
    "tool, which must be on PATH (Debian package liballegro4-dev).\n"
    "\n"
    "  -o OUT       the archive to write\n"
    "  --check      check only\n"
    "  --strict     let warnings stop it too\n"
    "  --preview N  frame N (from 1) in the 77 x 13 box, carets where the\n"
    "               player draws them, what falls outside the box marked\n"
    "  --help, --version\n"
    "\n"
    "Findings go to standard error, one a line, as FILE:LINE: warning: TEXT;\n"
    "the summary (frames, show time, tune) to standard output.\n"
    "\n"
    "Exit status: 0 the archive was written, or the check found nothing that\n"
    "stops it (warnings do not); 1 an input cannot be read, the player refuses\n"
    "the tune, the archive cannot be written, or --strict and warnings; 2 a\n"
    "usage error.\n";

struct Options {
    bool check = false;
    bool strict = false;
    long preview = 0; // frame number, 0 when not previewing
    std::string output;
    std::string html;                // the web page to write instead of an archive
    std::string soundfont;           // for the web page's tune
    std::vector<std::string> inputs; // FRAMES [TUNE]
};

int usage_error(const std::string &problem)
{
    std::fprintf(stderr, "%s: %s\n%sTry '%s --help'.\n", program_name, problem.c_str(), usage_text,
                 program_name);
    return EXIT_USAGE;
}

bool parse_frame_number(const char *text, long *number)
{
    if (*text < '1' || *text > '9')
        return false;
    char *end;
    errno = 0;
    *number = std::strtol(text, &end, 10);
    return *end == '\0' && errno == 0 && *number <= INT_MAX;
}

// Returns -1 when the options are good, or else the exit status to end with.
int parse_command_line(int argc, char **argv, Options *options)
{
    bool options_done = false;
    for (int i = 1; i < argc; i++) {
        const std::string argument = argv[i];
        if (options_done || argument == "-" || argument[0] != '-') {
            options->inputs.push_back(argument);
        } else if (argument == "--") {
            options_done = true;
        } else if (argument == "--help" || argument == "-h") {
            std::printf("%s%s", usage_text, help_text);
            return EXIT_DONE;
        } else if (argument == "--version") {
            std::printf("%s %s\n", program_name, KESTRUM_VERSION);
            return EXIT_DONE;
        } else if (argument == "--check") {
            options->check = true;
        } else if (argument == "--strict") {
            options->strict = true;
        } else if (argument == "--html" || argument == "--soundfont") {
            if (i + 1 >= argc || !*argv[i + 1])
                return usage_error(argument + " needs a file name");
            (argument == "--html" ? options->html : options->soundfont) = argv[++i];
        } else if (argument == "-o" || argument == "--preview") {
            if (i + 1 >= argc)
                return usage_error(argument + " needs a value");
            const char *value = argv[++i];
            if (argument == "-o" && !*value)
                return usage_error("-o needs a file name");
            if (argument == "-o")
                options->output = value;
            else if (!parse_frame_number(value, &options->preview))
                return usage_error("--preview needs a frame number from 1, not '" +
                                   std::string(value) + "'");
        } else {
            return usage_error("unknown option '" + argument + "'");
        }
    }
    if (options->inputs.empty())
        return usage_error("no frame text given");
    if (options->inputs.size() > 2)
        return usage_error("too many files: '" + options->inputs[2] + "'");
    if (options->preview && (options->inputs.size() > 1 || options->check || options->strict ||
                             !options->output.empty()))
        return usage_error("--preview takes a frame number and the frame text only");
    if (options->check && !options->output.empty())
        return usage_error("--check writes nothing: -o makes no sense with it");
    if (!options->html.empty() && (options->check || options->preview || !options->output.empty()))
        return usage_error("--html writes a web page: it takes no -o, --check or --preview");
    if (options->output.empty())
        options->output = "kestrum.dat";
    return -1;
}

bool read_whole_file(const std::string &path, std::string *bytes)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program_name, path.c_str(),
                     std::strerror(errno));
        return false;
    }
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->append(buffer, got);
    const bool failed = std::ferror(file);
    const int error = errno;
    std::fclose(file);
    if (failed)
        std::fprintf(stderr, "%s: cannot read %s: %s\n", program_name, path.c_str(),
                     std::strerror(error));
    return !failed;
}

int preview(const Options &options)
{
    std::string frames;
    if (!read_whole_file(options.inputs[0], &frames))
        return EXIT_STOPPED;
    std::string problem;
    if (!print_preview(stdout, frames, options.preview, &problem)) {
        std::fprintf(stderr, "%s: %s: %s\n", program_name, options.inputs[0].c_str(),
                     problem.c_str());
        return EXIT_STOPPED;
    }
    return EXIT_DONE;
}

void print_show_length(const std::string &frames)
{
    const ShowLength length = measure_show(frames);
    std::printf("frames: %d\n", length.frames);
    std::printf("show time: %lld.%03lld s (the sum of the hold times)\n",
                length.milliseconds / 1000, length.milliseconds % 1000);
}

// Checks the tune; says what it is, or why the player refuses it.
bool check_and_describe_tune(const std::string &path, const std::string &tune)
{
    TuneInfo info;
    if (!check_tune(reinterpret_cast<const unsigned char *>(tune.data()), tune.size(), &info)) {
        std::fprintf(stderr, "%s: error: the player refuses this tune: %s\n", path.c_str(),
                     info.problem ? info.problem : "not a playable MIDI file");
        std::printf("tune: refused\n");
        return false;
    }
    std::printf("tune: %.1f s, %d %s, %lld ticks\n", info.seconds, info.tracks,
                info.tracks == 1 ? "track" : "tracks", info.ticks);
    return true;
}

int check_and_pack(const Options &options)
{
    const std::string &frames_path = options.inputs[0];
    const bool has_tune = options.inputs.size() > 1;
    std::string frames, tune;
    if (!read_whole_file(frames_path, &frames))
        return EXIT_STOPPED;
    if (has_tune && !read_whole_file(options.inputs[1], &tune))
        return EXIT_STOPPED;

    const std::vector<Finding> findings = find_frame_problems(frames);
    for (const Finding &finding : findings)
        std::fprintf(stderr, "%s:%d: warning: %s\n", frames_path.c_str(), finding.line,
                     finding.message.c_str());
    print_show_length(frames);
    bool stopped = false;
    if (!has_tune)
        std::printf("no tune: the show will be silent\n");
    else if (!check_and_describe_tune(options.inputs[1], tune))
        stopped = true;
    std::printf("warnings: %zu\n", findings.size());
    if (!options.check && frames.empty()) {
        std::fprintf(stderr,
                     "%s: error: an empty frame text cannot be stored (dat refuses "
                     "empty objects)\n",
                     frames_path.c_str());
        stopped = true;
    }
    if (options.strict && !findings.empty()) {
        std::fprintf(stderr, "%s: stopped: --strict and %zu %s\n", program_name, findings.size(),
                     findings.size() == 1 ? "warning" : "warnings");
        stopped = true;
    }
    if (stopped) {
        std::printf(options.check ? "check: failed\n" : "archive: not written\n");
        return EXIT_STOPPED;
    }
    if (options.check) {
        std::printf("check: passed, nothing written\n");
        return EXIT_DONE;
    }
    std::fflush(stdout);
    if (!options.html.empty()) {
        if (!write_show_page(options.html, frames, has_tune ? &tune : nullptr, options.soundfont)) {
            std::printf("page: not written\n");
            return EXIT_STOPPED;
        }
        std::printf("page: %s written\n", options.html.c_str());
        return EXIT_DONE;
    }
    if (!write_show_archive(options.output, frames, has_tune ? &tune : nullptr)) {
        std::printf("archive: not written\n");
        return EXIT_STOPPED;
    }
    std::printf("archive: %s written\n", options.output.c_str());
    return EXIT_DONE;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    const int status = parse_command_line(argc, argv, &options);
    if (status >= 0)
        return status;
    // Enough of the library for its packfiles and text, with no display.
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        std::fprintf(stderr, "%s: cannot start the library\n", program_name);
        return EXIT_STOPPED;
    }
    return options.preview ? preview(options) : check_and_pack(options);
}
