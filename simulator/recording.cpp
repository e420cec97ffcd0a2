// Reading a recording: the checks of each record against the format (the
// file is untrusted: lengths and numbers are all bounded), each failure
// naming the line.
#include "simulator/recording.h"

#include <algorithm>
#include <limits>
#include <set>

#include "platform/trace/terminal_text.h"

namespace lmup::sim {

namespace {

// A record's fields, taken one by one, each failure a message without the line.
class Fields {
public:
    // Keeps a reference, not a copy, so the JsonValue must outlive the Fields. The checks on
    // nested objects meet this by building a Fields on the stack over a value still held by the
    // parent.
    explicit Fields(const JsonValue& object) : mObject(object) {}

    // Asks without marking the key as known, so a key that is merely tested here still turns up in
    // unknown() unless one of the readers takes it as well.
    bool has(std::string_view key) const { return mObject.member(key) != nullptr; }

    // The key counts as known even when it is absent or its value is refused. An optional field
    // that is absent returns true and leaves `out` alone, so the caller's default stands; one that
    // is present must pass the same checks as a required one.
    bool integer(std::string_view key, int64_t low, int64_t high, int64_t& out, std::string& error,
                 bool required = true) {
        mKnown.insert(std::string(key));
        const JsonValue* v = mObject.member(key);
        if (!v) {
            if (required) error = "\"" + std::string(key) + "\" is missing";
            return !required;
        }
        return integerValue(*v, key, low, high, out, error);
    }

    // The upper bound comes from the target type: 255 for a uint8_t, 4294967295 for a uint32_t. T
    // has to be narrower than 64 bits, because the maximum of uint64_t turns into -1 as an int64_t
    // and would refuse each value.
    template <class T>
    bool unsignedField(std::string_view key, T& out, std::string& error, bool required = true) {
        int64_t v = 0;
        if (!integer(key, 0, int64_t(std::numeric_limits<T>::max()), v, error, required)) return false;
        // Without this test an absent optional field would overwrite the caller's default with the
        // 0 that `v` starts from; "taken" in outFields depends on the default surviving.
        if (has(key)) out = T(v);
        return true;
    }

    bool text(std::string_view key, std::string& out, std::string& error, bool required = true) {
        mKnown.insert(std::string(key));
        const JsonValue* v = mObject.member(key);
        if (!v) {
            if (required) error = "\"" + std::string(key) + "\" is missing";
            return !required;
        }
        if (v->type != JsonValue::Type::String) {
            error = "\"" + std::string(key) + "\" is not a string";
            return false;
        }
        out = v->text;
        return true;
    }

    bool hex(std::string_view key, Bytes& out, std::string& error, bool required = true) {
        std::string s;
        if (!text(key, s, error, required)) return false;
        // An absent optional field keeps `out` as it was, whereas a present but empty string goes
        // on to hexValue and clears it.
        if (!has(key)) return true;
        return hexValue(s, key, out, error);
    }

    // There is no optional form: a caller for whom the array may be absent tests for the member
    // first, as headerFields does with "arguments".
    const JsonValue* array(std::string_view key, std::string& error) {
        mKnown.insert(std::string(key));
        const JsonValue* v = mObject.member(key);
        if (!v) {
            error = "\"" + std::string(key) + "\" is missing";
            return nullptr;
        }
        if (v->type != JsonValue::Type::Array) {
            error = "\"" + std::string(key) + "\" is not an array";
            return nullptr;
        }
        return v;
    }

    const JsonValue* object(std::string_view key, std::string& error) {
        mKnown.insert(std::string(key));
        const JsonValue* v = mObject.member(key);
        if (!v || v->type != JsonValue::Type::Object) {
            error = "\"" + std::string(key) + (v ? "\" is not an object" : "\" is missing");
            return nullptr;
        }
        return v;
    }

    // Works by elimination: whatever no reader has asked for by now is returned, in the order of
    // the record. It must therefore run after the last read of the object, or fields that are
    // understood would be listed too.
    std::vector<JsonMember> unknown() const {
        std::vector<JsonMember> out;
        for (const JsonMember& member : mObject.members)
            if (!mKnown.count(member.key)) out.push_back(member);
        return out;
    }

