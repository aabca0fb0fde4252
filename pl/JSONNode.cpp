#include "pl/JSONNode.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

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

// What a pre-scan of a JSON text finds: the number of elements or members of each array and
// object, in the order they open (a hint for reserving their room, left empty when the text
// has an element missing between commas), and whether the text nests too deep or holds too
// many arrays and objects.
struct Shape {
    std::vector<uint32_t> sizes;
    bool tooDeep = false;
    bool tooMany = false;
};

Shape scanShape(std::string_view text) {
    Shape shape;
    struct Open {
        size_t at;       // its entry in sizes
        bool sawValue;   // a value (or member) began since the bracket or the last comma
    };
    std::vector<Open> open;
    open.reserve(JSONWorker::kMaxDepth);
    bool inString = false, escaped = false, broken = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (c == ']' || c == '}') {
            if (!open.empty()) {
                if (open.back().sawValue) ++shape.sizes[open.back().at];
                else if (shape.sizes[open.back().at] > 0) broken = true;
                open.pop_back();
            }
            continue;
        }
        if (!open.empty()) {
            if (c == ',') {
                if (open.back().sawValue) ++shape.sizes[open.back().at];
                else broken = true;
                open.back().sawValue = false;
                continue;
            }
            open.back().sawValue = true;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (int(open.size()) >= JSONWorker::kMaxDepth) {
                shape.tooDeep = true;
                return shape;
            }
            if (shape.sizes.size() >= JSONWorker::kMaxContainers) {
                shape.tooMany = true;
                return shape;
            }
            open.push_back(Open{shape.sizes.size(), false});
            shape.sizes.push_back(0);
        }
    }
    // A text with empty elements does not parse: no room is reserved for it.
    if (broken) shape.sizes.clear();
    return shape;
}

// SipHash-1-3 of a member name under a key drawn once per process. A hash whose seed is
// known can be run backwards to make any number of names that fall on one slot of an index
// (and make finding each of them cost a walk past all the others); without the key, names
// cannot be chosen to collide.
class NameHash {
public:
    NameHash() {
        std::random_device device;
        for (uint64_t* k : {&k0_, &k1_}) *k = (uint64_t(device()) << 32) ^ uint64_t(device());
    }
    uint64_t operator()(std::string_view name) const {
        uint64_t v0 = 0x736f6d6570736575ull ^ k0_, v1 = 0x646f72616e646f6dull ^ k1_;
        uint64_t v2 = 0x6c7967656e657261ull ^ k0_, v3 = 0x7465646279746573ull ^ k1_;
        auto round = [&] {
            v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
            v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
            v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
            v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
        };
        const char* p = name.data();
        const size_t blocks = name.size() / 8;
        for (size_t i = 0; i < blocks; ++i, p += 8) {
            uint64_t m;
            std::memcpy(&m, p, 8);  // little-endian on the machines the program runs on
            v3 ^= m;
            round();
            v0 ^= m;
        }
        uint64_t last = uint64_t(name.size()) << 56;
        for (size_t i = 0; i < name.size() % 8; ++i) last |= uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
        v3 ^= last;
        round();
        v0 ^= last;
        v2 ^= 0xff;
        round();
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }

private:
    static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    uint64_t k0_ = 0, k1_ = 0;
};

const NameHash& nameHash() {
    static const NameHash hash;
    return hash;
}

// Builds the value of a JSON text from the parser's events. An object's members keep their
// order; a member named twice keeps its first place and its last value. Each array and object
// gets its room at once (from the pre-scan), and an object's members are found through a hash
// index (keyed, see NameHash) once it has more than a few, so that a text of any shape and with
// any names is read in time linear in its length.
class LinearBuilder {
public:
    using Value = JSONNode::Value;
    using Members = Value::object_t::Container;

