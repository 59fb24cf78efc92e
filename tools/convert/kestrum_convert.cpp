// kestrum-convert: turns a GIF, a video or a picture into frame text for the
// player, cell by cell in the player's own font, with holds taken from the
// source's own timing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include "build_settings.h"
#include "cell_matcher.h"
#include "frame_writer.h"
#include "output_file.h"
#include "picture_area.h"
#include "tool_report.h"
#include "video_source.h"

namespace
{

// A lone picture is a one-frame show held this long: the longest one count
// line gives (6.6 s).
const int STILL_HOLD = MAX_HOLD;
const int TICKS_PER_SECOND = 15;
const double PROGRESS_EVERY = 0.25; // seconds between progress lines
const int MAX_REPEAT = 100000;

const char usage_text[] = "usage: kestrum-convert [OPTIONS] INPUT [-o FRAMES]\n";

const char help_text[] =
    "\n"
    "Turns INPUT (a GIF, a video, an image sequence, a PNG or JPEG picture:\n"
    "anything FFmpeg reads; - for standard input) into frame text for kestrum,\n"
    "each 8 x 8 cell drawn as the character of the player's font that looks\n"
    "most like it, each frame held as long as the source shows it. The text goes\n"
    "to FRAMES, or to standard output; kestrum-pack makes a show of it.\n"
    "\n"
    "  -o, --output FRAMES  write here (never left half written); - is standard\n"
    "                       output\n"
    "      --fit            the whole picture, centred, its shape kept (default)\n"
    "      --fill           the whole box, its shape kept, the picture cropped\n"
    "      --stretch        the whole picture over the whole box\n"
    "      --width COLUMNS  use COLUMNS of the box's 77 columns, centred\n"
    "      --invert         for dark drawings on a light background\n"
    "      --levels on|off  stretch each picture's levels to black and white (on)\n"
    "      --ramp           characters by brightness only, not by shape\n"
    "      --latin1         use Latin-1 letters and signs too\n"
    "      --from TIME      start at TIME: seconds, or [HH:]MM:SS[.FRACTION]\n"
    "      --to TIME        stop at TIME\n"
    "      --fps-limit FPS  at most FPS frames a second (up to 15)\n"
    "      --repeat N       play the source (or its part) N times in all\n"
    "      --until TIME     play it again and again until the show lasts TIME\n"
    "      --help, --version\n"
    "\n"
    "A single picture makes one frame, held 99 fifteenths (6.6 s), or until\n"
    "--to. A GIF that says it loops a number of times is played that many\n"
    "more times. On a terminal, progress is shown on standard error, and at\n"
    "the end the frames, the length and the cells used.\n"
    "\n"
    "Exit status: 0 done; 1 the input cannot be converted or the output cannot\n"
    "be written; 2 a usage error.\n";

struct Options {
    std::string input;
    std::string output; // empty: standard output
    Rendering rendering;
    bool ramp = false;
    bool latin1 = false;
    int64_t from = 0;                        // microseconds
    int64_t to = -1;                         // microseconds; -1: to the end
    AVRational rate = {TICKS_PER_SECOND, 1}; // frames a second at most
    int repeat = 0;                          // times in all; 0: as the source says
    int64_t until = -1;                      // microseconds; -1: one play
};

// A decimal number of digits with at most one point; false otherwise.
bool parse_decimal(const std::string &text, double *value)
{
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos ||
        text.find('.') != text.rfind('.') || text == ".")
        return false;
    *value = std::strtod(text.c_str(), nullptr);
    return true;
}

// SECONDS, MM:SS or HH:MM:SS, each with a fraction allowed on the seconds.
bool parse_time(const std::string &text, int64_t *microseconds)
{
    double total = 0;
    size_t begin = 0;
    for (int part = 0;; part++) {
        const size_t colon = text.find(':', begin);
        const std::string piece = text.substr(begin, colon - begin);
        double value;
        if (part > 2 || !parse_decimal(piece, &value))
            return false;
        if (colon == std::string::npos) {
            total += value;
            break;
        }
        if (piece.find('.') != std::string::npos)
            return false;
        total = (total + value) * 60;
        begin = colon + 1;
    }
    if (total > 1e9)
        return false;
    *microseconds = static_cast<int64_t>(total * 1e6 + 0.5);
    return true;
}

