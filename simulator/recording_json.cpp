// A recording's JSON through nlohmann's SAX interface: the values built as
// the events come, a key twice and nesting deeper than 64 refused where they
// occur, and the library's errors told in the reader's own words.
#include "simulator/recording_json.h"

#include <cstddef>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>

namespace lmup::sim {

const JsonValue* JsonValue::member(std::string_view key) const {
    for (const auto& [k, v] : members)
        if (k == key) return &v;
    return nullptr;
}

namespace {

constexpr size_t kMaxDepth = 64;

// The text a character at a time, counting what the library has taken, so
// that a refusal of our own names its column.
class CountingIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    CountingIterator(const char* at, size_t* taken) : mAt(at), mTaken(taken) {}
    reference operator*() const { return *mAt; }
    CountingIterator& operator++() {
        ++mAt;
        if (mTaken) ++*mTaken;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return mAt == other.mAt; }
    bool operator!=(const CountingIterator& other) const { return mAt != other.mAt; }

private:
    const char* mAt = nullptr;
    size_t* mTaken = nullptr;
};

using Json = nlohmann::json;

class Builder final : public nlohmann::json_sax<Json> {
public:
    Builder(JsonValue& root, const size_t& taken) : mRoot(root), mTaken(taken) {}

    const std::string& error() const { return mError; }

    bool null() override { return put(JsonValue{}); }
    bool boolean(bool value) override {
        JsonValue v;
        v.type = JsonValue::Type::Bool;
        v.boolean = value;
        return put(std::move(v));
    }
    bool number_integer(number_integer_t value) override {
        return put(integer(std::to_string(value), true, value));
    }
    bool number_unsigned(number_unsigned_t value) override {
        const bool fits = value <= uint64_t(std::numeric_limits<int64_t>::max());
        return put(integer(std::to_string(value), fits, fits ? int64_t(value) : 0));
    }
    // Also an integer too long for 64 bits: an integer still, out of range.
    bool number_float(number_float_t, const string_t& written) override {
        JsonValue v = integer(written, false, 0);
        v.integer = written.find_first_of(".eE") == std::string::npos;
        return put(std::move(v));
    }
    bool string(string_t& value) override {
        JsonValue v;
        v.type = JsonValue::Type::String;
        v.text = std::move(value);
        return put(std::move(v));
    }
    bool binary(binary_t&) override { return false; }  // not in JSON text

    bool start_object(std::size_t) override { return open(JsonValue::Type::Object); }
    bool key(string_t& name) override {
        if (!mOpen.back().keys.insert(name).second) {
            mError = "field \"" + name + "\" given twice at column " + std::to_string(mTaken + 1);
            return false;
        }
        mOpen.back().key = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(JsonValue::Type::Array); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception& e) override {
        mError = words(e.what()) + " at column " + std::to_string(at);
        return false;
    }

private:
    struct Open {
        JsonValue value;
        std::string key;  // of the member whose value comes next
        std::set<std::string, std::less<>> keys;
    };

    static JsonValue integer(std::string written, bool inRange, int64_t number) {
        JsonValue v;
        v.type = JsonValue::Type::Number;
        v.text = std::move(written);
        v.integer = true;
        v.inRange = inRange;
        v.number = number;
        return v;
    }

    // A value at the depth of the containers open around it.
    bool deep() {
        if (mOpen.size() <= kMaxDepth) return false;
        mError = "nested deeper than 64 at column " + std::to_string(mTaken);
        return true;
    }
    bool put(JsonValue v) {
        if (deep()) return false;
        if (mOpen.empty()) {
            mRoot = std::move(v);
        } else if (mOpen.back().value.type == JsonValue::Type::Object) {
            mOpen.back().value.members.push_back({std::move(mOpen.back().key), std::move(v)});
        } else {
            mOpen.back().value.items.push_back(std::move(v));
        }
        return true;
    }
    bool open(JsonValue::Type type) {
        if (deep()) return false;
        mOpen.emplace_back();
        mOpen.back().value.type = type;
        return true;
    }
    bool close() {
        JsonValue done = std::move(mOpen.back().value);
        mOpen.pop_back();
        return put(std::move(done));
    }

    // The library's message ("syntax error while parsing object - unexpected
    // end of input; expected '}'") as the reader has always said it.
    static std::string words(std::string_view what) {
        auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
        // What the library says, first match wins: the reader's whole words, or what was expected.
        static constexpr struct {
            std::string_view part;
            const char* said;
            bool whole;
        } kSaid[] = {
            {"control character", "a control character in a string", true},
            {"ill-formed UTF-8", "text that is not UTF-8", true},
            {"surrogate", "a surrogate without its pair", true},
            {"must be followed by 4 hex digits", "four hex digits", false},
            {"after backslash", "an escape", false},
            {"missing closing quote", "'\"'", false},
            {"invalid number", "a digit", false},
            {"; expected end of input", "text after the end of the object", true},
            {"parsing object key", "a field name", false},
            {"parsing object separator", "':'", false},
            {"parsing object -", "',' or '}'", false},
            {"parsing array -", "',' or ']'", false},
        };
        std::string expected = "a value";
        for (const auto& row : kSaid) {
            if (!has(row.part)) continue;
            if (row.whole) return row.said;
            expected = row.said;
            break;
        }
        return (has("unexpected end of input") || has("missing closing quote") ? "cut short: expected "
                                                                               : "expected ") +
               expected;
    }

    JsonValue& mRoot;
    const size_t& mTaken;
    std::vector<Open> mOpen;
    std::string mError;
};

}  // namespace

bool parseJson(std::string_view text, JsonValue& out, std::string& error) {
    out = {};
    size_t taken = 0;
    Builder builder(out, taken);
    const CountingIterator first(text.data(), &taken), last(text.data() + text.size(), nullptr);
    if (Json::sax_parse(first, last, &builder)) return true;
    error = builder.error();
    return false;
}

}  // namespace lmup::sim
