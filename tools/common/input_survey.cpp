// What an input file is: see input_survey.h.
#include "input_survey.h"

#include <allegro.h>
#include <err.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "ascii_look_alike.h"

#include "build_settings.h"
#include "tool_report.h"

namespace
{

// How much of a file's beginning tells what kind of file it is.
const size_t SNIFF_BYTES = 4096;

// A text shorter than magic compares unequal, so it gives false.
bool begins_with(const std::string &bytes, const char *magic)
{
    return bytes.compare(0, std::strlen(magic), magic) == 0;
}

// A byte that a text has no business holding: a control character other than
// white space and escape, or DEL.
bool is_binary_control(unsigned char c)
{
    // White space and escape (0x1b) are allowed in text. Every other byte below 32, and 127,
    // counts as binary.
    const bool text_control =
        c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x1b;
    return (c < 32 && !text_control) || c == 127;
}

// UTF-8, one byte at a time: the character it completes (or -1 while it
// waits for more bytes, -2 when the bytes are not UTF-8).
struct Utf8Decoder {
    // needed is the number of continuation bytes still to come; 0 means a new character starts at
    // the next byte.
    int needed = 0;
    long code = 0;
    long least = 0; // the smallest code the sequence may stand for
    long take(unsigned char c)
    {
        if (needed == 0) {
            if (c < 0x80)
                return c;
            // A lead byte in F0 to F4 expects 3 continuation bytes, E0 to EF expects 2, and C2 to
            // DF expects 1. C0, C1, F5 to FF and a lone continuation byte fail at once.
            needed = c >= 0xF0 && c <= 0xF4  ? 3
                     : c >= 0xE0 && c < 0xF0 ? 2
                     : c >= 0xC2 && c < 0xE0 ? 1
                                             : -1;
            if (needed < 0) {
                needed = 0;
                return -2;
            }
            // least rejects overlong forms. For example, E0 80 80 decodes to 0, which is below
            // 0x800.
            least = needed == 1 ? 0x80 : needed == 2 ? 0x800 : 0x10000;
            // The mask keeps the lead byte's payload bits. For example, C4 gives 4, and C4 80 then
            // yields 4 << 6 | 0 = 0x100.
            code = c & (0x3F >> needed);
            return -1;
        }
        // A byte that is not a continuation ends the sequence as invalid. That byte is consumed,
        // not started again.
        if ((c & 0xC0) != 0x80) {
            needed = 0;
            return -2;
        }
        code = code << 6 | (c & 0x3F);
        if (--needed > 0)
            return -1;
        // Code points above 0x10FFFF and surrogates are rejected as well.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return -2;
        return code;
    }
};

// Whether the first bytes of a frame text are something else.
std::string mix_up_of(const std::string &first, bool utf8_so_far, const std::string &name)
{
    if (begins_with(first, "MThd"))
        return "this is a MIDI file, not a frame text: give the frame text first, then the tune "
               "(kestrum-pack FRAMES [TUNE.mid])";
    if (begins_with(first, "slh!") || begins_with(first, "slh.") || looks_like_archive(name))
        return "this is a show archive, not a frame text: see what it holds with "
               "'kestrum-pack --list " +
               name + "', or take it apart with --unpack";
    size_t controls = 0;
    // While the text is still possibly Latin-1, bytes 0x80 to 0x9F count too, because they are
    // control characters in Latin-1.
    for (unsigned char c : first)
        controls += is_binary_control(c) || (!utf8_so_far && c >= 0x80 && c < 0xA0);
    // More than one byte in eight being a control means binary. For example, 4096 bytes with more
    // than 512 controls.
    if (!first.empty() && controls * 8 > first.size())
        return "this looks like binary data, not a frame text: " + std::to_string(controls) +
               " of its first " + std::to_string(first.size()) +
               " bytes are control characters; the frame text is plain text";
    return "";
}

bool put(std::FILE *copy, int c)
{
    // A null copy means no copy is wanted, so it counts as success.
    return !copy || std::fputc(c, copy) != EOF;
}

// The characters of one line that Latin-1 lacks, reported in one warning.
struct MissingOnLine {
    int line = 0;
    std::vector<int> columns;    // of the characters, from 1
    std::vector<long> unmatched; // those with no look-alike, written as '?'

    // Columns as "3", "1-4, 6 and 9-12".
    std::string column_list() const
    {
        std::vector<std::string> ranges;
        // Runs of consecutive columns collapse into ranges: 1, 2, 3, 4, 6, 9, 10, 11, 12 gives
        // "1-4, 6 and 9-12".
        for (size_t i = 0; i < columns.size();) {
            size_t end = i;
            while (end + 1 < columns.size() && columns[end + 1] == columns[end] + 1)
                end++;
            ranges.push_back(std::to_string(columns[i]) +
                             (end > i ? "-" + std::to_string(columns[end]) : ""));
            i = end + 1;
        }
        std::string list;
        for (size_t i = 0; i < ranges.size(); i++)
            list += (i == 0 ? "" : i + 1 == ranges.size() ? " and " : ", ") + ranges[i];
        return list;
    }

