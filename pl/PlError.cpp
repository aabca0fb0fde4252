/*
 * Builds the base error from every field and renders it as one line for logs.
 */
#include "pl/PlError.h"

#include <cstdio>

namespace pl {

Error::Error(int32_t code, std::string message, std::string file, int line, std::string function,
             uint32_t classCode, const char* className)
    : code_(code), message_(std::move(message)), file_(std::move(file)), line_(line),
      function_(std::move(function)), classCode_(classCode), className_(className) {}

std::string Error::toString() const {
    char head[64];
    // For class 0x01040000 and code 3 this writes " 0x01040000:3 in "; 64 bytes hold the longest
    // such head.
    std::snprintf(head, sizeof head, " 0x%08X:%d in ", classCode_, code_);
    return std::string(className_) + head + function_ + " (" + file_ + ":" + std::to_string(line_) + "): " +
           message_;
}

}  // namespace pl
