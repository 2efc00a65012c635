// Fixed-length, blank-padded text: the text type of every unit.
#pragma once

#include <string>
#include <string_view>

namespace textfields {

// A text of a declared length. It is always exactly len() characters long:
// assigning a shorter text pads it with blanks, a longer one is cut.
// Positions in the routines that take texts are 1-based; operator[] is 0-based.
class FixedText {
public:
    FixedText() = default;  // declared length 0
    explicit FixedText(int len) : s_(len > 0 ? static_cast<size_t>(len) : 0, ' ') {}
    FixedText(int len, std::string_view init) : FixedText(len) { assign(init); }

    FixedText(const FixedText&) = default;
    FixedText(FixedText&&) noexcept = default;

    // Assignment keeps this text's declared length (pad or cut), as a field
    // assignment does. A text of declared length 0 takes the source's length,
    // so containers of default-constructed texts behave.
    FixedText& operator=(const FixedText& o) {
        if (this != &o) {
            if (s_.empty()) s_ = o.s_;
            else assign(o.view());
        }
        return *this;
    }
    FixedText& operator=(FixedText&& o) noexcept {
        if (this != &o) {
            if (s_.empty()) s_ = std::move(o.s_);
            else assign(o.view());
        }
        return *this;
    }
    FixedText& operator=(std::string_view v) { assign(v); return *this; }
    FixedText& operator=(const char* v) { assign(std::string_view(v)); return *this; }

    // Copies v into the text, blank-padded or cut to the declared length.
    void assign(std::string_view v) {
        const size_t n = v.size() < s_.size() ? v.size() : s_.size();
        if (n) s_.replace(0, n, v.data(), n);
        if (n < s_.size()) s_.replace(n, s_.size() - n, s_.size() - n, ' ');
    }
    void blank() { s_.assign(s_.size(), ' '); }

    int len() const { return static_cast<int>(s_.size()); }
    char* data() { return s_.data(); }
    const char* data() const { return s_.data(); }
    char& operator[](int i) { return s_[static_cast<size_t>(i)]; }
    char operator[](int i) const { return s_[static_cast<size_t>(i)]; }

    // The whole text, trailing blanks included.
    std::string_view view() const { return std::string_view(s_); }
    operator std::string_view() const { return view(); }
    // The text without its trailing blanks (empty for an all-blank text).
    std::string_view trimmed() const {
        size_t n = s_.size();
        while (n > 0 && s_[n - 1] == ' ') --n;
        return std::string_view(s_.data(), n);
    }
    std::string str() const { return std::string(trimmed()); }

    // Field comparison: the shorter operand is taken as padded with blanks.
    friend bool operator==(const FixedText& a, std::string_view b) { return a.trimmed() == trim_right(b); }
    friend bool operator==(const FixedText& a, const FixedText& b) { return a.trimmed() == b.trimmed(); }

private:
    static std::string_view trim_right(std::string_view v) {
        while (!v.empty() && v.back() == ' ') v.remove_suffix(1);
        return v;
    }
    std::string s_;
};

}  // namespace textfields
