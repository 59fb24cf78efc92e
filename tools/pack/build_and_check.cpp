// kestrum-pack FRAMES [TUNE] [-o OUT] and --check: the show checked the way
// the player will read it, then written as its archive, or nothing written.
#include <cstdio>
#include <string>

#include "archive_writer.h"
#include "pack_modes.h"
#include "show_check.h"
#include "show_inputs.h"
#include "tool_report.h"
#include "work_folder.h"

int build_or_check(const Options &options)
{
    OutputTarget output;
    if (options.mode != CHECK && !resolve_output(options.output, options.inputs, &output))
        return finish(options, false, "");
    // What is written is made beside its place first; a stream, in the
    // temporary folder.
    const std::string made_in = options.mode == CHECK         ? ""
                                : output.is_standard_output() ? temporary_folder()
                                                              : folder_of(output.path);

    Show show;
    std::string work;
    bool stopped = false;
    if (!read_show_inputs(options, made_in, &show, &work) || !check_show(options, &show, &stopped))
        return finish(options, false, work);
    if (stopped || options.mode == CHECK)
        return finish(options, !stopped, work);
    std::fflush(stdout);

    const bool with_tune = show.has_tune && !show.tune_refused;
    const std::string tune_path = work + "/" WORK_TUNE_FILE;
    if (with_tune && !write_new_file(tune_path, show.tune)) {
        warn("cannot write in %s", work.c_str());
        return finish(options, false, work);
    }
    if (!write_show_archive(work, output, options.stream, with_tune))
        return finish(options, false, work);
    remove_work_folder();
    std::printf("archive: %s\n", written_to(output).c_str());
    return EXIT_DONE;
}
