// Wave-form anomaly codes of a window: the program assigns them when it
// reads a window of L1 records, writes the code of every accepted window in
// its window header ("Wave form anomaly level:"), and the tools read it back.
// The codes, their console texts and their short names live here, beside the
// result-file format, so that the program and the tools use one table.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace rwvelmorlib {

enum class Anomaly : int {
    none = 0,
    // 1 to 7: saturation (the last samples of a component are constant);
    // the window is still processed.
    saturation_x = 1,
    saturation_y = 2,
    saturation_z = 3,
    saturation_xy = 4,
    saturation_yz = 5,
    saturation_zx = 6,
    saturation_xyz = 7,
    // 8 to 14: nullity (a component is constant over the whole window); the
    // window is still processed.
    nullity_x = 8,
    nullity_y = 9,
    nullity_z = 10,
    nullity_xy = 11,
    nullity_yz = 12,
    nullity_zx = 13,
    nullity_xyz = 14,
    // 15 to 17: time faults; the window is rejected.
    date_change = 15,
    time_backwards = 16,
    time_discontinuity = 17,
    // 18 to 20: end-marker lines of the L1 file; the window is rejected.
    end_indexed_data = 18,
    end_data = 19,
    end_format_file = 20,
    // 21: end of the L1 file; the acquisition of windows stops.
    end_of_file = 21,
    // 22, 23: sampling-rate faults; the window is rejected.
    rate_changed = 22,
    rate_not_conform = 23,
};

// Largest anomaly code, and the number of codes with a text (1 to 23).
inline constexpr int max_anomaly = 23;
// Largest code of a window that is processed (and so appears in a result file).
inline constexpr int max_processed_anomaly = 14;

constexpr int code(Anomaly a) { return static_cast<int>(a); }

// Saturation or nullity: the window is flagged and still processed.
constexpr bool is_flagged(Anomaly a) { return code(a) >= 1 && code(a) <= max_processed_anomaly; }
// Time fault, end marker or rate fault: the window is rejected and replaced.
constexpr bool is_rejected(Anomaly a) {
    return (code(a) >= 15 && code(a) <= 20) || a == Anomaly::rate_changed || a == Anomaly::rate_not_conform;
}

// Console text of each code, indexed by code - 1 (64 characters at most;
// the "des  formes" texts have two blanks).
inline constexpr std::array<std::string_view, max_anomaly> anomaly_texts = {
    "saturation de la forme d'onde X",
    "saturation de la forme d'onde Y",
    "saturation de la forme d'onde Z",
    "saturation des  formes d'onde X et Y",
    "saturation des  formes d'onde Y et Z",
    "saturation des  formes d'onde Z et X",
    "saturation des  formes d'onde X,Y,Z",
    "nullite de la forme d'onde X",
    "nullite de la forme d'onde Y",
    "nullite de la forme d'onde Z",
    "nullite des  formes d'onde X et Y",
    "nullite des  formes d'onde Y et Z",
    "nullite des  formes d'onde Z et X",
    "nullite des  formes d'onde X,Y,Z",
    "changement de date entre 2 vecteurs",
    "le temps avance a l'envers",
    "discontinuite du temps entre 2 vecteurs",
    "END INDEXED_DATA encountered on KFF file",
    "END DATA encountered on KFF file",
    "END KESTAL_FORMAT_FILE encountered on KFF file",
    "EOF rencontre sur le fichier L1",
    "Sample rate has changed",
    "Sample rate read is not conform with the time data",
};

// Short name of each code 0 to 23, one word (usable as a flag meaning).
inline constexpr std::array<std::string_view, max_anomaly + 1> anomaly_names = {
    "none",
    "saturation_x",
    "saturation_y",
    "saturation_z",
    "saturation_xy",
    "saturation_yz",
    "saturation_zx",
    "saturation_xyz",
    "nullity_x",
    "nullity_y",
    "nullity_z",
    "nullity_xy",
    "nullity_yz",
    "nullity_zx",
    "nullity_xyz",
    "date_change",
    "time_backwards",
    "time_discontinuity",
    "end_indexed_data",
    "end_data",
    "end_format_file",
    "end_of_file",
    "rate_changed",
    "rate_not_conform",
};

// English description of each code 0 to 23, for figures and pages (the
// console keeps its own texts above). Nullity: the component is constant over
// the whole window; saturation: its last samples are.
inline constexpr std::array<std::string_view, max_anomaly + 1> anomaly_descriptions = {
    "no anomaly",
    "X saturated",
    "Y saturated",
    "Z saturated",
    "X and Y saturated",
    "Y and Z saturated",
    "Z and X saturated",
    "X, Y and Z saturated",
    "X null",
    "Y null",
    "Z null",
    "X and Y null",
    "Y and Z null",
    "Z and X null",
    "X, Y and Z null",
    "date change between two records",
    "time going backwards",
    "time discontinuity between two records",
    "END INDEXED_DATA line in the L1 file",
    "END DATA line in the L1 file",
    "END KESTAL_FORMAT_FILE line in the L1 file",
    "end of the L1 file",
    "sampling rate changed",
    "sampling rate not conform with the time stamps",
};

// Text of a code 1 to 23; empty for none and for codes outside the table.
constexpr std::string_view anomaly_text(int c) {
    return c >= 1 && c <= max_anomaly ? anomaly_texts[static_cast<std::size_t>(c - 1)] : std::string_view{};
}
constexpr std::string_view anomaly_text(Anomaly a) { return anomaly_text(code(a)); }

// Short name of a code 0 to 23; empty for codes outside the table.
constexpr std::string_view anomaly_name(int c) {
    return c >= 0 && c <= max_anomaly ? anomaly_names[static_cast<std::size_t>(c)] : std::string_view{};
}
constexpr std::string_view anomaly_name(Anomaly a) { return anomaly_name(code(a)); }

// English description of a code 0 to 23; empty for codes outside the table.
constexpr std::string_view anomaly_description(int c) {
    return c >= 0 && c <= max_anomaly ? anomaly_descriptions[static_cast<std::size_t>(c)] : std::string_view{};
}

// Saturation or nullity code of the three component flags (X, Y, Z);
// none when no flag is set.
constexpr Anomaly saturation_code(bool fx, bool fy, bool fz) {
    if (fx && fy && fz) return Anomaly::saturation_xyz;
    if (fx && fy) return Anomaly::saturation_xy;
    if (fx && fz) return Anomaly::saturation_zx;
    if (fx) return Anomaly::saturation_x;
    if (fy && fz) return Anomaly::saturation_yz;
    if (fy) return Anomaly::saturation_y;
    if (fz) return Anomaly::saturation_z;
    return Anomaly::none;
}
constexpr Anomaly nullity_code(bool fx, bool fy, bool fz) {
    const Anomaly s = saturation_code(fx, fy, fz);
    return s == Anomaly::none ? s : static_cast<Anomaly>(code(s) + 7);
}

}  // namespace rwvelmorlib
