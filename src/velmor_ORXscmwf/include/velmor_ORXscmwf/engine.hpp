// The calibration as a call: the ten answers as a typed request, the run
// streamed to sinks, an outcome returned. Nothing ends the process and
// nothing is printed; the run's state is the call's own, so runs may go on
// side by side on several threads.
//
//   velmor::Request rq;
//   rq.l1 = "l1.kff"; rq.caldir = "cal"; rq.year = 2000; ... rq.level = 4;
//   velmor::ResuFileSink file("velmor.resu");
//   MyConsole console;                                // a Sink taking console()
//   velmor::Sink* sinks[] = {&console, &file};
//   velmor::Outcome o = velmor::calibrate(rq, sinks);
//   if (o.kind == velmor::Outcome::Kind::fatal) report(o.condition, o.file, o.line);
//
// The console program is this call with its console on standard output, the
// result file in the current directory, and the outcome's text as its last
// line of standard error.
#pragma once

#include <span>
#include <string>

#include "velmor_ORXscmwf/sinks.hpp"

namespace velmor {

// The ten answers, as the dialogue asks them.
struct Request {
    std::string l1;                        // 1: the L1 file
    std::string caldir;                    // 2: the calibration directory
    int year = 0, month = 0, day = 0;      // 3: start date
    int hour = 0, minute = 0;              // 4: start time
    double seconds = 0.0;
    float minutes = 0.0f;                  // 5: duration
    int nbp = 0;                           // 6: points of a window
    float fdet = 0.0f;                     // 7: detrend frequency
    float fc = 0.0f;                       // 8: cut-off frequency
    float fmin = 0.0f, fmax = 0.0f;        // 9: band of the despun filter
    int level = 0;                         // 10: processing level
    // The console starts with the banner and the dialogue (prompts, the
    // answers echoed, the summary), as the program prints them. Off for a
    // caller that held the dialogue itself.
    bool dialogue = true;
    // Threads that run the chain of the windows: 1, the engine's own thread,
    // window after window; more, the windows after the first side by side
    // on threads of the run's own, handed over in window order; 0, chosen
    // from the machine (one on a machine of one core and for a short run). At
    // most 64, and fewer where the windows in flight would pass 32 MB.
    // The run gives the same console, windows and files whatever the number.
    int workers = 0;
    // A sink writes the windows as text (a result file): the writing then
    // bounds the run. Without (velmor.calibrate with no result file), the
    // decoding and the chain bound it, and the threads chosen (workers 0)
    // are more on a machine of many cores.
    bool writes_text = true;
};

// How a run ended.
struct Outcome {
    enum class Kind {
        normal,  // its status line (NORMAL TERMINATION, or an abort of the set-up: no L1 file, position)
        stop,    // a stop text
        fatal,   // a fatal condition: a file that cannot be read, a failed write, memory
    };
    Kind kind = Kind::normal;
    int ierr = 0;            // normal: the termination code of the status line (0 to 3)
    std::string text;        // the status line, the stop text, or the diagnostic line "velmor: fatal: ..."
    std::string condition;   // fatal: what is wrong
    std::string file;        // fatal: the file or output it concerns (empty: none)
    long long line = 0;      // fatal: the line of that file (0: none)

    // The program's exit status for it.
    int exit_status() const;
};

// Runs the calibration of `rq` and hands it to `sinks`, in their order. A
// request whose path is longer than its field (255 characters) ends as the
// dialogue's fatal condition. An exception other than a run's end (a sink's
// own, an interrupt) is let through, after abandon() of every sink.
Outcome calibrate(const Request& rq, std::span<Sink* const> sinks);

}  // namespace velmor
