// make_recorder TEMPLATE OUTPUT PLAYER FILES VERSION: writes kestrum-record
// from its template (scripts/kestrum-record), with the player's place and the
// capture settings' folder (each absolute, or relative to the recorder's own
// folder), the version, and the screen's geometry from the player's own
// layout filled in, so that the recorder's box view is the web page's.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "screen_layout.h"

namespace
{

std::string size(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

void replace_all(std::string &text, const std::string &name, const std::string &value)
{
    for (size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: make_recorder TEMPLATE OUTPUT PLAYER FILES VERSION\n");
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    std::stringstream script;
    script << input.rdbuf();
    if (!input) {
        std::perror(argv[1]);
        return 1;
    }
    std::string text = script.str();
    const std::vector<std::pair<std::string, std::string>> values = {
        {"@KESTRUM_RECORD_PLAYER@", argv[3]},
        {"@KESTRUM_RECORD_FILES@", argv[4]},
        {"@VERSION@", argv[5]},
        {"@SCREEN_SIZE@", size(VIEW_WIDTH, VIEW_HEIGHT)},
        {"@BOX_VIEW@", size(box_view_width(), box_view_height()) + "+" +
                           std::to_string(box_view_left()) + "+" + std::to_string(box_view_top())},
    };
    for (const auto &[name, value] : values)
        replace_all(text, name, value);

    std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
    output << text;
    output.close();
    if (!output || chmod(argv[2], 0755) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
