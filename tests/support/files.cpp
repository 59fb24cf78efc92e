// Test helpers: temporary folders and whole files.
#include "files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "player.h"

namespace kt
{

TempDir::TempDir()
{
    // An unset or empty TMPDIR falls back to /tmp.
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrum-test.XXXXXX";
    // mkdtemp rewrites the six X's in place with a unique name and creates the folder, so pattern
    // then holds the real path.
    if (!mkdtemp(&pattern[0]))
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir()
{
    // Removes the folder and its contents through rm without a shell, so spaces in the path need
    // no quoting; a failure is not reported.
    run_command({"rm", "-rf", path});
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream failed, so this one check covers both opening and writing.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path)
{
    // A missing or unreadable file gives an empty string rather than an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool file_exists(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> list_dir(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    // readdir gives no set order; sorting keeps results comparable. A folder that cannot be opened
    // gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string from_hex(const std::string &hex)
{
    std::string bytes, digits;
    // Digits are then taken in pairs, e.g. "0a ff" gives bytes 10 and 255; a lone last digit is
    // dropped.
    for (char c : hex)
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace kt
