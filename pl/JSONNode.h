#pragma once
// A JSON value with a name, over nlohmann::ordered_json: an object keeps its members in the
// order they were added. Type codes: 0 null, 1 string, 2 number, 3 boolean, 4 array, 5 object.
// Every wrong access raises pl::json::JSONError (a missing member) or pl::json::ShapeError (a
// value of another type); no exception of the JSON library leaves this class.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pl/PlError.h"

#define JSON_NULL 0
#define JSON_STRING 1
#define JSON_NUMBER 2
#define JSON_BOOL 3
#define JSON_ARRAY 4
#define JSON_NODE 5

class JSONNode {
public:
    using Value = nlohmann::ordered_json;

    // An empty object.
    JSONNode() : value_(Value::object()) {}
    explicit JSONNode(char type);
    JSONNode(std::string name, std::string value) : name_(std::move(name)), value_(std::move(value)) {}
    JSONNode(std::string name, const char* value) : name_(std::move(name)), value_(std::string(value)) {}
    JSONNode(std::string name, int64_t value) : name_(std::move(name)), value_(value) {}
    JSONNode(std::string name, int32_t value) : name_(std::move(name)), value_(int64_t(value)) {}
    JSONNode(std::string name, uint64_t value) : name_(std::move(name)), value_(value) {}
    JSONNode(std::string name, double value) : name_(std::move(name)), value_(value) {}
    JSONNode(std::string name, bool value) : name_(std::move(name)), value_(value) {}
    JSONNode(std::string name, Value value) : name_(std::move(name)), value_(std::move(value)) {}

    char type() const;
    const std::string& name() const { return name_; }
    void set_name(std::string name) { name_ = std::move(name); }
    size_t size() const { return value_.is_structured() ? value_.size() : 0; }
    bool empty() const { return size() == 0; }

    std::string as_string() const;
    int64_t as_int() const;
    double as_float() const;
    bool as_bool() const;
    // The node as an array (an object's members become its elements, keeping their names).
    JSONNode as_array() const;

    // Member access on an object: at() raises JSONError for a missing member.
    bool contains(std::string_view key) const;
    JSONNode at(std::string_view key) const;
    // Child i of an array or object.
    JSONNode at(size_t index) const;
    JSONNode operator[](std::string_view key) const { return at(key); }
    JSONNode operator[](size_t index) const { return at(index); }

    // Typed member reads without copying the member.
    std::string getString(std::string_view key) const;
    int64_t getInt(std::string_view key) const;
    double getFloat(std::string_view key) const;
    bool getBool(std::string_view key) const;

    // Children in order, each with its name (empty for array elements).
    std::vector<JSONNode> children() const;

    // Appends a child: to an object under the child's name (replacing a member of that
    // name), to an array as the next element.
    void push_back(JSONNode child);
    // Sets member <key> of an object.
    void set(const std::string& key, JSONNode child);

    // Compact JSON text (invalid UTF-8 is replaced, never raised).
    std::string write() const;

    const Value& raw() const { return value_; }
    Value& raw() { return value_; }

    bool operator==(const JSONNode& other) const { return value_ == other.value_; }

private:
    const Value& member(std::string_view key) const;
    std::string name_;
    Value value_;
};

class JSONWorker {
public:
    static constexpr int kMaxDepth = 128;
    static constexpr size_t kMaxBytes = 64u << 20;
    // Arrays and objects in one text: far above what the service's answers and the cache
    // hold, it bounds the memory a hostile text can take (each one costs tens of bytes).
    static constexpr size_t kMaxContainers = 250000;
    // Parses a JSON text in time linear in its length, whatever its shape and its member
    // names (a member named twice keeps its first place and its last value); any failure (bad syntax, nesting
    // deeper than kMaxDepth, more than kMaxContainers arrays and objects, a text longer than
    // kMaxBytes) raises pl::json::JSONError.
    static JSONNode parse(std::string_view text);
    // The slots of the objects' member indexes that every parse so far has looked at: the
    // work spent finding members by name (a few per member, whatever the names).
    static uint64_t memberProbes();
};
