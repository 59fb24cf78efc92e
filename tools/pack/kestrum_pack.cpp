// kestrum-pack: checks a show's frame text and tune, says line by line what
// the player will make of them, and writes the show archive; previews and
// plays frames in the terminal; lists and unpacks show archives. This file
// reads the command line and hands it to the mode's own file (pack_modes.h).
#include <allegro.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "build_settings.h"
#include "output_file.h"
#include "pack_modes.h"
#include "show_archive.h"
#include "tool_report.h"
#include "work_folder.h"

namespace
{

// Printed before help_text for --help and with each usage error.
const char usage_text[] =
    "usage: kestrum-pack FRAMES [TUNE.mid] [-o OUT]  check a show, then write its archive\n"
    "       kestrum-pack --check FRAMES [TUNE.mid]   check it, write nothing\n"
    "       kestrum-pack --preview N|A-B|all FRAMES  print frames as the player lays them out\n"
    "       kestrum-pack --play FRAMES [TUNE.mid]    play the show in the terminal\n"
    "       kestrum-pack --png N OUT.png FRAMES      frame N as the player's screen shows it\n"
    "       kestrum-pack --watch FRAMES [TUNE.mid] [-o OUT] [--html PAGE]\n"
    "                                                build again on every save of an input\n"
    "       kestrum-pack --html OUT.html FRAMES [TUNE.mid] [PAGE OPTIONS]\n"
    "       kestrum-pack --html OUT.html ARCHIVE [PAGE OPTIONS]\n"
    "                                                write the show as one web page\n"
    "       kestrum-pack --list ARCHIVE              what a show archive holds\n"
    "       kestrum-pack --unpack [--force] ARCHIVE DIR\n"
    "                                                its frame text and tune back as files\n";

// Follows usage_text for -h and --help only.
const char help_text[] =
    "\n"
    "Checks the frame text FRAMES (per frame a hold count in fifteenths of a\n"
    "second, then 13 rows) and the MIDI tune as the player will read them, then\n"
    "writes the show archive OUT (default kestrum.dat) with the library's `dat`\n"
    "tool, which must be on PATH (Debian package liballegro4-dev).\n"
    "\n"
    "  -o OUT         the archive to write; - for standard output\n"
    "  --check        check only\n"
    "  --strict       let warnings stop it too\n"
    "  --utf8         take the frame text as UTF-8 and convert it to Latin-1,\n"
    "                 as the player shows bytes\n"
    "  --preview N    frame N (from 1), frames A to B (A-B) or all of them in the\n"
    "                 77 x 13 box, carets where the player draws them, what\n"
    "                 falls outside the box marked\n"
    "  --play         the frames one after another at their hold times, the tune\n"
    "                 with them through the sound card: space pauses, the arrows\n"
    "                 step a frame, any other key ends it\n"
    "  --png N OUT    a picture of frame N, 640 x 480, as the player shows it\n"
    "  --watch        check and write the archive (and with --html the page) now\n"
    "                 and again whenever FRAMES or TUNE is saved; a change with\n"
    "                 errors keeps the last good ones; Ctrl-C ends it\n"
    "  --html OUT     a web page instead of an archive (- for standard output),\n"
    "                 with these PAGE OPTIONS:\n"
    "    --soundfont FILE  the SoundFont its tune is played with\n"
    "    --no-tune         a silent page\n"
    "    --title TEXT      its title (default: the name of the show's folder)\n"
    "    --view box|screen the rows and their margin scaled up, or the whole\n"
    "                      screen (the default); z switches on the page\n"
    "    --poster N        the frame shown before play (default 1)\n"
    "    --loop            play from the start again after the end\n"
    "  --list         the objects of a show archive, the frames, the show time\n"
    "                 and the tune's length\n"
    "  --unpack       the frame text and the tune of a show archive, byte for\n"
    "                 byte, as DIR/frames.txt and DIR/tune.mid; files there\n"
    "                 already stop it, unless --force\n"
    "  --help, --version\n"
    "\n"
    "Findings go to standard error, one a line, as FILE:LINE: warning: TEXT;\n"
    "fix: HINT (the first 100; then how many more); the summary (frames, show\n"
    "time, tune) to standard output.\n"
    "\n"
    "Exit status: 0 the archive was written, or the check found nothing that\n"
    "stops it (warnings do not); 1 an input cannot be read or is not what it\n"
    "should be, the player refuses the tune, the output cannot be written, or\n"
    "--strict and warnings; 2 a usage error.\n";

// The first character must be 1 to 9, so a sign, a zero, leading zeros or a leading space are
// refused. strtol reads as far as it can and `end` tells the caller what follows, e.g. "3-7" gives
// 3 with end at "-7". errno is cleared first so an overflow is seen; INT_MAX caps the long.
bool parse_frame_number(const char *text, const char **end, long *number)
{
    if (*text < '1' || *text > '9')
        return false;
    errno = 0;
    char *stop;
    *number = std::strtol(text, &stop, 10);
    *end = stop;
    return errno == 0 && *number <= INT_MAX;
}

// N, A-B or all.
bool parse_frame_range(const char *text, Options *options)
{
    // "all" sets only first_frame; last_frame stays as Options holds it.
    if (std::strcmp(text, "all") == 0) {
        options->first_frame = 1;
        return true;
    }
    const char *end;
    if (!parse_frame_number(text, &end, &options->first_frame))
        return false;
    // A single number is a range of one frame, e.g. "4" gives 4 to 4.
    if (*end == '\0') {
        options->last_frame = options->first_frame;
        return true;
    }
    // The second number must end the text and must not be below the first: "3-7" passes, "7-3",
    // "3-" and "3-7x" are refused.
    return *end == '-' && parse_frame_number(end + 1, &end, &options->last_frame) && *end == '\0' &&
           options->last_frame >= options->first_frame;
}

// Numbered from 256 so they never equal the short options 'h' and 'o' that getopt_long also
// returns.
enum {
    OPTION_CHECK = 256,
    OPTION_STRICT,
    OPTION_UTF8,
    OPTION_FORCE,
    OPTION_PREVIEW,
    OPTION_PLAY,
    OPTION_PNG,
    OPTION_WATCH,
    OPTION_HTML,
    OPTION_SOUNDFONT,
    OPTION_NO_TUNE,
    OPTION_TITLE,
    OPTION_VIEW,
    OPTION_POSTER,
    OPTION_LOOP,
    OPTION_LIST,
    OPTION_UNPACK,
    OPTION_VERSION
};

// With a null flag pointer getopt_long returns each entry's last value; the all-zero entry ends
// the table.
const struct option long_options[] = {
    {"check", no_argument, nullptr, OPTION_CHECK},
    {"strict", no_argument, nullptr, OPTION_STRICT},
    {"utf8", no_argument, nullptr, OPTION_UTF8},
    {"force", no_argument, nullptr, OPTION_FORCE},
    {"preview", required_argument, nullptr, OPTION_PREVIEW},
    {"play", no_argument, nullptr, OPTION_PLAY},
    {"png", required_argument, nullptr, OPTION_PNG},
    {"watch", no_argument, nullptr, OPTION_WATCH},
    {"html", required_argument, nullptr, OPTION_HTML},
    {"soundfont", required_argument, nullptr, OPTION_SOUNDFONT},
    {"no-tune", no_argument, nullptr, OPTION_NO_TUNE},
    {"title", required_argument, nullptr, OPTION_TITLE},
    {"view", required_argument, nullptr, OPTION_VIEW},
    {"poster", required_argument, nullptr, OPTION_POSTER},
    {"loop", no_argument, nullptr, OPTION_LOOP},
    {"list", no_argument, nullptr, OPTION_LIST},
    {"unpack", no_argument, nullptr, OPTION_UNPACK},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {nullptr, 0, nullptr, 0},
};

// Names a mode in messages; PACK and anything else give an empty string.
const char *mode_option(Mode mode)
{
    switch (mode) {
    case CHECK:
        return "--check";
    case PREVIEW:
        return "--preview";
    case PLAY:
        return "--play";
    case PNG:
        return "--png";
    case WATCH:
        return "--watch";
    case HTML:
        return "--html";
    case LIST:
        return "--list";
    case UNPACK:
        return "--unpack";
    default:
        return "";
    }
}

// The checks of a command line once its options are read: -1 when it is
// good, or else the exit status to end with.
int check_command_line(Options *options)
{
    // The first failing check decides the message, so the mode-specific ones come before the
    // generic "too many files". E.g. --preview with two inputs is told about --preview, not about
    // too many files.
    const size_t inputs = options->inputs.size();
    const Mode mode = options->mode;
    if (inputs == 0)
        return usage_error(usage_text, mode == LIST || mode == UNPACK ? "no archive given"
                                                                      : "no frame text given");
    // Preview, picture and listing take one input; the others take two, the frame text and tune or
    // the archive and a folder.
    const size_t most = mode == PREVIEW || mode == PNG || mode == LIST ? 1 : 2;
    if (mode == PREVIEW && inputs > 1)
        return usage_error(usage_text, "--preview takes a frame number and the frame text only");
    if (mode == PNG && inputs > 1)
        return usage_error(usage_text,
                           "--png takes a frame number, a picture's name and the frame text only");
    // Names the first surplus input, e.g. with most at 1 the second file given.
    if (inputs > most)
        return usage_error(usage_text, "too many files: '%s'", options->inputs[most].c_str());
    if (mode == UNPACK && inputs < 2)
        return usage_error(usage_text, "--unpack needs an archive and a folder to write into");
    // output is still empty here unless -o was given, because the default archive name is set only
    // after all checks.
    if (mode == PREVIEW && (options->strict || !options->output.empty()))
        return usage_error(usage_text, "--preview takes a frame number and the frame text only");
    if (mode == CHECK && !options->output.empty())
        return usage_error(usage_text, "--check writes nothing: -o makes no sense with it");
    if (mode == HTML && !options->output.empty())
        return usage_error(usage_text,
                           "--html writes a web page: it takes no -o, --check or --preview");
    // Both the archive and, with --html, the page are checked for standard output.
    if (mode == WATCH && (names_standard_output(options->output) ||
                          (!options->html.empty() && names_standard_output(options->html))))
        return usage_error(usage_text,
                           "--watch writes files again and again, not to standard output");
    // Only PACK, HTML, PNG and WATCH reach past this with an output set; --check and --html
    // already got their own messages above.
    if (mode != PACK && mode != HTML && mode != PNG && mode != WATCH && !options->output.empty())
        return usage_error(usage_text, "%s writes no archive: -o makes no sense with it",
                           mode_option(mode));
    if (mode == PNG && (options->strict || !options->output.empty()))
        return usage_error(usage_text,
                           "--png takes a frame number, a picture's name and the frame text only");
    if ((mode == LIST || mode == UNPACK) && (options->strict || options->utf8))
        return usage_error(usage_text,
                           "%s reads an archive: --strict and --utf8 make no sense "
                           "with it",
                           mode_option(mode));
    // page_option holds the first page option seen, so the message names that one.
    if (options->page_option && options->html.empty())
        return usage_error(usage_text, "%s is for --html", options->page_option);
    if (options->force && mode != UNPACK)
        return usage_error(usage_text, "--force is for --unpack");
    // The default is applied only once every check has passed.
    if (options->output.empty())
        options->output = SHOW_ARCHIVE_FILE;
    return -1;
}

void note_page_option(Options *options, const char *option)
{
    // Keeps only the first page option named, for the message in check_command_line.
    if (!options->page_option)
        options->page_option = option;
}

// Returns -1 when the options are good, or else the exit status to end with.
int parse_command_line(int argc, char **argv, Options *options)
{
    // opterr at 0 keeps getopt_long from printing its own messages; the leading ':' in the option
    // string makes a missing argument return ':' rather than '?'. Both reach option_error through
    // the default case.
    opterr = 0;
    bool mode_given = false;
    for (int option; (option = getopt_long(argc, argv, ":ho:", long_options, nullptr)) != -1;) {
        // Reset to PACK for every option; options that set no mode use continue and skip the
        // conflict check below the switch.
        Mode mode = PACK;
        switch (option) {
        case 'h':
            std::printf("%s%s", usage_text, help_text);
            // Help and version return at once, so later arguments are never read.
            return EXIT_DONE;
        case OPTION_VERSION:
            std::printf("%s %s\n", program_invocation_short_name, KESTRUM_VERSION);
            return EXIT_DONE;
        case OPTION_STRICT:
            options->strict = true;
            continue;
        case OPTION_UTF8:
            options->utf8 = true;
            continue;
        case OPTION_FORCE:
            options->force = true;
            continue;
        case 'o':
            // An empty -o argument is refused rather than taken as a file name.
            if (!*optarg)
                return usage_error(usage_text, "-o needs a file name");
            options->output = optarg;
            continue;
        case OPTION_SOUNDFONT:
            if (!*optarg)
                return usage_error(usage_text, "--soundfont needs a file name");
            options->soundfont = optarg;
            note_page_option(options, "--soundfont");
            continue;
        case OPTION_NO_TUNE:
            options->no_tune = true;
            note_page_option(options, "--no-tune");
            continue;
        case OPTION_TITLE:
            options->title = optarg;
            // title_given tells an empty --title apart from none.
            options->title_given = true;
            note_page_option(options, "--title");
            continue;
        case OPTION_VIEW:
            if (std::strcmp(optarg, "box") != 0 && std::strcmp(optarg, "screen") != 0)
                return usage_error(usage_text, "--view takes box or screen, not '%s'", optarg);
            // Only "box" turns box_view on; "screen" leaves it off.
            options->box_view = std::strcmp(optarg, "box") == 0;
            note_page_option(options, "--view");
            continue;
        case OPTION_POSTER: {
            const char *end;
            // The poster uses the frame-number parser; anything after the digits is refused.
            if (!parse_frame_number(optarg, &end, &options->poster) || *end != '\0')
                return usage_error(usage_text, "--poster needs a frame number from 1, not '%s'",
                                   optarg);
            note_page_option(options, "--poster");
            continue;
        }
        case OPTION_LOOP:
            options->loop = true;
            note_page_option(options, "--loop");
            continue;
        case OPTION_CHECK:
            mode = CHECK;
            break;
        case OPTION_WATCH:
            mode = WATCH;
            break;
        case OPTION_PLAY:
            mode = PLAY;
            break;
        case OPTION_LIST:
            mode = LIST;
            break;
        case OPTION_UNPACK:
            mode = UNPACK;
            break;
        case OPTION_HTML:
            if (!*optarg)
                return usage_error(usage_text, "--html needs a file name");
            options->html = optarg;
            mode = HTML;
            break;
        case OPTION_PNG: {
            const char *end;
            if (!parse_frame_number(optarg, &end, &options->first_frame) || *end != '\0')
                return usage_error(usage_text, "--png needs a frame number from 1, not '%s'",
                                   optarg);
            // Its second value, the picture's name, is the next word.
            if (optind >= argc || !*argv[optind])
                return usage_error(usage_text, "--png needs a frame number and a picture's name");
            // getopt_long gives --png only one value, so the picture's name is taken from the next
            // word by advancing optind past it.
            options->png = argv[optind++];
            mode = PNG;
            break;
        }
        case OPTION_PREVIEW:
            // parse_frame_range sets first_frame and last_frame itself.
            if (!parse_frame_range(optarg, options))
                return usage_error(usage_text,
                                   "--preview needs a frame number from 1, a range such as 3-7, "
                                   "or all, not '%s'",
                                   optarg);
            mode = PREVIEW;
            break;
        default:
            return option_error(usage_text, option, argv);
        }
        // --watch writes a page beside the archive.
        if (mode_given &&
            ((mode == HTML && options->mode == WATCH) || (mode == WATCH && options->mode == HTML)))
            mode = WATCH;
        // Any two different modes conflict; the same mode given twice is accepted.
        if (mode_given && mode != options->mode)
            return usage_error(usage_text, "%s and %s do not go together", mode_option(mode),
                               mode_option(options->mode));
        options->mode = mode;
        mode_given = true;
    }
    // The words left after option parsing are the input files, in order.
    for (int i = optind; i < argc; i++)
        options->inputs.push_back(argv[i]);
    return check_command_line(options);
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    // A status of 0 or more means help, version or a usage error, and the program ends before the
    // library starts; -1 means go on.
    const int status = parse_command_line(argc, argv, &options);
    if (status >= 0)
        return status;
    // Enough of the library for its packfiles and text, with no display.
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        warnx("cannot start the library");
        return EXIT_STOPPED;
    }
    clean_up_on_termination_signals();
    // With the output on standard output, the summary goes to standard error.
    const std::string &output = options.mode == HTML  ? options.html
                                : options.mode == PNG ? options.png
                                                      : options.output;
    // Only these modes can write to standard output; WATCH refuses it and the others write nothing
    // there.
    if ((options.mode == PACK || options.mode == HTML || options.mode == PNG) &&
        names_standard_output(output)) {
        // The real standard output is saved in options.stream first, then descriptor 1 is pointed
        // at standard error, so summaries printed with printf, such as "archive: ..." in
        // build_or_check, never mix with the written data. Reversing the two steps would lose the
        // original descriptor.
        options.stream = dup(STDOUT_FILENO);
        if (options.stream < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            warn("cannot write to standard output");
            return EXIT_STOPPED;
        }
    }
    // PACK and CHECK both go to build_or_check through the default case.
    switch (options.mode) {
    case PREVIEW:
        return preview_frames(options);
    case PLAY:
        return play_frames(options);
    case PNG:
        return write_frame_picture(options);
    case LIST:
        return list_archive(options);
    case UNPACK:
        return unpack_archive(options);
    case HTML:
        return write_web_page(options);
    case WATCH:
        return watch_inputs(options);
    default:
        return build_or_check(options);
    }
}
