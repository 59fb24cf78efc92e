// The frame stream: hold counts, text rows and the end of the data.
#include "frame_stream.h"

#include <cstdlib>

int read_count_line(PACKFILE *stream, char line[HOLD_LINE_SIZE])
{
    line[0] = '\0';
    pack_fgets(line, HOLD_LINE_SIZE, stream);
    return std::atoi(line);
}

int read_hold_count(PACKFILE *stream)
{
    char line[HOLD_LINE_SIZE];
    return read_count_line(stream, line);
}

void read_text_row(PACKFILE *stream, char row[ROW_LINE_SIZE])
{
    row[0] = '\0';
    pack_fgets(row, ROW_LINE_SIZE, stream);
}

int hold_time_ms(int hold_count)
{
    // A count is in fifteenths of a second: the count times 1/15 rounded to
    // single precision (0.06666667), times 1000, worked out in double
    // precision and truncated toward zero. For every count that a count line
    // can hold (-9 to 99) that is count * 200 / 3, truncated.
    const float one_fifteenth = 1.0f / 15.0f;
    return static_cast<int>(hold_count * static_cast<double>(one_fifteenth) * 1000.0);
}

bool stream_ended(PACKFILE *stream)
{
    return pack_feof(stream) != 0 || pack_ferror(stream) != 0;
}
