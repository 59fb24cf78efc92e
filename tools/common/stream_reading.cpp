// The frame text read with the player's own reader, over a memory packfile
// whose position maps every read back to the lines of the file it came from.
#include "stream_reading.h"

#include <allegro.h>

#include <algorithm>
#include <new>

#include "frame_stream.h"
#include "memory_packfile.h"

namespace
{

// The bytes as a packfile; memory_packfile_position tells how many of them
// the reader has taken.
PACKFILE *open_bytes(const std::string &bytes)
{
    PACKFILE *stream = open_memory_packfile(bytes.data(), bytes.size());
    if (!stream)
        throw std::bad_alloc();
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
LineRead read_line(PACKFILE *stream, const std::string &bytes, bool count_line, int *hold)
{
    LineRead read;
    read.start = memory_packfile_position(stream);
    if (count_line) {
        char line[HOLD_LINE_SIZE];
        *hold = read_count_line(stream, line);
        read.text = line;
    } else {
        char row[ROW_LINE_SIZE];
        read_text_row(stream, row);
        read.text = row;
    }
    read.end = memory_packfile_position(stream);
    read.cut = read_was_cut(bytes, read.start, read.end);
    read.line_end = read.end;
    return read;
}

// Takes the rest of a line that a read has cut, with the same reader.
void skip_rest_of_line(PACKFILE *stream, const std::string &bytes, LineRead *read, bool count_line)
{
    int ignored;
    for (;;) {
        LineRead rest = read_line(stream, bytes, count_line, &ignored);
        if (!rest.cut || !rest.took_bytes())
            break;
    }
    read->line_end = memory_packfile_position(stream);
}

std::vector<ReadFrame> read_frames(const std::string &bytes, bool as_written)
{
    PACKFILE *stream = open_bytes(bytes);
    std::vector<ReadFrame> frames;
    do {
        ReadFrame frame;
        frame.count = read_line(stream, bytes, true, &frame.hold);
        if (as_written && frame.count.cut)
            skip_rest_of_line(stream, bytes, &frame.count, true);
        int ignored;
        for (int r = 0; r < ROWS_PER_FRAME; r++) {
            LineRead row = read_line(stream, bytes, false, &ignored);
            if (as_written && row.cut)
                skip_rest_of_line(stream, bytes, &row, false);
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
    PACKFILE *stream = open_bytes(bytes);
    std::vector<char> buffer(65536);
    while (!pack_feof(stream)) {
        const size_t start = memory_packfile_position(stream);
        pack_fgets(buffer.data(), static_cast<int>(buffer.size()), stream);
        const size_t end = memory_packfile_position(stream);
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
