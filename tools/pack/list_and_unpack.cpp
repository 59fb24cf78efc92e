// kestrum-pack --list and --unpack: a show archive read as the player opens
// it, described, or taken apart into its frame text and tune.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "output_file.h"
#include "pack_modes.h"
#include "show_archive.h"
#include "show_check.h"
#include "show_inputs.h"
#include "tool_report.h"
#include "work_folder.h"

namespace
{

// Reads the archive into the work folder as frames.txt and tune.mid; the
// messages call these copies by the names given.
bool unpack_into(const std::string &archive, const std::string &work,
                 const std::string &frames_name, const std::string &tune_name, bool *has_tune)
{
    // Both copies are opened with the exclusive "x" mode, so an open fails if a file of that name
    // is already in the work folder rather than writing over it; the names travel with the streams
    // only for read_show_archive's messages.
    const ArchiveCopies copies = {std::fopen((work + "/frames.txt").c_str(), "wbx"),
                                  std::fopen((work + "/tune.mid").c_str(), "wbx"), frames_name,
                                  tune_name};
    // The archive is read only when both copies opened; a copy that did open is still closed
    // below.
    bool read = copies.frames && copies.tune;
    if (!read)
        warn("cannot write in %s", work.c_str());
    else
        read = read_show_archive(archive, copies, has_tune);
    // A failed close can lose buffered bytes, so it fails the unpacking, but its warning is given
    // only when the read itself succeeded, so one failure never brings two messages.
    if (copies.frames && std::fclose(copies.frames) != 0 && read) {
        warn("cannot write %s", frames_name.c_str());
        read = false;
    }
    if (copies.tune && std::fclose(copies.tune) != 0 && read) {
        warn("cannot write %s", tune_name.c_str());
        read = false;
    }
    return read;
}

// The files of an unpacking that are there already, as "A" or "A and B".
std::string files_there(const std::vector<const OutputTarget *> &targets)
{
    // Both frames.txt and tune.mid present gives "<frames name> and <tune name>"; none present
    // gives an empty string.
    std::string there;
    for (const OutputTarget *target : targets) {
        struct stat status;
        // lstat, not stat, so a symbolic link at the place counts as there even when it leads
        // nowhere.
        if (lstat(target->path.c_str(), &status) != 0)
            continue;
        there += (there.empty() ? "" : " and ") + target->name;
    }
    return there;
}

} // namespace

// The archive is unpacked into a temporary work folder, and the copies there are measured and
// checked; the folder goes before returning.
int list_archive(const Options &options)
{
    const std::string &archive = options.inputs[0];
    if (!input_is_regular_file(archive, "a show archive"))
        return EXIT_STOPPED;
    const std::string folder = temporary_folder();
    const std::string work = make_work_folder_for("read " + archive, folder);
    // Messages then name a copy as, for example, "a copy of show.kst#<object> in /tmp".
    const std::string copy_of = "a copy of " + archive + "#";
    // Short-circuits: unpack_into runs only when a work folder was made, so done is false with no
    // second warning otherwise.
    bool has_tune = false,
         done = !work.empty() &&
                unpack_into(archive, work, copy_of + FRAME_STREAM_OBJECT + " in " + folder,
                            copy_of + TUNE_OBJECT + " in " + folder, &has_tune);
    std::string tune;
    std::FILE *frames = done ? std::fopen((work + "/frames.txt").c_str(), "rb") : nullptr;
    struct stat tune_file;
    // The tune is read and its copy stat'd only when the archive has one; tune_file is printed
    // only under the same has_tune, so it is never read unfilled.
    if (frames && (!has_tune || (read_tune(work + "/tune.mid", &tune) &&
                                 stat((work + "/tune.mid").c_str(), &tune_file) == 0))) {
        struct stat status;
        fstat(fileno(frames), &status);
        std::printf("%s: %lld bytes, the frame text\n", FRAME_STREAM_OBJECT,
                    static_cast<long long>(status.st_size));
        if (has_tune)
            std::printf("%s: %lld bytes, the tune\n", TUNE_OBJECT,
                        static_cast<long long>(tune_file.st_size));
        else
            std::printf("%s: none: the show is silent\n", TUNE_OBJECT);
        // The frame stream reads through the already open frames file and is closed before that
        // file.
        FrameStream *stream = open_frame_stream(frames);
        print_show_length(measure_show(stream));
        close_frame_stream(stream);
        if (has_tune)
            check_and_describe_tune(archive + "#" TUNE_OBJECT, tune);
    } else {
        // Reached when the frame copy could not be reopened or the tune copy could not be read or
        // stat'd.
        done = false;
    }
    if (frames)
        std::fclose(frames);
    if (!work.empty())
        remove_work_folder();
    return done ? EXIT_DONE : EXIT_STOPPED;
}

// Unpacks into a work folder made inside the destination, then moves each file into place with
// rename, which works only within one file system.
int unpack_archive(const Options &options)
{
    const std::string &archive = options.inputs[0];
    const std::string &folder = options.inputs[1];
    if (!input_is_regular_file(archive, "a show archive"))
        return EXIT_STOPPED;
    if (!make_output_folder(folder)) {
        warn("cannot make %s", folder.c_str());
        return EXIT_STOPPED;
    }
    OutputTarget frames_out, tune_out;
    // Both places are resolved before anything is unpacked; the second is resolved only if the
    // first succeeds.
    bool done = resolve_output(folder + "/frames.txt", {archive}, &frames_out) &&
                resolve_output(folder + "/tune.mid", {archive}, &tune_out);
    const std::string work = done ? make_work_folder_for("write " + frames_out.name, folder) : "";
    bool has_tune = false;
    done = !work.empty() && unpack_into(archive, work, frames_out.name, tune_out.name, &has_tune);
    // tune.mid is a target only when the archive has a tune, so a silent show neither checks nor
    // replaces a tune.mid already in the folder.
    std::vector<const OutputTarget *> targets = {&frames_out};
    if (has_tune)
        targets.push_back(&tune_out);
    // Without --force, a file already at a target stops the unpacking after the archive has been
    // read but before anything is moved.
    const std::string there = done && !options.force ? files_there(targets) : "";
    if (!there.empty()) {
        // One file gives "X is there already ... replace it"; two give "X and Y are there already
        // ... replace them".
        warnx("cannot unpack into %s: %s %s there already; give another folder, or --force to "
              "replace %s",
              folder.c_str(), there.c_str(),
              there.find(" and ") == std::string::npos ? "is" : "are",
              there.find(" and ") == std::string::npos ? "it" : "them");
        done = false;
    }
    // Frames go first; if the tune's move fails, frames.txt stays written and the result is still
    // a stop.
    for (const OutputTarget *target : targets) {
        if (!done)
            break;
        const std::string made = work + (target == &tune_out ? "/tune.mid" : "/frames.txt");
        if (std::rename(made.c_str(), target->path.c_str()) != 0) {
            warn("cannot write %s", target->name.c_str());
            done = false;
        } else {
            // Called after each successful move, ahead of the remove_output_folder that runs on
            // every path below.
            keep_output_folder();
            std::printf("%s written\n", target->name.c_str());
        }
    }
    if (done && !has_tune)
        std::printf("no tune: the show is silent\n");
    if (!work.empty())
        remove_work_folder();
    remove_output_folder();
    return done ? EXIT_DONE : EXIT_STOPPED;
}
