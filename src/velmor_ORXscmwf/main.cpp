// velmor_ORXscmwf: calibrates the search-coil waveforms of an L1 file into
// velmor.resu. Parameters are answered on standard input.
#include "velmor_ORXscmwf/velmor.hpp"

int main() {
    static velmor::RunState rs;
    velmor::run(rs);
}
