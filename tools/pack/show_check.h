// The steps the modes of kestrum-pack share: reading a show's inputs once,
// checking them with their findings on standard error and their summary on
// standard output, and ending a run.
#pragma once

#include <cstdio>
#include <string>

#include "frame_findings.h"
#include "frame_stream.h"
#include "input_survey.h"
#include "output_file.h"
#include "pack_modes.h"
#include "stream_reading.h"

// Findings printed before the rest are only counted.
const long long MAX_SHOWN_FINDINGS = 100;

struct Findings {
    long long count = 0;
    void report(const std::string &file, int line, const std::string &message);
    // The one line about the findings not printed.
    void report_rest() const;
};

struct FrameText {
    std::string path; // where it is read from: the input itself, or its copy
    std::string name; // in messages
    TextSurvey survey;
};

struct Show {
    Findings findings;
    FrameText frames;
    bool has_tune = false;
    std::string tune;
    std::string tune_name;
    bool tune_refused = false;
    double tune_seconds = 0; // the tune's loop, once checked
    ShowLength length;       // the show's, once checked
};

std::string temporary_folder();

// Makes the work folder in `folder`, saying why not on failure: what could
// not be done (e.g. "write show.dat") and why.
std::string make_work_folder_for(const std::string &task, const std::string &folder);

// Reads the frame text once. When `copy_to` is not empty, or when it has to
// be (converted, or not a file that can be read again), it is copied there as
// the work folder's TAVIK and read from that copy afterwards: so the bytes
// checked are the bytes packed. A mix-up is reported here and stops it.
bool prepare_frame_text(const Options &options, const std::string &copy_to, Findings *findings,
                        FrameText *text, std::string *work);

// The frame text and, when given, the tune: the inputs of a show to check.
bool read_show_inputs(const Options &options, const std::string &copy_to, Show *show,
                      std::string *work);

// Two readings of the frame text at once, each over a file of its own.
struct TwoStreams {
    std::FILE *files[2] = {nullptr, nullptr};
    FrameStream *streams[2] = {nullptr, nullptr};
    bool open(const std::string &path);
    ~TwoStreams();
};

void print_show_length(const ShowLength &length);

// Checks the tune; says what it is, or why the player refuses it. Its length
// in seconds goes to seconds (may be NULL).
bool check_and_describe_tune(const std::string &name, const std::string &tune,
                             double *seconds = nullptr);

// Checks the show read in and prints the findings and the summary. False when
// the frame text cannot be read; otherwise *stopped says whether what was
// found stops the run before anything is written.
bool check_show(const Options &options, Show *show, bool *stopped);

// How the summary says where the output went.
std::string written_to(const OutputTarget &output);

// What the run ends with, on standard output and as the exit status; the work
// folder, if any, goes.
int finish(const Options &options, bool done, const std::string &work);
