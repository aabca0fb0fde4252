// Where the tests find the source tree and the build. The paths are compiled into one
// file only, so that the compiler cache serves every other test file to a clone of the
// tree at another path.
#pragma once

namespace qova_test_paths {
const char* sourceDir();
const char* testDataDir();
const char* binaryDir();
}  // namespace qova_test_paths

#define QOVA_SOURCE_DIR (::qova_test_paths::sourceDir())
#define QOVA_TEST_DATA_DIR (::qova_test_paths::testDataDir())
#define QOVA_BINARY_DIR (::qova_test_paths::binaryDir())
