// The show as one self-contained web page: the template with the show's data
// laid into it. The frames are read with the player's own reader and stored as
// the player will draw them, the font is the player's glyph table, and the
// tune is rendered to Opus; all of it goes into the page as base64.
#include "show_page.h"

#include <allegro.h>
#include <zlib.h>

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

// The bytes in gzip form, which the browser's DecompressionStream unpacks.
std::string gzip(const std::string &bytes)
{
    z_stream stream = {};
    const int gzip_window = 15 + 16;
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, gzip_window, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK)
        throw std::bad_alloc();
    std::string packed(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(&packed[0]);
    stream.avail_out = static_cast<uInt>(packed.size());
    const int status = deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::bad_alloc();
    return packed;
}

// Per frame: its hold count as a signed byte, then 13 rows, each its length
// and its characters, one byte each, exactly as the player holds them in its
// line buffer (up to a zero byte).
std::string frame_data(const std::vector<ReadFrame> &frames)
{
    std::string data;
    for (const ReadFrame &frame : frames) {
        data += static_cast<char>(static_cast<signed char>(frame.hold));
        for (const LineRead &row : frame.rows) {
            std::string codes;
            const char *text = row.text.c_str();
            for (int code; (code = ugetxc(&text)) != 0;)
                codes += static_cast<char>(code);
            data += static_cast<char>(codes.size());
            data += codes;
        }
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

std::string show_data(const std::vector<ReadFrame> &frames, const TuneAudio *audio)
{
    std::string json = "{";
    json += "\"screen\":[" + std::to_string(VIEW_WIDTH) + "," + std::to_string(VIEW_HEIGHT) + "],";
    json += "\"box\":[" + std::to_string(box_left()) + "," + std::to_string(box_top()) + "],";
    json += "\"rowPitch\":" + std::to_string(CELL_HEIGHT) + ",";
    json += "\"cell\":" + std::to_string(GLYPH_SIZE) + ",";
    json += "\"rows\":" + std::to_string(ROWS_PER_FRAME) + ",";
    json += "\"prompt\":[" + std::to_string(prompt_left()) + "," + std::to_string(prompt_top()) +
            "," + json_string(exit_prompt) + "],";
    json += "\"holdsPerSecond\":15,";
    json += "\"glyphs\":\"" + base64(glyph_data()) + "\",";
    json += "\"shownAs\":" + json_string(shown_characters()) + ",";
    json += "\"frameCount\":" + std::to_string(frames.size()) + ",";
    json += "\"frames\":\"" + base64(gzip(frame_data(frames))) + "\",";
    if (audio)
        json += "\"tune\":{\"rate\":" + std::to_string(TUNE_SAMPLE_RATE) +
                ",\"samples\":" + std::to_string(audio->loop_samples) + ",\"ogg\":\"" +
                base64(audio->ogg) + "\"}";
    else
        json += "\"tune\":null";
    return json + "}";
}

std::string fill_template(const std::string &data)
{
    std::string page = show_page_template;
    const size_t mark = page.find(SHOW_DATA_MARK);
    page.replace(mark, std::strlen(SHOW_DATA_MARK), data);
    return page;
}

} // namespace

bool make_show_page(const std::string &frames, const std::string *tune,
                    const std::string &soundfont, std::string *page, std::string *problem)
{
    TuneAudio audio;
    if (tune && !render_tune_audio(*tune, soundfont.empty() ? KESTRUM_SOUNDFONT : soundfont, &audio,
                                   problem))
        return false;
    *page = fill_template(show_data(read_as_player(frames), tune ? &audio : nullptr));
    return true;
}
