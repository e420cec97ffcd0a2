// What the application object left of the command line: Qt takes its own
// options out of the arguments as the object is made, so it is made first.
#include "platform/toolkit/arguments.h"
#include "platform/toolkit/internal.h"

namespace lmup::toolkit {

std::vector<std::string> UnusedApplicationArguments() {
    detail::app();
    return detail::argumentsLeft();
}

}  // namespace lmup::toolkit
