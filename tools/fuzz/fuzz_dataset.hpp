// What every fuzz target that builds a dataset checks of it: each variable
// holds as many values as its dimensions say.
#pragma once

#include <cstddef>
#include <string>

#include "datasetlib/dataset.hpp"
#include "fuzz_common.hpp"

namespace fuzz {

inline void check_dataset_lengths(const datasetlib::Dataset& ds) {
    for (const datasetlib::Variable& v : ds.variables) {
        std::size_t want = 1;
        for (const std::string& d : v.dims) {
            const datasetlib::Dimension* dim = ds.dimension(d);
            if (!dim) FUZZ_FAIL();
            want *= dim->length;
        }
        if (v.size() != want) FUZZ_FAIL();
    }
}

}  // namespace fuzz
