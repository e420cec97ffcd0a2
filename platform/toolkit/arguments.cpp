// The arguments handed to the application object, what it left of them, and
// whether it can start.
#include "platform/toolkit/arguments.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/toolkit/internal.h"

namespace lmup::toolkit {
namespace {

// Copies that live as long as the application object, which keeps argv.
std::vector<std::string> gArguments;
std::vector<char*> gArgv;
int gArgc = 0;

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

void SetApplicationArguments(int argc, char** argv) {
    gArguments.clear();
    for (int i = 0; i < argc && argv && argv[i]; ++i) gArguments.emplace_back(argv[i]);
}

bool DisplayAvailable() {
    if (Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY")) return true;
    for (size_t i = 1; i < gArguments.size(); ++i) {
        const std::string& a = gArguments[i];
        if (a == "-platform" || a == "--platform" || a.rfind("-platform=", 0) == 0 ||
            a.rfind("--platform=", 0) == 0)
            return true;
    }
    return false;
}

namespace detail {

void applicationArguments(int*& argc, char**& argv) {
    if (gArguments.empty()) gArguments.emplace_back(program_invocation_name);
    gArgv.clear();
    for (std::string& a : gArguments) gArgv.push_back(a.data());
    gArgv.push_back(nullptr);
    gArgc = int(gArguments.size());
    argc = &gArgc;
    argv = gArgv.data();
}

std::vector<std::string> argumentsLeft() {
    std::vector<std::string> left;
    for (int i = 1; i < gArgc; ++i) left.emplace_back(gArgv[size_t(i)]);
    return left;
}

}  // namespace detail
}  // namespace lmup::toolkit
