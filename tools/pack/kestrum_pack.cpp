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
#include "tool_report.h"
#include "tune_check.h"

namespace
{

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

bool parse_frame_number(const char *text, long *number)
{
    if (*text < '1' || *text > '9')
        return false;
    char *end;
    errno = 0;
    *number = std::strtol(text, &end, 10);
    return *end == '\0' && errno == 0 && *number <= INT_MAX;
}

enum {
    OPTION_CHECK = 256,
    OPTION_STRICT,
    OPTION_PREVIEW,
    OPTION_HTML,
    OPTION_SOUNDFONT,
    OPTION_VERSION
};

const struct option long_options[] = {
    {"check", no_argument, nullptr, OPTION_CHECK},
    {"strict", no_argument, nullptr, OPTION_STRICT},
    {"preview", required_argument, nullptr, OPTION_PREVIEW},
    {"html", required_argument, nullptr, OPTION_HTML},
    {"soundfont", required_argument, nullptr, OPTION_SOUNDFONT},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {nullptr, 0, nullptr, 0},
};

// Returns -1 when the options are good, or else the exit status to end with.
int parse_command_line(int argc, char **argv, Options *options)
{
    opterr = 0;
    for (int option; (option = getopt_long(argc, argv, ":ho:", long_options, nullptr)) != -1;) {
        switch (option) {
        case 'h':
            std::printf("%s%s", usage_text, help_text);
            return EXIT_DONE;
        case OPTION_VERSION:
            std::printf("%s %s\n", program_invocation_short_name, KESTRUM_VERSION);
            return EXIT_DONE;
        case OPTION_CHECK:
            options->check = true;
            break;
        case OPTION_STRICT:
            options->strict = true;
            break;
        case 'o':
            if (!*optarg)
                return usage_error(usage_text, "-o needs a file name");
            options->output = optarg;
            break;
        case OPTION_HTML:
        case OPTION_SOUNDFONT:
            if (!*optarg)
                return usage_error(usage_text, "%s needs a file name",
                                   option == OPTION_HTML ? "--html" : "--soundfont");
            (option == OPTION_HTML ? options->html : options->soundfont) = optarg;
            break;
        case OPTION_PREVIEW:
            if (!parse_frame_number(optarg, &options->preview))
                return usage_error(usage_text, "--preview needs a frame number from 1, not '%s'",
                                   optarg);
            break;
        default:
            return option_error(usage_text, option, argv);
        }
    }
    for (int i = optind; i < argc; i++)
        options->inputs.push_back(argv[i]);
    if (options->inputs.empty())
        return usage_error(usage_text, "no frame text given");
    if (options->inputs.size() > 2)
        return usage_error(usage_text, "too many files: '%s'", options->inputs[2].c_str());
    if (options->preview && (options->inputs.size() > 1 || options->check || options->strict ||
                             !options->output.empty()))
        return usage_error(usage_text, "--preview takes a frame number and the frame text only");
    if (options->check && !options->output.empty())
        return usage_error(usage_text, "--check writes nothing: -o makes no sense with it");
    if (!options->html.empty() && (options->check || options->preview || !options->output.empty()))
        return usage_error(usage_text,
                           "--html writes a web page: it takes no -o, --check or --preview");
    if (options->output.empty())
        options->output = "kestrum.dat";
    return -1;
}

bool read_whole_file(const std::string &path, std::string *bytes)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        warn("cannot read %s", path.c_str());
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
        warnx("cannot read %s: %s", path.c_str(), std::strerror(error));
    return !failed;
}

int preview(const Options &options)
{
    std::string frames;
    if (!read_whole_file(options.inputs[0], &frames))
        return EXIT_STOPPED;
    std::string problem;
    if (!print_preview(stdout, frames, options.preview, &problem)) {
        warnx("%s: %s", options.inputs[0].c_str(), problem.c_str());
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
        warnx("stopped: --strict and %zu %s", findings.size(),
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
        warnx("cannot start the library");
        return EXIT_STOPPED;
    }
    return options.preview ? preview(options) : check_and_pack(options);
}
