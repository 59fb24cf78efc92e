// The private folder in which kestrum-pack makes what it writes, before it is
// moved into place. It goes on every way out: at the end, after a failure,
// and on SIGINT, SIGTERM or SIGHUP, which then end the program as they would
// have; a `dat` still running is stopped first.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "show_archive.h"

// The frame text and the tune in the folder: dat names the objects after them.
#define WORK_FRAMES_FILE FRAME_STREAM_OBJECT
#define WORK_TUNE_FILE TUNE_OBJECT
// A web page, before it is moved into place.
#define WORK_PAGE_FILE "page.html"
// A picture of a frame, the same.
#define WORK_PICTURE_FILE "frame.png"

// Makes the folder ".kestrum-pack.XXXXXX" in `folder` and returns its path,
// or "" with errno set. One at a time.
std::string make_work_folder(const std::string &folder);

// Removes the folder and what it holds.
void remove_work_folder();

// Makes the folder that is written into, when it is not there yet; one made
// here goes again, if it is still empty, with remove_output_folder() and on a
// termination signal, until keep_output_folder(). False with errno set when
// it can be neither made nor found.
bool make_output_folder(const std::string &folder);
void keep_output_folder();
void remove_output_folder();

// Catches the termination signals, replacing the library's handlers: call
// after the library is up.
void clean_up_on_termination_signals();

// Runs a program found on PATH with the arguments, in folder `work`, without
// a shell, with standard input and output on /dev/null; a termination signal
// meanwhile stops it. Returns its wait status, or -1 with errno set when it
// cannot be started.
int run_in_work_folder(const std::string &work, const char *program,
                       const std::vector<std::string> &arguments);
