// Test helpers: temporary folders and whole files.
#pragma once

#include <string>
#include <vector>

namespace kt
{

// A new empty folder under TMPDIR (or /tmp), removed with its contents when
// the object goes.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path;
    std::string file(const std::string &name) const
    {
        return path + "/" + name;
    }
};

void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
bool file_exists(const std::string &path);
// Names of the entries of a folder, sorted, without "." and "..".
std::vector<std::string> list_dir(const std::string &path);
// Bytes from a hex string ("4d546864..."); spaces are ignored.
std::string from_hex(const std::string &hex);

} // namespace kt
