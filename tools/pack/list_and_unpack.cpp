// kestrum-pack --list and --unpack: a show archive read as the player opens
// it, described, or taken apart into its frame text and tune.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "output_file.h"
#include "pack_modes.h"
#include "show_archive.h"
#include "show_check.h"
#include "show_inputs.h"
#include "tool_report.h"
#include "work_folder.h"

namespace
{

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

} // namespace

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