    std::string message() const
    {
        const size_t count = columns.size(), questions = unmatched.size();
        std::string codes;
        // At most 4 code points are listed.
        for (size_t i = 0; i < questions && i < 4; i++) {
            char code[16];
            std::snprintf(code, sizeof code, "%sU+%04lX", i ? ", " : "", unmatched[i]);
            codes += code;
        }
        if (questions > 4)
            codes += ", ...";
        const bool one = count == 1;
        std::string text = std::to_string(count) + (one ? " character" : " characters") +
                           " with no Latin-1 form at " + (one ? "column " : "columns ") +
                           column_list() + ": ";
        // No '?' at all means every such character had a look-alike.
        if (questions == 0)
            return text + "written as " +
                   (one ? "the ASCII character that looks most like it"
                        : "the ASCII characters that look most like them") +
                   "; fix: see that the shapes still read (--preview), or write " +
                   (one ? "it" : "them") + " with Latin-1 characters";
        if (questions < count)
            text += std::to_string(count - questions) + " written as ASCII look-alikes, " +
                    std::to_string(questions) + " as '?'";
        else
            text += "written as '?'";
        return text + " (nothing in ASCII looks like " + codes + "); fix: write " +
               (questions == 1 ? "it" : "them") + " with Latin-1 characters";
    }
};

} // namespace

bool survey_frame_text(std::FILE *in, const std::string &name, std::FILE *copy, bool to_latin1,
                       TextSurvey *survey,
                       const std::function<void(int, const std::string &)> &report)
{
    Utf8Decoder decoder;
    std::string first;
    // previous lets CR LF count as one line end. lead_line and lead_byte record where the current
    // character began, so errors name the line of its first byte.
    int line_ends = 0, previous = EOF, lead_line = 1, lead_byte = 0, column = 0;
    MissingOnLine missing;
    // Reports the collected line, if any, and starts empty for the next.
    const auto report_missing = [&] {
        if (!missing.columns.empty())
            report(missing.line, missing.message());
        missing = MissingOnLine();
    };
    for (int c; (c = getc_unlocked(in)) != EOF;) {
        // The check comes right after counting, so reading stops at the first byte over the limit.
        if (++survey->size > MAX_OBJECT_BYTES) {
            warnx("%s: the frame text is larger than an archive object can be (%lld bytes)",
                  name.c_str(), MAX_OBJECT_BYTES);
            return false;
        }
        // Taken before this byte's line end is counted, so a line end belongs to the line it ends.
        const int line = line_ends + 1;
        // A line ends with LF, CR LF or a lone CR.
        if (c == '\r' || (c == '\n' && previous != '\r'))
            line_ends++;
        previous = c;
        if (decoder.needed == 0) {
            lead_line = line;
            lead_byte = c;
        }
        // Once the text is found not to be UTF-8, the decoder is no longer fed, and every later
        // byte gives -2.
        const long code = survey->utf8 ? decoder.take(static_cast<unsigned char>(c)) : -2;
        // Only the first invalid byte gets here. With --utf8 it is fatal; otherwise the survey
        // goes on, and bytes are still copied unchanged.
        if (code == -2 && survey->utf8) {
            survey->utf8 = false;
            if (to_latin1) {
                warnx("%s:%d: not UTF-8 (byte 0x%02X), so --utf8 cannot convert it: is it Latin-1 "
                      "already?",
                      name.c_str(), lead_line, lead_byte);
                return false;
            }
        }
        // Only a complete valid character above 127 marks the first UTF-8 line.
        if (code > 127 && !survey->first_utf8_line)
            survey->first_utf8_line = lead_line;
        if (first.size() < SNIFF_BYTES) {
            first += static_cast<char>(c);
            // The mix-up check runs once the sniff buffer fills. A mix-up ends the pass early with
            // true, leaving the copy and the line count unfinished.
            if (first.size() == SNIFF_BYTES) {
                survey->mix_up = mix_up_of(first, survey->utf8, name);
                if (!survey->mix_up.empty())
                    return true;
            }
        }
        bool written = true;
        if (!to_latin1) {
            written = put(copy, c);
        } else if (code >= 0) {
            column = c == '\r' || c == '\n' ? 0 : column + 1;
            int latin1 = static_cast<int>(code);
            // Codes up to 255 are written as the one byte with that value. Only codes above 255
            // need a look-alike.
            if (code > 255) {
                // A character on a new line first reports the previous line's characters, so each
                // line gets one warning.
                if (missing.line != lead_line)
                    report_missing();
                missing.line = lead_line;
                missing.columns.push_back(column);
                latin1 = ascii_look_alike(code);
                if (!latin1) {
                    latin1 = '?';
                    missing.unmatched.push_back(code);
                }
                survey->not_latin1 = true;
            }
            written = put(copy, latin1);
        }
        if (!written) {
            warn("cannot copy %s", name.c_str());
            return false;
        }
    }
    // Reports the last line's characters, which no later line flushed.
    report_missing();
    if (std::ferror(in)) {
        warn("cannot read %s", name.c_str());
        return false;
    }
    // A text that ends inside a multi-byte character is not UTF-8.
    if (decoder.needed > 0 && survey->utf8) {
        survey->utf8 = false;
        if (to_latin1) {
            warnx("%s:%d: not UTF-8 (it ends inside a character), so --utf8 cannot convert it",
                  name.c_str(), lead_line);
            return false;
        }
    }
    // A file shorter than the sniff buffer is checked here, on all it holds.
    if (first.size() < SNIFF_BYTES)
        survey->mix_up = mix_up_of(first, survey->utf8, name);
    // Counts the last line only when it lacks a line end: "a\nb" gives 2, and "a\n" gives 1.
    survey->lines = line_ends + (previous == '\r' || previous == '\n' ? 0 : 1);
    if (survey->size == 0)
        survey->lines = 1;
    if (copy && std::fflush(copy) != 0) {
        warn("cannot copy %s", name.c_str());
        return false;
    }
    return true;
}

