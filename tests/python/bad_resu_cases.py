# The bad result files, as one table that every face reading result files is
# run through (velmor_export in test_export_inputs.py, the Python package in
# its reading tests): each row damages a good file (3 windows of 512 points at
# level 1) and names the line the error must name, the reader's condition and
# words of its message. Lines are found by their labels, never by counting.
#
#   bad_lines, line = bad_file(good_lines, CASES[name])

# A place in the file, as a 1-based line number once resolved:
#   ("line", n)                    line n itself
#   ("value", k, "Label:")         the value line after the label in window k (the window header, then
#                                  its first panel)
#   ("header", "Label:")           the value line after a label of the file header
#   ("data", k, i)                 data line i (from 1) of window k's first panel
#   ("panel_end", k)               the closing line of window k's first panel
#
# A damage, one of:
#   "file": [lines]                the whole file
#   "cut": place                   the file up to and with that line
#   "replace": place, "text": t    that line replaced by t
# "line": the place the error names.
CASES = {
    "not a result file": dict(file=["hello", "world", ""], line=("line", 1), condition="not_a_result_file",
                              words="not a result file"),
    "empty file": dict(file=[""], line=("line", 1), condition="cut_short", words="cut short"),
    "cut in the header": dict(cut=("line", 30), line=("line", 30), condition="cut_short", words="cut short"),
    "cut in the data lines": dict(cut=("data", 2, 101), line=("data", 2, 101), condition="cut_short",
                                  words="cut short"),
    "cut after a whole window": dict(cut=("panel_end", 2), line=("panel_end", 2), condition="no_end_line",
                                     words="END OF FILE"),
    "letters in a data value": dict(replace=("data", 2, 101), text="   0.12345X+01" * 3, line=("data", 2, 101),
                                    condition="bad_data_line", words="expected numbers"),
    "empty data line": dict(replace=("data", 2, 7), text="", line=("data", 2, 7), condition="bad_data_line",
                            words="expected numbers"),
    "data line of two values": dict(replace=("data", 2, 7), text="   0.12345E+01  -0.12345E+01",
                                    line=("data", 2, 7), condition="bad_data_line", words="expected numbers"),
    "last field cut short": dict(replace=("data", 2, 7), text="   0.12345E+01  -0.12345E+01   0.8",
                                 line=("data", 2, 7), condition="bad_data_line", words="expected numbers"),
    "blank first field": dict(replace=("data", 2, 7), text=" " * 14 + "  -0.12345E+01   0.12345E+01",
                              line=("data", 2, 7), condition="bad_data_line", words="expected numbers"),
    "NaN in a data line": dict(replace=("data", 2, 7), text="           NaN  -0.12345E+01   0.12345E+01",
                               line=("data", 2, 7), condition="bad_data_line", words="expected numbers"),
    "Infinity in a data line": dict(replace=("data", 2, 7), text="   0.12345E+01     -Infinity   0.12345E+01",
                                    line=("data", 2, 7), condition="bad_data_line", words="expected numbers"),
    "value beyond single precision": dict(replace=("data", 2, 7), text="   0.12345E+01   0.50000E+39   0.12345E+01",
                                          line=("data", 2, 7), condition="bad_data_line", words="expected numbers"),
    "time step of 1e37 s": dict(replace=("value", 2, "Time resolution (s):"), text="   0.10000E+38",
                                line=("value", 2, "Time resolution (s):"), condition="bad_resolution",
                                words="more than a day"),
    "time step of zero": dict(replace=("value", 2, "Time resolution (s):"), text="   0.00000E+00",
                              line=("value", 2, "Time resolution (s):"), condition="bad_resolution",
                              words="not a positive number"),
    "time step NaN": dict(replace=("value", 2, "Time resolution (s):"), text="           NaN",
                          line=("value", 2, "Time resolution (s):"), condition="bad_resolution",
                          words="not a positive number"),
    "2147483647 points": dict(replace=("value", 2, "Number of points per curves:"), text="2147483647",
                              line=("value", 2, "Number of points per curves:"), condition="bad_count",
                              words="more than the file holds"),
    "negative points": dict(replace=("value", 2, "Number of points per curves:"), text="      -5",
                            line=("value", 2, "Number of points per curves:"), condition="bad_count",
                            words="-5 points"),
    "2147483647 curves": dict(replace=("value", 2, "Number of curves:"), text="2147483647",
                              line=("value", 2, "Number of curves:"), condition="bad_count",
                              words="0 to 3 expected"),
    "99 panels per window": dict(replace=("header", "Number of panels per window:"), text="      99",
                                 line=("header", "Number of panels per window:"), condition="bad_count",
                                 words="99 panels per window"),
    "panels per window as asterisks": dict(replace=("header", "Number of panels per window:"), text="********",
                                           line=("header", "Number of panels per window:"),
                                           condition="bad_value", words="expected numbers"),
    "unknown processing step": dict(replace=("value", 2, "Processing step:"), text="       9",
                                    line=("value", 2, "Processing step:"), condition="bad_step",
                                    words="processing step 9"),
    "panel closed by another label": dict(replace=("panel_end", 2), text="-" * 72, line=("panel_end", 2),
                                          condition="bad_label", words="does not close with"),
    "damaged closing label": dict(replace=("panel_end", 2), text="END OF WINDW#     2/PANNEL# 1 data",
                                  line=("panel_end", 2), condition="bad_label", words="does not close with"),
    "closing label of another window": dict(replace=("panel_end", 2), text="END OF WINDOW#     3/PANNEL# 1 data",
                                            line=("panel_end", 2), condition="bad_label",
                                            words="does not close with"),
    # Text glued to a number makes it no number; after a slash, the free-form read would leave it unread.
    "text glued to a header number": dict(replace=("header", "Sampled Frequency:"), text="  0.128E+03junk",
                                          line=("header", "Sampled Frequency:"), condition="bad_value",
                                          words="expected numbers"),
    "text glued to a window number": dict(replace=("value", 2, "Time resolution (s):"), text="   0.78125E-02junk",
                                          line=("value", 2, "Time resolution (s):"), condition="bad_value",
                                          words="expected numbers"),
    "text after a slash in the header": dict(replace=("header", "Number of windows:"), text="       3/junk",
                                             line=("header", "Number of windows:"), condition="bad_value",
                                             words='"Number of windows:" holds text after its values'),
    "text after a slash in a window": dict(replace=("value", 2, "Number of points per curves:"), text="     512/junk",
                                           line=("value", 2, "Number of points per curves:"), condition="bad_value",
                                           words='"Number of points per curves:" holds text after its values'),
    "month 13": dict(replace=("value", 2, "Starting date"), text="  632 24 13 2001",
                     line=("value", 2, "Starting date"), condition="bad_date", words="not a date"),
    # Beyond the writer's four digits, and beyond the microseconds since 1970 that a time holds.
    "year of ten digits": dict(replace=("value", 2, "Starting date"), text="  632 24 09 2147483647",
                               line=("value", 2, "Starting date"), condition="bad_date", words="not a date"),
}