// Returns -1 when the options are good, or else the exit status to end with.
int parse_command_line(int argc, char **argv, Options *options)
{
    enum {
        FIT = 256,
        FILL,
        STRETCH,
        WIDTH,
        INVERT,
        LEVELS,
        RAMP,
        LATIN1,
        FROM,
        TO,
        FPS_LIMIT,
        REPEAT,
        UNTIL,
        HELP,
        VERSION
    };
    static const option long_options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"fit", no_argument, nullptr, FIT},
        {"fill", no_argument, nullptr, FILL},
        {"stretch", no_argument, nullptr, STRETCH},
        {"width", required_argument, nullptr, WIDTH},
        {"invert", no_argument, nullptr, INVERT},
        {"levels", required_argument, nullptr, LEVELS},
        {"ramp", no_argument, nullptr, RAMP},
        {"latin1", no_argument, nullptr, LATIN1},
        {"from", required_argument, nullptr, FROM},
        {"to", required_argument, nullptr, TO},
        {"fps-limit", required_argument, nullptr, FPS_LIMIT},
        {"repeat", required_argument, nullptr, REPEAT},
        {"until", required_argument, nullptr, UNTIL},
        {"help", no_argument, nullptr, HELP},
        {"version", no_argument, nullptr, VERSION},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    int choice;
    while ((choice = getopt_long(argc, argv, ":o:h", long_options, nullptr)) != -1) {
        const std::string value = optarg ? optarg : "";
        double number;
        switch (choice) {
        case 'o':
            if (value.empty())
                return usage_error(usage_text, "-o needs a file name");
            options->output = value;
            break;
        case FIT:
            options->rendering.fit = FitMode::fit;
            break;
        case FILL:
            options->rendering.fit = FitMode::fill;
            break;
        case STRETCH:
            options->rendering.fit = FitMode::stretch;
            break;
        case WIDTH:
            if (value.find('.') != std::string::npos || !parse_decimal(value, &number) ||
                number < 1 || number > AREA_COLUMNS)
                return usage_error(
                    usage_text, "--width needs a number of columns from 1 to 77, not '%s'", optarg);
            options->rendering.columns = static_cast<int>(number);
            break;
        case INVERT:
            options->rendering.invert = true;
            break;
        case LEVELS:
            if (value != "on" && value != "off")
                return usage_error(usage_text, "--levels needs on or off, not '%s'", optarg);
            options->rendering.levels = value == "on";
            break;
        case RAMP:
            options->ramp = true;
            break;
        case LATIN1:
            options->latin1 = true;
            break;
        case FROM:
        case TO:
            if (!parse_time(value, choice == FROM ? &options->from : &options->to))
                return usage_error(usage_text, "%s needs a time such as 12.5 or 1:02:03, not '%s'",
                                   choice == FROM ? "--from" : "--to", optarg);
            break;
        case FPS_LIMIT:
            if (!parse_decimal(value, &number) || number <= 0 || number > TICKS_PER_SECOND)
                return usage_error(usage_text,
                                   "--fps-limit needs a number above 0 and at most 15, not '%s'",
                                   optarg);
            options->rate = av_d2q(number, 1000000);
            break;
        case REPEAT:
            if (value.find('.') != std::string::npos || !parse_decimal(value, &number) ||
                number < 1 || number > MAX_REPEAT)
                return usage_error(usage_text,
                                   "--repeat needs a number of times from 1 to %d, not '%s'",
                                   MAX_REPEAT, optarg);
            options->repeat = static_cast<int>(number);
            break;
        case UNTIL:
            if (!parse_time(value, &options->until) || options->until == 0)
                return usage_error(usage_text,
                                   "--until needs a length such as 30 or 2:00, not '%s'", optarg);
            break;
        case 'h':
        case HELP:
            std::printf("%s%s", usage_text, help_text);
            return EXIT_DONE;
        case VERSION:
            std::printf("%s %s\n", program_invocation_short_name, KESTRUM_VERSION);
            return EXIT_DONE;
        default:
            return option_error(usage_text, choice, argv);
        }
    }
    if (optind >= argc)
        return usage_error(usage_text, "no input given");
    if (argc - optind > 1)
        return usage_error(usage_text, "one input at a time: '%s'", argv[optind + 1]);
    options->input = argv[optind];
    if (options->to >= 0 && options->to <= options->from)
        return usage_error(usage_text, "--to must come after --from");
    if (options->repeat > 0 && options->until >= 0)
        return usage_error(usage_text, "--repeat and --until: one or the other");
    return -1;
}

