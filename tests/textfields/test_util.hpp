// Helpers shared by the text-field tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "textfields/io.hpp"

namespace tftest {

// Lines held in memory, for reads that span several lines.
class Lines : public textfields::LineSource {
public:
    Lines(std::initializer_list<std::string> l) : l_(l) {}
    bool next_line(std::string_view& line) override {
        if (i_ >= l_.size()) return false;
        line = l_[i_++];
        return true;
    }
    std::string_view name() const override { return "test lines"; }
    size_t used() const { return i_; }

private:
    std::vector<std::string> l_;
    size_t i_ = 0;
};

}  // namespace tftest
