// The show as one self-contained web page: the template with the show's data
// laid into it. The frames are read with the player's own reader and stored as
// the player will draw and time them, the font is the player's glyph table,
// and the tune is rendered to Opus; all of it goes into the page as base64,
// written out as it is made.
#include "show_page.h"

#include <allegro.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "build_settings.h"
#include "frame_stream.h"
#include "glyph_table.h"
#include "page_template.h"
#include "screen_layout.h"
#include "stream_reading.h"
#include "tune_audio.h"

namespace
{

std::string base64(const std::string &bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        unsigned long group = static_cast<unsigned char>(bytes[i]) << 16;
        if (left > 1)
            group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (left > 2)
            group |= static_cast<unsigned char>(bytes[i + 2]);
        text += digits[(group >> 18) & 63];
        text += digits[(group >> 12) & 63];
        text += left > 1 ? digits[(group >> 6) & 63] : '=';
        text += left > 2 ? digits[group & 63] : '=';
    }
    return text;
}

// Bytes packed in gzip form (which the browser's DecompressionStream unpacks)
// and written out in base64 as they come, so that the memory it takes stays
// the same whatever the size of what passes through.
class PackedWriter
{
  public:
    explicit PackedWriter(std::FILE *out) : out_(out)
    {
        const int gzip_window = 15 + 16;
        if (deflateInit2(&stream_, Z_BEST_COMPRESSION, Z_DEFLATED, gzip_window, 9,
                         Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~PackedWriter()
    {
        deflateEnd(&stream_);
    }
    void add(const std::string &bytes)
    {
        run(bytes, Z_NO_FLUSH);
    }
    // Ends the gzip stream and the base64 text.
    void finish()
    {
        run("", Z_FINISH);
        write(base64(pending_));
        pending_.clear();
    }

  private:
    void run(const std::string &bytes, int flush)
    {
        stream_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
        stream_.avail_in = static_cast<uInt>(bytes.size());
        unsigned char packed[16384];
        int status;
        do {
            stream_.next_out = packed;
            stream_.avail_out = sizeof packed;
            status = deflate(&stream_, flush);
            pending_.append(reinterpret_cast<char *>(packed), sizeof packed - stream_.avail_out);
        } while (stream_.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        // Whole groups of three bytes go out now; the rest waits for more.
        const size_t whole = pending_.size() / 3 * 3;
        write(base64(pending_.substr(0, whole)));
        pending_.erase(0, whole);
    }
    void write(const std::string &text)
    {
        std::fwrite(text.data(), 1, text.size(), out_);
    }

    std::FILE *out_;
    z_stream stream_ = {};
    std::string pending_;
};

// A frame as the page holds it: how long the player shows it in
// milliseconds (two bytes, high first), then 13 rows, each its length and its
// characters, one byte each, exactly as the player holds them in its line
// buffer (up to a zero byte).
std::string frame_data(const ReadFrame &frame, int hold_ms)
{
    std::string data;
    data += static_cast<char>(hold_ms >> 8);
    data += static_cast<char>(hold_ms & 0xFF);
    for (const LineRead &row : frame.rows) {
        std::string codes;
        const char *text = row.text.c_str();
        for (int code; (code = ugetxc(&text)) != 0;)
            codes += static_cast<char>(code);
        data += static_cast<char>(codes.size());
        data += codes;
    }
    return data;
}

std::string glyph_data()
{
    std::string data;
    for (int byte = 0; byte < GLYPH_COUNT; byte++)
        data.append(reinterpret_cast<const char *>(glyph_rows[byte]), GLYPH_SIZE);
    return data;
}

// The JSON string of Latin-1 text, kept in plain ASCII and safe inside a
// script element.
std::string json_string(const std::string &latin1)
{
    std::string text = "\"";
    for (unsigned char c : latin1) {
        if (std::isalnum(c) || (c >= 0x20 && c < 0x7F && !std::strchr("\"\\<>&'", c))) {
            text += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            text += escape;
        }
    }
    return text + "\"";
}

// What a reader of the page's text layer sees for each byte: the character
// itself, or the caret the player draws for it.
std::string shown_characters()
{
    std::string shown;
    for (int byte = 0; byte < GLYPH_COUNT; byte++)
        shown += drawn_as_caret(byte) ? '^' : byte == 0 ? ' ' : static_cast<char>(byte);
    return shown;
}

// The start of the show's data: what the page needs to draw as the player
// does, and how it is to be shown.
std::string settings_data(const PageSettings &settings)
{
    std::string json = "{";
    json += "\"screen\":[" + std::to_string(VIEW_WIDTH) + "," + std::to_string(VIEW_HEIGHT) + "],";
    json += "\"box\":[" + std::to_string(box_left()) + "," + std::to_string(box_top()) + "],";
    json += "\"boxView\":[" + std::to_string(box_view_left()) + "," +
            std::to_string(box_view_top()) + "," + std::to_string(box_view_width()) + "," +
            std::to_string(box_view_height()) + "],";
    json += "\"rowPitch\":" + std::to_string(CELL_HEIGHT) + ",";
    json += "\"cell\":" + std::to_string(GLYPH_SIZE) + ",";
    json += "\"rows\":" + std::to_string(ROWS_PER_FRAME) + ",";
    json += "\"prompt\":[" + std::to_string(prompt_left()) + "," + std::to_string(prompt_top()) +
            "," + json_string(exit_prompt) + "],";
    json += "\"glyphs\":\"" + base64(glyph_data()) + "\",";
    json += "\"shownAs\":" + json_string(shown_characters()) + ",";
    json += std::string("\"view\":\"") + (settings.box_view ? "box" : "screen") + "\",";
    json += "\"poster\":" + std::to_string(settings.poster) + ",";
    json += std::string("\"loop\":") + (settings.loop ? "true" : "false") + ",";
    return json;
}

std::string tune_data(const TuneAudio *audio)
{
    if (!audio)
        return "\"tune\":null";
    return "\"tune\":{\"rate\":" + std::to_string(TUNE_SAMPLE_RATE) +
           ",\"samples\":" + std::to_string(audio->samples) +
           ",\"loopSamples\":" + std::to_string(audio->loop_samples) + ",\"ogg\":\"" +
           base64(audio->ogg) + "\"}";
}

// The text shown safely in HTML, as an element's text or an attribute.
std::string html_text(const std::string &text)
{
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return escaped;
}

// Writes the template's text up to the next mark, and says which mark ends
// it ("" at the end of the template).
std::string write_template_part(std::FILE *out, size_t *at)
{
    const std::string page = show_page_template;
    size_t next = std::string::npos;
    std::string mark;
    for (const char *candidate : {SHOW_DATA_MARK, TITLE_MARK}) {
        const size_t found = page.find(candidate, *at);
        if (found < next) {
            next = found;
            mark = candidate;
        }
    }
    const size_t end = next == std::string::npos ? page.size() : next;
    std::fwrite(page.data() + *at, 1, end - *at, out);
    *at = end + mark.size();
    return mark;
}

} // namespace

bool write_show_page(std::FILE *out, std::FILE *frames, const std::string *tune,
                     const PageSettings &settings, PageReport *report, std::string *problem)
{
    size_t at = 0;
    for (std::string mark; !(mark = write_template_part(out, &at)).empty();) {
        if (mark == TITLE_MARK) {
            const std::string title = html_text(settings.title);
            std::fwrite(title.data(), 1, title.size(), out);
            continue;
        }
        // The frames go out as they are read; then the tune, as long as the
        // show turned out to be.
        const std::string start = settings_data(settings) + "\"frames\":\"";
        std::fwrite(start.data(), 1, start.size(), out);
        PackedWriter packed(out);
        FrameStream *stream = open_frame_stream(frames);
        long long frame_count = 0, show_ms = 0, frame_bytes = 0;
        for (ReadFrame frame; next_frame(stream, false, &frame); frame_count++) {
            const int hold_ms = std::max(0, hold_time_ms(frame.hold));
            const std::string data = frame_data(frame, hold_ms);
            packed.add(data);
            frame_bytes += static_cast<long long>(data.size());
            show_ms += hold_ms;
        }
        const bool read = !frame_stream_failed(stream);
        close_frame_stream(stream);
        if (!read) {
            *problem = "cannot read the frame text";
            return false;
        }
        packed.finish();
        report->frames = frame_count;
        report->show_ms = show_ms;
        TuneAudio audio;
        if (tune && !render_tune_audio(
                        *tune, settings.soundfont.empty() ? KESTRUM_SOUNDFONT : settings.soundfont,
                        show_ms, &audio, problem))
            return false;
        report->audio = tune ? audio : TuneAudio{};
        report->has_audio = tune != nullptr;
        const std::string rest = "\",\"frameCount\":" + std::to_string(frame_count) +
                                 ",\"frameBytes\":" + std::to_string(frame_bytes) + "," +
                                 tune_data(tune ? &audio : nullptr) + "}";
        std::fwrite(rest.data(), 1, rest.size(), out);
    }
    return true;
}
