// An LD_PRELOAD interposer that writes down the player's own calls into the
// library, one line per call, in the file named by KESTRUM_CALL_LOG. Calls the
// library makes into itself are passed on without a line: only a call from
// outside the library's shared object counts. With KESTRUM_FAIL_CREATE_BITMAP
// set, create_bitmap returns NULL, as it does when memory runs out.
//
// The archive password is never written down, only whether one was set.
#include <allegro.h>

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

template <typename Function> Function real(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// True when the code at `caller` lies outside the shared object that holds
// `library_function`.
bool called_from_outside(void *caller, void *library_function)
{
    Dl_info caller_info, library_info;
    if (!dladdr(caller, &caller_info) || !dladdr(library_function, &library_info))
        return true;
    return caller_info.dli_fbase != library_info.dli_fbase;
}

void write_line(const std::string &line)
{
    const char *path = std::getenv("KESTRUM_CALL_LOG");
    if (!path)
        return;
    if (FILE *log = std::fopen(path, "a")) {
        std::fprintf(log, "%s\n", line.c_str());
        std::fclose(log);
    }
}

// Writes the line when the call came from outside the library.
#define NOTE_CALL(real_function, line)                                                             \
    do {                                                                                           \
        if (called_from_outside(__builtin_return_address(0),                                       \
                                reinterpret_cast<void *>(real_function)))                          \
            write_line(line);                                                                      \
    } while (0)

std::string mode_name(int card, int width, int height)
{
    if (card == GFX_TEXT)
        return "GFX_TEXT";
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace

extern "C" {

int _install_allegro_version_check(int system_id, int *errno_ptr, int (*atexit_ptr)(void (*)(void)),
                                   int version)
{
    static auto next =
        real<int (*)(int, int *, int (*)(void (*)(void)), int)>("_install_allegro_version_check");
    NOTE_CALL(next, "install_allegro");
    return next(system_id, errno_ptr, atexit_ptr, version);
}

void packfile_password(AL_CONST char *password)
{
    static auto next = real<void (*)(AL_CONST char *)>("packfile_password");
    NOTE_CALL(next, password ? "packfile_password(password)" : "packfile_password(NULL)");
    next(password);
}

PACKFILE *pack_fopen(AL_CONST char *filename, AL_CONST char *mode)
{
    static auto next = real<PACKFILE *(*)(AL_CONST char *, AL_CONST char *)>("pack_fopen");
    NOTE_CALL(next, std::string("pack_fopen(") + filename + ")");
    return next(filename, mode);
}

int pack_fclose(PACKFILE *file)
{
    static auto next = real<int (*)(PACKFILE *)>("pack_fclose");
    NOTE_CALL(next, "pack_fclose");
    return next(file);
}

int install_sound(int digi, int midi, AL_CONST char *cfg_path)
{
    static auto next = real<int (*)(int, int, AL_CONST char *)>("install_sound");
    NOTE_CALL(next, "install_sound");
    return next(digi, midi, cfg_path);
}

MIDI *load_midi(AL_CONST char *filename)
{
    static auto next = real<MIDI *(*)(AL_CONST char *)>("load_midi");
    NOTE_CALL(next, "load_midi");
    return next(filename);
}

MIDI *load_midi_pf(PACKFILE *file)
{
    static auto next = real<MIDI *(*)(PACKFILE *)>("load_midi_pf");
    NOTE_CALL(next, "load_midi_pf");
    return next(file);
}

int play_midi(MIDI *tune, int loop)
{
    static auto next = real<int (*)(MIDI *, int)>("play_midi");
    NOTE_CALL(next, "play_midi");
    return next(tune, loop);
}

void destroy_midi(MIDI *tune)
{
    static auto next = real<void (*)(MIDI *)>("destroy_midi");
    NOTE_CALL(next, "destroy_midi");
    next(tune);
}

int set_gfx_mode(int card, int width, int height, int virtual_width, int virtual_height)
{
    static auto next = real<int (*)(int, int, int, int, int)>("set_gfx_mode");
    NOTE_CALL(next, "set_gfx_mode(" + mode_name(card, width, height) + ")");
    return next(card, width, height, virtual_width, virtual_height);
}

BITMAP *create_bitmap(int width, int height)
{
    static auto next = real<BITMAP *(*)(int, int)>("create_bitmap");
    const bool from_outside =
        called_from_outside(__builtin_return_address(0), reinterpret_cast<void *>(next));
    if (from_outside) {
        write_line("create_bitmap");
        if (std::getenv("KESTRUM_FAIL_CREATE_BITMAP"))
            return nullptr;
    }
    return next(width, height);
}

void destroy_bitmap(BITMAP *bitmap)
{
    static auto next = real<void (*)(BITMAP *)>("destroy_bitmap");
    NOTE_CALL(next, "destroy_bitmap");
    next(bitmap);
}

void allegro_message(AL_CONST char *format, ...)
{
    static auto next = real<void (*)(AL_CONST char *, ...)>("allegro_message");
    char text[4096];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string shown = text;
    while (!shown.empty() && shown.back() == '\n')
        shown.pop_back();
    NOTE_CALL(next, "allegro_message(" + shown + ")");
    next("%s", text);
}

} // extern "C"
