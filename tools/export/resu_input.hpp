// Reading a result file for the export: the one place that talks to the
// project's result-file reader (rwvelmorlib::ResuReader). Everything the
// export needs comes out as plain records; a bad file comes out as
// InputError with the line the reader names.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "rwvelmorlib/rwvelmorlib.hpp"

namespace velmor_export {

// A failure while reading the input: what went wrong and at which line
// (1-based; 0 when no line applies, for instance a file that cannot be opened).
struct InputError : std::runtime_error {
    InputError(std::string what, long long line_) : std::runtime_error(std::move(what)), line(line_) {}
    long long line;
};

// Values of the result-file header, texts without trailing blanks.
struct Header {
    int data_set_number = 0;
    std::string title, project, experiment, spacecraft_id;
    int spacecraft_number = 0;
    std::string field_nature, input_file, calibration_directory;
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
    float duration = 0;
    int window_points = 0;
    float detrend_frequency = 0;
    int detrend_points = 0;
    float cutoff_frequency = 0, fmin = 0, fmax = 0;
    std::array<int, 7> panels_asked{};
    int panels_per_window = 0;
    int window_count = 0;
    std::string bit_rate;
    float sampling_frequency = 0, spin_frequency = 0, angle1 = 0, angle2 = 0;
};

struct Panel {
    int step = 0;
    std::string title;
    float dt = 0;                 // time resolution, s
    int curves = 0;               // number of curves (the values of curves beyond it are absent)
    int points = 0;
    std::vector<float> values;    // points x 3, sample-major
    long long first_line = 0;     // line of the panel's separator
};

struct Window {
    int number = 0;               // 1, 2, ... in file order
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0, microsecond = 0;
    int anomaly = 0;
    int missing = 0;              // windows missing before this one since window 1, from the reader
                                  // (negative: time went backwards)
    int gap = 0;                  // windows missing just before this one: the change of `missing`
    std::vector<Panel> panels;
    long long first_line = 0;     // line of the window's separator
};

class ResuInput {
public:
    // Opens the file; InputError when it cannot be opened.
    explicit ResuInput(const std::string& path);
    ~ResuInput();
    ResuInput(const ResuInput&) = delete;
    ResuInput& operator=(const ResuInput&) = delete;

    // Reads the file header. False when the file holds only the end line
    // (a run that accepted no window leaves no header).
    bool read_header(Header& h);
    // Reads the next window; false at the end of the file.
    bool next_window(Window& w);

private:
    std::unique_ptr<rwvelmorlib::ResuReader> reader_;
    std::string path_;
    Header header_;
    int next_number_ = 1;
    int last_missing_ = 0;
};

}  // namespace velmor_export
