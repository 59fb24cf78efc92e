// kestrum-pack --html OUT.html: the show, from its inputs or from an archive,
// checked as for an archive and written as one web page.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive_writer.h"
#include "pack_modes.h"
#include "show_archive.h"
#include "show_check.h"
#include "show_inputs.h"
#include "show_page.h"
#include "tool_report.h"
#include "work_folder.h"

namespace
{

// The inputs of --html ARCHIVE: the archive read as the player opens it, into
// the work folder.
bool read_archive_inputs(const std::string &archive, const std::string &folder, Show *show,
                         std::string *work)
{
    *work = make_work_folder_for("read " + archive, folder);
    // An empty name means the folder could not be made, and make_work_folder_for has already said
    // why.
    if (work->empty())
        return false;
    show->frames.path = *work + "/" WORK_FRAMES_FILE;
    show->frames.name = archive + "#" FRAME_STREAM_OBJECT;
    show->tune_name = archive + "#" TUNE_OBJECT;
    const std::string tune_path = *work + "/" WORK_TUNE_FILE;
    // wbx creates each copy fresh and fails if the name already exists. The tune's copy is made
    // even when the archive has no tune, and then it stays empty.
    std::FILE *frames = std::fopen(show->frames.path.c_str(), "wbx");
    std::FILE *tune = std::fopen(tune_path.c_str(), "wbx");
    const ArchiveCopies copies = {frames, tune, "a copy of " + show->frames.name + " in " + folder,
                                  "a copy of " + show->tune_name + " in " + folder};
    // *work is already set, whatever happens next, so the caller's finish can remove the folder.
    bool read = frames && tune && read_show_archive(archive, copies, &show->has_tune);
    if (!frames || !tune)
        warn("cannot write in %s", work->c_str());
    // The copies are closed before the frame text is reopened for reading, so all their bytes are
    // written out first.
    if (frames)
        std::fclose(frames);
    if (tune)
        std::fclose(tune);
    std::FILE *in = read ? std::fopen(show->frames.path.c_str(), "rb") : nullptr;
    if (in) {
        // The frame text is surveyed from its copy, so the bytes checked are the bytes the page is
        // made from. Each finding is reported under the archive#object name.
        read = survey_frame_text(in, show->frames.name, nullptr, false, &show->frames.survey,
                                 [&](int line, const std::string &message) {
                                     show->findings.report(show->frames.name, line, message);
                                 });
        std::fclose(in);
    }
    // The tune's copy is read only when the archive had a tune.
    return read && (!show->has_tune || read_tune(tune_path, &show->tune));
}

// The page's settings from the command line: its title, by default the name
// of the show's folder.
PageSettings page_settings(const Options &options)
{
    PageSettings settings;
    settings.title = options.title;
    if (!options.title_given) {
        // realpath turns a relative folder such as . into its real name. If realpath fails, the
        // path is empty and the title falls back.
        char *folder = realpath(folder_of(options.inputs[0]).c_str(), nullptr);
        const std::string path = folder ? folder : "";
        std::free(folder);
        // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
        // kept: /shows/rain gives rain, while / or an empty path gives the default title.
        const std::string name = path.substr(path.find_last_of('/') + 1);
        settings.title = name.empty() ? "kestrum show" : name;
    }
    settings.soundfont = options.soundfont;
    settings.box_view = options.box_view;
    settings.poster = static_cast<int>(options.poster);
    settings.loop = options.loop;
    return settings;
}

// What of the tune the page holds, and how loud it was made.
void describe_page_tune(const PageReport &report)
{
    if (!report.has_audio)
        return;
    const TuneAudio &audio = report.audio;
    // A tune of three times TUNE_SAMPLE_RATE samples prints 3.0 s.
    const double seconds = static_cast<double>(audio.samples) / TUNE_SAMPLE_RATE;
    // Equal counts mean the page holds the whole loop. Fewer samples mean the tune was cut to what
    // the show plays.
    if (audio.samples == audio.loop_samples)
        std::printf("page tune: %.1f s, the whole loop", seconds);
    else
        std::printf("page tune: %.1f s, as much as the show plays", seconds);
    std::printf("; gain %+.1f dB: %.1f LUFS, true peak %.1f dBTP\n", audio.gain_db, audio.loudness,
                audio.true_peak);
}

} // namespace

