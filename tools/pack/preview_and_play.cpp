// kestrum-pack --preview, --play and --png: frames as the player lays them
// out, printed; played in the terminal at their hold times with the tune; or
// one of them as a picture of the player's screen.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "frame_preview.h"
#include "output_file.h"
#include "pack_modes.h"
#include "png_writer.h"
#include "presentation.h"
#include "screen_picture.h"
#include "show_check.h"
#include "show_inputs.h"
#include "tool_report.h"
#include "tune_playback.h"
#include "work_folder.h"

namespace
{

// The frame text, read once into the work folder when it has to be; the work
// folder goes when this does.
struct OpenedText {
    FrameText text;
    std::string work;
    bool open(const Options &options)
    {
        Findings ignored;
        return prepare_frame_text(options, "", &ignored, &text, &work);
    }
    ~OpenedText()
    {
        if (!work.empty())
            remove_work_folder();
    }
};

void say_there_is_no_frame(const FrameText &text, long number, long total)
{
    warnx("%s: there is no frame %ld: the player shows %ld %s", text.name.c_str(), number, total,
          total == 1 ? "frame" : "frames");
}

} // namespace

int preview_frames(const Options &options)
{
    OpenedText opened;
    if (!opened.open(options))
        return EXIT_STOPPED;
    const FrameText &text = opened.text;
    TwoStreams readings; // the first counts the frames, the second shows them
    if (!readings.open(text.path))
        return EXIT_STOPPED;
    const long total = measure_show(readings.streams[0]).frames;
    const int margin = static_cast<int>(std::to_string(text.survey.lines).size());
    const long first = options.first_frame;
    const long last = options.last_frame == 0 ? total : options.last_frame;
    if (last > total) {
        say_there_is_no_frame(text, std::max(first, total + 1), total);
        return EXIT_STOPPED;
    }
    ReadFrame frame;
    for (long number = 1; number <= last && next_frame(readings.streams[1], false, &frame);
         number++) {
        if (number >= first)
            print_frame(stdout, frame, number, total, margin);
    }
    return EXIT_DONE;
}

// ---- --png ------------------------------------------------------------------

namespace
{

// The picture of the frame options.first_frame as a PNG, and the number of
// frames; false after saying why when there is none.
bool picture_of_frame(const Options &options, std::string *png, long *total)
{
    OpenedText opened;
    if (!opened.open(options))
        return false;
    TwoStreams readings;
    if (!readings.open(opened.text.path))
        return false;
    *total = measure_show(readings.streams[0]).frames;
    if (options.first_frame > *total) {
        say_there_is_no_frame(opened.text, options.first_frame, *total);
        return false;
    }
    ReadFrame frame;
    for (long number = 1; number <= options.first_frame; number++)
        next_frame(readings.streams[1], false, &frame);
    if (!encode_png(screen_picture(frame), VIEW_WIDTH, VIEW_HEIGHT, png)) {
        warnx("cannot write %s: the PNG library failed", options.png.c_str());
        return false;
    }
    return true;
}

} // namespace

int write_frame_picture(const Options &options)
{
    OutputTarget output;
    if (!resolve_output(options.png, options.inputs, &output))
        return EXIT_STOPPED;
    std::string png;
    long total = 0;
    if (!picture_of_frame(options, &png, &total))
        return EXIT_STOPPED;
    if (output.is_standard_output()) {
        if (!write_whole(options.stream, png.data(), png.size())) {
            warn("cannot write the picture to standard output");
            return EXIT_STOPPED;
        }
    } else {
        // Made beside its place and moved there whole.
        const std::string work =
            make_work_folder_for("write " + output.name, folder_of(output.path));
        if (work.empty())
            return EXIT_STOPPED;
        const std::string made = work + "/" WORK_PICTURE_FILE;
        const bool written =
            write_new_file(made, png, 0666) && std::rename(made.c_str(), output.path.c_str()) == 0;
        if (!written)
            warn("cannot write %s", output.name.c_str());
        remove_work_folder();
        if (!written)
            return EXIT_STOPPED;
    }
    std::printf("picture: frame %ld of %ld %s\n", options.first_frame, total,
                written_to(output).c_str());
    return EXIT_DONE;
}

// ---- --play -----------------------------------------------------------------

namespace
{

// The signals that end a play, and the terminal's change of size; held back
// except while the play waits, so that none slips between a look and a wait.
volatile sig_atomic_t ending_signal = 0;
volatile sig_atomic_t terminal_resized = 0;

void on_ending_signal(int signal_number)
{
    ending_signal = signal_number;
}

void on_resize(int)
{
    terminal_resized = 1;
}

struct PlaySignals {
    sigset_t waiting_mask; // the mask while waiting: these let through
    sigset_t before;
    struct sigaction old_actions[4];
    const int numbers[4] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};
    PlaySignals()
    {
        sigset_t held;
        sigemptyset(&held);
        for (int number : numbers)
            sigaddset(&held, number);
        sigprocmask(SIG_BLOCK, &held, &before);
        waiting_mask = before;
        for (int number : numbers)
            sigdelset(&waiting_mask, number);
        for (int i = 0; i < 4; i++) {
            struct sigaction action = {};
            action.sa_handler = numbers[i] == SIGWINCH ? on_resize : on_ending_signal;
            sigemptyset(&action.sa_mask);
            sigaction(numbers[i], &action, &old_actions[i]);
        }
    }
    ~PlaySignals()
    {
        for (int i = 0; i < 4; i++)
            sigaction(numbers[i], &old_actions[i], nullptr);
        sigprocmask(SIG_SETMASK, &before, nullptr);
    }
};

