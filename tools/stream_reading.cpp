// The frame text read with the player's own reader. The reader is given a
// packfile that counts the bytes taken from the source, so that every read can
// be mapped back to the lines of the file it came from.
#include "stream_reading.h"

#include <allegro.h>

#include <algorithm>
#include <new>

#include "frame_stream.h"
#include "memory_packfile.h"

namespace
{

// A packfile in front of another that counts the bytes taken from it.
struct Counter {
    PACKFILE *inner;
    size_t taken;
};

Counter *as_counter(void *userdata)
{
    return static_cast<Counter *>(userdata);
}

int counted_fclose(void *userdata)
{
    return pack_fclose(as_counter(userdata)->inner);
}

int counted_getc(void *userdata)
{
    Counter *counter = as_counter(userdata);
    const int c = pack_getc(counter->inner);
    if (c != EOF)
        counter->taken++;
    return c;
}

int counted_ungetc(int c, void *userdata)
{
    Counter *counter = as_counter(userdata);
    const int back = pack_ungetc(c, counter->inner);
    if (back != EOF)
        counter->taken--;
    return back;
}

long counted_fread(void *buffer, long count, void *userdata)
{
    Counter *counter = as_counter(userdata);
    const long got = pack_fread(buffer, count, counter->inner);
    if (got > 0)
        counter->taken += static_cast<size_t>(got);
    return got;
}

int counted_putc(int, void *)
{
    return EOF;
}

long counted_fwrite(const void *, long, void *)
{
    return 0;
}

int counted_fseek(void *, int)
{
    return -1; // never needed by the line reader
}

int counted_feof(void *userdata)
{
    return pack_feof(as_counter(userdata)->inner);
}

int counted_ferror(void *userdata)
{
    return pack_ferror(as_counter(userdata)->inner);
}

const PACKFILE_VTABLE counted_vtable = {
    counted_fclose, counted_getc,  counted_ungetc, counted_fread,  counted_putc,
    counted_fwrite, counted_fseek, counted_feof,   counted_ferror,
};

// The bytes as a packfile whose count of bytes taken is counter->taken.
PACKFILE *open_counted(const std::string &bytes, Counter *counter)
{
    counter->taken = 0;
    counter->inner = open_memory_packfile(bytes.data(), bytes.size());
    PACKFILE *stream = counter->inner ? pack_fopen_vtable(&counted_vtable, counter) : nullptr;
    if (!stream) {
        if (counter->inner)
            pack_fclose(counter->inner);
        throw std::bad_alloc();
    }
    return stream;
}

bool is_line_end(char c)
{
    return c == '\n' || c == '\r';
}

// A read stopped at its line end, or at the end of the data, unless the last
// byte it took is not a line end: then a character did not fit.
bool read_was_cut(const std::string &bytes, size_t start, size_t end)
{
    if (end >= bytes.size())
        return false;
    return end == start || !is_line_end(bytes[end - 1]);
}

// One count line or text row through the player's reader.
LineRead read_line(PACKFILE *stream, const Counter &counter, const std::string &bytes,
                   bool count_line, int *hold)
{
    LineRead read;
    read.start = counter.taken;
    if (count_line) {
        char line[HOLD_LINE_SIZE];
        *hold = read_count_line(stream, line);
        read.text = line;
    } else {
        char row[ROW_LINE_SIZE];
        read_text_row(stream, row);
        read.text = row;
    }
    read.end = counter.taken;
    read.cut = read_was_cut(bytes, read.start, read.end);
    read.line_end = read.end;
    return read;
}

// Takes the rest of a line that a read has cut, with the same reader.
void skip_rest_of_line(PACKFILE *stream, const Counter &counter, const std::string &bytes,
                       LineRead *read, bool count_line)
{
    int ignored;
    for (;;) {
        LineRead rest = read_line(stream, counter, bytes, count_line, &ignored);
        if (!rest.cut || !rest.took_bytes())
            break;
    }
    read->line_end = counter.taken;
}

std::vector<ReadFrame> read_frames(const std::string &bytes, bool as_written)
{
    Counter counter;
    PACKFILE *stream = open_counted(bytes, &counter);
    std::vector<ReadFrame> frames;
    do {
        ReadFrame frame;
        frame.count = read_line(stream, counter, bytes, true, &frame.hold);
        if (as_written && frame.count.cut)
            skip_rest_of_line(stream, counter, bytes, &frame.count, true);
        int ignored;
        for (int r = 0; r < ROWS_PER_FRAME; r++) {
            LineRead row = read_line(stream, counter, bytes, false, &ignored);
            if (as_written && row.cut)
                skip_rest_of_line(stream, counter, bytes, &row, false);
            frame.rows.push_back(row);
        }
        frames.push_back(frame);
    } while (!stream_ended(stream));
    pack_fclose(stream);
    return frames;
}

} // namespace

std::vector<size_t> line_starts(const std::string &bytes)
{
    // The library's line reader with a roomy buffer; a line longer than the
    // buffer simply takes several reads.
    std::vector<size_t> starts = {0};
    Counter counter;
    PACKFILE *stream = open_counted(bytes, &counter);
    std::vector<char> buffer(65536);
    while (!pack_feof(stream)) {
        const size_t start = counter.taken;
        pack_fgets(buffer.data(), static_cast<int>(buffer.size()), stream);
        const size_t end = counter.taken;
        if (end == start)
            break;
        if (end < bytes.size() && is_line_end(bytes[end - 1]))
            starts.push_back(end);
    }
    pack_fclose(stream);
    return starts;
}

int line_number(const std::vector<size_t> &starts, size_t offset)
{
    return static_cast<int>(std::upper_bound(starts.begin(), starts.end(), offset) -
                            starts.begin());
}

std::vector<ReadFrame> read_as_player(const std::string &bytes)
{
    return read_frames(bytes, false);
}

std::vector<ReadFrame> read_as_written(const std::string &bytes)
{
    return read_frames(bytes, true);
}

std::string line_content(const std::string &bytes, size_t start, size_t line_end)
{
    size_t end = line_end;
    if (end > start && bytes[end - 1] == '\n')
        end--;
    if (end > start && bytes[end - 1] == '\r')
        end--;
    return bytes.substr(start, end - start);
}
