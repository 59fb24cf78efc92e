// The steps kestrum-pack's modes share: see show_check.h.
#include "show_check.h"

#include <sys/stat.h>

#include <cstdlib>

#include "show_inputs.h"
#include "tool_report.h"
#include "tune_audio.h"
#include "tune_check.h"
#include "work_folder.h"

// Every finding is counted, but only the first MAX_SHOWN_FINDINGS are printed; report_rest says
// how many were held back.
void Findings::report(const std::string &file, int line, const std::string &message)
{
    if (++count <= MAX_SHOWN_FINDINGS)
        warn_at_line(file.c_str(), line, "%s", message.c_str());
}

void Findings::report_rest() const
{
    // With a limit of 100 and 105 findings, it reports 5 more not shown.
    if (count > MAX_SHOWN_FINDINGS)
        warnx("%lld more warnings not shown (only the first %lld are): fix those and check "
              "again",
              count - MAX_SHOWN_FINDINGS, MAX_SHOWN_FINDINGS);
}

namespace
{

bool is_regular_file(const std::string &path)
{
    struct stat status;
    // stat follows links, so a link to a regular file counts as one.
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

std::string temporary_folder()
{
    const char *folder = std::getenv("TMPDIR");
    // TMPDIR is used only when set and not empty; otherwise /tmp.
    return folder && *folder ? folder : "/tmp";
}

std::string make_work_folder_for(const std::string &task, const std::string &folder)
{
    // Returns an empty string after warning when no folder can be made; callers test for empty.
    const std::string work = make_work_folder(folder);
    if (work.empty())
        warn("cannot %s: cannot make a folder in %s", task.c_str(), folder.c_str());
    return work;
}

bool prepare_frame_text(const Options &options, const std::string &copy_to, Findings *findings,
                        FrameText *text, std::string *work)
{
    // text->path starts as the input itself and is changed to a copy in a work folder when one is
    // made.
    const std::string &input = options.inputs[0];
    text->name = input;
    text->path = input;
    std::FILE *in = std::fopen(input.c_str(), "rb");
    if (!in) {
        warn("cannot read %s", input.c_str());
        return false;
    }
    std::string folder = copy_to;
    // A copy is made when a folder is given, when --utf8 is set, or when the input is not a
    // regular file; TwoStreams opens text->path twice, which a pipe could not support.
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
        // The exclusive "x" mode refuses to write over an existing file in the work folder.
        copy = std::fopen(text->path.c_str(), "wbx");
        if (!copy) {
            warn("cannot write in %s", work->c_str());
            std::fclose(in);
            return false;
        }
    }
    // One pass reads the input, writes the copy when there is one, and sends each finding through
    // the lambda to findings.
    const bool read = survey_frame_text(
        in, input, copy, options.utf8, &text->survey,
        [&](int line, const std::string &message) { findings->report(input, line, message); });
    std::fclose(in);
    // The copy's close is checked only after a good read, so one failure gives one message.
    if (copy && std::fclose(copy) != 0 && read) {
        warn("cannot copy %s", input.c_str());
        return false;
    }
    // A survey that recognised the input as something other than frame text is reported as such
    // and refused.
    if (read && !text->survey.mix_up.empty()) {
        report_mix_up(input, text->survey.mix_up);
        return false;
    }
    return read;
}

bool read_show_inputs(const Options &options, const std::string &copy_to, Show *show,
                      std::string *work)
{
    if (!prepare_frame_text(options, copy_to, &show->findings, &show->frames, work))
        return false;
    // A second input, when present, is the tune; its absence means a silent show.
    show->has_tune = options.inputs.size() > 1;
    show->tune_name = show->has_tune ? options.inputs[1] : "";
    return !show->has_tune || read_tune(show->tune_name, &show->tune);
}

bool TwoStreams::open(const std::string &path)
{
    // The same file is opened twice so that two frame streams can read it independently; the
    // destructor closes whatever was opened, even when a later open fails.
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

TwoStreams::~TwoStreams()
{
    for (int i = 0; i < 2; i++) {
        if (streams[i])
            close_frame_stream(streams[i]);
        if (files[i])
            std::fclose(files[i]);
    }
}

void print_show_length(const ShowLength &length)
{
    std::printf("frames: %d\n", length.frames);
    // 12345 ms prints as "12.345 s", the remainder zero-padded to three digits.
    std::printf("show time: %lld.%03lld s (the sum of the hold times)\n",
                length.milliseconds / 1000, length.milliseconds % 1000);
}

namespace
{

// Checks the frame text and prints its findings and its length. False when
// it cannot be read.
bool check_frame_text(const FrameText &text, bool converted, Findings *findings, ShowLength *length)
{
    TwoStreams readings;
    if (!readings.open(text.path))
        return false;
    *length = check_frames(readings.streams[0], readings.streams[1], [&](const Finding &finding) {
        findings->report(text.name, finding.line, finding.message);
    });
    // Read failures are checked after check_frames returns, so a partly read file is not taken as
    // a short show.
    if (frame_stream_failed(readings.streams[0]) || frame_stream_failed(readings.streams[1])) {
        warn("cannot read %s", text.path.c_str());
        return false;
    }
    // The UTF-8 finding is added only when the text was not converted with --utf8.
    if (text.survey.utf8 && text.survey.first_utf8_line && !converted) {
        const Finding utf8 = utf8_text_finding(text.survey.first_utf8_line);
        findings->report(text.name, utf8.line, utf8.message);
    }
    findings->report_rest();
    print_show_length(*length);
    return true;
}

} // namespace

bool check_and_describe_tune(const std::string &name, const std::string &tune, double *seconds)
{
    // The size limit is checked before parsing, so an oversized tune is refused without being
    // parsed.
    if (tune.size() > MAX_TUNE_BYTES) {
        error_in_file(name.c_str(),
                      "the tune is larger than %zu bytes, the most the player reads: it is not a "
                      "tune a show can have",
                      MAX_TUNE_BYTES);
        std::printf("tune: refused\n");
        return false;
    }
    TuneInfo info;
    if (!check_tune(reinterpret_cast<const unsigned char *>(tune.data()), tune.size(), &info)) {
        const std::string mix_up = tune_mix_up(tune);
        if (!mix_up.empty())
            report_mix_up(name, mix_up);
        else
            error_in_file(name.c_str(), "the player refuses this tune: %s",
                          info.problem ? info.problem : "not a playable MIDI file");
        std::printf("tune: refused\n");
        return false;
    }
    std::printf("tune: %.1f s, %d %s, %lld ticks\n", info.seconds, info.tracks,
                info.tracks == 1 ? "track" : "tracks", info.ticks);
    if (seconds)
        *seconds = info.seconds;
    return true;
}

// Returns false only when the frame text cannot be read; every other refusal is reported through
// *stopped.
bool check_show(const Options &options, Show *show, bool *stopped)
{
    if (!check_frame_text(show->frames, options.utf8, &show->findings, &show->length))
        return false;
    if (!show->has_tune)
        std::printf("no tune: the show will be silent\n");
    else if (!check_and_describe_tune(show->tune_name, show->tune, &show->tune_seconds))
        show->tune_refused = true;
    // A show that plays well can still be too long for a page to carry its
    // sound: the check says so before anyone tries.
    const std::string too_long =
        show->has_tune && !show->tune_refused && options.mode == CHECK
            ? page_sound_problem(show->tune_seconds, show->length.milliseconds)
            : "";
    if (!too_long.empty()) {
        // Counted as a finding so that --strict stops on it too.
        show->findings.count++;
        warnx("%s: warning: a web page (--html) could not take this tune: %s",
              show->tune_name.c_str(), too_long.c_str());
    }
    // A page plays without the tune the player refuses; an archive is not
    // written with it.
    *stopped = show->tune_refused && options.mode != HTML;
    const long long count = show->findings.count;
    std::printf("warnings: %lld\n", count);
    if (options.mode == PACK && show->frames.survey.size == 0) {
        error_in_file(show->frames.name.c_str(),
                      "an empty frame text cannot be stored (dat refuses empty objects)");
        *stopped = true;
    }
    // --strict turns any warning, including those not shown, into a stop, after the counts are
    // printed.
    if (options.strict && count) {
        warnx("stopped: --strict and %lld %s", count, count == 1 ? "warning" : "warnings");
        *stopped = true;
    }
    return true;
}

std::string written_to(const OutputTarget &output)
{
    return output.is_standard_output() ? "written to standard output" : output.name + " written";
}

int finish(const Options &options, bool done, const std::string &work)
{
    // The work folder is removed before the result line, whether or not the run succeeded.
    if (!work.empty())
        remove_work_folder();
    // CHECK reports both outcomes; HTML and the archive modes print only a failure, since success
    // was reported when writing.
    const char *result = options.mode == CHECK
                             ? (done ? "check: passed, nothing written" : "check: failed")
                         : options.mode == HTML ? (done ? nullptr : "page: not written")
                                                : (done ? nullptr : "archive: not written");
    if (result)
        std::printf("%s\n", result);
    return done ? EXIT_DONE : EXIT_STOPPED;
}
