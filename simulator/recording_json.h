// One JSON text of a recording read into values, through the JSON library's
// event interface, so that what the format forbids (a key twice, nesting
// deeper than 64) is refused as it is read, with the column where it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lmup::sim {

struct JsonMember;

// A JSON value as the file holds it: fields the reader does not know are kept
// in this form.
struct JsonValue {
    enum class Type : uint8_t { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::string text;                 // a string's value, or a number as written
    bool integer = false;             // a number without fraction or exponent
    bool inRange = false;             // an integer that fits int64_t
    int64_t number = 0;               // when integer and inRange
    std::vector<JsonValue> items;     // Array
    std::vector<JsonMember> members;  // Object, in file order

    const JsonValue* member(std::string_view key) const;
};

struct JsonMember {
    std::string key;
    JsonValue value;
};

// Parses one JSON text; false with a message (and the column where it went
// wrong, 1-based) when it is not one, nests deeper than 64 or has a key twice.
bool parseJson(std::string_view text, JsonValue& out, std::string& error);

}  // namespace lmup::sim
