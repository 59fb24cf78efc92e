// Test helpers: show archives.
#include "archives.h"

#include <allegro.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "build_settings.h"
#include "files.h"
#include "frame_stream.h"
#include "player.h"
#include "show_archive.h"

namespace kt
{

const char *const archive_password = KESTRUM_ARCHIVE_PASSWORD;

bool make_archive(const std::string &path, const std::vector<ArchiveObject> &objects,
                  const char *compression, const char *password)
{
    // dat finds an object by its file argument to set its name, which works
    // for a plain file name only: so it runs in the folder of its sources.
    TempDir sources;
    // dat runs with the sources folder as working directory, so a relative archive path is first
    // made absolute against the caller's folder, or "." if getcwd fails.
    std::string archive = path;
    if (archive[0] != '/') {
        char here[4096];
        archive = std::string(getcwd(here, sizeof here) ? here : ".") + "/" + path;
    }
    // Each object gets its own file object0, object1, ... and its own dat call adding to the same
    // archive; a failing call returns false with the earlier objects already added.
    for (size_t i = 0; i < objects.size(); i++) {
        const std::string source = "object" + std::to_string(i);
        write_file(sources.file(source), objects[i].bytes);
        std::vector<std::string> argv = {"dat", "-a", "-k", "-t", "DATA", compression, "-s1"};
        // With a password, "-007" and the password go in before the archive and source arguments.
        if (password) {
            argv.push_back("-007");
            argv.push_back(password);
        }
        argv.insert(argv.end(), {archive, source, "NAME=" + objects[i].name});
        std::string output;
        if (run_command(argv, &output, sources.path) != 0) {
            std::fprintf(stderr, "dat failed: %s\n", output.c_str());
            return false;
        }
    }
    return true;
}

void write_archive_with_library(const std::string &path, const std::vector<ArchiveObject> &objects,
                                const char *password)
{
    // The password is set before opening so the writer encrypts, and cleared after closing so
    // later packfile calls in the process run without it.
    packfile_password(password);
    PACKFILE *archive = pack_fopen(path.c_str(), F_WRITE_NOPACK);
    if (!archive)
        throw std::runtime_error("cannot write " + path);
    // Layout: magic, object count, then for each object a NAME property and one DATA chunk.
    pack_mputl(DAT_MAGIC, archive);
    pack_mputl(static_cast<long>(objects.size()), archive);
    for (const ArchiveObject &object : objects) {
        pack_mputl(DAT_PROPERTY, archive);
        pack_mputl(DAT_NAME, archive);
        pack_mputl(static_cast<long>(object.name.size()), archive);
        pack_fwrite(object.name.data(), static_cast<long>(object.name.size()), archive);
        // An unpacked chunk: its size in the file, then its size unpacked.
        const long size = static_cast<long>(object.bytes.size()) * object.repeat;
        pack_mputl(DAT_ID('D', 'A', 'T', 'A'), archive);
        pack_mputl(size, archive);
        pack_mputl(size, archive);
        for (long i = 0; i < object.repeat; i++)
            pack_fwrite(object.bytes.data(), static_cast<long>(object.bytes.size()), archive);
    }
    pack_fclose(archive);
    packfile_password(nullptr);
}

void write_encrypted_body(const std::string &path, const std::string &body, const char *password,
                          bool packed)
{
    packfile_password(password);
    // packed picks the library's packed writer; otherwise the bytes pass through the encryption
    // only.
    PACKFILE *file = pack_fopen(path.c_str(), packed ? F_WRITE_PACKED : F_WRITE_NOPACK);
    if (!file)
        throw std::runtime_error("cannot write " + path);
    pack_fwrite(body.data(), static_cast<long>(body.size()), file);
    pack_fclose(file);
    packfile_password(nullptr);
}

std::string body_claiming(const char *claiming, long claimed)
{
    // Four bytes, most significant first: 20000 becomes 00 00 4E 20.
    auto be32 = [](long v) {
        std::string bytes(4, '\0');
        for (int i = 0; i < 4; i++)
            bytes[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
        return bytes;
    };
    std::string frames;
    // Each frame is a hold line "1" followed by 13 empty rows.
    for (int frame = 0; frame < 100; frame++)
        frames += "1\n" + std::string(13, '\n');
    const std::pair<std::string, std::string> objects[] = {{TUNE_OBJECT, std::string(20000, 'x')},
                                                           {FRAME_STREAM_OBJECT, frames}};
    std::string body = "ALL." + be32(2);
    for (const auto &object : objects) {
        // Only the two size fields of the named object change; the bytes written after them stay
        // its real content, e.g. a claim of 30000 over the 20000-byte tune.
        const long size =
            object.first == claiming ? claimed : static_cast<long>(object.second.size());
        body += "propNAME" + be32(static_cast<long>(object.first.size())) + object.first + "DATA" +
                be32(size) + be32(size) + object.second;
    }
    return body;
}

std::string long_name_body()
{
    // substr(4) drops the first four decoded bytes.
    return from_hex("736c682e414c4c2e0000000170726f704e414d454000000058").substr(4);
}

std::string negative_size_body()
{
    return from_hex("736c682e414c4c2e0000000170726f7044415445c000000041" + std::string(64, '0'))
        .substr(4);
}

void bring_up_library_without_display()
{
    // The static flag brings the library up once per process however many tests call this;
    // install_allegro gets errno's address and atexit.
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
    // The "#" suffix opens the named object inside the archive as its own stream, decrypted with
    // the password set just before.
    PACKFILE *stream = pack_fopen((archive_path + "#" + FRAME_STREAM_OBJECT).c_str(), "rt");
    if (!stream) {
        packfile_password(nullptr);
        return frames;
    }
    // The max_frames cap ends the loop even if the end-of-data test never reports the end.
    while (static_cast<int>(frames.size()) < max_frames) {
        Frame frame;
        frame.hold = read_hold_count(stream);
        char row[ROW_LINE_SIZE];
        for (int r = 0; r < ROWS_PER_FRAME; r++) {
            read_text_row(stream, row);
            frame.rows.push_back(row);
        }
        // The end test runs after the rows, so the last frame is kept and flagged before the loop
        // breaks.
        frame.ended_after = stream_ended(stream);
        frames.push_back(frame);
        if (frame.ended_after)
            break;
    }
    pack_fclose(stream);
    packfile_password(nullptr);
    return frames;
}

} // namespace kt
