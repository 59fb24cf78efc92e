// Live findings: see live_findings.h.
#include "live_findings.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "frame_findings.h"
#include "input_survey.h"
#include "memory_packfile.h"
#include "stream_reading.h"

namespace
{

// A frame of no findings put before a frame checked on its own, so that it is
// read as a later frame, as it is in the file.
std::string frame_before(const Show &show)
{
    // Exactly LINES_PER_FRAME lines, a "0" and then empty ones, each ended in the show's style, so
    // the frame checked after it lands that many lines further on.
    std::string bytes = "0";
    for (int line = 1; line < LINES_PER_FRAME + 1; line++)
        bytes += line_end_bytes(show.style);
    return bytes;
}

// Reads the bytes with the player's own frame stream and stops at the first frame whose count or
// any row comes back cut; bytes that cannot be opened count as not spilling.
bool frame_spills(const std::string &bytes)
{
    PACKFILE *source = open_memory_packfile(bytes.data(), bytes.size());
    if (!source)
        return false;
    FrameStream *stream = open_frame_stream(source);
    bool spills = false;
    ReadFrame frame;
    while (!spills && next_frame(stream, true, &frame)) {
        spills = frame.count.cut;
        for (const LineRead &row : frame.rows)
            spills = spills || row.cut;
    }
    close_frame_stream(stream);
    pack_fclose(source);
    return spills;
}

// Empty or unopenable bytes leave the defaults, valid UTF-8 with no line above 127; the survey's
// per-line reports are dropped.
void survey_utf8(const std::string &bytes, FrameCheck *check)
{
    if (bytes.empty())
        return;
    std::FILE *in = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
    if (!in)
        return;
    TextSurvey survey;
    survey_frame_text(in, "", nullptr, false, &survey, [](int, const std::string &) {});
    std::fclose(in);
    check->utf8 = survey.utf8;
    check->first_utf8_line = survey.first_utf8_line;
}

// Keeps the totals true: unchecked counts waiting frames, while found and spilling count only
// checked ones, so a waiting frame is left alone and forgetting a frame twice changes nothing.
void forget(LiveFindings *findings, size_t index)
{
    FrameCheck &check = findings->frames[index];
    if (!check.checked)
        return;
    findings->found -= static_cast<long long>(check.found.size());
    findings->spilling -= check.spills;
    check = FrameCheck{};
    findings->unchecked++;
}

void check_frame(LiveFindings *findings, const Show &show, size_t index)
{
    FrameCheck &check = findings->frames[index];
    if (check.checked)
        return;
    const std::string own = frame_bytes_as_saved(show, index);
    const std::string before = index > 0 ? frame_before(show) : "";
    const int skipped = index > 0 ? LINES_PER_FRAME : 0;
    check_frame_bytes(before + own, [&](const Finding &finding) {
        if (finding.line > skipped)
            check.found.push_back({finding.line - skipped, finding.message});
    });
    // Spill and UTF-8 are judged on the frame's own bytes alone.
    check.spills = frame_spills(own);
    survey_utf8(own, &check);
    check.checked = true;
    findings->unchecked--;
    findings->found += static_cast<long long>(check.found.size());
    findings->spilling += check.spills;
}

int first_line_of(size_t index)
{
    return static_cast<int>(index * LINES_PER_FRAME + 1);
}

// The finding about UTF-8, when every frame is checked and the show is UTF-8
// with a character above 127.
bool utf8_finding(const LiveFindings &findings, LineFinding *finding)
{
    // Waiting frames keep utf8 true and no line, so they neither stop nor place the finding. One
    // invalid frame means no finding; otherwise the first frame with a character above 127 gives
    // the line, e.g. its third line in frame 2 is 2 * LINES_PER_FRAME + 3.
    int line = 0;
    for (size_t i = 0; i < findings.frames.size(); i++) {
        const FrameCheck &check = findings.frames[i];
        if (!check.utf8)
            return false;
        if (!line && check.first_utf8_line)
            line = first_line_of(i) + check.first_utf8_line - 1;
    }
    if (!line)
        return false;
    const Finding found = utf8_text_finding(line);
    *finding = {found.line, found.message};
    return true;
}

bool any_utf8_candidate(const LiveFindings &findings)
{
    for (const FrameCheck &check : findings.frames)
        if (check.first_utf8_line)
            return true;
    return false;
}

void check_whole_show(LiveFindings *findings, const Show &show)
{
    if (findings->whole_valid)
        return;
    findings->whole.clear();
    // The whole show's findings already carry the file's line numbers, so nothing is shifted.
    check_frame_bytes(show_bytes(show), [&](const Finding &finding) {
        findings->whole.push_back({finding.line, finding.message});
    });
    findings->whole_valid = true;
}

bool uses_whole_check(const LiveFindings &findings)
{
    // The whole check replaces the frames' own findings only once a checked frame spills and that
    // check is current.
    return findings.spilling > 0 && findings.whole_valid;
}

} // namespace

bool start_frame_reader()
{
    // Allegro is installed with no system driver, handed errno and atexit; zero means it started.
    return install_allegro(SYSTEM_NONE, &errno, atexit) == 0;
}

