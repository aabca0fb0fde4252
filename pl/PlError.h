#pragma once
// Errors of the streaming-service client. Every error carries an instance code, a message,
// the source file, line and function that raised it, and its class's fixed code and name.
// Error is a virtual base: however deep the class, an error object holds one Error part.
#include <cstdint>
#include <exception>
#include <string>

namespace pl {

class Error : public std::exception {
public:
    Error(int32_t code, std::string message, std::string file, int line, std::string function,
          uint32_t classCode = 0x01000000u, const char* className = "Error");
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    ~Error() override = default;

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& getMessage() const { return message_; }
    int32_t getInstanceCode() const { return code_; }
    uint32_t getClassCode() const { return classCode_; }
    const char* getClassName() const { return className_; }
    const std::string& getFile() const { return file_; }
    int getLine() const { return line_; }
    const std::string& getFunction() const { return function_; }
    // "<class name> 0x<class code>:<code> in <function> (<file>:<line>): <message>"
    std::string toString() const;

protected:
    // Used by derived classes' constructors; the most derived class sets every field.
    Error() = default;

private:
    int32_t code_ = 0;
    std::string message_;
    std::string file_;
    int line_ = 0;
    std::string function_;
    uint32_t classCode_ = 0x01000000u;
    const char* className_ = "Error";
};

// Declares an error class over <Base> (virtual inheritance of Error throughout).
#define PL_DECLARE_ERROR(Name, Base, ClassCode)                                                    \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        Name(int32_t code, std::string message, std::string file, int line, std::string function) \
            : ::pl::Error(code, std::move(message), std::move(file), line, std::move(function),    \
                          ClassCode, #Name) {}                                                     \
                                                                                                   \
    protected:                                                                                     \
        Name() = default;                                                                          \
    }

#define PL_ERROR_BASE virtual ::pl::Error

PL_DECLARE_ERROR(SingletonError, PL_ERROR_BASE, 0x01100000u);
// A request stopped by its cancel token.
PL_DECLARE_ERROR(CancellationError, PL_ERROR_BASE, 0x01040000u);

namespace net {
PL_DECLARE_ERROR(NetError, PL_ERROR_BASE, 0x02100000u);
// The network cannot be reached at all.
PL_DECLARE_ERROR(OfflineError, NetError, 0x07010000u);
}  // namespace net

namespace api {
PL_DECLARE_ERROR(RequestError, PL_ERROR_BASE, 0x03100000u);
PL_DECLARE_ERROR(ResponseError, PL_ERROR_BASE, 0x03200000u);
PL_DECLARE_ERROR(APIError, ResponseError, 0x03210000u);
}  // namespace api

namespace json {
PL_DECLARE_ERROR(JSONError, PL_ERROR_BASE, 0x04100000u);
PL_DECLARE_ERROR(ShapeError, JSONError, 0x04110000u);
}  // namespace json

namespace storage {
PL_DECLARE_ERROR(StorageError, PL_ERROR_BASE, 0x05100000u);
PL_DECLARE_ERROR(NotFoundError, StorageError, 0x05110000u);
// A media file not written: the disk would keep less free than it must.
PL_DECLARE_ERROR(NoRoomError, StorageError, 0x05120000u);
}  // namespace storage

}  // namespace pl

// Raises <Type> with the calling file, line and the given function text.
#define PL_THROW(Type, code, message, function) throw Type((code), (message), __FILE__, __LINE__, (function))
