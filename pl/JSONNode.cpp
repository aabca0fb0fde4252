#include "pl/JSONNode.h"

namespace {

const char* typeName(const JSONNode::Value& v) { return v.type_name(); }

[[noreturn]] void shapeError(const char* wanted, const JSONNode::Value& v, const char* function) {
    PL_THROW(pl::json::ShapeError, 1, std::string("JSON value is ") + typeName(v) + ", not " + wanted + ".", function);
}

int64_t intOf(const JSONNode::Value& v, const char* function) {
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > uint64_t(INT64_MAX)) PL_THROW(pl::json::ShapeError, 2, "JSON integer out of range.", function);
        return int64_t(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!(d >= -9.2e18 && d <= 9.2e18)) PL_THROW(pl::json::ShapeError, 2, "JSON number out of range.", function);
        return int64_t(d);
    }
    shapeError("a number", v, function);
}

}  // namespace

JSONNode::JSONNode(char type) {
    switch (type) {
    case JSON_STRING: value_ = std::string(); break;
    case JSON_NUMBER: value_ = int64_t(0); break;
    case JSON_BOOL: value_ = false; break;
    case JSON_ARRAY: value_ = Value::array(); break;
    case JSON_NODE: value_ = Value::object(); break;
    default: value_ = nullptr; break;
    }
}

char JSONNode::type() const {
    switch (value_.type()) {
    case Value::value_t::string: return JSON_STRING;
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float: return JSON_NUMBER;
    case Value::value_t::boolean: return JSON_BOOL;
    case Value::value_t::array: return JSON_ARRAY;
    case Value::value_t::object: return JSON_NODE;
    default: return JSON_NULL;
    }
}

std::string JSONNode::as_string() const {
    if (!value_.is_string()) shapeError("a string", value_, "JSONNode::as_string");
    return value_.get_ref<const std::string&>();
}

int64_t JSONNode::as_int() const { return intOf(value_, "JSONNode::as_int"); }

double JSONNode::as_float() const {
    if (!value_.is_number()) shapeError("a number", value_, "JSONNode::as_float");
    return value_.get<double>();
}

bool JSONNode::as_bool() const {
    if (!value_.is_boolean()) shapeError("a boolean", value_, "JSONNode::as_bool");
    return value_.get<bool>();
}

JSONNode JSONNode::as_array() const {
    if (value_.is_array()) return JSONNode(name_, value_);
    if (value_.is_object()) {
        JSONNode out(JSON_ARRAY);
        out.name_ = name_;
        for (const auto& item : value_.items()) out.value_.push_back(item.value());
        return out;
    }
    shapeError("an array", value_, "JSONNode::as_array");
}

const JSONNode::Value& JSONNode::member(std::string_view key) const {
    if (!value_.is_object()) shapeError("an object", value_, "JSONNode::at");
    auto it = value_.find(key);
    if (it == value_.end())
        PL_THROW(pl::json::JSONError, 1, "Missing JSON member '" + std::string(key) + "'.", "JSONNode::at");
    return *it;
}

bool JSONNode::contains(std::string_view key) const { return value_.is_object() && value_.find(key) != value_.end(); }

JSONNode JSONNode::at(std::string_view key) const { return JSONNode(std::string(key), member(key)); }

JSONNode JSONNode::at(size_t index) const {
    if (!value_.is_structured()) shapeError("an array", value_, "JSONNode::at");
    if (index >= value_.size()) PL_THROW(pl::json::JSONError, 2, "JSON index out of range.", "JSONNode::at");
    if (value_.is_array()) return JSONNode(std::string(), value_[index]);
    auto it = value_.begin();
    std::advance(it, index);
    return JSONNode(it.key(), it.value());
}

std::string JSONNode::getString(std::string_view key) const {
    const Value& v = member(key);
    if (!v.is_string()) shapeError("a string", v, "JSONNode::getString");
    return v.get_ref<const std::string&>();
}

int64_t JSONNode::getInt(std::string_view key) const { return intOf(member(key), "JSONNode::getInt"); }

double JSONNode::getFloat(std::string_view key) const {
    const Value& v = member(key);
    if (!v.is_number()) shapeError("a number", v, "JSONNode::getFloat");
    return v.get<double>();
}

bool JSONNode::getBool(std::string_view key) const {
    const Value& v = member(key);
    if (!v.is_boolean()) shapeError("a boolean", v, "JSONNode::getBool");
    return v.get<bool>();
}

std::vector<JSONNode> JSONNode::children() const {
    std::vector<JSONNode> out;
    if (value_.is_array()) {
        out.reserve(value_.size());
        for (const auto& v : value_) out.emplace_back(std::string(), v);
    } else if (value_.is_object()) {
        out.reserve(value_.size());
        for (auto it = value_.begin(); it != value_.end(); ++it) out.emplace_back(it.key(), it.value());
    }
    return out;
}

void JSONNode::push_back(JSONNode child) {
    if (value_.is_array()) {
        value_.push_back(std::move(child.value_));
    } else if (value_.is_object()) {
        value_[child.name_] = std::move(child.value_);
    } else {
        shapeError("an array or object", value_, "JSONNode::push_back");
    }
}

void JSONNode::set(const std::string& key, JSONNode child) {
    if (!value_.is_object()) shapeError("an object", value_, "JSONNode::set");
    value_[key] = std::move(child.value_);
}

std::string JSONNode::write() const { return value_.dump(-1, ' ', false, Value::error_handler_t::replace); }

JSONNode JSONWorker::parse(std::string_view text) {
    if (text.size() > kMaxBytes)
        PL_THROW(pl::json::JSONError, 3, "JSON text too long.", "JSONWorker::parse");
    // Nesting is checked before parsing so that no deep text reaches the parser.
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth)
                PL_THROW(pl::json::JSONError, 4, "JSON text nested too deep.", "JSONWorker::parse");
        } else if (c == ']' || c == '}') --depth;
    }
    JSONNode::Value v = JSONNode::Value::parse(text.begin(), text.end(), nullptr, false);
    if (v.is_discarded()) PL_THROW(pl::json::JSONError, 5, "Invalid JSON text.", "JSONWorker::parse");
    return JSONNode(std::string(), std::move(v));
}
