// Test helpers: show archives made with the library's own tools, and the
// frame stream read back as the player reads it.
#pragma once

#include <string>
#include <vector>

namespace kt
{

// The password of this build's archives.
extern const char *const archive_password;

struct ArchiveObject {
    std::string name;  // e.g. "TAVIK"
    std::string bytes; // the object's content
    long repeat = 1;   // bytes written this many times (write_archive_with_library only)
};

// Makes an archive with the library's `dat` tool, one call per object, the
// same recipe as the build: type DATA, names kept, dates stripped.
// compression is "-c0", "-c1" or "-c2"; password NULL makes an archive without
// one. Returns false (and prints dat's complaint) when dat fails.
bool make_archive(const std::string &path, const std::vector<ArchiveObject> &objects,
                  const char *compression = "-c2", const char *password = archive_password);

// Writes an archive, unpacked, through the library's own packfile writer, for
// what `dat` refuses or takes too long to make (an empty object, a gigabyte
// one). The objects are stored in the order given.
void write_archive_with_library(const std::string &path, const std::vector<ArchiveObject> &objects,
                                const char *password = archive_password);

// Writes raw bytes through the library's packfile writer with the password in
// force, without compression (F_WRITE_NOPACK) or packed (F_WRITE_PACKED): a
// crafted archive body comes out encrypted exactly as the library encrypts
// any archive.
void write_encrypted_body(const std::string &path, const std::string &body,
                          const char *password = archive_password, bool packed = false);

// A crafted archive body: BGMUSIC, then TAVIK (a few frames), each claiming
// `claimed` bytes when it is the object named by `claiming`, or its own size.
std::string body_claiming(const char *claiming, long claimed);

// Archive bodies (what follows the packfile magic) that crashed the library's
// object lookup: a name longer than its buffer, a negative property size.
std::string long_name_body();
std::string negative_size_body();

struct Frame {
    int hold;
    std::vector<std::string> rows; // 13 rows
    bool ended_after;              // the stream's end-of-data test after it
};

// Reads the archive's frame stream with the player's own reader, frame by
// frame, until the end-of-data test says the show is over (at most
// max_frames). Needs the library brought up (see
// bring_up_library_without_display).
std::vector<Frame> read_show(const std::string &archive_path, int max_frames = 100000);

// Brings the library up with its "none" system driver: enough for packfiles.
void bring_up_library_without_display();

} // namespace kt
