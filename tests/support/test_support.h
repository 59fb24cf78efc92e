// Shared helpers of the tests: files and folders, show archives made with the
// library's own tools, the real player as a child process, and the X screen.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kt
{

// ---- files -------------------------------------------------------------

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

// ---- archives ----------------------------------------------------------

// The password of this build's archives.
extern const char *const archive_password;

struct ArchiveObject {
    std::string name;  // e.g. "TAVIK"
    std::string bytes; // the object's content
};

// Makes an archive with the library's `dat` tool, one call per object, the
// same recipe as the build: type DATA, names kept, dates stripped.
// compression is "-c0", "-c1" or "-c2"; password NULL makes an archive without
// one. Returns false (and prints dat's complaint) when dat fails.
bool make_archive(const std::string &path, const std::vector<ArchiveObject> &objects,
                  const char *compression = "-c2", const char *password = archive_password);

// Writes an archive through the library's own datafile-writing calls, for
// what `dat` refuses to make (an empty object, for one).
void write_archive_with_library(const std::string &path, const std::vector<ArchiveObject> &objects,
                                const char *password = archive_password);

// Writes raw bytes through the library's packfile writer with the password in
// force and no compression (F_WRITE_NOPACK): a crafted archive body comes out
// encrypted exactly as the library encrypts any archive.
void write_encrypted_body(const std::string &path, const std::string &body,
                          const char *password = archive_password);

// ---- the frame stream as the player reads it ----------------------------

struct Frame {
    int hold;
    std::vector<std::string> rows; // 13 rows
    bool ended_after;              // the stream's end-of-data test after it
};

// Reads the archive's TAVIK with the player's own reader, frame by frame,
// until the end-of-data test says the show is over (at most max_frames).
// Needs the library brought up (see bring_up_library_without_display).
std::vector<Frame> read_show(const std::string &archive_path, int max_frames = 100000);

// Brings the library up with its "none" system driver: enough for packfiles.
void bring_up_library_without_display();

// ---- commands and the player process --------------------------------------

// Runs a command without a shell, in folder cwd when given; returns its exit
// status, or 128 + signal. output gets its standard output and error, or only
// its standard output when errors is given: errors then gets its standard
// error.
int run_command(const std::vector<std::string> &argv, std::string *output = nullptr,
                const std::string &cwd = "", std::string *errors = nullptr);

// A NULL-terminated argv or envp over the strings, which must outlive it.
std::vector<char *> c_strings(std::vector<std::string> &strings);

// The player built with the tests.
std::string player_path();

// A folder with a stand-in `xmessage` that appends its arguments, one line per
// call, to messages.log in the same folder and answers OK (101) at once.
struct StandInXmessage {
    StandInXmessage();
    TempDir dir;
    std::string log() const; // what was "shown", "" when nothing
};

struct PlayerRun {
    pid_t pid = -1;
    double started = 0; // monotonic seconds
    std::string out_path, err_path;
};

// Starts the player in folder `cwd` with DISPLAY as in this process (or
// unset when display is empty), PATH headed by `path_prefix` when given, and
// the extra environment entries ("NAME=value", replacing an inherited NAME).
// The player starts with the signals in `ignored_signals` ignored; SIGHUP,
// SIGINT, SIGQUIT and SIGTERM otherwise start with their default action,
// whatever this process inherited.
PlayerRun start_player(const std::string &cwd, const std::vector<std::string> &args = {},
                       const std::string &path_prefix = "",
                       const std::vector<std::string> &extra_env = {}, bool keep_display = true,
                       const std::vector<int> &ignored_signals = {});

struct PlayerEnd {
    bool timed_out = false; // killed by the time limit
    bool exited = false;
    int status = -1;    // exit status when exited
    int signal = 0;     // terminating signal otherwise
    double seconds = 0; // from start_player to the end
    std::string out, err;
};

// Waits for the player to end, killing it after timeout_seconds.
PlayerEnd wait_player(PlayerRun &run, double timeout_seconds);
// Starts the player and waits for it.
PlayerEnd run_player(const std::string &cwd, double timeout_seconds,
                     const std::vector<std::string> &args = {}, const std::string &path_prefix = "",
                     const std::vector<std::string> &extra_env = {}, bool keep_display = true);

// Seconds since start_player for this run.
double seconds_since_start(const PlayerRun &run);

// True once the player has ended; it is left for wait_player to collect.
bool player_has_ended(const PlayerRun &run);

// ---- the X screen -------------------------------------------------------

struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0xRRGGBB, row by row
    uint32_t at(int x, int y) const
    {
        return pixels[static_cast<size_t>(y) * width + x];
    }
    bool lit(int x, int y) const
    {
        return at(x, y) != 0;
    }
    // Number of non-black pixels in a rectangle.
    int lit_count(int x, int y, int w, int h) const;
    bool all_black() const;
};

// The whole root window of DISPLAY.
Screenshot capture_screen();

// Waits until the screen shows something other than black (the first frame
// with its prompt). Returns false after timeout_seconds.
bool wait_for_picture(double timeout_seconds);

// Waits until a frame of the player is on the screen: the prompt's cells lit
// and the lines above the frame box black. Unlike wait_for_picture this is not
// fooled by a window that is mapped before its first picture. Returns false
// after timeout_seconds.
bool wait_for_frame(double timeout_seconds);
// The same for a running player: false at once when it ends first. Looks at
// the screen every 50 ms: a busy Xvfb resets new connections when clients
// come and go faster than it reaps them, and the player's own is one of them.
bool wait_for_frame_of(const PlayerRun &run, double timeout_seconds);

// Sends one key (an X keysym name such as "space" or "Shift_L") with xdotool.
void send_key(const std::string &keysym);

// Asks the first mapped top-level window that takes WM_DELETE_WINDOW to close,
// as a window manager's close button does. False when there is none.
bool send_close_request();

// True when a top-level window other than the root's children left by the
// server is mapped (the player's window is still there).
bool any_window_mapped();

// Number of System V shared-memory segments now present (ipcs -m) that the
// process `creator` made (tests running beside this one make their own).
int shared_memory_segments_of(pid_t creator);

} // namespace kt
