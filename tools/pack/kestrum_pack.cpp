// kestrum-pack: checks a show's frame text and tune, says line by line what
// the player will make of them, and writes the show archive; previews and
// plays frames in the terminal; lists and unpacks show archives.
#include <allegro.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "build_settings.h"
#include "frame_findings.h"
#include "frame_preview.h"
#include "frame_stream.h"
#include "output_file.h"
#include "show_inputs.h"
#include "show_page.h"
#include "tool_report.h"
#include "tune_check.h"
#include "work_folder.h"

namespace
{

const char usage_text[] =
    "usage: kestrum-pack FRAMES [TUNE.mid] [-o OUT]  check a show, then write its archive\n"
    "       kestrum-pack --check FRAMES [TUNE.mid]   check it, write nothing\n"
    "       kestrum-pack --preview N|A-B|all FRAMES  print frames as the player lays them out\n"
    "       kestrum-pack --play FRAMES               show the frames in the terminal, timed\n"
    "       kestrum-pack --html OUT.html FRAMES [TUNE.mid] [--soundfont FILE]\n"
    "       kestrum-pack --html OUT.html ARCHIVE [--soundfont FILE]\n"
    "                                                write the show as one web page\n"
    "       kestrum-pack --list ARCHIVE              what a show archive holds\n"
    "       kestrum-pack --unpack ARCHIVE DIR        its frame text and tune back as files\n";

const char help_text[] =
    "\n"
    "Checks the frame text FRAMES (per frame a hold count in fifteenths of a\n"
    "second, then 13 rows) and the MIDI tune as the player will read them, then\n"
    "writes the show archive OUT (default kestrum.dat) with the library's `dat`\n"
    "tool, which must be on PATH (Debian package liballegro4-dev).\n"
    "\n"
    "  -o OUT         the archive to write\n"
    "  --check        check only\n"
    "  --strict       let warnings stop it too\n"
    "  --utf8         take the frame text as UTF-8 and convert it to Latin-1,\n"
    "                 as the player shows bytes\n"
    "  --preview N    frame N (from 1), frames A to B (A-B) or all of them in the\n"
    "                 77 x 13 box, carets where the player draws them, what\n"
    "                 falls outside the box marked\n"
    "  --play         the frames one after another at their hold times\n"
    "  --html OUT     a web page instead of an archive; --soundfont FILE for its\n"
    "                 tune\n"
    "  --list         the objects of a show archive, the frames, the show time\n"
    "                 and the tune's length\n"
    "  --unpack       the frame text and the tune of a show archive, byte for\n"
    "                 byte, as DIR/frames.txt and DIR/tune.mid\n"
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

// Findings printed before the rest are only counted.
const long long MAX_SHOWN_FINDINGS = 100;

enum Mode { PACK, CHECK, PREVIEW, PLAY, HTML, LIST, UNPACK };

struct Options {
    Mode mode = PACK;
    bool strict = false;
    bool utf8 = false;
    long first_frame = 0, last_frame = 0; // --preview's range; last 0: to the end
    std::string output;
    std::string html;                // the web page to write instead of an archive
    std::string soundfont;           // for the web page's tune
    std::vector<std::string> inputs; // FRAMES [TUNE], ARCHIVE [DIR]
    int stream = -1;                 // where an output on standard output goes
};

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
    if (std::strcmp(text, "all") == 0) {
        options->first_frame = 1;
        return true;
    }
    const char *end;
    if (!parse_frame_number(text, &end, &options->first_frame))
        return false;
    if (*end == '\0') {
        options->last_frame = options->first_frame;
        return true;
    }
    return *end == '-' && parse_frame_number(end + 1, &end, &options->last_frame) && *end == '\0' &&
           options->last_frame >= options->first_frame;
}

enum {
    OPTION_CHECK = 256,
    OPTION_STRICT,
    OPTION_UTF8,
    OPTION_PREVIEW,
    OPTION_PLAY,
    OPTION_HTML,
    OPTION_SOUNDFONT,
    OPTION_LIST,
    OPTION_UNPACK,
    OPTION_VERSION
};

