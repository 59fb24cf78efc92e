// Test helpers: frame texts that every drawing of a frame must get right.
#include "picture_cases.h"

#include "show_text.h"

namespace kt
{

std::vector<PictureCase> with_common_picture_cases(std::vector<PictureCase> cases)
{
    cases.insert(
        cases.end(),
        {
            {"Latin-1",
             "30\n" + rows_text({all_bytes(161, 208), all_bytes(209, 255), "caf\xe9 na\xefve"}), 1},
            {"rows past the screen's edge",
             "30\n" +
                 rows_text({edge_row(), std::string(78, 'W'), std::string(79, '#'), edge_row()}),
             1},
            {"lone CR line ends",
             "0\r" + rows_text({"first"}, "\r") + "30\r" + rows_text({"cr", "x"}, "\r"), 2},
        });
    return cases;
}

} // namespace kt
