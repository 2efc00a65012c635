// The documents under docs/ as tests read them: a document's text, its
// fenced example of a given kind, and the cells of its table rows, so that a
// test can hold what a page says to what the reader does.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "test_common/support.hpp"

namespace test_common {

// docs/NAME of the source tree (empty when it cannot be read).
inline std::string doc_text(std::string_view name) {
    return slurp(std::string(VELMOR_SOURCE_DIR) + "/docs/" + std::string(name));
}

// The content of the first block fenced "```KIND" ... "```", line ends kept;
// empty when there is none.
inline std::string doc_block(const std::string& doc, std::string_view kind) {
    const std::string open = "```" + std::string(kind) + "\n";
    const std::size_t a = doc.find(open);
    if (a == std::string::npos) return {};
    const std::size_t from = a + open.size();
    const std::size_t b = doc.find("\n```", from - 1);
    return b == std::string::npos ? std::string() : doc.substr(from, b + 1 - from);
}

// The cells of a table row "| a | b |", trimmed; empty for a line that is no row.
inline std::vector<std::string> row_cells(std::string_view line) {
    std::vector<std::string> cells;
    if (line.size() < 2 || line.front() != '|' || line.back() != '|') return cells;
    line = line.substr(1, line.size() - 2);
    for (;;) {
        const std::size_t bar = line.find('|');
        std::string_view c = line.substr(0, bar);
        while (!c.empty() && c.front() == ' ') c.remove_prefix(1);
        while (!c.empty() && c.back() == ' ') c.remove_suffix(1);
        cells.emplace_back(c);
        if (bar == std::string_view::npos) break;
        line.remove_prefix(bar + 1);
    }
    return cells;
}

// The rows of the table whose header row starts with `header` (its first
// cell): every row after the header and its rule, up to the table's end.
inline std::vector<std::vector<std::string>> doc_table(const std::string& doc, std::string_view header) {
    std::vector<std::vector<std::string>> rows;
    const std::vector<std::string> lines = split_lines(doc);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::vector<std::string> head = row_cells(lines[i]);
        if (head.empty() || head[0] != header) continue;
        for (std::size_t k = i + 2; k < lines.size(); ++k) {
            std::vector<std::string> cells = row_cells(lines[k]);
            if (cells.empty()) break;
            rows.push_back(std::move(cells));
        }
        break;
    }
    return rows;
}

// A cell's text without the backquotes round it.
inline std::string unquoted(const std::string& cell) {
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') return cell.substr(1, cell.size() - 2);
    return cell;
}

}  // namespace test_common
