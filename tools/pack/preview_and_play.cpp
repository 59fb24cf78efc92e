// kestrum-pack --preview and --play: frames as the player lays them out,
// printed, or shown one after another in the terminal at their hold times.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "frame_preview.h"
#include "pack_modes.h"
#include "show_check.h"
#include "tool_report.h"
#include "work_folder.h"

namespace
{

void wait_milliseconds(int milliseconds)
{
    struct timespec rest = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

} // namespace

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
