// The library's configuration check. The library takes the first of these
// that exists and is not a folder (its file_exists with FA_RDONLY | FA_ARCH,
// and FA_HIDDEN for the dot file): allegro.cfg beside the executable,
// $ALLEGRO/allegro.cfg, ~/allegro.cfg, ~/.allegrorc, /etc/allegro.cfg and
// /etc/allegrorc. It reads it only when its size is above zero, so FIFOs and
// devices are never read. The text is decoded as the library decodes it, with
// the library's own ugetc and uwidth, one character after the other.
#include "config_check.h"

#include <allegro.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

// Configuration files are a few kilobytes; the library needs about a second
// and a half per megabyte of a single line.
static const off_t MAX_CONFIG_BYTES = 256 * 1024;

static std::string executable_folder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return "";
    const std::string executable(path, length);
    return executable.substr(0, executable.rfind('/') + 1);
}

// A folder named by the environment, ended as the library's put_backslash
// ends it: an empty name becomes "/", and one ending in '#' is left alone.
static std::string with_separator(const char *variable)
{
    std::string folder = std::getenv(variable);
    if (folder.empty() || (folder.back() != '/' && folder.back() != '#'))
        folder += '/';
    return folder;
}

// The same as the library's append_filename joins them: an empty folder
// stays empty.
static std::string joined(const char *variable, const char *name)
{
    std::string folder = std::getenv(variable);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + name;
}

static std::vector<std::string> candidates()
{
    std::vector<std::string> files = {executable_folder() + "allegro.cfg"};
    if (std::getenv("ALLEGRO"))
        files.push_back(with_separator("ALLEGRO") + "allegro.cfg");
    if (std::getenv("HOME")) {
        files.push_back(joined("HOME", "allegro.cfg"));
        files.push_back(with_separator("HOME") + ".allegrorc");
    }
    files.push_back("/etc/allegro.cfg");
    files.push_back("/etc/allegrorc");
    return files;
}

// What is wrong with the text, or "" when nothing is.
static std::string text_fault(const std::vector<char> &text)
{
    // The text ends in a zero byte, as the library's copy does.
    const char *start = text.data(), *end = start + text.size() - 1;
    for (const char *p = start; p < end; p += uwidth(p)) {
        const int code = ugetc(p);
        if (code < 0 || code >= 1 << 30)
            return "the bytes at offset " + std::to_string(p - start) +
                   " make a character that the library cannot read";
    }
    return "";
}

static std::string file_fault(const std::string &path)
{
    // Not blocking: a FIFO is never waited on.
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
        return ""; // the library cannot read it either
    struct stat status;
    std::string fault;
    if (fstat(file, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        if (status.st_size > MAX_CONFIG_BYTES) {
            fault = "it is larger than " + std::to_string(MAX_CONFIG_BYTES / 1024) + " KB";
        } else {
            std::vector<char> text(status.st_size + 1, '\0');
            off_t got = 0;
            for (ssize_t n; got < status.st_size; got += n) {
                n = read(file, text.data() + got, status.st_size - got);
                if (n <= 0)
                    break;
            }
            text.resize(got + 1);
            fault = text_fault(text);
        }
    }
    close(file);
    return fault;
}

std::string library_configuration_fault()
{
    for (const std::string &path : candidates()) {
        struct stat status;
        if (stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode))
            continue;
        const std::string fault = file_fault(path);
        if (fault.empty())
            return "";
        return "Unable to use the library's configuration file " + path + ": " + fault;
    }
    return "";
}