// ---- the output: a temporary file beside it, renamed when complete ----------

char temporary_path[4096]; // for the signal handler

void remove_temporary_and_die(int signal_number)
{
    unlink(temporary_path);
    std::raise(signal_number); // the handler was reset: this ends the process
}

struct Output {
    std::FILE *file = nullptr;
    std::string name, path, temporary; // path: the file replaced at the end
};

// Opens the output, refusing any name that is not standard output, a
// regular file or a new one, or that is the input (see output_file.h). A
// file is written under a temporary name beside the file it replaces, so
// that renaming it is the last step; standard output is written as a
// stream.
bool open_output(Output *output, const std::string &name, const std::string &input)
{
    OutputTarget target;
    std::vector<std::string> inputs;
    if (input != "-")
        inputs.push_back(input);
    if (!resolve_output(name.empty() ? "-" : name, inputs, &target))
        return false;
    output->name = target.name;
    output->path = target.path;
    if (target.is_standard_output()) {
        output->file = stdout;
        return true;
    }
    const size_t slash = output->path.rfind('/');
    const std::string base =
        slash == std::string::npos ? output->path : output->path.substr(slash + 1);
    output->temporary = folder_of(output->path) + "/." + base + ".XXXXXX";
    if (output->temporary.size() >= sizeof temporary_path) {
        warnx("cannot write %s: the name is too long", name.c_str());
        return false;
    }
    const int fd = mkstemp(&output->temporary[0]);
    if (fd < 0) {
        warn("cannot write %s", name.c_str());
        return false;
    }
    // The permissions a new file gets, not mkstemp's private ones.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::strcpy(temporary_path, output->temporary.c_str());
    struct sigaction action = {};
    action.sa_handler = remove_temporary_and_die;
    action.sa_flags = SA_RESETHAND;
    for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        struct sigaction old;
        sigaction(signal_number, nullptr, &old);
        if (old.sa_handler != SIG_IGN)
            sigaction(signal_number, &action, nullptr);
    }
    output->file = fdopen(fd, "w");
    if (!output->file) {
        warn("cannot write %s", name.c_str());
        close(fd);
        unlink(output->temporary.c_str());
        return false;
    }
    return true;
}

void abandon_output(Output *output)
{
    if (output->temporary.empty())
        return;
    std::fclose(output->file);
    unlink(output->temporary.c_str());
}

bool close_output(Output *output)
{
    const bool written = std::fflush(output->file) == 0 && !std::ferror(output->file);
    const int error = errno;
    if (output->temporary.empty()) {
        if (!written)
            warnx("cannot write the frames: %s", std::strerror(error));
        return written;
    }
    const bool closed = std::fclose(output->file) == 0;
    if (written && closed && std::rename(output->temporary.c_str(), output->path.c_str()) == 0)
        return true;
    warnx("cannot write %s: %s", output->name.c_str(), std::strerror(written ? errno : error));
    unlink(output->temporary.c_str());
    return false;
}