// Keys straight from the terminal on standard input, each as it is pressed,
// neither echoed nor turned into signals (Ctrl-C is a key that ends the play).
struct RawKeyboard {
    bool raw = false;
    struct termios saved;
    void start()
    {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0)
            return;
        struct termios keys = saved;
        keys.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
        keys.c_iflag &= ~(IXON | ICRNL);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        raw = tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
    }
    void stop()
    {
        if (raw)
            tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        raw = false;
    }
};

enum Key { NO_KEY, PAUSE_KEY, NEXT_KEY, PREVIOUS_KEY, END_KEY };

// Waits up to `milliseconds` (-1: for as long as it takes) for input on the
// descriptor (-1: none), letting the ending signals through meanwhile. True
// when there is input.
bool wait_for_input(int fd, long long milliseconds, const sigset_t &mask)
{
    struct pollfd input = {fd, POLLIN, 0};
    struct timespec limit = {static_cast<time_t>(milliseconds / 1000),
                             static_cast<long>(milliseconds % 1000) * 1000000L};
    const int ready = ppoll(fd >= 0 ? &input : nullptr, fd >= 0 ? 1 : 0,
                            milliseconds < 0 ? nullptr : &limit, &mask);
    return ready > 0;
}

// The keys now waiting on the terminal, in the order pressed: space, an
// arrow (as the terminal sends it, ESC [ or ESC O and a letter), or any
// other. An end of input ends the play too.
std::vector<Key> read_keys(const sigset_t &mask)
{
    char bytes[64];
    const ssize_t got = read(STDIN_FILENO, bytes, sizeof bytes);
    if (got <= 0)
        return {got < 0 && errno == EINTR ? NO_KEY : END_KEY};
    std::string keys(bytes, got);
    // An arrow's bytes may come apart: what follows a lone ESC comes at once.
    while (keys.back() == 0x1b || (keys.size() >= 2 && keys[keys.size() - 2] == 0x1b)) {
        if (!wait_for_input(STDIN_FILENO, 50, mask))
            break;
        const ssize_t more = read(STDIN_FILENO, bytes, sizeof bytes);
        if (more <= 0)
            break;
        keys.append(bytes, more);
    }
    std::vector<Key> pressed;
    for (size_t i = 0; i < keys.size(); i++) {
        if (keys[i] == ' ') {
            pressed.push_back(PAUSE_KEY);
        } else if (keys[i] == 0x1b && i + 2 < keys.size() &&
                   (keys[i + 1] == '[' || keys[i + 1] == 'O') &&
                   std::string("ABCD").find(keys[i + 2]) != std::string::npos) {
            const char arrow = keys[i + 2];
            pressed.push_back(arrow == 'C' || arrow == 'B' ? NEXT_KEY : PREVIOUS_KEY);
            i += 2;
        } else {
            pressed.push_back(END_KEY);
            break;
        }
    }
    return pressed;
}

// The frames of the show, read as the player reads them, kept as far as
// they have been shown; their hold counts all read at the start.
struct ShowFrames {
    FrameStream *stream = nullptr;
    std::vector<ReadFrame> read;
    std::vector<int> holds;
    const ReadFrame &frame(size_t index)
    {
        for (ReadFrame next; read.size() <= index && next_frame(stream, false, &next);)
            read.push_back(next);
        return read[std::min(index, read.size() - 1)];
    }
};

struct PlayScreen {
    bool terminal = false; // standard output is a terminal: each frame drawn over the last
    int margin = 1;
    std::string note; // about the tune, shown under the frame
};

std::string seconds_text(long long milliseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld s", milliseconds / 1000, milliseconds % 1000);
    return text;
}

void draw(const PlayScreen &screen, ShowFrames *show, size_t index, long long at_ms,
          long long length_ms, bool paused)
{
    const ReadFrame &frame = show->frame(index);
    const long total = static_cast<long>(show->holds.size());
    if (screen.terminal)
        std::fputs("\033[H\033[2J", stdout); // to the top of a cleared screen
    print_frame(stdout, frame, static_cast<long>(index) + 1, total, screen.margin);
    if (screen.terminal) {
        std::printf("%s %s of %s   space: %s   arrows: step   any other key: end\n",
                    paused ? "paused at" : "playing,", seconds_text(at_ms).c_str(),
                    seconds_text(length_ms).c_str(), paused ? "play" : "pause");
        if (!screen.note.empty())
            std::printf("%s\n", screen.note.c_str());
    }
    std::fflush(stdout);
}

