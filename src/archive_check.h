// The archive check: the library's object lookup trusts every size in an
// archive, so the archive's object headers are walked with bounds checks
// before the library is asked for an object.
#pragma once

// True when the archive is a regular file: the library would wait forever
// to open a FIFO that nobody writes, or to read a device. Looked at without
// opening it.
bool archive_is_regular_file(const char *archive_path);

// True when the library can look up the named object in the archive without
// harm, and finds it there. Reads through the library's packfile calls with
// the current password.

bool archive_object_is_safe(const char *archive_path, const char *object_name);
