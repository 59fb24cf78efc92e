// The sound set-up. The default build asks for no digital sound and the MIDI
// device that the library's configuration names or else finds by itself. The
// software-synthesizer build first tries the library's own wavetable
// synthesizer, which plays through the digital sound driver with this build's
// patch set, and falls back to the default set-up when that fails.
#include "sound_driver.h"

#include <allegro.h>

#include <alsa/asoundlib.h>

#include "build_settings.h"

#if KESTRUM_SOFTWARE_SYNTH
#include <climits>
#include <cstdlib>
#include <string>

static bool is_file(const char *path)
{
    return file_exists(path, FA_RDONLY | FA_ARCH, nullptr) != 0;
}

// The folder that holds this build's tree: the patch set lies in its synth/.
static std::string build_tree()
{
    const std::string patches = KESTRUM_BUILD_PATCHES;
    return patches.substr(0, patches.rfind("/synth/"));
}

static bool runs_from_build_tree()
{
    char executable[PATH_MAX], resolved[PATH_MAX], tree[PATH_MAX];
    get_executable_name(executable, sizeof executable);
    if (!realpath(executable, resolved) || !realpath(build_tree().c_str(), tree))
        return false;
    const std::string folder = std::string(tree) + "/";
    return std::string(resolved).compare(0, folder.size(), folder) == 0;
}

// The patch set for this executable: a player in the build tree prefers the
// tree's own set, an installed one the installed set; either takes the other
// when its own is missing. Empty when there is none.
static std::string find_patch_set()
{
    const char *own = KESTRUM_INSTALLED_PATCHES, *other = KESTRUM_BUILD_PATCHES;
    if (runs_from_build_tree()) {
        own = KESTRUM_BUILD_PATCHES;
        other = KESTRUM_INSTALLED_PATCHES;
    }
    if (is_file(own))
        return own;
    if (is_file(other))
        return other;
    return "";
}

// Settings for the keys that the user's own configuration leaves unset: the
// synthesizer as MIDI device and this build's patch set. The digital device
// stays the choice of the configuration and of the library's detection.
static std::string synthesizer_settings()
{
    std::string settings = "[sound]\n";
    if (!get_config_string("sound", "midi_card", nullptr))
        settings += "midi_card = DIGI\n";
    const std::string patches = find_patch_set();
    if (!get_config_string("sound", "patches", nullptr) && !patches.empty())
        settings += "patches = " + patches + "\n";
    return settings;
}

// Installs the synthesizer with the settings in memory (nothing is written
// to disk) and loads the whole patch set, which also spares the tune the
// library's own scan for its instruments (see below). The settings stay in
// force while it plays. The patch set is read now, while no password is in
// force, and not when the tune starts.
static bool install_software_synthesizer()
{
    const std::string settings = synthesizer_settings();
    override_config_data(settings.c_str(), static_cast<int>(settings.size()));
    bool installed = install_sound(DIGI_AUTODETECT, MIDI_AUTODETECT, nullptr) == 0;
    if (installed && load_midi_patches() != 0) {
        remove_sound();
        installed = false;
    }
    if (!installed)
        override_config_data("", 0);
    return installed;
}
#endif

// The sound library under the library's drivers writes its own failures to
// standard error: on a machine without sound, several lines. Sound failures
// are silent by design here, so its messages are dropped.
static void drop_sound_library_message(const char *, int, const char *, int, const char *, ...)
{
}

void install_sound_driver()
{
    snd_lib_error_set_handler(drop_sound_library_message);
#if KESTRUM_SOFTWARE_SYNTH
    if (install_software_synthesizer())
        return;
#endif
    install_sound(DIGI_NONE, MIDI_AUTODETECT, nullptr);
    // Unless every instrument is loaded, play_midi first scans the tune for
    // the ones it uses, and that scan misreads a track whose first event comes
    // 128 ticks or more after its start, writing past its own tables. With the
    // whole set loaded the scan is skipped.
    load_midi_patches();
}
