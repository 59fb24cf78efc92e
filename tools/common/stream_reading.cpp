// The frame text read with the player's own reader, through a packfile of
// our own over the source: it counts the bytes and the lines the reader takes,
// and gathers what the messages need to know of each line.
#include "stream_reading.h"

#include <allegro.h>

#include <new>

#include "frame_stream.h"
#include "memory_packfile.h"

struct FrameStream {
    std::FILE *file = nullptr;
    PACKFILE *object = nullptr;
    PACKFILE *reader = nullptr; // what the player's reader takes the bytes from
    int lookahead = NO_BYTE;    // a byte from the source not yet taken by the reader
    bool failed = false;
    bool over = false;
    // What the reader has taken, now and before its last byte: the reader
    // gives back at most the one byte it has just taken.
    struct Taken {
        long long position = 0;
        int line = 1;
        int last = NO_BYTE; // the last byte taken
        bool captured = false;
    } now, before;
    LineBytes *capture = nullptr; // the line whose bytes are being gathered
    enum { NO_BYTE = -2 };
};

namespace
{

bool is_line_end(char c)
{
    return c == '\n' || c == '\r';
}

FrameStream *as_stream(void *userdata)
{
    return static_cast<FrameStream *>(userdata);
}

int source_getc(FrameStream *stream)
{
    if (stream->lookahead != FrameStream::NO_BYTE) {
        const int c = stream->lookahead;
        stream->lookahead = FrameStream::NO_BYTE;
        return c;
    }
    if (stream->file) {
        const int c = getc_unlocked(stream->file);
        if (c == EOF && std::ferror(stream->file))
            stream->failed = true;
        return c;
    }
    const int c = pack_getc(stream->object);
    if (c == EOF && pack_ferror(stream->object))
        stream->failed = true;
    return c;
}

void gather(LineBytes *line, int c, int sign)
{
    if (sign < 0)
        line->size--;
    if (c == 0 && (sign > 0 ? line->first_zero < 0 : line->first_zero == line->size))
        line->first_zero = sign > 0 ? line->size : -1;
    if (sign > 0) {
        if (line->size < LineBytes::HEAD_BYTES)
            line->head += static_cast<char>(c);
        line->size++;
    } else if (static_cast<long long>(line->head.size()) > line->size) {
        line->head.pop_back();
    }
    line->buffer_bytes += sign * ucwidth(c);
    line->above_127 += sign * (c > 127);
    line->not_blank += sign * (c != ' ' && c != '\t');
}

int stream_getc(void *userdata)
{
    FrameStream *stream = as_stream(userdata);
    const int c = source_getc(stream);
    if (c == EOF)
        return EOF;
    stream->before = stream->now;
    stream->now.position++;
    stream->now.last = c;
    // A line ends with LF, CR LF or a lone CR.
    if (c == '\r' || (c == '\n' && stream->before.last != '\r'))
        stream->now.line++;
    stream->now.captured = stream->capture && !is_line_end(static_cast<char>(c));
    if (stream->now.captured)
        gather(stream->capture, c, +1);
    return c;
}

int stream_ungetc(int c, void *userdata)
{
    FrameStream *stream = as_stream(userdata);
    if (stream->now.captured)
        gather(stream->capture, c, -1);
    stream->now = stream->before;
    stream->lookahead = c;
    return c;
}

long stream_fread(void *buffer, long count, void *userdata)
{
    long taken = 0;
    for (int c; taken < count && (c = stream_getc(userdata)) != EOF; taken++)
        static_cast<unsigned char *>(buffer)[taken] = static_cast<unsigned char>(c);
    return taken;
}

int stream_feof(void *userdata)
{
    FrameStream *stream = as_stream(userdata);
    if (stream->lookahead == FrameStream::NO_BYTE)
        stream->lookahead = source_getc(stream);
    return stream->lookahead == EOF;
}

int stream_ferror(void *userdata)
{
    return as_stream(userdata)->failed;
}

int stream_fclose(void *)
{
    return 0;
}

int stream_putc(int, void *)
{
    return EOF;
}

long stream_fwrite(const void *, long, void *)
{
    return 0;
}

int stream_fseek(void *, int)
{
    return -1;
}

const PACKFILE_VTABLE stream_vtable = {
    stream_fclose, stream_getc,  stream_ungetc, stream_fread,  stream_putc,
    stream_fwrite, stream_fseek, stream_feof,   stream_ferror,
};

FrameStream *open_stream(FrameStream *stream)
{
    stream->reader = pack_fopen_vtable(&stream_vtable, stream);
    if (!stream->reader)
        throw std::bad_alloc();
    return stream;
}

// One count line or text row through the player's reader; the bytes it takes
// are gathered in read->source.
LineRead read_streamed_line(FrameStream *stream, bool count_line, int *hold)
{
    LineRead read;
    read.start = stream->now.position;
    read.line = stream->now.line;
    read.starts_line = read.start == 0 || is_line_end(static_cast<char>(stream->now.last));
    stream->capture = &read.source;
    if (count_line) {
        char line[HOLD_LINE_SIZE];
        *hold = read_count_line(stream->reader, line);
        read.text = line;
    } else {
        char row[ROW_LINE_SIZE];
        read_text_row(stream->reader, row);
        read.text = row;
    }
    read.end = stream->now.position;
    read.cut = !stream_feof(stream) &&
               (read.end == read.start || !is_line_end(static_cast<char>(stream->now.last)));
    read.line_end = read.end;
    stream->capture = nullptr;
    return read;
}

// Takes the rest of a line that a read has cut, with the same reader, still
// gathering its bytes.
void skip_streamed_rest(FrameStream *stream, bool count_line, LineRead *read)
{
    int ignored;
    for (;;) {
        LineRead rest = read_streamed_line(stream, count_line, &ignored);
        const LineBytes &more = rest.source;
        LineBytes &line = read->source;
        if (line.first_zero < 0 && more.first_zero >= 0)
            line.first_zero = line.size + more.first_zero;
        line.head += more.head.substr(0, LineBytes::HEAD_BYTES - line.head.size());
        line.size += more.size;
        line.buffer_bytes += more.buffer_bytes;
        line.above_127 += more.above_127;
        line.not_blank += more.not_blank;
        if (!rest.cut || !rest.took_bytes())
            break;
    }
    read->line_end = stream->now.position;
}

} // namespace

