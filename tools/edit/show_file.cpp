// The file: reading a frame text into its 14-line groups, and writing it
// back, whole and in place, or as an emergency copy beside it.
#include "show_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame_cells.h"
#include "input_survey.h"
#include "output_file.h"

namespace
{

std::string error_text(const char *what, const std::string &path)
{
    return std::string("cannot ") + what + " " + path + ": " + std::strerror(errno);
}

std::string base_name_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool write_show(int fd, const Show &show)
{
    for (size_t i = 0; i < show.frames.size(); i++) {
        const std::string bytes = frame_bytes_as_saved(show, i);
        if (!write_whole(fd, bytes.data(), bytes.size()))
            return false;
    }
    return true;
}

// A file saved under a link is saved where the link points.
std::string resolved(const std::string &path)
{
    char target[PATH_MAX];
    if (realpath(path.c_str(), target))
        return target;
    return path;
}

// How much of a file's beginning the mix-up check is given: far more than it
// looks at.
const size_t SNIFF_BYTES = 1 << 20;

// Why the bytes are no frame text, as every tool says it, or "".
std::string frame_text_mix_up(const std::string &bytes, const std::string &path)
{
    std::FILE *in = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "rb");
    if (!in)
        return "";
    TextSurvey survey;
    survey_frame_text(in, path, nullptr, false, &survey, [](int, const std::string &) {});
    std::fclose(in);
    return survey.mix_up;
}

} // namespace

const char *line_end_bytes(LineEnd end)
{
    switch (end) {
    case END_LF:
        return "\n";
    case END_CRLF:
        return "\r\n";
    case END_CR:
        return "\r";
    default:
        return "";
    }
}

Frame empty_frame(const Show &show, int hold)
{
    Frame frame;
    frame.text = std::to_string(hold);
    for (int row = 0; row < CANVAS_ROWS; row++)
        frame.text += line_end_bytes(show.style);
    frame.end = show.style;
    return frame;
}

// Splits bytes into frames as they come, a piece at a time, so that a file
// is never held twice.
struct FrameSplitter {
    Show show;
    Frame frame;                 // the frame being read
    int lines = 0;               // its lines ended so far
    bool after_cr = false;       // a CR was the last byte: an LF may follow
    bool line_started = false;   // bytes since the last line end
    LineEnd last_end = END_NONE; // the last line end added to frame.text
    bool style_known = false;

    void end_line(LineEnd end)
    {
        if (!style_known) {
            show.style = end;
            style_known = true;
        }
        if (++lines == LINES_PER_FRAME) {
            frame.end = end;
            frame.text.shrink_to_fit(); // the room it grew in is given back
            show.frames.push_back(std::move(frame));
            frame = Frame{};
            lines = 0;
        } else {
            frame.text += line_end_bytes(end);
        }
        last_end = end;
        line_started = false;
    }

    void take(const char *bytes, size_t size)
    {
        size_t at = 0;
        if (after_cr && size > 0) {
            after_cr = false;
            if (bytes[0] == '\n') {
                end_line(END_CRLF);
                at = 1;
            } else {
                end_line(END_CR);
            }
        }
        while (at < size) {
            size_t end = at;
            while (end < size && bytes[end] != '\n' && bytes[end] != '\r')
                end++;
            if (end > at) {
                frame.text.append(bytes + at, end - at);
                line_started = true;
            }
            if (end == size)
                break;
            if (bytes[end] == '\n') {
                end_line(END_LF);
                at = end + 1;
            } else if (end + 1 < size) {
                end_line(bytes[end + 1] == '\n' ? END_CRLF : END_CR);
                at = end + (bytes[end + 1] == '\n' ? 2 : 1);
            } else {
                after_cr = true;
                at = size;
            }
        }
    }

    Show finish()
    {
        if (after_cr)
            end_line(END_CR);
        if (lines > 0 || line_started) {
            // A short last frame: its last line end, if it has one, is the
            // frame's own.
            if (lines > 0 && !line_started) {
                frame.text.resize(frame.text.size() - std::strlen(line_end_bytes(last_end)));
                frame.end = last_end;
            }
            show.frames.push_back(std::move(frame));
        }
        if (show.frames.empty())
            show.frames.push_back(Frame{}); // an empty file: one frame of no lines
        show.ends_with_line = show.frames.back().end != END_NONE;
        return std::move(show);
    }
};

std::string frame_bytes_as_saved(const Show &show, size_t index)
{
    const Frame &frame = show.frames[index];
    const bool last = index + 1 == show.frames.size();
    std::string bytes = frame.text;
    const LineEnd own = frame.end != END_NONE ? frame.end : show.style;
    if (!last) {
        // A short group in the middle would move every later line: fill it.
        for (int lines = std::max(1, frame_line_count(frame)); lines < LINES_PER_FRAME; lines++)
            bytes += line_end_bytes(own);
        return bytes + line_end_bytes(own);
    }
    if (show.ends_with_line && frame_line_count(frame) > 0)
        bytes += line_end_bytes(own);
    return bytes;
}

std::string show_bytes(const Show &show)
{
    std::string bytes;
    for (size_t i = 0; i < show.frames.size(); i++)
        bytes += frame_bytes_as_saved(show, i);
    return bytes;
}

bool load_show(const std::string &path, Show *show, bool *is_new, std::string *mix_up,
               std::string *problem)
{
    *is_new = false;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file && errno == ENOENT) {
        *show = Show{};
        show->frames.push_back(empty_frame(*show, 15));
        *is_new = true;
        return true;
    }
    if (!file) {
        *problem = error_text("read", path);
        return false;
    }
    struct stat status;
    if (fstat(fileno(file), &status) == 0 && !S_ISREG(status.st_mode)) {
        std::fclose(file);
        *problem = path + " is not a regular file";
        return false;
    }
    // The file's beginning tells what it is; its frames are split as it is
    // read.
    std::string beginning;
    FrameSplitter splitter;
    std::vector<char> buffer(1 << 16);
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
        if (beginning.size() < SNIFF_BYTES)
            beginning.append(buffer.data(), std::min(got, SNIFF_BYTES - beginning.size()));
        splitter.take(buffer.data(), got);
    }
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) {
        *problem = error_text("read", path);
        return false;
    }
    *mix_up = frame_text_mix_up(beginning, path);
    if (!mix_up->empty())
        return false;
    *show = splitter.finish();
    return true;
}

bool save_show(const std::string &path, const Show &show, std::string *problem)
{
    const std::string target = resolved(path);
    std::string temporary = folder_of(target) + "/." + base_name_of(target) + ".XXXXXX";
    const int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        *problem = error_text("write in", folder_of(target));
        return false;
    }
    struct stat status;
    mode_t mode;
    if (stat(target.c_str(), &status) == 0) {
        mode = status.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    bool written = write_show(fd, show) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    const int write_error = errno;
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), target.c_str()) != 0) {
        errno = written ? errno : write_error;
        *problem = error_text("write", path);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string save_emergency_copy(const std::string &path, const Show &show)
{
    for (int number = 0; number < 1000; number++) {
        const std::string name = path + ".save" + (number ? "." + std::to_string(number) : "");
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            return "";
        const bool written = write_show(fd, show);
        if (close(fd) != 0 || !written) {
            unlink(name.c_str());
            return "";
        }
        return name;
    }
    return "";
}

std::string earlier_emergency_copy(const std::string &path)
{
    struct stat status;
    const std::string name = path + ".save";
    return stat(name.c_str(), &status) == 0 ? name : "";
}