// ---- progress on a terminal ------------------------------------------------

double seconds_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

struct Progress {
    bool shown = false;
    double began = 0, last = 0;
};

void show_progress(Progress *progress, int frames, double done, double total)
{
    const double now = seconds_now();
    if (!progress->shown || now - progress->last < PROGRESS_EVERY)
        return;
    progress->last = now;
    std::fprintf(stderr, "\r%s: %d frames, %.1f s of the source", program_invocation_short_name,
                 frames, done);
    if (total > 0 && done > 0) {
        const double share = done < total ? done / total : 1;
        const double left = (now - progress->began) * (1 - share) / share;
        std::fprintf(stderr, " (%d%%), about %.0f s left", static_cast<int>(share * 100), left);
    }
    std::fprintf(stderr, "\033[K");
}

void end_progress(const Progress &progress)
{
    if (progress.shown)
        std::fprintf(stderr, "\r\033[K");
}

// ---- the conversion ----------------------------------------------------------

// Where a time of the source (time_base units, from its start) falls on the
// show's timeline, in fifteenths: rounded to the nearest frame of the rate,
// so that every boundary lies within half a frame of its time and short
// frames never add up to drift.
int64_t tick_of(int64_t time, AVRational time_base, AVRational rate)
{
    const int64_t frame = av_rescale_rnd(time, int64_t(time_base.num) * rate.num,
                                         int64_t(time_base.den) * rate.den, AV_ROUND_NEAR_INF);
    return av_rescale_rnd(frame, int64_t(TICKS_PER_SECOND) * rate.den, rate.num, AV_ROUND_NEAR_INF);
}

// Ends the first play at `end_tick` and plays the kept frames again: `plays`
// times in all, or with plays 0 until the show lasts `until` microseconds on
// the player's clock (the writer cuts it there).
void play_again(FrameWriter *writer, int64_t end_tick, int64_t plays, int64_t until)
{
    if (plays == 0) {
        // Every fifteenth shows for at least 65 ms on the player's clock.
        const int64_t ticks = until / 1000 / 65 + 2;
        plays = end_tick > 0 ? (ticks + end_tick - 1) / end_tick : 1;
    }
    for (int64_t play = 1; play < plays && !writer->ended(); play++)
        writer->play_kept_again(play * end_tick);
    writer->finish(plays * end_tick);
}

// After a conversion: a note when the picture leaves most of its area empty,
// and on a terminal a closing line of frames, length and cells used.
void tell_how_it_went(const FrameWriter &writer, const Placement &place, const Rendering &rendering)
{
    if (rendering.fit == FitMode::fit &&
        2 * place.columns * place.rows < rendering.columns * AREA_ROWS)
        warnx("note: the picture uses %dx%d of the %dx%d cells; --fill fills them, "
              "cropping the picture",
              place.columns, place.rows, rendering.columns, AREA_ROWS);
    if (isatty(STDERR_FILENO))
        std::fprintf(stderr, "%d frames, %.1f s, %dx%d of %dx%d\n", writer.frames_written(),
                     writer.shown_ms() / 1000.0, place.columns, place.rows, AREA_COLUMNS,
                     AREA_ROWS);
}