int write_web_page(const Options &options)
{
    // An archive is read only when it is the sole input. Otherwise the frame text and the tune are
    // read as given.
    const bool from_archive = options.inputs.size() == 1 && looks_like_archive(options.inputs[0]);
    std::vector<std::string> inputs = options.inputs;
    if (!options.soundfont.empty())
        inputs.push_back(options.soundfont);
    OutputTarget output;
    // A bad target or an unusable SoundFont stops the run before any work folder exists, so finish
    // gets an empty one.
    if (!resolve_output(options.html, inputs, &output) ||
        (!options.soundfont.empty() && !soundfont_is_usable(options.soundfont)))
        return finish(options, false, "");
    // The page is made beside its place first; a stream, in the temporary
    // folder.
    const std::string made_in =
        output.is_standard_output() ? temporary_folder() : folder_of(output.path);

    Show show;
    std::string work;
    const bool read = from_archive ? read_archive_inputs(options.inputs[0], made_in, &show, &work)
                                   : read_show_inputs(options, made_in, &show, &work);
    bool stopped = false;
    // A failed read, unreadable frame text, or findings that stop the run all end without writing.
    // finish still removes the work folder.
    if (!read || !check_show(options, &show, &stopped))
        return finish(options, false, work);
    if (stopped)
        return finish(options, false, work);
    // What check_show printed is flushed before the page's writing begins.
    std::fflush(stdout);

    // The tune goes into the page only when the show has one, the player accepts it, and --no-tune
    // is absent.
    const bool with_tune = show.has_tune && !show.tune_refused && !options.no_tune;
    // Only a tune that goes into the page can raise a sound problem. An empty problem means there
    // is none.
    std::string problem =
        with_tune ? page_sound_problem(show.tune_seconds, show.length.milliseconds) : "";
    if (!problem.empty()) {
        warnx("cannot write %s: %s", output.name.c_str(), problem.c_str());
        return finish(options, false, work);
    }
    const std::string page_path = work + "/" WORK_PAGE_FILE;
    // Standard output is written through a duplicate of options.stream, so closing page later
    // leaves that descriptor open. A file is made in the work folder, and it must be new.
    std::FILE *page = output.is_standard_output() ? fdopen(dup(options.stream), "wb")
                                                  : std::fopen(page_path.c_str(), "wbx");
    std::FILE *frames = std::fopen(show.frames.path.c_str(), "rb");
    PageReport report;
    // write_show_page runs only when both files opened. It may fill problem, which then replaces
    // the errno-based message below.
    const bool made = page && frames &&
                      write_show_page(page, frames, with_tune ? &show.tune : nullptr,
                                      page_settings(options), &report, &problem);
    if (frames)
        std::fclose(frames);
    if (!made) {
        if (page)
            std::fclose(page);
        if (problem.empty())
            warn("cannot write %s", output.name.c_str());
        else
            warnx("cannot write %s: %s", output.name.c_str(), problem.c_str());
        return finish(options, false, work);
    }
    // Both the flush and the close must succeed. The close is done even after a failed flush, and
    // written keeps the earlier failure.
    bool written = std::fflush(page) == 0 && !std::ferror(page);
    written = std::fclose(page) == 0 && written;
    if (written && !output.is_standard_output())
        written = std::rename(page_path.c_str(), output.path.c_str()) == 0;
    if (!written) {
        warn("cannot write %s", output.name.c_str());
        return finish(options, false, work);
    }
    // A poster past the last frame only warns, since the page is already written.
    if (options.poster > report.frames)
        warnx("--poster %ld: the show has %lld frames; the page shows the last before play",
              options.poster, report.frames);
    describe_page_tune(report);
    // The work folder is removed here, since finish is not called on success.
    remove_work_folder();
    std::printf("page: %s%s\n", written_to(output).c_str(),
                show.tune_refused                  ? " (silent: the player refuses the tune)"
                : show.has_tune && options.no_tune ? " (silent: --no-tune)"
                                                   : "");
    return EXIT_DONE;
}
