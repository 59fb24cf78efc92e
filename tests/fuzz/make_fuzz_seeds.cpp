// make_fuzz_seeds OUT DEMO_FRAMES DEMO_TUNE: writes the fuzzers' seed inputs
// into OUT/archive_fuzz, OUT/frames_fuzz and OUT/tune_fuzz. Archive seeds are
// the bodies of archives made by dat (each compression), as the library
// reads them back, and crafted bodies that crashed the library's lookup;
// tune seeds include tunes that crashed or hung the library's player.
#include <allegro.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "show_archive.h"
#include "test_support.h"

namespace
{

std::string out_dir;

void seed(const std::string &target, const std::string &name, const std::string &bytes)
{
    const std::string dir = out_dir + "/" + target;
    mkdir(dir.c_str(), 0755);
    kt::write_file(dir + "/" + name, bytes);
}

// The decrypted, unpacked body of an archive: what follows its magic.
std::string archive_body(const std::string &path)
{
    packfile_password(kt::archive_password);
    PACKFILE *archive = pack_fopen(path.c_str(), F_READ_PACKED);
    std::string body;
    if (archive) {
        int c;
        while ((c = pack_getc(archive)) != EOF)
            body += static_cast<char>(c);
        pack_fclose(archive);
    }
    packfile_password(nullptr);
    return body;
}

// A file name made of a case's description.
std::string seed_name(const std::string &description)
{
    std::string name;
    for (char c : description)
        name +=
            std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    return name;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_fuzz_seeds OUT DEMO_FRAMES DEMO_TUNE\n");
        return 2;
    }
    out_dir = argv[1];
    mkdir(out_dir.c_str(), 0755);
    kt::bring_up_library_without_display();
    const std::string frames = kt::read_file(argv[2]).substr(0, 4000);
    const std::string tune = kt::read_file(argv[3]);

    kt::TempDir work;
    const std::vector<std::vector<kt::ArchiveObject>> shows = {
        {{FRAME_STREAM_OBJECT, frames}, {TUNE_OBJECT, tune}},
        {{FRAME_STREAM_OBJECT, "15\nhello\n"}},
        {{TUNE_OBJECT, tune}},
    };
    int n = 0;
    for (const char *compression : {"-c0", "-c1", "-c2"}) {
        for (const auto &objects : shows) {
            const std::string path = work.file("show" + std::to_string(n) + ".dat");
            if (!kt::make_archive(path, objects, compression))
                return 1;
            seed("archive_fuzz", "dat" + std::string(compression) + "_" + std::to_string(n++),
                 archive_body(path));
        }
    }
    const std::string empty = work.file("empty.dat");
    kt::write_archive_with_library(empty, {{FRAME_STREAM_OBJECT, ""}, {TUNE_OBJECT, ""}});
    seed("archive_fuzz", "empty_objects", archive_body(empty));
    seed("archive_fuzz", "long_name", kt::long_name_body());
    seed("archive_fuzz", "negative_size", kt::negative_size_body());
    for (const kt::HostileTune &hostile : kt::hostile_tunes()) {
        const std::string name = seed_name(hostile.name);
        seed("tune_fuzz", name, hostile.bytes);
        if (hostile.bytes.empty()) // dat refuses an empty file
            continue;
        const std::string path = work.file(name + ".dat");
        if (!kt::make_archive(path, {{FRAME_STREAM_OBJECT, "1\n"}, {TUNE_OBJECT, hostile.bytes}},
                              "-c0"))
            return 1;
        seed("archive_fuzz", "tune_" + name, archive_body(path));
    }
    seed("tune_fuzz", "demo", tune);

    seed("frames_fuzz", "demo", frames);
    seed("frames_fuzz", "one_frame", "15\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n");
    seed("frames_fuzz", "crlf", "15\r\na\r\nb\r\n\r\n");
    seed("frames_fuzz", "lone_cr", "7a\rx\ry\r");
    seed("frames_fuzz", "overlong", "100\n" + std::string(250, 'x') + "\n-3\n\xe9\xff\n");
    seed("frames_fuzz", "zero_byte", std::string("1\nab\0cd\n", 9));
    return 0;
}
