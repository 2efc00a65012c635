// Running an end-to-end case folder and evaluating its declared checks.
// The file `checks` of a case folder says, one line each, what must hold of
// the run's standard output, standard error and result file (the grammar is
// in README.md): what makes the expected files right, so that a regenerated
// golden that lost it fails although it matches itself.
#pragma once

#include <sys/wait.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_common/support.hpp"

namespace e2e {

// What a run left: its exit status and three texts (resu empty and absent
// when no result file was made).
struct RunTexts {
    int status = -1;  // exit status; -1 when the program did not exit normally
    std::string stdout_text, stderr_text, resu;
    bool resu_present = false;
};

// Runs `program` in the fresh directory `work` on a case folder: its files/
// copied there, its answers.txt on standard input.
inline RunTexts run_case_folder(const std::filesystem::path& program, const std::filesystem::path& folder,
                                const std::filesystem::path& work) {
    namespace fs = std::filesystem;
    if (fs::exists(folder / "files")) fs::copy(folder / "files", work, fs::copy_options::recursive);
    const std::string cmd = "cd '" + work.string() + "' && '" + program.string() + "' < '" +
                            (folder / "answers.txt").string() + "' > stdout.txt 2> stderr.txt";
    const int raw = std::system(cmd.c_str());
    RunTexts r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.stdout_text = test_common::slurp(work / "stdout.txt");
    r.stderr_text = test_common::slurp(work / "stderr.txt");
    r.resu_present = fs::exists(work / "velmor.resu");
    if (r.resu_present) r.resu = test_common::slurp(work / "velmor.resu");
    return r;
}

namespace detail {

// The text of a check: the rest of the line, or between double quotes when
// it has blanks at either end.
inline std::string check_text(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

inline bool contains(const std::string& line, const std::string& t) { return line.find(t) != std::string::npos; }

}  // namespace detail

// Evaluates one check line against a run; returns "" when it holds, else
// what failed. A line that does not follow the grammar fails as such.
inline std::string evaluate_check(const std::string& check, const RunTexts& run) {
    std::istringstream in(check);
    std::string stream, verb;
    in >> stream >> verb;
    const std::string* text = stream == "stdout"   ? &run.stdout_text
                              : stream == "stderr" ? &run.stderr_text
                              : stream == "resu"   ? &run.resu
                                                   : nullptr;
    if (!text) return "unknown stream in [" + check + "]";
    if (stream == "resu" && verb == "absent") return run.resu_present ? "a result file was made" : "";
    if (stream == "resu" && !run.resu_present) return "no result file for [" + check + "]";
    const std::vector<std::string> lines = test_common::split_lines(*text);
    auto rest = [&in] {
        std::string r;
        std::getline(in, r);
        if (!r.empty() && r.front() == ' ') r.erase(0, 1);
        return detail::check_text(r);
    };
    auto count_of = [&lines](const std::string& t) {
        std::size_t n = 0;
        for (const auto& l : lines) n += l.rfind(t, 0) == 0 ? 1 : 0;
        return n;
    };
    const std::string fails = "[" + check + "] does not hold";
    if (verb == "has" || verb == "lacks") {
        const std::string t = rest();
        bool found = false;
        for (const auto& l : lines) found = found || detail::contains(l, t);
        return found == (verb == "has") ? "" : fails;
    }
    if (verb == "is") {
        const std::string t = rest();
        return lines.size() == 1 && lines[0] == t ? "" : fails + ": the text is [" + *text + "]";
    }
    if (verb == "line") {
        long n = 0;
        std::string is;
        if (!(in >> n >> is) || is != "is" || n == 0) return "malformed [" + check + "]";
        const std::string t = rest();
        const long size = static_cast<long>(lines.size());
        const long k = n > 0 ? n - 1 : size + n;
        if (k < 0 || k >= size) return fails + ": " + std::to_string(size) + " lines";
        return lines[static_cast<std::size_t>(k)] == t ? "" : fails + ": line is [" + lines[static_cast<std::size_t>(k)] + "]";
    }
    if (verb == "count" || verb == "lines") {
        std::size_t n = 0;
        if (!(in >> n)) return "malformed [" + check + "]";
        const std::size_t got = verb == "lines" ? lines.size() : count_of(rest());
        return got == n ? "" : fails + ": " + std::to_string(got);
    }
    return "unknown check [" + check + "]";
}

// The check lines of a `checks` text: blank lines and lines starting with '#'
// are left out.
inline std::vector<std::string> check_lines(const std::string& text) {
    std::vector<std::string> v;
    for (const auto& l : test_common::split_lines(text)) {
        std::size_t a = l.find_first_not_of(' ');
        if (a == std::string::npos || l[a] == '#') continue;
        v.push_back(l);
    }
    return v;
}

}  // namespace e2e