// Plays the show from its first frame until its end (*over), a key that ends
// it or an ending signal. Returns the frame showing at the end.
size_t play_show(PlayScreen *screen, ShowFrames *show, const std::string &tune,
                 const PlaySignals &signals, bool keys, bool *over)
{
    const std::vector<long long> starts = frame_start_times(show->holds);
    const long long length = show_length_ms(starts, show->holds);
    TunePlayback *playing = nullptr;
    auto start_tune_at = [&](long long ms) {
        stop_tune(playing);
        playing = nullptr;
        // Once it could not play, it stays silent, its note shown.
        if (!tune.empty() && screen->note.empty())
            playing = start_tune(tune, ms, &screen->note);
    };
    start_tune_at(0);
    if (!screen->terminal && !screen->note.empty())
        warnx("%s", screen->note.c_str());
    ShowClock clock;
    clock.start(0);
    size_t current = 0;
    bool redraw = true;
    while (!ending_signal) {
        const long long now = clock.now_ms();
        // Every frame is shown, in order, as the player shows them, even those
        // held 0: one a turn, until the frame due now is on the screen.
        if (!clock.paused() && !redraw) {
            if (current + 1 < starts.size() && starts[current + 1] <= now) {
                current++;
                redraw = true;
            } else if ((*over = now >= length)) {
                break;
            }
        }
        if (redraw || (terminal_resized && screen->terminal)) {
            draw(*screen, show, current, clock.now_ms(), length, clock.paused());
            redraw = false;
            terminal_resized = 0;
        }
        const long long next = current + 1 < starts.size() ? starts[current + 1] : length;
        const long long wait = clock.paused() ? -1 : std::max(0LL, next - clock.now_ms());
        if (!wait_for_input(keys ? STDIN_FILENO : -1, wait, signals.waiting_mask) || !keys)
            continue;
        bool ended = false;
        for (const Key key : read_keys(signals.waiting_mask)) {
            ended = key == END_KEY;
            if (ended)
                break;
            if (key == PAUSE_KEY) {
                if (clock.paused()) {
                    start_tune_at(clock.now_ms());
                    clock.resume();
                } else {
                    clock.pause();
                    stop_tune(playing);
                    playing = nullptr;
                }
            } else if (key == NEXT_KEY || key == PREVIOUS_KEY) {
                size_t target = current;
                if (key == NEXT_KEY && current + 1 < starts.size())
                    target = current + 1;
                // Playing, frames held 0 take no time: back is the frame
                // shown before this one.
                else if (key == PREVIOUS_KEY && current > 0)
                    target = clock.paused() || starts[current] == 0
                                 ? current - 1
                                 : frame_showing_at(starts, starts[current] - 1);
                current = target;
                clock.seek(starts[target]);
                if (!clock.paused())
                    start_tune_at(starts[target]);
            }
        }
        if (ended)
            break;
        redraw = true;
    }
    stop_tune(playing);
    return current;
}

} // namespace

int play_frames(const Options &options)
{
    std::string tune;
    if (options.inputs.size() > 1 && !read_tune(options.inputs[1], &tune))
        return EXIT_STOPPED;
    OpenedText opened;
    if (!opened.open(options))
        return EXIT_STOPPED;
    TwoStreams readings; // the first reads the holds, the second the frames shown
    if (!readings.open(opened.text.path))
        return EXIT_STOPPED;
    ShowFrames show;
    for (ReadFrame frame; next_frame(readings.streams[0], false, &frame);)
        show.holds.push_back(frame.hold);
    show.stream = readings.streams[1];
    if (show.holds.empty())
        return EXIT_DONE;

    PlayScreen screen;
    screen.terminal = isatty(STDOUT_FILENO);
    screen.margin = static_cast<int>(std::to_string(opened.text.survey.lines).size());
    const PlaySignals signals;
    RawKeyboard keyboard;
    // Keys are read only where they come from a person at a terminal.
    const bool keys = screen.terminal && isatty(STDIN_FILENO);
    if (keys)
        keyboard.start();
    if (screen.terminal)
        // No cursor over the frames, and lines wider than the terminal cut at
        // its edge rather than wrapped, so that frame and status fit 80 x 24.
        std::fputs("\033[?25l\033[?7l", stdout);
    bool over = false;
    const size_t last = play_show(&screen, &show, tune, signals, keys && keyboard.raw, &over);
    keyboard.stop();
    if (screen.terminal)
        std::printf("\033[?25h\033[?7h%s at frame %zu of %zu\n",
                    over ? "the show is over" : "stopped", last + 1, show.holds.size());
    std::fflush(stdout);
    if (ending_signal) {
        // Ended as the signal would have ended it, the work folder gone.
        if (!opened.work.empty())
            remove_work_folder();
        end_by_signal(ending_signal);
    }
    return EXIT_DONE;
}
