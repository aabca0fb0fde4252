#include "pl/JSONNode.h"

#include <functional>
#include <unordered_map>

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

namespace {

// Builds the value of a JSON text from the parser's events. An object's members keep their
// order; a member named twice keeps its first place and its last value. Members are found by
// a hash index once an object has more than a few, so that a text of any shape is read in
// time linear in its length.
class LinearBuilder {
public:
    using Value = JSONNode::Value;
    using Members = Value::object_t::Container;

    explicit LinearBuilder(Value& root) : root_(root) {}

    bool tooDeep() const { return tooDeep_; }

    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool v) { return put(v) != nullptr; }
    bool number_integer(Value::number_integer_t v) { return put(v) != nullptr; }
    bool number_unsigned(Value::number_unsigned_t v) { return put(v) != nullptr; }
    bool number_float(Value::number_float_t v, const Value::string_t&) { return put(v) != nullptr; }
    bool string(Value::string_t& v) { return put(std::move(v)) != nullptr; }
    bool binary(Value::binary_t&) { return false; }  // not part of JSON text

    bool start_object(std::size_t) { return open(Value::object()); }
    bool start_array(std::size_t) { return open(Value::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Value::string_t& name) {
        Frame& f = frames_.back();
        Members& members = f.container->get_ref<Value::object_t&>();
        const size_t hash = std::hash<std::string_view>()(name);
        if (members.size() < kIndexFrom) {
            for (auto& m : members)
                if (m.first == name) {
                    slot_ = &m.second;
                    return true;
                }
        } else {
            if (f.index.empty()) {
                f.index.reserve(members.size() * 2);
                for (size_t i = 0; i < members.size(); ++i)
                    f.index.emplace(std::hash<std::string_view>()(members[i].first), i);
            }
            auto [first, last] = f.index.equal_range(hash);
            for (auto it = first; it != last; ++it)
                if (members[it->second].first == name) {
                    slot_ = &members[it->second].second;
                    return true;
                }
            f.index.emplace(hash, members.size());
        }
        members.emplace_back(std::move(name), nullptr);
        slot_ = &members.back().second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    static constexpr size_t kIndexFrom = 8;
    struct Frame {
        Value* container;
        std::unordered_multimap<size_t, size_t> index;  // member name hash -> position
    };

    template <typename V>
    Value* put(V&& v) {
        if (frames_.empty()) {
            root_ = Value(std::forward<V>(v));
            return &root_;
        }
        Value& top = *frames_.back().container;
        if (top.is_array()) {
            auto& items = top.get_ref<Value::array_t&>();
            items.emplace_back(std::forward<V>(v));
            return &items.back();
        }
        if (!slot_) return nullptr;
        *slot_ = Value(std::forward<V>(v));
        Value* placed = slot_;
        slot_ = nullptr;
        return placed;
    }
    bool open(Value empty) {
        if (int(frames_.size()) >= JSONWorker::kMaxDepth) {
            tooDeep_ = true;
            return false;
        }
        Value* placed = put(std::move(empty));
        if (!placed) return false;
        frames_.push_back(Frame{placed, {}});
        return true;
    }
    bool close() {
        frames_.pop_back();
        return true;
    }

    Value& root_;
    std::vector<Frame> frames_;
    Value* slot_ = nullptr;  // the member whose value comes next
    bool tooDeep_ = false;
};

}  // namespace

JSONNode JSONWorker::parse(std::string_view text) {
    if (text.size() > kMaxBytes)
        PL_THROW(pl::json::JSONError, 3, "JSON text too long.", "JSONWorker::parse");
    JSONNode::Value v;
    LinearBuilder builder(v);
    const bool ok = JSONNode::Value::sax_parse(text.begin(), text.end(), &builder);
    if (builder.tooDeep()) PL_THROW(pl::json::JSONError, 4, "JSON text nested too deep.", "JSONWorker::parse");
    if (!ok) PL_THROW(pl::json::JSONError, 5, "Invalid JSON text.", "JSONWorker::parse");
    return JSONNode(std::string(), std::move(v));
}