void report_mix_up(const std::string &name, const std::string &mix_up)
{
    error_in_file(name.c_str(), "%s", mix_up.c_str());
}

namespace
{

// ABC notation: a tune's header opens with an X: line and ends with a K:
// line.
bool is_abc_notation(const std::string &first)
{
    // The X: line may open the text or any later line; a K: line must follow it.
    const size_t number = first.compare(0, 2, "X:") == 0 ? 0 : first.find("\nX:");
    return number != std::string::npos && first.find("\nK:", number) != std::string::npos;
}

bool is_music_xml(const std::string &first)
{
    const bool plain = first.find("<score-partwise") != std::string::npos ||
                       first.find("<score-timewise") != std::string::npos;
    // Compressed MusicXML is a zip archive whose first member names its type.
    const bool compressed = begins_with(first, "PK\x03\x04") &&
                            first.find("application/vnd.recordare.musicxml") != std::string::npos;
    return plain || compressed;
}

} // namespace

std::string tune_mix_up(const std::string &tune)
{
    // A MIDI header means there is no mix-up to explain.
    if (begins_with(tune, "MThd"))
        return "";
    const std::string first = tune.substr(0, SNIFF_BYTES);
    if (is_abc_notation(first))
        return "this is ABC notation, not a MIDI tune: convert it with abc2midi (Debian package "
               "abcmidi), then give the .mid file it makes";
    if (is_music_xml(first))
        return "this is MusicXML, not a MIDI tune: export it as MIDI from a score editor (for "
               "example MuseScore: mscore3 -o tune.mid FILE), then give the .mid file";
    const bool wav = begins_with(first, "RIFF") && first.compare(8, 4, "WAVE") == 0;
    if (wav || begins_with(first, "OggS"))
        return std::string("this is ") + (wav ? "a WAV" : "an Ogg") +
               " recording, not a MIDI tune: a show's tune is MIDI, notes that the player's "
               "synthesizer plays, and recorded sound cannot be made into it; give a MIDI file";
    size_t controls = 0;
    for (unsigned char c : first)
        controls += is_binary_control(c);
    // No binary control bytes at all means plain text, taken as a frame text given in the tune's
    // place. Empty bytes give "".
    if (!first.empty() && controls == 0)
        return "this looks like a frame text, not a MIDI tune: give the frame text first, then "
               "the tune (kestrum-pack FRAMES [TUNE.mid])";
    return "";
}

bool looks_like_archive(const std::string &path)
{
    // Only a regular file is opened again: a FIFO would give other bytes.
    struct stat status;
    // A failed stat or a file that is not regular gives false without opening it.
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    // The archive password is set only around this open and cleared afterwards, so later packfile
    // opens do not use it.
    packfile_password(KESTRUM_ARCHIVE_PASSWORD);
    PACKFILE *file = pack_fopen(path.c_str(), F_READ_PACKED);
    // pack_mgetl reads the first four bytes as a big-endian number, which is compared with the
    // datafile magic.
    const bool archive = file && pack_mgetl(file) == DAT_MAGIC;
    if (file)
        pack_fclose(file);
    packfile_password(nullptr);
    return archive;
}
