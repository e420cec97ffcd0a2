// The settings read from LMUP_SIM_MODEL, LMUP_SIM_VERSION and LMUP_SIM_PLUG_DELAY.
#include "simulator/sim_settings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string_view>

namespace lmup::sim {
namespace {

// Environment values go to stderr as printable ASCII only.
std::string quoted(const char* text) {
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        const auto c = uint8_t(*p);
        // The quote and the backslash are escaped as well, so the text between the outer quotes
        // reads only one way: a tab comes out as \x09 and a quote as \x22.
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += char(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + "\"";
}

// Folds an empty value into an unset one, so callers test a single pointer. The result is getenv's
// own storage, not a copy, and holds only until the environment changes.
const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

bool isVersion(std::string_view text) {
    // Counts bytes, not characters: an accented letter in UTF-8 takes two, and both fail the range
    // test below. Spaces pass.
    if (text.size() != 6) return false;
    for (char c : text) {
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7e) return false;
    }
    return true;
}

// Digits with at most one point; from_chars, unlike strtod, ignores the locale
// that QApplication has set by now.
bool parseSeconds(std::string_view text, double& out) {
    // This scan comes first because from_chars alone would also take a minus sign, an exponent,
    // "inf" or "nan". ".5" and "5." pass; "." has no digit and fails.
    bool digit = false;
    int points = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.') {
            ++points;
        } else {
            return false;
        }
    }
    if (!digit || points > 1) return false;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return false;
    if (value > kMaxPlugDelaySeconds) return false;
    // Written only once every check has passed, so on failure the caller's value stands. 86400 is
    // accepted, 86400.5 is not.
    out = value;
    return true;
}

}  // namespace

SimSettings settingsFromEnvironment(std::ostream& errors) {
    // Starts from the defaults, and each variable is judged on its own: a bad one leaves the
    // others in force.
    SimSettings s;
    if (const char* model = variable("LMUP_SIM_MODEL")) {
        if (const ModelPreset* p = findPreset(model)) {
            s.model = p->model;
        } else {
            errors << "lmup-sim: LMUP_SIM_MODEL=" << quoted(model) << " is not one of";
            for (const ModelPreset& p : modelPresets()) errors << " " << p.name;
            errors << "; using " << preset(s.model).name << "\n";
        }
    }
    if (const char* version = variable("LMUP_SIM_VERSION")) {
        if (isVersion(version)) {
            s.version = version;
        } else {
            errors << "lmup-sim: LMUP_SIM_VERSION=" << quoted(version)
                   << " is not six printable ASCII characters; using " << s.version << "\n";
        }
    }
    if (const char* delay = variable("LMUP_SIM_PLUG_DELAY")) {
        // A failed parse leaves the default in place, which is what the message then prints.
        if (!parseSeconds(delay, s.plugDelaySeconds)) {
            errors << "lmup-sim: LMUP_SIM_PLUG_DELAY=" << quoted(delay)
                   << " is not a number of seconds from 0 to " << kMaxPlugDelaySeconds << "; using "
                   << s.plugDelaySeconds << "\n";
        }
    }
    return s;
}

}  // namespace lmup::sim