    LinearBuilder(Value& root, const std::vector<uint32_t>& sizes) : root_(root), sizes_(sizes), hash_(nameHash()) {}

    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool v) { return put(v) != nullptr; }
    bool number_integer(Value::number_integer_t v) { return put(v) != nullptr; }
    bool number_unsigned(Value::number_unsigned_t v) { return put(v) != nullptr; }
    bool number_float(Value::number_float_t v, const Value::string_t&) { return put(v) != nullptr; }
    bool string(Value::string_t& v) { return put(std::move(v)) != nullptr; }
    bool binary(Value::binary_t&) { return false; }  // not part of JSON text

    bool start_object(std::size_t) {
        Value* placed = open(Value::object());
        if (!placed) return false;
        if (const size_t n = nextSize()) placed->get_ref<Value::object_t&>().reserve(n);
        return true;
    }
    bool start_array(std::size_t) {
        Value* placed = open(Value::array());
        if (!placed) return false;
        if (const size_t n = nextSize()) placed->get_ref<Value::array_t&>().reserve(n);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Value::string_t& name) {
        Frame& f = frames_.back();
        Members& members = f.container->get_ref<Value::object_t&>();
        if (members.size() < kIndexFrom) {
            for (auto& m : members)
                if (m.first == name) {
                    slot_ = &m.second;
                    return true;
                }
        } else {
            // Sized for the members the pre-scan counted: no growing on the way.
            if (f.index.empty()) rebuild(f, members, std::max(members.capacity(), members.size()) * 2);
            const size_t mask = f.index.size() - 1;
            for (size_t i = hash_(name) & mask;; i = (i + 1) & mask) {
                ++probes_;
                const uint32_t at = f.index[i];
                if (at == 0) {
                    f.index[i] = uint32_t(members.size() + 1);
                    break;
                }
                if (members[at - 1].first == name) {
                    slot_ = &members[at - 1].second;
                    return true;
                }
            }
        }
        members.emplace_back(std::move(name), nullptr);
        slot_ = &members.back().second;
        // Kept at most half full.
        if (!f.index.empty() && members.size() * 2 > f.index.size()) rebuild(f, members, f.index.size() * 2);
        return true;
    }

    uint64_t probes() const { return probes_; }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    static constexpr size_t kIndexFrom = 8;
    struct Frame {
        Value* container;
        std::vector<uint32_t> index;  // open addressing: member position + 1, 0 for none
    };

    size_t nextSize() { return next_ < sizes_.size() ? sizes_[next_++] : 0; }

    void rebuild(Frame& f, const Members& members, size_t atLeast) {
        size_t size = 16;
        while (size < atLeast) size *= 2;
        f.index.assign(size, 0);
        const size_t mask = size - 1;
        for (size_t m = 0; m < members.size(); ++m) {
            size_t i = hash_(members[m].first) & mask;
            for (++probes_; f.index[i] != 0; ++probes_) i = (i + 1) & mask;
            f.index[i] = uint32_t(m + 1);
        }
    }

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
    Value* open(Value empty) {
        // The pre-scan has refused deeper texts; this holds for any text all the same.
        if (int(frames_.size()) >= JSONWorker::kMaxDepth) return nullptr;
        Value* placed = put(std::move(empty));
        if (placed) frames_.push_back(Frame{placed, {}});
        return placed;
    }
    bool close() {
        frames_.pop_back();
        return true;
    }

    Value& root_;
    const std::vector<uint32_t>& sizes_;
    size_t next_ = 0;
    std::vector<Frame> frames_;
    Value* slot_ = nullptr;  // the member whose value comes next
    const NameHash& hash_;
    uint64_t probes_ = 0;
};

std::atomic<uint64_t> g_memberProbes{0};

}  // namespace

uint64_t JSONWorker::memberProbes() { return g_memberProbes.load(); }

JSONNode JSONWorker::parse(std::string_view text) {
    if (text.size() > kMaxBytes)
        PL_THROW(pl::json::JSONError, 3, "JSON text too long.", "JSONWorker::parse");
    // Nesting and the number of arrays and objects are checked before anything is built.
    const Shape shape = scanShape(text);
    if (shape.tooDeep) PL_THROW(pl::json::JSONError, 4, "JSON text nested too deep.", "JSONWorker::parse");
    if (shape.tooMany) PL_THROW(pl::json::JSONError, 6, "JSON text holds too many arrays and objects.", "JSONWorker::parse");
    JSONNode::Value v;
    LinearBuilder builder(v, shape.sizes);
    const bool parsed = JSONNode::Value::sax_parse(text.begin(), text.end(), &builder);
    g_memberProbes.fetch_add(builder.probes(), std::memory_order_relaxed);
    if (!parsed) PL_THROW(pl::json::JSONError, 5, "Invalid JSON text.", "JSONWorker::parse");
    return JSONNode(std::string(), std::move(v));
}