long long now_us()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // A monotonic clock, so deadlines ignore wall-clock changes; 2 s and 500000 ns give 2000500.
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

size_t frame_of_line(int line)
{
    return line < 1 ? 0 : static_cast<size_t>((line - 1) / LINES_PER_FRAME);
}

void reset_findings(LiveFindings *findings, const Show &show)
{
    *findings = LiveFindings{};
    findings->frames.resize(show.frames.size());
    findings->unchecked = show.frames.size();
}

void findings_after_splice(LiveFindings *findings, const Show &show, size_t at, size_t removed,
                           size_t inserted)
{
    std::vector<FrameCheck> &frames = findings->frames;
    for (size_t i = at; i < at + removed && i < frames.size(); i++)
        forget(findings, i);
    // Forgetting put every removed frame among the waiting ones, so all of them leave the count
    // here; the inserted frames then join it unchecked.
    findings->unchecked -= removed;
    frames.erase(frames.begin() + static_cast<long>(at),
                 frames.begin() + static_cast<long>(at + removed));
    frames.insert(frames.begin() + static_cast<long>(at), inserted, FrameCheck{});
    findings->unchecked += inserted;
    // What a frame says depends on whether it is the last one, and a frame
    // that was last may not be now.
    if (removed != inserted)
        for (size_t i = frames.size() >= 2 ? frames.size() - 2 : 0; i < frames.size(); i++)
            forget(findings, i);
    // After deleting the last of 5 frames (at 4, removed 1, inserted 0) the loop above forgets
    // frames 2 and 3; this test also catches a splice at the end with equal counts, as when the
    // last frame is replaced.
    if (at + removed >= show.frames.size() || at + inserted >= show.frames.size())
        if (!frames.empty())
            forget(findings, frames.size() - 1);
    // Any splice moves the later lines of the file, so the whole-show result no longer holds.
    findings->whole_valid = false;
}

bool check_findings_for_a_while(LiveFindings *findings, const Show &show, long long deadline_us)
{
    for (size_t i = 0; i < findings->frames.size() && findings->unchecked > 0; i++) {
        check_frame(findings, show, i);
        // The clock is read only every 16th frame (i = 15, 31, ...); frames already checked return
        // at once.
        if ((i & 15) == 15 && now_us() > deadline_us)
            return true;
    }
    // Reached only when the loop ran out of frames; the whole check is not held to the deadline.
    if (findings->spilling > 0 && !findings->whole_valid)
        check_whole_show(findings, show);
    return false;
}

std::vector<LineFinding> findings_of_frame(LiveFindings *findings, const Show &show, size_t index)
{
    check_frame(findings, show, index);
    std::vector<LineFinding> found;
    const int first = first_line_of(index), last = first + LINES_PER_FRAME - 1;
    // Whole-show findings are picked by this frame's line range; per-frame ones are shifted from
    // frame lines to file lines.
    if (uses_whole_check(*findings)) {
        for (const LineFinding &finding : findings->whole)
            if (finding.line >= first && finding.line <= last)
                found.push_back(finding);
    } else {
        for (const LineFinding &finding : findings->frames[index].found)
            found.push_back({first + finding.line - 1, finding.message});
    }
    // The UTF-8 finding needs every frame checked and shows only in the frame holding its line.
    LineFinding utf8;
    if (findings->unchecked == 0 && any_utf8_candidate(*findings) &&
        utf8_finding(*findings, &utf8) && utf8.line >= first && utf8.line <= last)
        found.push_back(utf8);
    return found;
}

long long findings_total(LiveFindings *findings, const Show &, bool *complete)
{
    *complete = findings->unchecked == 0 && (findings->spilling == 0 || findings->whole_valid);
    long long total = uses_whole_check(*findings) ? static_cast<long long>(findings->whole.size())
                                                  : findings->found;
    // One more for the UTF-8 finding, counted only once every frame is checked.
    LineFinding utf8;
    if (findings->unchecked == 0 && any_utf8_candidate(*findings) && utf8_finding(*findings, &utf8))
        total++;
    return total;
}

std::vector<LineFinding> all_findings(LiveFindings *findings, const Show &show)
{
    // An hour's deadline lets the loop check every frame and, when a frame spills, the whole show.
    check_findings_for_a_while(findings, show, now_us() + 3600 * 1000000LL);
    std::vector<LineFinding> all;
    if (uses_whole_check(*findings)) {
        all = findings->whole;
    } else {
        for (size_t i = 0; i < findings->frames.size(); i++)
            for (const LineFinding &finding : findings->frames[i].found)
                all.push_back({first_line_of(i) + finding.line - 1, finding.message});
    }
    LineFinding utf8;
    if (utf8_finding(*findings, &utf8))
        all.push_back(utf8);
    // Stable, so findings of one line keep their order and the UTF-8 finding comes after the
    // others on its line.
    std::stable_sort(all.begin(), all.end(),
                     [](const LineFinding &a, const LineFinding &b) { return a.line < b.line; });
    return all;
}