FrameStream *open_frame_stream(std::FILE *file)
{
    FrameStream *stream = new FrameStream;
    stream->file = file;
    return open_stream(stream);
}

FrameStream *open_frame_stream(PACKFILE *packfile)
{
    FrameStream *stream = new FrameStream;
    stream->object = packfile;
    return open_stream(stream);
}

void close_frame_stream(FrameStream *stream)
{
    pack_fclose(stream->reader);
    delete stream;
}

bool next_frame(FrameStream *stream, bool as_written, ReadFrame *frame)
{
    if (stream->over)
        return false;
    frame->count = read_streamed_line(stream, true, &frame->hold);
    if (as_written && frame->count.cut)
        skip_streamed_rest(stream, true, &frame->count);
    frame->rows.clear();
    int ignored;
    for (int r = 0; r < ROWS_PER_FRAME; r++) {
        LineRead row = read_streamed_line(stream, false, &ignored);
        if (as_written && row.cut)
            skip_streamed_rest(stream, false, &row);
        frame->rows.push_back(row);
    }
    stream->over = stream_ended(stream->reader);
    return true;
}

bool frame_stream_failed(FrameStream *stream)
{
    return stream->failed;
}

long long frame_stream_position(FrameStream *stream)
{
    return stream->now.position;
}

int frame_stream_line(FrameStream *stream)
{
    return stream->now.line;
}

std::vector<ReadFrame> read_as_player(const std::string &bytes)
{
    PACKFILE *memory = open_memory_packfile(bytes.data(), bytes.size());
    if (!memory)
        throw std::bad_alloc();
    FrameStream *stream = open_frame_stream(memory);
    std::vector<ReadFrame> frames;
    for (ReadFrame frame; next_frame(stream, false, &frame);)
        frames.push_back(frame);
    close_frame_stream(stream);
    pack_fclose(memory);
    return frames;
}