const struct option long_options[] = {
    {"check", no_argument, nullptr, OPTION_CHECK},
    {"strict", no_argument, nullptr, OPTION_STRICT},
    {"utf8", no_argument, nullptr, OPTION_UTF8},
    {"preview", required_argument, nullptr, OPTION_PREVIEW},
    {"play", no_argument, nullptr, OPTION_PLAY},
    {"html", required_argument, nullptr, OPTION_HTML},
    {"soundfont", required_argument, nullptr, OPTION_SOUNDFONT},
    {"list", no_argument, nullptr, OPTION_LIST},
    {"unpack", no_argument, nullptr, OPTION_UNPACK},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {nullptr, 0, nullptr, 0},
};

const char *mode_option(Mode mode)
{
    switch (mode) {
    case CHECK:
        return "--check";
    case PREVIEW:
        return "--preview";
    case PLAY:
        return "--play";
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
    const size_t inputs = options->inputs.size();
    const Mode mode = options->mode;
    if (inputs == 0)
        return usage_error(usage_text, mode == LIST || mode == UNPACK ? "no archive given"
                                                                      : "no frame text given");
    const size_t most = mode == PREVIEW || mode == PLAY || mode == LIST ? 1 : 2;
    if (mode == PREVIEW && inputs > 1)
        return usage_error(usage_text, "--preview takes a frame number and the frame text only");
    if (inputs > most)
        return usage_error(usage_text, "too many files: '%s'", options->inputs[most].c_str());
    if (mode == UNPACK && inputs < 2)
        return usage_error(usage_text, "--unpack needs an archive and a folder to write into");
    if (mode == PREVIEW && (options->strict || !options->output.empty()))
        return usage_error(usage_text, "--preview takes a frame number and the frame text only");
    if (mode == CHECK && !options->output.empty())
        return usage_error(usage_text, "--check writes nothing: -o makes no sense with it");
    if (mode == HTML && !options->output.empty())
        return usage_error(usage_text,
                           "--html writes a web page: it takes no -o, --check or --preview");
    if (mode != PACK && mode != HTML && !options->output.empty())
        return usage_error(usage_text, "%s writes no archive: -o makes no sense with it",
                           mode_option(mode));
    if ((mode == LIST || mode == UNPACK) && (options->strict || options->utf8))
        return usage_error(usage_text,
                           "%s reads an archive: --strict and --utf8 make no sense "
                           "with it",
                           mode_option(mode));
    if (!options->soundfont.empty() && mode != HTML)
        return usage_error(usage_text, "--soundfont is for --html");
    if (options->output.empty())
        options->output = SHOW_ARCHIVE_FILE;
    return -1;
}

// Returns -1 when the options are good, or else the exit status to end with.
int parse_command_line(int argc, char **argv, Options *options)
{
    opterr = 0;
    bool mode_given = false;
    for (int option; (option = getopt_long(argc, argv, ":ho:", long_options, nullptr)) != -1;) {
        Mode mode = PACK;
        switch (option) {
        case 'h':
            std::printf("%s%s", usage_text, help_text);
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
        case 'o':
            if (!*optarg)
                return usage_error(usage_text, "-o needs a file name");
            options->output = optarg;
            continue;
        case OPTION_SOUNDFONT:
            if (!*optarg)
                return usage_error(usage_text, "--soundfont needs a file name");
            options->soundfont = optarg;
            continue;
        case OPTION_CHECK:
            mode = CHECK;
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
        case OPTION_PREVIEW:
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
        if (mode_given && mode != options->mode)
            return usage_error(usage_text, "%s and %s do not go together", mode_option(mode),
                               mode_option(options->mode));
        options->mode = mode;
        mode_given = true;
    }
    for (int i = optind; i < argc; i++)
        options->inputs.push_back(argv[i]);
    return check_command_line(options);
}

// ---- findings --------------------------------------------------------------

struct Findings {
    long long count = 0;
    void report(const std::string &file, int line, const std::string &message)
    {
        if (++count <= MAX_SHOWN_FINDINGS)
            warn_at_line(file.c_str(), line, "%s", message.c_str());
    }
    // The one line about the findings not printed.
    void report_rest() const
    {
        if (count > MAX_SHOWN_FINDINGS)
            warnx("%lld more warnings not shown (only the first %lld are): fix those and check "
                  "again",
                  count - MAX_SHOWN_FINDINGS, MAX_SHOWN_FINDINGS);
    }
};

// ---- the frame text --------------------------------------------------------

struct FrameText {
    std::string path; // where it is read from: the input itself, or its copy
    std::string name; // in messages
    TextSurvey survey;
};

bool is_regular_file(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string temporary_folder()
{
    const char *folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

// Makes the work folder in `folder`, saying why not on failure: what could
// not be done (e.g. "write show.dat") and why.
std::string make_work_folder_for(const std::string &task, const std::string &folder)
{
    const std::string work = make_work_folder(folder);
    if (work.empty())
        warn("cannot %s: cannot make a folder in %s", task.c_str(), folder.c_str());
    return work;
}

// Reads the frame text once. When `copy_to` is not empty, or when it has to
// be (converted, or not a file that can be read again), it is copied there as
// the work folder's TAVIK and read from that copy afterwards: so the bytes
// checked are the bytes packed. A mix-up is reported here and stops it.
bool prepare_frame_text(const Options &options, const std::string &copy_to, Findings *findings,
                        FrameText *text, std::string *work)
{
    const std::string &input = options.inputs[0];
    text->name = input;
    text->path = input;
    std::FILE *in = std::fopen(input.c_str(), "rb");
    if (!in) {
        warn("cannot read %s", input.c_str());
        return false;
    }
    std::string folder = copy_to;
    if (folder.empty() && (options.utf8 || !is_regular_file(input)))
        folder = temporary_folder();
    std::FILE *copy = nullptr;
    if (!folder.empty()) {
        *work = make_work_folder_for(options.mode == PACK   ? "write " + options.output
                                     : options.mode == HTML ? "write " + options.html
                                                            : "read " + input,
                                     folder);
        if (work->empty()) {
            std::fclose(in);
            return false;
        }
        text->path = *work + "/" WORK_FRAMES_FILE;
        copy = std::fopen(text->path.c_str(), "wbx");
        if (!copy) {
            warn("cannot write in %s", work->c_str());
            std::fclose(in);
            return false;
        }
    }
    const bool read = survey_frame_text(
        in, input, copy, options.utf8, &text->survey,
        [&](int line, const std::string &message) { findings->report(input, line, message); });
    std::fclose(in);
    if (copy && std::fclose(copy) != 0 && read) {
        warn("cannot copy %s", input.c_str());
        return false;
    }
    if (read && !text->survey.mix_up.empty()) {
        error_in_file(input.c_str(), "%s", text->survey.mix_up.c_str());
        return false;
    }
    return read;
}

// Two readings of the frame text at once, each over a file of its own.
struct TwoStreams {
    std::FILE *files[2] = {nullptr, nullptr};
    FrameStream *streams[2] = {nullptr, nullptr};
    bool open(const std::string &path)
    {
        for (int i = 0; i < 2; i++) {
            files[i] = std::fopen(path.c_str(), "rb");
            if (!files[i]) {
                warn("cannot read %s", path.c_str());
                return false;
            }
            streams[i] = open_frame_stream(files[i]);
        }
        return true;
    }
    ~TwoStreams()
    {
        for (int i = 0; i < 2; i++) {
            if (streams[i])
                close_frame_stream(streams[i]);
            if (files[i])
                std::fclose(files[i]);
        }
    }
};

void print_show_length(const ShowLength &length)
{
    std::printf("frames: %d\n", length.frames);
    std::printf("show time: %lld.%03lld s (the sum of the hold times)\n",
                length.milliseconds / 1000, length.milliseconds % 1000);
}

// Checks the frame text and prints its findings and its length. False when
// it cannot be read.
bool check_frame_text(const FrameText &text, bool converted, Findings *findings)
{
    TwoStreams readings;
    if (!readings.open(text.path))
        return false;
    const ShowLength length =
        check_frames(readings.streams[0], readings.streams[1], [&](const Finding &finding) {
            findings->report(text.name, finding.line, finding.message);
        });
    if (frame_stream_failed(readings.streams[0]) || frame_stream_failed(readings.streams[1])) {
        warn("cannot read %s", text.path.c_str());
        return false;
    }
    if (text.survey.utf8 && text.survey.first_utf8_line && !converted)
        findings->report(text.name, text.survey.first_utf8_line,
                         "the text is UTF-8, but the player shows every byte as one Latin-1 "
                         "character, so a letter such as \xC3\xA9 shows as two (\xC3\x83\xC2\xA9); "
                         "fix: convert it with --utf8, or save it as Latin-1 (ISO-8859-1)");
    findings->report_rest();
    print_show_length(length);
    return true;
}

// ---- the tune --------------------------------------------------------------

// Checks the tune; says what it is, or why the player refuses it.
bool check_and_describe_tune(const std::string &name, const std::string &tune)
{
    TuneInfo info;
    if (!check_tune(reinterpret_cast<const unsigned char *>(tune.data()), tune.size(), &info)) {
        const std::string mix_up = tune_mix_up(tune);
        if (!mix_up.empty())
            error_in_file(name.c_str(), "%s", mix_up.c_str());
        else
            error_in_file(name.c_str(), "the player refuses this tune: %s",
                          info.problem ? info.problem : "not a playable MIDI file");
        std::printf("tune: refused\n");
        return false;
    }
    std::printf("tune: %.1f s, %d %s, %lld ticks\n", info.seconds, info.tracks,
                info.tracks == 1 ? "track" : "tracks", info.ticks);
    return true;
}

// ---- checking, packing, and the web page ------------------------------------

struct Show {
    FrameText frames;
    bool has_tune = false;
    std::string tune;
    std::string tune_name;
};

// The inputs of --html ARCHIVE: the archive read as the player opens it, into
// the work folder.
bool read_archive_inputs(const std::string &archive, const std::string &folder, Findings *findings,
                         Show *show, std::string *work)
{
    *work = make_work_folder_for("read " + archive, folder);
    if (work->empty())
        return false;
    show->frames.path = *work + "/" WORK_FRAMES_FILE;
    show->frames.name = archive + "#" FRAME_STREAM_OBJECT;
    show->tune_name = archive + "#" TUNE_OBJECT;
    const std::string tune_path = *work + "/" WORK_TUNE_FILE;
    std::FILE *frames = std::fopen(show->frames.path.c_str(), "wbx");
    std::FILE *tune = std::fopen(tune_path.c_str(), "wbx");
    bool read = frames && tune && read_show_archive(archive, frames, tune, &show->has_tune);
    if (!frames || !tune)
        warn("cannot write in %s", work->c_str());
    if (frames)
        std::fclose(frames);
    if (tune)
        std::fclose(tune);
    std::FILE *in = read ? std::fopen(show->frames.path.c_str(), "rb") : nullptr;
    if (in) {
        read = survey_frame_text(in, show->frames.name, nullptr, false, &show->frames.survey,
                                 [&](int line, const std::string &message) {
                                     findings->report(show->frames.name, line, message);
                                 });
        std::fclose(in);
    }
    return read && (!show->has_tune || read_tune(tune_path, &show->tune));
}

// What the run ends with, on standard output and as the exit status.
int finish(const Options &options, bool done, const std::string &work)
{
    if (!work.empty())
        remove_work_folder();
    const char *result = options.mode == CHECK
                             ? (done ? "check: passed, nothing written" : "check: failed")
                         : options.mode == HTML ? (done ? nullptr : "page: not written")
                                                : (done ? nullptr : "archive: not written");
    if (result)
        std::printf("%s\n", result);
    return done ? EXIT_DONE : EXIT_STOPPED;
}

// How the summary says where the output went.
std::string written_to(const OutputTarget &output)
{
    return output.is_standard_output() ? "written to standard output" : output.name + " written";
}

int check_and_pack(const Options &options)
{
    const bool html = options.mode == HTML;
    const bool from_archive =
        html && options.inputs.size() == 1 && looks_like_archive(options.inputs[0]);
    std::vector<std::string> inputs = options.inputs;
    if (!options.soundfont.empty())
        inputs.push_back(options.soundfont);
    OutputTarget output;
    if (options.mode != CHECK &&
        !resolve_output(html ? options.html : options.output, inputs, &output))
        return finish(options, false, "");
    // What is written is made beside its place first; a stream, in the
    // temporary folder.
    const std::string made_in = options.mode == CHECK         ? ""
                                : output.is_standard_output() ? temporary_folder()
                                                              : folder_of(output.path);

    Findings findings;
    Show show;
    std::string work;
    if (from_archive) {
        if (!read_archive_inputs(options.inputs[0], made_in, &findings, &show, &work))
            return finish(options, false, work);
    } else {
        if (!prepare_frame_text(options, made_in, &findings, &show.frames, &work))
            return finish(options, false, work);
        show.has_tune = options.inputs.size() > 1;
        show.tune_name = show.has_tune ? options.inputs[1] : "";
        if (show.has_tune && !read_tune(show.tune_name, &show.tune))
            return finish(options, false, work);
    }

    if (!check_frame_text(show.frames, options.utf8, &findings))
        return finish(options, false, work);
    bool stopped = false;
    bool tune_refused = false;
    if (!show.has_tune)
        std::printf("no tune: the show will be silent\n");
    else if (!check_and_describe_tune(show.tune_name, show.tune))
        tune_refused = true;
    // A page plays without the tune the player refuses; an archive is not
    // written with it.
    stopped = tune_refused && !html;
    std::printf("warnings: %lld\n", findings.count);
    if (options.mode == PACK && show.frames.survey.size == 0) {
        error_in_file(show.frames.name.c_str(),
                      "an empty frame text cannot be stored (dat refuses empty objects)");
        stopped = true;
    }
    if (options.strict && findings.count) {
        warnx("stopped: --strict and %lld %s", findings.count,
              findings.count == 1 ? "warning" : "warnings");
        stopped = true;
    }
    if (stopped || options.mode == CHECK)
        return finish(options, !stopped, work);
    std::fflush(stdout);

    const bool with_tune = show.has_tune && !tune_refused;
    if (html) {
        std::string frames, page, problem;
        if (!read_file_up_to(show.frames.path, SIZE_MAX, &frames))
            return finish(options, false, work);
        if (!make_show_page(frames, with_tune ? &show.tune : nullptr, options.soundfont, &page,
                            &problem)) {
            warnx("cannot write %s: %s", output.name.c_str(), problem.c_str());
            return finish(options, false, work);
        }
        if (output.is_standard_output()) {
            if (!write_whole(options.stream, page.data(), page.size())) {
                warn("cannot write the page to standard output");
                return finish(options, false, work);
            }
        } else {
            const std::string page_path = work + "/" WORK_PAGE_FILE;
            if (!write_new_file(page_path, page, 0666) ||
                std::rename(page_path.c_str(), output.path.c_str()) != 0) {
                warn("cannot write %s", output.name.c_str());
                return finish(options, false, work);
            }
        }
        remove_work_folder();
        std::printf("page: %s%s\n", written_to(output).c_str(),
                    tune_refused ? " (silent: the player refuses the tune)" : "");
        return EXIT_DONE;
    }
    const std::string tune_path = work + "/" WORK_TUNE_FILE;
    if (with_tune && !write_new_file(tune_path, show.tune)) {
        warn("cannot write in %s", work.c_str());
        return finish(options, false, work);
    }
    if (!write_show_archive(work, output, options.stream, with_tune))
        return finish(options, false, work);
    remove_work_folder();
    std::printf("archive: %s\n", written_to(output).c_str());
    return EXIT_DONE;
}

// ---- previews --------------------------------------------------------------

void wait_milliseconds(int milliseconds)
{
    struct timespec rest = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

int preview_or_play(const Options &options)
{
    Findings ignored;
    FrameText text;
    std::string work;
    if (!prepare_frame_text(options, "", &ignored, &text, &work)) {
        if (!work.empty())
            remove_work_folder();
        return EXIT_STOPPED;
    }
    TwoStreams readings; // the first counts the frames, the second shows them
    bool done = readings.open(text.path);
    const long total = done ? measure_show(readings.streams[0]).frames : 0;
    const int margin = static_cast<int>(std::to_string(text.survey.lines).size());
    const bool play = options.mode == PLAY;
    const bool terminal = play && isatty(STDOUT_FILENO);
    const long first = play ? 1 : options.first_frame;
    const long last = play || options.last_frame == 0 ? total : options.last_frame;
    if (done && last > total) {
        warnx("%s: there is no frame %ld: the player shows %ld %s", text.name.c_str(),
              std::max(first, total + 1), total, total == 1 ? "frame" : "frames");
        done = false;
    }
    ReadFrame frame;
    for (long number = 1; done && number <= last && next_frame(readings.streams[1], false, &frame);
         number++) {
        if (number < first)
            continue;
        if (terminal)
            std::fputs("\033[H\033[2J", stdout); // to the top of a cleared screen
        print_frame(stdout, frame, number, total, margin);
        std::fflush(stdout);
        if (play)
            wait_milliseconds(std::max(0, hold_time_ms(frame.hold)));
    }
    if (!work.empty())
        remove_work_folder();
    return done ? EXIT_DONE : EXIT_STOPPED;
}

// ---- archives --------------------------------------------------------------

// Reads the archive into the work folder as frames.txt and tune.mid.
bool unpack_into(const std::string &archive, const std::string &work, bool *has_tune)
{
    std::FILE *frames = std::fopen((work + "/frames.txt").c_str(), "wbx");
    std::FILE *tune = std::fopen((work + "/tune.mid").c_str(), "wbx");
    bool read = frames && tune;
    if (!read)
        warn("cannot write in %s", work.c_str());
    else
        read = read_show_archive(archive, frames, tune, has_tune);
    if (frames && std::fclose(frames) != 0 && read) {
        warn("cannot write in %s", work.c_str());
        read = false;
    }
    if (tune)
        std::fclose(tune);
    return read;
}

int list_archive(const Options &options)
{
    const std::string &archive = options.inputs[0];
    const std::string work = make_work_folder_for("read " + archive, temporary_folder());
    bool has_tune = false, done = !work.empty() && unpack_into(archive, work, &has_tune);
    std::string tune;
    std::FILE *frames = done ? std::fopen((work + "/frames.txt").c_str(), "rb") : nullptr;
    if (frames && (!has_tune || read_tune(work + "/tune.mid", &tune))) {
        struct stat status;
        fstat(fileno(frames), &status);
        std::printf("%s: %lld bytes, the frame text\n", FRAME_STREAM_OBJECT,
                    static_cast<long long>(status.st_size));
        if (has_tune)
            std::printf("%s: %zu bytes, the tune\n", TUNE_OBJECT, tune.size());
        else
            std::printf("%s: none: the show is silent\n", TUNE_OBJECT);
        FrameStream *stream = open_frame_stream(frames);
        print_show_length(measure_show(stream));
        close_frame_stream(stream);
        if (has_tune)
            check_and_describe_tune(archive + "#" TUNE_OBJECT, tune);
    } else {
        done = false;
    }
    if (frames)
        std::fclose(frames);
    if (!work.empty())
        remove_work_folder();
    return done ? EXIT_DONE : EXIT_STOPPED;
}

int unpack_archive(const Options &options)
{
    const std::string &archive = options.inputs[0];
    const std::string &folder = options.inputs[1];
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        warn("cannot make %s", folder.c_str());
        return EXIT_STOPPED;
    }
    OutputTarget frames_out, tune_out;
    if (!resolve_output(folder + "/frames.txt", {archive}, &frames_out) ||
        !resolve_output(folder + "/tune.mid", {archive}, &tune_out))
        return EXIT_STOPPED;
    const std::string work = make_work_folder_for("write " + frames_out.name, folder);
    bool has_tune = false, done = !work.empty() && unpack_into(archive, work, &has_tune);
    for (const OutputTarget *target : {&frames_out, &tune_out}) {
        if (!done || (!has_tune && target == &tune_out))
            continue;
        const std::string made = work + (target == &tune_out ? "/tune.mid" : "/frames.txt");
        if (std::rename(made.c_str(), target->path.c_str()) != 0) {
            warn("cannot write %s", target->name.c_str());
            done = false;
        } else {
            std::printf("%s written\n", target->name.c_str());
        }
    }
    if (done && !has_tune)
        std::printf("no tune: the show is silent\n");
    if (!work.empty())
        remove_work_folder();
    return done ? EXIT_DONE : EXIT_STOPPED;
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
    clean_up_on_termination_signals();
    // With the output on standard output, the summary goes to standard error.
    const std::string &output = options.mode == HTML ? options.html : options.output;
    if ((options.mode == PACK || options.mode == HTML) && names_standard_output(output)) {
        options.stream = dup(STDOUT_FILENO);
        if (options.stream < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
            warn("cannot write to standard output");
            return EXIT_STOPPED;
        }
    }
    switch (options.mode) {
    case PREVIEW:
    case PLAY:
        return preview_or_play(options);
    case LIST:
        return list_archive(options);
    case UNPACK:
        return unpack_archive(options);
    default:
        return check_and_pack(options);
    }
}