int convert(const Options &options)
{
    VideoSource source;
    std::string problem;
    if (!source.open(options.input, &problem)) {
        warnx("%s: %s", options.input.c_str(), problem.c_str());
        return EXIT_STOPPED;
    }
    const AVRational time_base = source.time_base();
    const AVRational microseconds = {1, 1000000};
    const int64_t from = av_rescale_q(options.from, microseconds, time_base);
    const int64_t to = options.to < 0 ? -1 : av_rescale_q(options.to, microseconds, time_base);
    int64_t length = source.length();
    if (to >= 0 && (length < 0 || length > to))
        length = to;
    if (from > 0)
        source.seek(from);

    Output output;
    if (!open_output(&output, options.output, options.input))
        return EXIT_STOPPED;
    FrameWriter writer(output.file);
    // A loop played again is played from the frames kept: the source is read
    // once (it may be a pipe).
    const int plays = options.repeat > 0   ? options.repeat
                      : options.until >= 0 ? 0
                                           : 1 + source.replays();
    if (plays != 1)
        writer.keep_frames();
    if (options.until >= 0)
        writer.end_at((options.until + 500) / 1000);
    CellMatcher matcher(options.ramp ? MatchMode::ramp : MatchMode::glyphs, options.latin1);
    std::vector<uint8_t> picture(AREA_WIDTH * AREA_HEIGHT);
    Progress progress;
    progress.shown = isatty(STDERR_FILENO) && !(output.file == stdout && isatty(STDOUT_FILENO));
    progress.began = seconds_now();
    progress.last = progress.began - PROGRESS_EVERY; // the first frame shows it at once

    // A frame is converted once the next one shows that it gets time on the
    // timeline: of the frames that fall on one tick only the last is seen.
    AVFrame *frame = av_frame_alloc(), *held = av_frame_alloc();
    bool holding = false;
    int64_t held_tick = 0, end = 0;
    int frames = 0;
    bool drawn = true;
    const auto convert_held = [&]() {
        drawn = drawn && source.draw(held, options.rendering, picture.data());
        if (drawn)
            writer.add(matcher.match(picture.data()), held_tick);
    };
    int got = 0;
    while (drawn && (got = source.next(frame, &problem)) > 0) {
        const int64_t start = source.start(frame);
        if (to >= 0 && start >= to) {
            av_frame_unref(frame);
            break;
        }
        end = start + source.length_of(frame);
        frames++;
        const int64_t tick = tick_of(start > from ? start - from : 0, time_base, options.rate);
        if (holding && tick > held_tick)
            convert_held();
        av_frame_unref(held);
        av_frame_move_ref(held, frame);
        held_tick = tick;
        holding = true;
        show_progress(&progress, writer.frames_written(), av_q2d(time_base) * (start - from),
                      av_q2d(time_base) * (length - from));
    }
    end_progress(progress);
    const bool any = holding && end > from;
    if (got >= 0 && drawn && any)
        convert_held(); // the last frame
    int status = EXIT_STOPPED;
    if (got < 0)
        warnx("%s: %s", options.input.c_str(), problem.c_str());
    else if (!drawn)
        warnx("%s: FFmpeg cannot turn its pixels into grey", options.input.c_str());
    else if (!any && options.from > 0)
        warnx("%s: no frames after %g s", options.input.c_str(), options.from / 1e6);
    else if (!any)
        warnx("%s: no frames in it", options.input.c_str());
    else
        status = EXIT_DONE;
    if (status == EXIT_DONE) {
        if (to >= 0 && end > to)
            end = to;
        int64_t end_tick = tick_of(end - from, time_base, options.rate);
        if (frames == 1) // a lone picture: until --to, or else for STILL_HOLD
            end_tick =
                to >= 0 ? tick_of(to - from, time_base, options.rate) : held_tick + STILL_HOLD;
        play_again(&writer, end_tick, plays, options.until);
    }
    av_frame_free(&frame);
    av_frame_free(&held);
    if (source.damaged() > 0 && status == EXIT_DONE)
        warnx("warning: %s: %d damaged %s skipped", options.input.c_str(), source.damaged(),
              source.damaged() == 1 ? "frame" : "frames");
    if (status != EXIT_DONE) {
        abandon_output(&output);
        return status;
    }
    if (!close_output(&output))
        return EXIT_STOPPED;
    tell_how_it_went(writer, source.placement(), options.rendering);
    return EXIT_DONE;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    const int status = parse_command_line(argc, argv, &options);
    if (status >= 0)
        return status;
    av_log_set_level(AV_LOG_QUIET); // every problem is told in one line of our own
    return convert(options);
}
