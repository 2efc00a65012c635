// The metadata file of the values only the user knows (PI_name, ...).
#include <fstream>
#include <set>

#include "datasetlib/dataset.hpp"
#include "datasetlib/layout.hpp"

namespace datasetlib {

namespace {

std::string trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

}  // namespace

Metadata read_metadata(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw MetadataError(path + ": cannot be read");
    std::string keys;
    for (const layout::GlobalRow& r : layout::globals())
        if (r.user) keys += (keys.empty() ? "" : ", ") + std::string(r.name);
    Metadata out;
    std::set<std::string> seen;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        auto fail = [&](const std::string& what) {
            throw MetadataError(path + ":" + std::to_string(number) + ": " + what);
        };
        const std::string t = trimmed(line);
        if (t.empty() || t[0] == '#') continue;
        const std::size_t eq = t.find('=');
        if (eq == std::string::npos) fail("not a \"KEY = value\" line");
        const std::string key = trimmed(t.substr(0, eq)), value = trimmed(t.substr(eq + 1));
        bool known = false;
        for (const layout::GlobalRow& r : layout::globals()) known = known || (r.user && r.name == key);
        if (!known) fail("unknown key \"" + key + "\" (the keys: " + keys + ")");
        if (value.empty()) fail(key + " has no value");
        if (!seen.insert(key).second) fail(key + " given twice");
        out.emplace_back(key, value);
    }
    if (in.bad()) throw MetadataError(path + ": cannot be read");
    return out;
}

}  // namespace datasetlib
