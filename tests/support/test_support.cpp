// Shared helpers of the tests.
#include "test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <allegro.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "build_settings.h"
#include "frame_stream.h"

// The process's own environment: posix_spawnp passes it on unchanged, and start_player copies and
// edits it.
extern char **environ;

namespace kt
{

// read_show sets this password before it opens a show.
const char *const archive_password = KESTRUM_ARCHIVE_PASSWORD;

static double now_seconds()
{
    using namespace std::chrono;
    // A steady clock ignores wall-clock changes. Its epoch is arbitrary, so these values are only
    // compared with each other.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// ---- files -------------------------------------------------------------

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set and non-empty, otherwise /tmp. mkdtemp rewrites the six X
    // characters in place, which is why it gets a writable buffer.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrum-test.XXXXXX";
    if (!mkdtemp(&pattern[0]))
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir()
{
    // rm -rf removes the folder with whatever the test left in it.
    run_command({"rm", "-rf", path});
}

void write_file(const std::string &path, const std::string &bytes)
{
    // trunc replaces any earlier contents. Checking the stream after the write throws if either
    // the open or the write failed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool file_exists(const std::string &path)
{
    struct stat info;
    // Succeeds for any kind of entry, following symbolic links.
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> list_dir(const std::string &path)
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list. The sort makes the order independent of
    // readdir's order.
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string from_hex(const std::string &hex)
{
    // Whitespace is dropped first, so hex may be grouped as "00ff 2f00". The digits are then read
    // two at a time in base 16, and an odd last digit is left out.
    std::string bytes, digits;
    for (char c : hex)
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

// ---- archives ----------------------------------------------------------

bool make_archive(const std::string &path, const std::vector<ArchiveObject> &objects,
                  const char *compression, const char *password)
{
    // dat finds an object by its file argument to set its name, which works
    // for a plain file name only: so it runs in the folder of its sources.
    TempDir sources;
    std::string archive = path;
    // dat runs inside the sources folder, so a relative archive path is first made absolute
    // against the test's current folder.
    if (archive[0] != '/') {
        char here[4096];
        archive = std::string(getcwd(here, sizeof here) ? here : ".") + "/" + path;
    }
    // Each object is written to its own file, objectN, and added with a separate dat call to the
    // same archive. The NAME= argument sets its name.
    for (size_t i = 0; i < objects.size(); i++) {
        const std::string source = "object" + std::to_string(i);
        write_file(sources.file(source), objects[i].bytes);
        std::vector<std::string> argv = {"dat", "-a", "-k", "-t", "DATA", compression, "-s1"};
        // The password option is added only when a password is given.
        if (password) {
            argv.push_back("-007");
            argv.push_back(password);
        }
        argv.insert(argv.end(), {archive, source, "NAME=" + objects[i].name});
        std::string output;
        if (run_command(argv, &output, sources.path) != 0) {
            std::fprintf(stderr, "dat failed: %s\n", output.c_str());
            // Stops at the first failure, printing dat's output. Objects added before it stay in
            // the archive.
            return false;
        }
    }
    return true;
}

void write_archive_with_library(const std::string &path, const std::vector<ArchiveObject> &objects,
                                const char *password)
{
    // The password is a global library setting: it is set for these writes and cleared at the end.
    packfile_password(password);
    PACKFILE *archive = pack_fopen(path.c_str(), F_WRITE_PACKED);
    if (!archive)
        throw std::runtime_error("cannot write " + path);
    // The layout is the magic number and the object count, then for each object a name property
    // (id, length, bytes) followed by the DATA type id and a chunk holding its bytes. pack_mputl
    // writes 32-bit values in big-endian order.
    pack_mputl(DAT_MAGIC, archive);
    pack_mputl(static_cast<long>(objects.size()), archive);
    for (const ArchiveObject &object : objects) {
        pack_mputl(DAT_PROPERTY, archive);
        pack_mputl(DAT_NAME, archive);
        pack_mputl(static_cast<long>(object.name.size()), archive);
        pack_fwrite(object.name.data(), static_cast<long>(object.name.size()), archive);
        pack_mputl(DAT_ID('D', 'A', 'T', 'A'), archive);
        PACKFILE *chunk = pack_fopen_chunk(archive, FALSE);
        pack_fwrite(object.bytes.data(), static_cast<long>(object.bytes.size()), chunk);
        // Closing the chunk returns the parent file, and writing continues there.
        archive = pack_fclose_chunk(chunk);
    }
    pack_fclose(archive);
    packfile_password(nullptr);
}

void write_encrypted_body(const std::string &path, const std::string &body, const char *password)
{
    packfile_password(password);
    // F_WRITE_NOPACK stores the body uncompressed, but it still goes through the password set
    // above.
    PACKFILE *file = pack_fopen(path.c_str(), F_WRITE_NOPACK);
    if (!file)
        throw std::runtime_error("cannot write " + path);
    pack_fwrite(body.data(), static_cast<long>(body.size()), file);
    pack_fclose(file);
    packfile_password(nullptr);
}

// ---- the frame stream ----------------------------------------------------

void bring_up_library_without_display()
{
    // The static flag makes the library install only once per process. SYSTEM_NONE brings it up
    // without a display.
    static bool up = false;
    if (!up) {
        install_allegro(SYSTEM_NONE, &errno, atexit);
        up = true;
    }
}

std::vector<Frame> read_show(const std::string &archive_path, int max_frames)
{
    std::vector<Frame> frames;
    packfile_password(archive_password);
    // The part after # names an object inside the archive, and that object is opened as the
    // stream.
    PACKFILE *stream = pack_fopen((archive_path + "#TAVIK").c_str(), "rt");
    if (!stream) {
        // A show that cannot be opened gives no frames. The password is still cleared.
        packfile_password(nullptr);
        return frames;
    }
    // Each frame is a hold count followed by ROWS_PER_FRAME rows. Reading stops at max_frames, or
    // after the frame following which the stream has ended, and that frame is marked ended_after.
    while (static_cast<int>(frames.size()) < max_frames) {
        Frame frame;
        frame.hold = read_hold_count(stream);
        char row[ROW_LINE_SIZE];
        for (int r = 0; r < ROWS_PER_FRAME; r++) {
            read_text_row(stream, row);
            frame.rows.push_back(row);
        }
        frame.ended_after = stream_ended(stream);
        frames.push_back(frame);
        if (frame.ended_after)
            break;
    }
    pack_fclose(stream);
    packfile_password(nullptr);
    return frames;
}

// ---- commands and the player ------------------------------------------------

int run_command(const std::vector<std::string> &argv, std::string *output, const std::string &cwd,
                std::string *errors)
{
    std::vector<char *> args;
    // The pointers point into argv's strings, which outlive the spawn.
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    // Output goes to a temporary file rather than a pipe. A file needs no reader while the child
    // runs, so the child cannot block on a full buffer.
    char capture[] = "/tmp/kestrum-output.XXXXXX";
    int capture_fd = mkstemp(capture);
    char error_capture[] = "/tmp/kestrum-errors.XXXXXX";
    // Without errors, standard error shares the output file, so output holds both streams.
    int error_fd = errors ? mkstemp(error_capture) : capture_fd;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so the child cannot wait for input from the test.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, capture_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, error_fd, 2);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid;
    int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its descriptors at once; the child has its own copies.
    close(capture_fd);
    if (errors)
        close(error_fd);
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    if (!failed)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    if (output)
        *output = read_file(capture);
    unlink(capture);
    if (errors) {
        *errors = read_file(error_capture);
        unlink(error_capture);
    }
    // A failed spawn gives 127. Otherwise the exit status is returned, or 128 plus the signal
    // number, so a child killed by signal 9 gives 137.
    if (failed)
        return 127;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<char *> c_strings(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    // The pointers point into the strings themselves, so the vector must not change or go away
    // while they are in use.
    for (std::string &s : strings)
        pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
    return pointers;
}

std::string player_path()
{
    return KESTRUM_PLAYER;
}

StandInXmessage::StandInXmessage()
{
    const std::string script = dir.file("xmessage");
    // The script appends each call's arguments as one line to messages.log beside it, then exits
    // with 101.
    write_file(script, "#!/bin/sh\n"
                       "# Stands in for the message pop-up: records its arguments.\n"
                       "printf '%s\\n' \"$*\" >> \"$(dirname \"$0\")/messages.log\"\n"
                       "exit 101\n");
    // Made executable, so it runs when its folder comes first in PATH.
    chmod(script.c_str(), 0755);
}

std::string StandInXmessage::log() const
{
    return read_file(dir.file("messages.log"));
}

PlayerRun start_player(const std::string &cwd, const std::vector<std::string> &args,
                       const std::string &path_prefix, const std::vector<std::string> &extra_env,
                       bool keep_display, const std::vector<int> &ignored_signals)
{
    // An extra entry replaces the inherited one of the same name: the first
    // of two entries is the one a program sees.
    auto overridden = [&extra_env](const std::string &entry) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos)
            return false;
        // The name is compared with its =, so PATH= does not match PATHEXT=. Entries without = are
        // kept.
        const std::string name = entry.substr(0, equals + 1);
        for (const std::string &extra : extra_env)
            if (extra.rfind(name, 0) == 0)
                return true;
        return false;
    };
    std::vector<std::string> env;
    for (char **e = environ; *e; e++) {
        std::string entry = *e;
        if (overridden(entry))
            continue;
        // Prepends the prefix, so with /tmp/x the entry PATH=/usr/bin becomes
        // PATH=/tmp/x:/usr/bin. A PATH given in extra_env is skipped before this point and keeps
        // no prefix.
        if (entry.rfind("PATH=", 0) == 0 && !path_prefix.empty())
            entry = "PATH=" + path_prefix + ":" + entry.substr(5);
        // DISPLAY is dropped unless kept, but an entry in extra_env still adds it, since extra_env
        // is appended after this loop.
        if (entry.rfind("DISPLAY=", 0) == 0 && !keep_display)
            continue;
        env.push_back(entry);
    }
    env.insert(env.end(), extra_env.begin(), extra_env.end());

    PlayerRun run;
    char out_path[] = "/tmp/kestrum-out.XXXXXX";
    char err_path[] = "/tmp/kestrum-err.XXXXXX";
    int out_fd = mkstemp(out_path);
    int err_fd = mkstemp(err_path);
    // wait_player reads these files and then unlinks them.
    run.out_path = out_path;
    run.err_path = err_path;

    std::vector<std::string> argv = {player_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    // argv and the environment are built before fork, so that in the child only open, dup2, chdir,
    // signal and execve run.
    std::vector<char *> cargv = c_strings(argv), cenv = c_strings(env);

    run.started = now_seconds();
    run.pid = fork();
    if (run.pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        // Ignored signals stay ignored across exec, so these four are reset to default first. Then
        // the ignored_signals are set to ignore, which execve keeps.
        for (int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
            signal(number, SIG_DFL);
        for (int number : ignored_signals)
            signal(number, SIG_IGN);
        // execve does not search PATH, so player_path is used as given.
        execve(cargv[0], cargv.data(), cenv.data());
        // Reached only if exec failed.
        _exit(127);
    }
    close(out_fd);
    close(err_fd);
    return run;
}

double seconds_since_start(const PlayerRun &run)
{
    return now_seconds() - run.started;
}

bool player_has_ended(const PlayerRun &run)
{
    siginfo_t info = {};
    // WNOWAIT leaves the child waitable, so wait_player can still collect its status. WNOHANG with
    // the zeroed info leaves si_pid at 0 while it runs. A waitid error counts as ended.
    if (waitid(P_PID, run.pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return true;
    return info.si_pid == run.pid;
}

PlayerEnd wait_player(PlayerRun &run, double timeout_seconds)
{
    PlayerEnd end;
    int status = 0;
    for (;;) {
        pid_t done = waitpid(run.pid, &status, WNOHANG);
        if (done == run.pid)
            break;
        // The timeout counts from the start, not from this call. The kill is sent once, and the
        // loop keeps polling every 2 ms until the child is reaped.
        if (seconds_since_start(run) > timeout_seconds && !end.timed_out) {
            end.timed_out = true;
            kill(run.pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    end.seconds = seconds_since_start(run);
    end.exited = WIFEXITED(status);
    // status is -1 and signal is set when a signal ended the child. When it exited, signal is 0.
    end.status = end.exited ? WEXITSTATUS(status) : -1;
    end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    end.out = read_file(run.out_path);
    end.err = read_file(run.err_path);
    unlink(run.out_path.c_str());
    unlink(run.err_path.c_str());
    return end;
}

PlayerEnd run_player(const std::string &cwd, double timeout_seconds,
                     const std::vector<std::string> &args, const std::string &path_prefix,
                     const std::vector<std::string> &extra_env, bool keep_display)
{
    // The player is started with no ignored signals.
    PlayerRun run = start_player(cwd, args, path_prefix, extra_env, keep_display);
    return wait_player(run, timeout_seconds);
}

// ---- the X screen -------------------------------------------------------

int Screenshot::lit_count(int x, int y, int w, int h) const
{
    int count = 0;
    // Counts the pixels of the w by h box at x,y that lit reports, clipping the box at the right
    // and bottom edges.
    for (int j = y; j < y + h && j < height; j++)
        for (int i = x; i < x + w && i < width; i++)
            count += lit(i, j);
    return count;
}

bool Screenshot::all_black() const
{
    // An empty screenshot also counts as all black.
    return std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p == 0; });
}

static Display *display_of_the_tests = nullptr;
static int (*previous_error_handler)(Display *, XErrorEvent *) = nullptr;

// A window may go between listing it and asking about it: errors on the
// tests' own connection are not fatal.
static int ignore_errors_of_the_tests(Display *display, XErrorEvent *error)
{
    // Errors on the tests' own connection are dropped, and any others go to the handler that was
    // there before. When there was none, they are dropped too.
    if (display == display_of_the_tests || !previous_error_handler)
        return 0;
    return previous_error_handler(display, error);
}

// One connection to DISPLAY for all looks at the screen. Opening one per
// look makes the server refuse new clients now and then (EAGAIN) when looks
// follow each other quickly, and the player is such a new client.
static Display *shared_display()
{
    static std::string opened_for;
    const char *name = std::getenv("DISPLAY");
    const std::string wanted = name ? name : "";
    // The connection is reused only while DISPLAY is unchanged. XOpenDisplay(nullptr) reads
    // DISPLAY again.
    if (display_of_the_tests && opened_for == wanted)
        return display_of_the_tests;
    if (display_of_the_tests)
        XCloseDisplay(display_of_the_tests);
    display_of_the_tests = XOpenDisplay(nullptr);
    opened_for = wanted;
    if (display_of_the_tests) {
        int (*previous)(Display *, XErrorEvent *) = XSetErrorHandler(ignore_errors_of_the_tests);
        // When reopening, the previous handler is this one, and it is not kept, so the chain
        // cannot call itself.
        if (previous != ignore_errors_of_the_tests)
            previous_error_handler = previous;
    }
    return display_of_the_tests;
}

Screenshot capture_screen()
{
    Screenshot shot;
    Display *display = shared_display();
    // Without a display the shot has width 0.
    if (!display)
        return shot;
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage *image =
        XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image) {
        shot.width = attributes.width;
        shot.height = attributes.height;
        // Pixels are stored row by row at y * width + x. The size_t casts keep the product from
        // overflowing int. Only the low 24 bits of each value are kept.
        shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
        for (int y = 0; y < shot.height; y++)
            for (int x = 0; x < shot.width; x++)
                shot.pixels[static_cast<size_t>(y) * shot.width + x] =
                    XGetPixel(image, x, y) & 0xFFFFFF;
        XDestroyImage(image);
    }
    return shot;
}

bool wait_for_picture(double timeout_seconds)
{
    const double give_up = now_seconds() + timeout_seconds;
    while (now_seconds() < give_up) {
        Screenshot shot = capture_screen();
        // Width above 0 means a capture worked.
        if (shot.width > 0 && !shot.all_black())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool wait_for_frame(double timeout_seconds)
{
    const double give_up = now_seconds() + timeout_seconds;
    while (now_seconds() < give_up) {
        Screenshot shot = capture_screen();
        // Needs a screen of at least 640x480, some lit pixel in the 168x8 strip at x 1, y 470, and
        // no lit pixel in the top 640x188 area.
        if (shot.width >= 640 && shot.height >= 480 && shot.lit_count(1, 470, 21 * 8, 8) > 0 &&
            shot.lit_count(0, 0, 640, 188) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

static bool shows_a_frame(const Screenshot &shot)
{
    return shot.width >= 640 && shot.height >= 480 && shot.lit_count(1, 470, 21 * 8, 8) > 0 &&
           shot.lit_count(0, 0, 640, 188) == 0;
}

bool wait_for_frame_of(const PlayerRun &run, double timeout_seconds)
{
    const double give_up = now_seconds() + timeout_seconds;
    // Also gives up, returning false, as soon as the player has ended.
    while (now_seconds() < give_up && !player_has_ended(run)) {
        if (shows_a_frame(capture_screen()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void send_key(const std::string &keysym)
{
    // xdotool sends the keysym to the focused window of the DISPLAY in the test's environment.
    run_command({"xdotool", "key", keysym});
}

static bool takes_delete_window(Display *display, Window window, Atom delete_window)
{
    Atom *protocols = nullptr;
    int count = 0;
    bool takes = false;
    // A window with no WM_PROTOCOLS property counts as not taking the request.
    if (XGetWMProtocols(display, window, &protocols, &count)) {
        for (int i = 0; i < count; i++)
            takes = takes || protocols[i] == delete_window;
        XFree(protocols);
    }
    return takes;
}

bool send_close_request()
{
    Display *display = shared_display();
    if (!display)
        return false;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    bool sent = false;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        // Only the root's direct children are tried. The request goes to the first one that is
        // viewable and lists WM_DELETE_WINDOW, and to no other.
        for (unsigned i = 0; i < count && !sent; i++) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes) ||
                attributes.map_state != IsViewable ||
                !takes_delete_window(display, children[i], delete_window))
                continue;
            // The message takes the WM_PROTOCOLS form: type WM_PROTOCOLS, format 32, the delete
            // atom first and a time second.
            XEvent event = {};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(delete_window);
            event.xclient.data.l[1] = CurrentTime;
            sent = XSendEvent(display, children[i], False, NoEventMask, &event) != 0;
        }
        XFree(children);
    }
    // XSync flushes the request and waits until the server has handled it before returning.
    XSync(display, False);
    return sent;
}

bool any_window_mapped()
{
    Display *display = shared_display();
    if (!display)
        return false;
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    bool mapped = false;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; i++) {
            XWindowAttributes attributes;
            // Counts only the root's direct children that are viewable.
            if (XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                mapped = true;
        }
        XFree(children);
    }
    return mapped;
}

int shared_memory_segments_of(pid_t creator)
{
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line); // the column names
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key, id, perms, size, cpid;
        // The fields in each line are key, id, permissions, size and the creator's pid. A missing
        // table gives 0.
        if (fields >> key >> id >> perms >> size >> cpid && cpid == creator)
            count++;
    }
    return count;
}

} // namespace kt