def _window_start(lines, k):
    """Index of window k's "START OF WINDOW#" line (not a panel's)."""
    for i, l in enumerate(lines):
        if l.startswith("START OF WINDOW#") and "/PANNEL#" not in l and int(l.split("#")[1]) == k:
            return i
    raise ValueError(f"no window {k}")


def _after(lines, start, label):
    """Index of the line after the first label at or after `start`."""
    for i in range(start, len(lines)):
        if lines[i].startswith(label):
            return i + 1
    raise ValueError(f"no {label!r} after line {start + 1}")


def line_of(lines, place):
    """The 1-based line number of a place in the good file's lines."""
    kind = place[0]
    if kind == "line":
        return place[1]
    if kind == "header":
        return _after(lines, 0, place[1]) + 1
    w = _window_start(lines, place[1])
    if kind == "value":
        return _after(lines, w, place[2]) + 1
    if kind == "data":
        return _after(lines, w, "Curves data:") + place[2]
    if kind == "panel_end":
        end = next(i for i in range(w, len(lines)) if lines[i].startswith("END OF WINDOW#"))
        return end + 1
    raise ValueError(place)


def bad_file(lines, case):
    """The bad file's lines made from the good file's, and the line its error names."""
    line = line_of(lines, case["line"])
    if "file" in case:
        return list(case["file"]), line
    if "cut" in case:
        return lines[:line_of(lines, case["cut"])], line
    out = list(lines)
    out[line_of(lines, case["replace"]) - 1] = case["text"]
    return out, line
