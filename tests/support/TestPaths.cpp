/*
 * Returns the source, test data and build paths fixed at compile time.
 */
#include "support/TestPaths.h"

namespace qova_test_paths {
const char* sourceDir() { return QOVA_SOURCE_PATH; }
const char* testDataDir() { return QOVA_SOURCE_PATH "/tests/data"; }
const char* binaryDir() { return QOVA_BINARY_PATH; }
}  // namespace qova_test_paths
