// Test helpers: the X screen.
#include "screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace kt
{

int Screenshot::lit_count(int x, int y, int w, int h) const
{
    int count = 0;
    // Parts past the right or bottom edge are skipped, e.g. lit_count(630, 0, 20, 1) on a 640-wide
    // shot looks at 10 pixels.
    for (int j = y; j < y + h && j < height; j++)
        for (int i = x; i < x + w && i < width; i++)
            count += lit(i, j);
    return count;
}

bool Screenshot::all_black() const
{
    // An empty shot counts as all black, which is why callers check width first.
    return std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return p == 0; });
}

// The connection kept by shared_display; the error handler uses it to tell the tests' errors from
// others.
static Display *display_of_the_tests = nullptr;
static int (*previous_error_handler)(Display *, XErrorEvent *) = nullptr;

// A window may go between listing it and asking about it: errors on the
// tests' own connection are not fatal.
static int ignore_errors_of_the_tests(Display *display, XErrorEvent *error)
{
    // With no earlier handler, errors on other connections are ignored too.
    if (display == display_of_the_tests || !previous_error_handler)
        return 0;
    return previous_error_handler(display, error);
}

// One connection to DISPLAY for all looks at the screen. Opening one per
// look makes the server refuse new clients now and then (EAGAIN) when looks
// follow each other quickly, and the player is such a new client.
static Display *shared_display()
{
    // The DISPLAY value the connection was opened for; a change of DISPLAY between calls opens a
    // new connection.
    static std::string opened_for;
    const char *name = std::getenv("DISPLAY");
    const std::string wanted = name ? name : "";
    if (display_of_the_tests && opened_for == wanted)
        return display_of_the_tests;
    if (display_of_the_tests)
        XCloseDisplay(display_of_the_tests);
    // XOpenDisplay with no name reads DISPLAY. On failure this stays null and the next call tries
    // again.
    display_of_the_tests = XOpenDisplay(nullptr);
    opened_for = wanted;
    if (display_of_the_tests) {
        int (*previous)(Display *, XErrorEvent *) = XSetErrorHandler(ignore_errors_of_the_tests);
        // Reopening installs the handler again; without this check it would record itself as the
        // previous handler and call itself.
        if (previous != ignore_errors_of_the_tests)
            previous_error_handler = previous;
    }
    return display_of_the_tests;
}

Screenshot capture_screen()
{
    Screenshot shot;
    Display *display = shared_display();
    // No connection gives an empty shot of width 0.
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
        shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
        // Only the low 24 bits are kept, so a pixel is 0 exactly when its red, green and blue are
        // all 0.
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
        // Width 0 means the capture failed and is not taken as a picture.
        if (shot.width > 0 && !shot.all_black())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

static bool shows_a_frame(const Screenshot &shot)
{
    // At least 640 by 480, some lit pixel in the 168 by 8 box at (1, 470), and none in the 640 by
    // 188 box at the top left.
    return shot.width >= 640 && shot.height >= 480 && shot.lit_count(1, 470, 21 * 8, 8) > 0 &&
           shot.lit_count(0, 0, 640, 188) == 0;
}

bool wait_for_frame(double timeout_seconds)
{
    const double give_up = now_seconds() + timeout_seconds;
    while (now_seconds() < give_up) {
        if (shows_a_frame(capture_screen()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool wait_for_frame_of(const PlayerRun &run, double timeout_seconds)
{
    const double give_up = now_seconds() + timeout_seconds;
    // player_has_ended is checked on every pass, so the wait stops as soon as the player is gone.
    while (now_seconds() < give_up && !player_has_ended(run)) {
        if (shows_a_frame(capture_screen()))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

Screenshot settled_screen(const PlayerRun &run)
{
    Screenshot last;
    // At most 100 passes of 150 ms, about 15 s. The first pass compares with an empty shot, so a
    // failed capture with no pixels is returned at once.
    for (int attempt = 0; attempt < 100 && !player_has_ended(run); attempt++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        Screenshot shot = capture_screen();
        // Only the pixel vectors are compared; two captures 150 ms apart that match count as
        // settled.
        if (shot.pixels == last.pixels)
            return shot;
        last = shot;
    }
    return {};
}

void send_key(const std::string &keysym)
{
    // xdotool's exit status is not looked at.
    run_command({"xdotool", "key", keysym});
}

static bool takes_delete_window(Display *display, Window window, Atom delete_window)
{
    Atom *protocols = nullptr;
    int count = 0;
    bool takes = false;
    // A window without WM_PROTOCOLS makes XGetWMProtocols fail, which counts as not taking it.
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
        // Only direct children of the root are looked at, in XQueryTree's order, and the loop
        // stops after the first event sent.
        for (unsigned i = 0; i < count && !sent; i++) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes) ||
                attributes.map_state != IsViewable ||
                !takes_delete_window(display, children[i], delete_window))
                continue;
            // Type WM_PROTOCOLS, 32-bit data, WM_DELETE_WINDOW and a time in the first two longs.
            XEvent event = {};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(delete_window);
            event.xclient.data.l[1] = CurrentTime;
            // With no event mask the event goes to the client that made the window.
            sent = XSendEvent(display, children[i], False, NoEventMask, &event) != 0;
        }
        XFree(children);
    }
    // XSync makes sure the request has reached the server before the caller goes on.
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
            // Every viewable top-level window counts, whoever made it.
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
    // Each line after the header starts with key, shmid, perms, size and cpid; a missing file
    // gives 0.
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line); // the column names
    int count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        long key, id, perms, size, cpid;
        // Lines that do not start with five numbers are skipped.
        if (fields >> key >> id >> perms >> size >> cpid && cpid == creator)
            count++;
    }
    return count;
}

} // namespace kt
