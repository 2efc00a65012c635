// The console face of the engine: the program's dialogue, its console and
// its last line.
#include "velmor_ORXscmwf/console_face.hpp"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "textfields/io.hpp"
#include "textfields/process.hpp"
#include "velmor_ORXscmwf/engine.hpp"
#include "velmor_ORXscmwf/threaded_sink.hpp"
#include "velmor_ORXscmwf/velmor.hpp"

namespace velmor {

namespace {

// The console of the engine on the process's standard output and error (a
// failed write there is the engine's write diagnostic naming that output).
class ProgramConsole : public Sink {
public:
    void console(std::string_view text) override { textfields::TextWriter::standard_output().raw(text); }
    void console_error(std::string_view text) override { textfields::TextWriter::standard_error().raw(text); }
};

// The banner and the dialogue on standard input, into a request.
Request ask() {
    banner();
    Answers a;
    r_inpara_rts(a.indata, a.pathn1, a.pathcal, a.fdet, a.fc, a.fmin, a.fmax, a.nbp, a.dur, a.level, a.donpos,
                 a.donposd);
    Request rq;
    rq.l1 = std::string(a.pathn1.trimmed());
    rq.caldir = std::string(a.pathcal.trimmed());
    rq.year = a.donpos.year, rq.month = a.donpos.month, rq.day = a.donpos.day;
    rq.hour = a.donpos.hour, rq.minute = a.donpos.minute, rq.seconds = a.donposd;
    rq.minutes = a.dur;
    rq.nbp = a.nbp;
    rq.fdet = a.fdet, rq.fc = a.fc, rq.fmin = a.fmin, rq.fmax = a.fmax;
    rq.level = a.level;
    rq.dialogue = false;  // printed above
    return rq;
}

// The last line on standard error, after everything written is flushed.
int last_line(std::string_view line, int status) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return status;
}

}  // namespace

int console_run(std::span<Sink* const> extra) {
    Outcome o;
    try {
        Request rq;
        {
            // A fatal answer ends the dialogue as it ends a run.
            textfields::RunScope scope;
            try {
                rq = ask();
            } catch (const textfields::RunEnd& e) {
                textfields::flush_all();
                return last_line(e.text, e.kind == textfields::RunEnd::Kind::fatal ? textfields::fatal_status : 0);
            }
        }
        ProgramConsole console;
        ResuFileSink file("velmor.resu");
        // The result file written on a thread of its own while the next windows are read and processed
        // (not on a machine of one core).
        ThreadedSink threaded(file);
        std::vector<Sink*> sinks = {&console, ThreadedSink::worthwhile() ? static_cast<Sink*>(&threaded) : &file};
        sinks.insert(sinks.end(), extra.begin(), extra.end());
        o = calibrate(rq, sinks);
    } catch (const std::bad_alloc&) {
        // Memory runs out in the dialogue (a huge line): one line.
        textfields::flush_all();
        return last_line("velmor: fatal: out of memory", textfields::fatal_status);
    } catch (const std::length_error&) {
        textfields::flush_all();
        return last_line("velmor: fatal: out of memory", textfields::fatal_status);
    }
    if (o.kind == Outcome::Kind::fatal) {
        textfields::flush_all();
        return last_line(o.text, o.exit_status());
    }
    // The status line or the stop text, once standard output is flushed: a
    // flush that fails is the write diagnostic naming it instead.
    std::string failed;
    int error = 0;
    if (!textfields::flush_all_checked(failed, error))
        return last_line("velmor: fatal: " + textfields::write_failure(error) + ", file " + failed,
                         textfields::fatal_status);
    return last_line(o.text, 0);
}

}  // namespace velmor
