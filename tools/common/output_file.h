// Where a tool's output goes. The name given on the command line is looked
// at before anything is written, so that a mistake never destroys a file:
//   - "-" and "/dev/stdout" mean standard output, written as a stream;
//   - a symbolic link is followed to the file it names, which is replaced
//     (the link stays), with the temporary file made beside that file so
//     that one rename puts the finished output in place;
//   - anything but a regular file, or a name for one not yet there, is
//     refused: a device node, a FIFO, a socket, a folder;
//   - so is any of the inputs, compared by device and inode.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct OutputTarget {
    std::string name; // as given, for messages
    std::string path; // the file that is replaced; "" for standard output
    bool is_standard_output() const
    {
        return path.empty();
    }
};

// True for the names that mean standard output: "-" and "/dev/stdout".
bool names_standard_output(const std::string &name);

// Resolves the output `name` into target. Refuses it with one line on
// standard error ("PROGRAM: cannot write NAME: WHY") and returns false when
// it is not a regular file or a name for one not yet there, or when it is one
// of the inputs.
bool resolve_output(const std::string &name, const std::vector<std::string> &inputs,
                    OutputTarget *target);

// Writes size bytes to the descriptor fd, resuming after short writes and
// signals. False with errno set on failure.
bool write_whole(int fd, const char *bytes, size_t size);

// True when the input at path is a regular file; otherwise says in one line
// what it is ("PROGRAM: cannot read NAME: it is a FIFO; give WANTED, a regular
// file") and returns false. For inputs that are opened by name more than once
// or by a library that would wait forever on a FIFO or a device.
bool input_is_regular_file(const std::string &path, const char *wanted);

// The folder that holds the file at path: "." for a bare name.
std::string folder_of(const std::string &path);
