#include "helpers.hpp"

namespace {
const auto* const env = testing::AddGlobalTestEnvironment(new dtest::ExitEnvironment);
}
