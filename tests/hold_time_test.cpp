// Hold counts and the time a frame stays on the screen.
#include <gtest/gtest.h>

#include "frame_stream.h"
#include "memory_packfile.h"
#include "test_support.h"

// A count is held that many fifteenths of a second, in ms: 15 gives 1000, 7 gives 1400/3 cut to
// 466, and -1 gives -66, because integer division drops toward zero.
TEST(HoldTime, EveryTwoCharacterCountIsItsFifteenthsOfASecond)
{
    for (int count = -9; count <= 99; count++)
        EXPECT_EQ(hold_time_ms(count), count * 200 / 3) << "count " << count;
}

TEST(HoldTime, CountLinesReadAsTheirLeadingNumber)
{
    kt::bring_up_library_without_display();
    const struct {
        const char *line;
        int hold;
    } cases[] = {
        {"15\n", 15}, {" 7\n", 7}, {"7a\n", 7}, {"a7\n", 0}, {"\n", 0}, {"-3\n", -3}, {"", 0},
    };
    // Each line gets its own memory stream, and its leading number is the count, so "a7", a bare
    // line end and no bytes at all read as 0.
    for (const auto &c : cases) {
        std::string bytes = c.line;
        PACKFILE *stream = open_memory_packfile(bytes.data(), bytes.size());
        EXPECT_EQ(read_hold_count(stream), c.hold) << "line \"" << c.line << "\"";
        pack_fclose(stream);
    }
}