    // Static and separate from integer() so that array items, which have no key of their own, get
    // the same checks; `key` then only serves the message. A number written with a fraction or
    // exponent, such as 1.0 or 1e3, is not an integer here.
    static bool integerValue(const JsonValue& v, std::string_view key, int64_t low, int64_t high,
                             int64_t& out, std::string& error) {
        if (v.type != JsonValue::Type::Number || !v.integer) {
            error = "\"" + std::string(key) + "\" is not an integer";
            return false;
        }
        // inRange has to be tested before the bounds: an integer too long for 64 bits arrives with
        // number 0, which would pass a range starting at 0. The message quotes v.text for the same
        // reason, since it still holds the digits as written.
        if (!v.inRange || v.number < low || v.number > high) {
            error = "\"" + std::string(key) + "\" is out of range (" + v.text + "; " + std::to_string(low) +
                    " to " + std::to_string(high) + ")";
            return false;
        }
        out = v.number;
        return true;
    }

    // Takes two digits a byte with no separators: "4b53" gives 0x4b, 0x53. On a bad digit `out` is
    // left holding the bytes before it, so callers must not use it after a failure.
    static bool hexValue(const std::string& s, std::string_view key, Bytes& out, std::string& error) {
        if (s.size() % 2) {
            error = "\"" + std::string(key) + "\" has hex of odd length (" + std::to_string(s.size()) + ")";
            return false;
        }
        out.clear();
        out.reserve(s.size() / 2);
        for (size_t i = 0; i < s.size(); i += 2) {
            const int hi = digit(s[i]), lo = digit(s[i + 1]);
            // The position reported counts from 1 and names the first bad digit of the pair: for
            // "4g", i is 0 and the low digit fails, so it says character 2.
            if (hi < 0 || lo < 0) {
                error = "\"" + std::string(key) + "\" is not hex (at character " +
                        std::to_string(i + (hi < 0 ? 1 : 2)) + ")";
                return false;
            }
            out.push_back(uint8_t(hi * 16 + lo));
        }
        return true;
    }

private:
    static int digit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    const JsonValue& mObject;
    // Keys the readers have asked for, present or not; unknown() subtracts them from the members.
    std::set<std::string, std::less<>> mKnown;
};

struct OpEntry {
    const char* name;
    RecordOp op;
};
// Read in both directions: recordFields looks up the op by name, and opName the name by op. A new
// RecordOp needs a row here as well as a case in the switch of recordFields, or its records are
// refused as unknown.
constexpr OpEntry kOps[] = {
    {"list", RecordOp::List},       {"describe", RecordOp::Describe},
    {"create", RecordOp::Create},   {"open", RecordOp::Open},
    {"close", RecordOp::Close},     {"setting", RecordOp::Setting},
    {"control", RecordOp::Control}, {"pipe_status", RecordOp::PipeStatus},
    {"out", RecordOp::Out},         {"in", RecordOp::In},
    {"arrival", RecordOp::Arrival}, {"end", RecordOp::End},
};

}  // namespace

// Walks the name once with `i` as the cursor and accepts it only if the cursor reaches the end.
// "1-2.3" gives bus 1, ports 2 and 3, depth 2; "usb1" and "1" both give bus 1 with depth 0. On
// failure `out` may be partly filled.
bool parsePlaceName(const std::string& name, usb::Place& out) {
    out = {};
    size_t i = 0;
    // Reads at most three digits, so `n` cannot overflow. A fourth digit is left for the caller,
    // which finds it where a separator or the end should be: "1234-1" stops at the 4 and fails. No
    // digits at all, or a value such as 256, fails here.
    auto num = [&](uint8_t& v) {
        size_t from = i;
        unsigned n = 0;
        while (i < name.size() && name[i] >= '0' && name[i] <= '9' && i - from < 3)
            n = n * 10 + unsigned(name[i++] - '0');
        if (i == from || n > 255) return false;
        v = uint8_t(n);
        return true;
    };
    if (name.rfind("usb", 0) == 0) {  // a root hub
        i = 3;
        return num(out.bus) && i == name.size();
    }
    if (!num(out.bus)) return false;
    if (i == name.size()) return true;  // a root hub: the bus alone
    if (name[i] != '-') return false;
    ++i;
    for (;;) {
        // The depth is tested before the port is stored, which keeps the write inside the array. A
        // trailing dot, as in "1-2.", comes back here with nothing left to read and is refused by
        // num.
        if (out.depth >= usb::Place::kMaxDepth || !num(out.ports[out.depth])) return false;
        ++out.depth;
        if (i == name.size()) return true;
        if (name[i] != '.') return false;
        ++i;
    }
}

namespace {

// The place is parsed just to validate the name; r.dev keeps the text as written, and r.place is
// filled by describeFields alone. listFields also uses this, on a scratch record.
bool deviceFields(Fields& f, Record& r, std::string& error) {
    if (!f.text("dev", r.dev, error)) return false;
    usb::Place place;
    if (!parsePlaceName(r.dev, place)) {
        error = "\"dev\" is not a place such as \"1-2\", \"1-2.3\" or \"usb1\" (\"" + r.dev + "\")";
        return false;
    }
    return f.unsignedField("if", r.interface, error);
}

// Must run before anything consults r.ok(), because a fresh record already reads as a success.
// Results are signed 32-bit numbers: the IOKit code 0xe00002c0 has to be written as -536870208,
// and its unsigned form 3758097088 is out of range.
bool resultFields(Fields& f, Record& r, std::string& error) {
    int64_t v = 0;
    if (!f.integer("result", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v,
                   error))
        return false;
    r.hasResult = true;
    r.result = IOReturn(int32_t(v));
    return f.text("error", r.error, error, false) && f.text("libusb", r.libusb, error, false);
}

// Ports and settings are appended to what `r` holds, so it needs a fresh record with depth 0.
bool describeFields(Fields& f, Record& r, std::string& error) {
    if (!deviceFields(f, r, error)) return false;
    const JsonValue* place = f.object("place", error);
    if (!place) return false;
    Fields p(*place);
    if (!p.unsignedField("bus", r.place.bus, error)) return false;
    const JsonValue* ports = p.array("ports", error);
    if (!ports) return false;
    // No port: a root hub, the bus itself.
    if (ports->items.size() > usb::Place::kMaxDepth) {
        error = "\"ports\" holds " + std::to_string(ports->items.size()) + " ports (0 to 7)";
        return false;
    }
    // The count was checked above, so depth cannot run past the array of ports while this loop
    // fills it.
    for (const JsonValue& port : ports->items) {
        int64_t v = 0;
        if (!Fields::integerValue(port, "ports", 0, 255, v, error)) return false;
        r.place.ports[r.place.depth++] = uint8_t(v);
    }
    // The place is given twice, as numbers and as a name, and the two must agree: bus 1 with ports
    // [2, 3] needs the "dev" "1-2.3". The comparison is of text, so of the two spellings
    // parsePlaceName takes for a root hub, just the one placeName writes passes.
    if (placeName(r.place) != r.dev) {
        error = "\"place\" is " + placeName(r.place) + ", not the \"dev\" " + r.dev;
        return false;
    }
    if (!f.unsignedField("config", r.config, error)) return false;
    const JsonValue* settings = f.array("settings", error);
    if (!settings) return false;
    // A setting record selects by a one-byte value, so no more than 256 settings could be told
    // apart.
    if (settings->items.size() > 256) {
        error = "\"settings\" holds more than 256 settings";
        return false;
    }
    for (const JsonValue& s : settings->items) {
        // Tested before Fields takes the value: anything but an object has no members, and would
        // be reported misleadingly as a missing "class".
        if (s.type != JsonValue::Type::Object) {
            error = "a setting is not an object";
            return false;
        }
        Fields sf(s);
        AltSetting alt;
        if (!sf.unsignedField("class", alt.interfaceClass, error) ||
            !sf.unsignedField("subclass", alt.subClass, error) ||
            !sf.unsignedField("protocol", alt.protocol, error))
            return false;
        const JsonValue* endpoints = sf.array("endpoints", error);
        if (!endpoints) return false;
        // USB allows 15 endpoint numbers besides endpoint 0, each in two directions, hence 30.
        if (endpoints->items.size() > 30) {
            error = "a setting has more than 30 endpoints";
            return false;
        }
        for (const JsonValue& e : endpoints->items) {
            if (e.type != JsonValue::Type::Object) {
                error = "an endpoint is not an object";
                return false;
            }
            Fields ef(e);
            Endpoint ep;
            int64_t type = 0;
            // "type" goes through integer() rather than unsignedField because its range is
            // narrower than its byte: USB has four transfer types, 0 control, 1 isochronous, 2
            // bulk and 3 interrupt.
            if (!ef.unsignedField("address", ep.address, error) || !ef.integer("type", 0, 3, type, error) ||
                !ef.unsignedField("maxPacket", ep.maxPacketSize, error) ||
                !ef.unsignedField("interval", ep.interval, error))
                return false;
            ep.transferType = uint8_t(type);
            alt.endpoints.push_back(ep);
        }
        r.settings.push_back(std::move(alt));
    }
    return true;
}

// The "services" array is required whatever the result, so a list that failed still has to carry
// one, if only an empty one.
bool listFields(Fields& f, Record& r, std::string& error) {
    if (!resultFields(f, r, error)) return false;
    const JsonValue* services = f.array("services", error);
    if (!services) return false;
    for (const JsonValue& s : services->items) {
        if (s.type != JsonValue::Type::Object) {
            error = "a service is not an object";
            return false;
        }
        Fields sf(s);
        // A scratch record lets deviceFields apply the same checks to a service as to a record;
        // its dev and interface are all that is kept.
        Record one;
        if (!deviceFields(sf, one, error)) return false;
        r.services.push_back({one.dev, one.interface});
    }
    return true;
}

// The setup packet is in USB wire order, with 16-bit fields low byte first. "a100000000010004"
// gives bmRequestType 0xa1, wValue 0, wIndex 0x0100 and wLength 0x0400, that is 1024.
bool controlFields(Fields& f, Record& r, std::string& error) {
    Bytes setup;
    if (!f.hex("setup", setup, error)) return false;
    if (setup.size() != 8) {
        error = "\"setup\" is " + std::to_string(setup.size()) + " bytes, not 8";
        return false;
    }
    r.setup.bmRequestType = setup[0];
    r.setup.bRequest = setup[1];
    r.setup.wValue = uint16_t(setup[2] | (setup[3] << 8));
    r.setup.wIndex = uint16_t(setup[4] | (setup[5] << 8));
    r.setup.wLength = uint16_t(setup[6] | (setup[7] << 8));
    if (!resultFields(f, r, error) || !f.hex("data", r.data, error, false)) return false;
    // The top bit of bmRequestType set means device to host. Such a request may return fewer bytes
    // than wLength, and a failed one the other way may have moved fewer, but a successful
    // host-to-device request must hold exactly wLength bytes. Absent "data" counts as 0 bytes,
    // which suits a wLength of 0.
    const bool in = (r.setup.bmRequestType & 0x80) != 0;
    if (r.data.size() > r.setup.wLength || (!in && r.ok() && r.data.size() != r.setup.wLength)) {
        error = "\"data\" is " + std::to_string(r.data.size()) + " bytes, and wLength in \"setup\" " +
                std::to_string(r.setup.wLength);
        return false;
    }
    return true;
}

bool outFields(Fields& f, Record& r, std::string& error) {
    if (!deviceFields(f, r, error) || !f.unsignedField("endpoint", r.endpoint, error) ||
        !f.unsignedField("length", r.length, error) || !resultFields(f, r, error))
        return false;
    const bool hasData = f.has("data"), hasDigest = f.has("sha256");
    // Equal flags mean both or neither; a transfer must give its bytes or their digest, never
    // both, since isDataBlock() tells the two kinds apart by whether sha256 is empty.
    if (hasData == hasDigest) {
        error = hasData ? "both \"data\" and \"sha256\"" : "neither \"data\" nor \"sha256\"";
        return false;
    }
    if (hasData) {
        if (!f.hex("data", r.data, error)) return false;
        // The data is what was offered, so it must match "length" even when the transfer failed;
        // how much went through is "taken".
        if (r.data.size() != r.length) {
            error = "\"data\" is " + std::to_string(r.data.size()) + " bytes, and \"length\" " +
                    std::to_string(r.length);
            return false;
        }
    } else {
        Bytes digest;
        if (!f.hex("sha256", digest, error)) return false;
        if (digest.size() != 32) {
            error = "\"sha256\" is " + std::to_string(digest.size()) + " bytes, not 32";
            return false;
        }
        // Decoding and writing the digest again gives it one spelling whichever letter case the
        // record used; with the spaces removed, 32 bytes make 64 digits.
        r.sha256 = toHex(digest);
        r.sha256.erase(std::remove(r.sha256.begin(), r.sha256.end(), ' '), r.sha256.end());
    }
    // The default must be set before the optional read, which leaves it alone when "taken" is
    // absent. For a length of 512, success means 512 taken and failure 0, unless the record says
    // otherwise, such as 64 for a transfer that failed partway.
    r.taken = r.ok() ? r.length : 0;
    if (!f.unsignedField("taken", r.taken, error, false)) return false;
    if (r.taken > r.length) {
        error =
            "\"taken\" is " + std::to_string(r.taken) + ", more than \"length\" " + std::to_string(r.length);
        return false;
    }
    return true;
}

// "data" may be absent, which leaves an empty read, and may be shorter than "room", but not
// longer: a replay has no more space than that to deliver into.
bool inFields(Fields& f, Record& r, std::string& error) {
    if (!deviceFields(f, r, error) || !f.unsignedField("endpoint", r.endpoint, error) ||
        !f.unsignedField("room", r.room, error) || !resultFields(f, r, error) ||
        !f.hex("data", r.data, error, false))
        return false;
    if (r.data.size() > r.room) {
        error = "\"data\" is " + std::to_string(r.data.size()) + " bytes, more than \"room\" " +
                std::to_string(r.room);
        return false;
    }
    return true;
}

}  // namespace

namespace detail {

// Reads "op" first because it decides which other fields are looked for. The checks stop at the
// first failure, so `error` tells of one problem, and `r` may then be partly filled. r.line is not
// set here.
bool recordFields(const JsonValue& object, Record& r, std::string& error) {
    Fields f(object);
    std::string op;
    if (!f.text("op", op, error)) return false;
    const OpEntry* entry = nullptr;
    for (const OpEntry& e : kOps)
        if (op == e.name) entry = &e;
    if (!entry) {
        error = "unknown \"op\" \"" + op + "\"";
        return false;
    }
    r.op = entry->op;
    // The describe record is written from what the backend holds, outside
    // the exchanges: its time is optional.
    if (!f.integer("t", 0, std::numeric_limits<int64_t>::max(), r.t, error, r.op != RecordOp::Describe))
        return false;
    bool ok = true;
    switch (r.op) {
        case RecordOp::List:
            ok = listFields(f, r, error);
            break;
        case RecordOp::Describe:
            ok = describeFields(f, r, error);
            break;
        case RecordOp::Create:
        case RecordOp::Open:
        case RecordOp::Close:
            ok = deviceFields(f, r, error) && resultFields(f, r, error);
            break;
        case RecordOp::Setting:
            ok = deviceFields(f, r, error) && f.unsignedField("value", r.value, error) &&
                 resultFields(f, r, error);
            break;
        case RecordOp::Control:
            ok = deviceFields(f, r, error) && controlFields(f, r, error);
            break;
        case RecordOp::PipeStatus:
            ok = deviceFields(f, r, error) && f.unsignedField("endpoint", r.endpoint, error) &&
                 resultFields(f, r, error);
            break;
        case RecordOp::Out:
            ok = outFields(f, r, error);
            break;
        case RecordOp::In:
            ok = inFields(f, r, error);
            break;
        // Nothing beyond "op" and "t" is read for these, so even a "dev" on one of them ends up in
        // r.unknown.
        case RecordOp::Arrival:
        case RecordOp::End:
            break;
    }
    if (!ok) return false;
    // Runs after the switch, when the fields of this op have been asked for. A field that belongs
    // to another op, such as "room" on a close record, is kept here rather than refused.
    r.unknown = f.unknown();
    return true;
}

// The format and version are settled before the other fields, so that a foreign file or a
// recording of another version is refused as such and not for some field it lacks.
bool headerFields(const JsonValue& object, Recording& out, std::string& error) {
    Fields f(object);
    std::string format;
    if (!f.text("format", format, error)) return false;
    if (format != "lmup-recording") {
        error = "not a recording of lmup (format \"" + format + "\")";
        return false;
    }
    // The range is left wide on purpose of the message: version 2 passes here and is then refused
    // by name below, instead of as a number out of range.
    if (!f.integer("version", 0, std::numeric_limits<int64_t>::max(), out.version, error)) return false;
    if (out.version != kRecordingVersion) {
        error = "a recording of version " + std::to_string(out.version) + "; this program reads version " +
                std::to_string(kRecordingVersion);
        return false;
    }
    if (!f.text("lmup", out.lmup, error) || !f.text("backend", out.backend, error)) return false;
    // Whatever the backend called itself ("libusb", "virtual", ...), so long
    // as it is a name: it is shown to the user as it stands.
    const bool named = !out.backend.empty() && out.backend.size() <= 32 &&
                       std::all_of(out.backend.begin(), out.backend.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
                       });
    if (!named) {
        error = "\"backend\" is no backend's name";
        return false;
    }
    if (!f.text("mode", out.mode, error, false)) return false;
    if (!out.mode.empty() && out.mode != "window" && out.mode != "list" && out.mode != "update") {
        error = "unknown \"mode\" \"" + out.mode + "\"";
        return false;
    }
    // The member is looked up first because array() treats absence as an error, and "arguments"
    // may be absent.
    if (object.member("arguments")) {
        const JsonValue* arguments = f.array("arguments", error);
        if (!arguments) return false;
        for (const JsonValue& a : arguments->items) {
            if (a.type != JsonValue::Type::String) {
                error = "\"arguments\" holds something other than text";
                return false;
            }
            out.arguments.push_back(a.text);
        }
    }
    // A replay runs the command again: only the options that choose what it
    // does and prints, never one that names a file to write or read.
    if (out.mode == "list" || out.mode == "update") {
        // The empty test guards front(), and also means that a list or update recording without
        // "arguments" is refused here.
        if (out.arguments.empty() || out.arguments.front() != "--" + out.mode) {
            error = "\"arguments\" of a recording of --" + out.mode + " start with --" + out.mode;
            return false;
        }
        for (size_t i = 1; i < out.arguments.size(); ++i) {
            const std::string& a = out.arguments[i];
            const bool update = out.mode == "update";
            if (a == "--json" || (update && a == "--yes")) continue;
            // These two options take a value, which is skipped unexamined: in "--update --serial
            // KS0000001 --yes" the loop goes from 1 past 2 to 3. As the last argument, with no
            // value after it, either one falls through to the error.
            if (update && (a == "--serial" || a == "--at") && i + 1 < out.arguments.size()) {
                ++i;
                continue;
            }
            error = "\"arguments\" holds " + a + ", which a replay of --" + out.mode + " does not take";
            return false;
        }
    }
    out.unknown = f.unknown();
    return true;
}

}  // namespace detail

// The result points into the static table, so it stays valid and is not to be freed; an op without
// a row gives "?" rather than null.
const char* opName(RecordOp op) {
    for (const OpEntry& e : kOps)
        if (e.op == op) return e.name;
    return "?";
}

}  // namespace lmup::sim
