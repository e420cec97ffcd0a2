// lmup-sim's settings: the printer it starts with, its stored version and
// when it is plugged in, taken from the environment.
#pragma once

#include <iosfwd>
#include <string>

#include "simulator/printer.h"

namespace lmup::sim {

struct SimSettings {
    Model model = Model::LM3100;
    std::string version = "V2.200";
    double plugDelaySeconds = 0.0;  // 0: on the bus from the start, so the dialog can preselect it
};

// Longest plug delay taken from the environment: a day.
constexpr double kMaxPlugDelaySeconds = 86400.0;

// The defaults, changed by LMUP_SIM_MODEL (a model name, e.g. LM-230KS),
// LMUP_SIM_VERSION (six printable ASCII characters) and LMUP_SIM_PLUG_DELAY
// (seconds). An empty or unset variable keeps its default silently; a value
// that does not hold is reported on `errors` and the default kept.
SimSettings settingsFromEnvironment(std::ostream& errors);

}  // namespace lmup::sim
