// The lmup executable's command line, run as a user runs it: --help and
// --version with no display, usage errors, and the one-line exits when there
// is no display or the interface file and string tables are missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Ran {
    int status = -1;
    std::string out, err;
};

std::string Drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    close(fd);
    return text;
}

// Runs lmup with these arguments and this environment alone (no display
// unless one is given), stdin closed.
Ran Lmup(std::vector<std::string> args, std::vector<std::string> env,
         const char* executable = LMUP_EXECUTABLE) {
    Ran r;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
    args.insert(args.begin(), executable);
    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The sanitizer's and the tests' own settings go through.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0 || std::strncmp(*e, "LSAN_OPTIONS=", 13) == 0)
            env.emplace_back(*e);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    // Small outputs: one pipe drained after the other cannot fill.
    r.out = Drain(outPipe[0]);
    r.err = Drain(errPipe[0]);
    int wstatus = 0;
    if (spawned == 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    return r;
}

const std::string kResources = "LMUP_RESOURCES=" LMUP_RESOURCES_DIR;

TEST(CommandLine, HelpAndVersionNeedNoDisplay) {
    Ran help = Lmup({"--help"}, {kResources});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out.rfind("Usage: lmup [--record FILE] [Qt options]\n       lmup --list [--json] "
                             "[--verbose] [--record FILE]\n",
                             0),
              0u)
        << help.out;
    EXPECT_NE(help.out.find("--verbose"), std::string::npos);
    EXPECT_EQ(help.err, "");

    Ran version = Lmup({"--version"}, {"LMUP_RESOURCES=/nonexistent"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "lmup " LMUP_VERSION_TEXT "\n");
    EXPECT_EQ(version.err, "");
}

TEST(CommandLine, UsageErrorsExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    for (const Case& c : std::vector<Case>{
             {{"--list", "--bogus"}, "lmup: unknown option: --bogus\n"},
             // No display either: the usage error is found first.
             {{"--bogus"}, "lmup: unknown option: --bogus\n"},
             {{"--bogus=1", "-platform", "offscreen"}, "lmup: unknown option: --bogus=1\n"},
             {{"--help", "extra"}, "lmup: unknown option: extra\n"},
             {{"--json"}, "lmup: --json needs --list\n"},
             {{"--json", "--verbose"}, "lmup: --json needs --list\n"},
             {{"--list", "--record"}, "lmup: --record needs a value\n"},
             {{"--list", "--record="}, "lmup: --record needs a value\n"},
             {{"--update", "--yes", "--record", "/nonexistent/lmup/run.jsonl"},
              "lmup: cannot write the recording /nonexistent/lmup/run.jsonl: No such file or directory\n"},
             {{"--list", "--record", "/tmp"}, "lmup: cannot write the recording /tmp: Is a directory\n"},
         }) {
        Ran r = Lmup(c.args, {kResources});
        EXPECT_EQ(r.status, 2) << c.args.back();
        EXPECT_EQ(r.err, c.err + "Try 'lmup --help'.\n");
        EXPECT_EQ(r.out, "");
    }
    // With a window, what Qt does not take is ours to refuse.
    Ran r = Lmup({"-platform", "offscreen", "--bogus"}, {kResources});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("lmup: unknown option: --bogus\n"), std::string::npos) << r.err;
}

TEST(CommandLine, UpdateOptionsAndTheirUsageErrors) {
    Ran help = Lmup({"--help"}, {kResources});
    EXPECT_NE(
        help.out.find("       lmup --update [--serial SERIAL | --at PLACE] [--data-folder DIR] [--yes]\n"
                      "              [--json] [--verbose] [--record FILE]\n"),
        std::string::npos)
        << help.out;
    EXPECT_EQ(help.out.find("refuse"), std::string::npos);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    for (const Case& c : std::vector<Case>{
             {{"--update", "--serial"}, "lmup: --serial needs a value\n"},
             {{"--update", "--at="}, "lmup: --at needs a value\n"},
             {{"--yes"}, "lmup: --serial, --at, --data-folder and --yes need --update\n"},
             {{"--data-folder", "/tmp"}, "lmup: --serial, --at, --data-folder and --yes need --update\n"},
             {{"--update", "--serial", "KS1", "--at", "1-1"}, "lmup: --serial and --at do not go together\n"},
             {{"--list", "--update"}, "lmup: --list and --update do not go together\n"},
             {{"--update", "--bogus"}, "lmup: unknown option: --bogus\n"},
         }) {
        Ran r = Lmup(c.args, {kResources});
        EXPECT_EQ(r.status, 2) << c.args.back();
        EXPECT_EQ(r.err, c.err + "Try 'lmup --help'.\n");
        EXPECT_EQ(r.out, "");
    }
}

// lmup-sim's printer lives in its panel: --list and --update refuse, as its help says.
TEST(CommandLine, TheSimulatorRefusesListAndUpdate) {
    for (const char* option : {"--list", "--update"}) {
        Ran r = Lmup({option}, {kResources}, LMUP_SIM_EXECUTABLE);
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, std::string("lmup-sim: ") + option +
                             " needs a USB bus without a window; this program's is in its panel\n");
        EXPECT_EQ(r.out, "");
    }
    Ran help = Lmup({"--help"}, {kResources}, LMUP_SIM_EXECUTABLE);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("lmup-sim: --list and --update refuse here (exit status 1)"), std::string::npos)
        << help.out;
}

// lmup-sim --replay of what is no recording: refused at once, before any
// window, in bounded memory (nothing read but a line at a time, up to a
// bound), the file's own words escaped.
TEST(CommandLine, TheSimulatorRefusesWhatIsNoRecording) {
    char templ[] = "/tmp/lmup-replay-args-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string folder = templ;
    const std::string fifo = folder + "/fifo", sparse = folder + "/sparse.jsonl",
                      wide = folder + "/wide.jsonl", hostile = folder + "/hostile.jsonl";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    {
        std::ofstream(sparse).close();
        ASSERT_EQ(truncate(sparse.c_str(), off_t(1) << 30), 0);  // 1 GiB, no blocks
        std::ofstream(wide) << "{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"0.1\",\"backend\":"
                               "\"virtual\"}\n"
                            << std::string(3 << 20, ' ') << "\n";
        std::ofstream(hostile) << "{\"format\":\"x\\u001b]0;owned\\u0007\\u001b[2J\",\"version\":1}\n";
    }
    struct Case {
        std::string file, err;
    };
    for (const Case& c : std::vector<Case>{
             {"/dev/zero", "/dev/zero: a character device, not a recording (a recording is a regular file)"},
             {fifo, fifo + ": a FIFO, not a recording (a recording is a regular file)"},
             {folder, folder + ": a folder, not a recording"},
             {sparse, sparse + ": larger than 64 MiB, more than a recording lmup-sim replays"},
             {wide, wide + ": line 2: longer than 1 MiB"},
             {hostile,
              hostile + ": line 1: not a recording of lmup (format \"x\\x1b]0;owned\\x07\\x1b[2J\")"},
         }) {
        Ran r = Lmup({"--replay", c.file}, {kResources}, LMUP_SIM_EXECUTABLE);
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.err, "lmup-sim: " + c.err + "\n");
        EXPECT_EQ(r.out, "");
    }
    for (const std::string& f : {fifo, sparse, wide, hostile}) std::remove(f.c_str());
    rmdir(folder.c_str());
}

TEST(CommandLine, NoDisplayAndMissingResourcesEndWithOneLine) {
    Ran none = Lmup({}, {kResources});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "lmup: no display: set DISPLAY or WAYLAND_DISPLAY, or use --list\n");
    Ran verbose = Lmup({"--verbose"}, {kResources, "DISPLAY="});
    EXPECT_EQ(verbose.status, 1);
    EXPECT_EQ(verbose.err, none.err);

    // Qt's own choice of platform counts as a display; then the resources.
    for (const std::vector<std::string>& how :
         {std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"}, std::vector<std::string>{}}) {
        std::vector<std::string> env = how;
        env.push_back("LMUP_RESOURCES=/nonexistent/lmup");
        Ran missing = Lmup(
            how.empty() ? std::vector<std::string>{"-platform", "offscreen"} : std::vector<std::string>{},
            env);
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(
            missing.err,
            "lmup: interface file or string tables missing in /nonexistent/lmup (main/MenuBar.ui, ...)\n");
    }
}

TEST(CommandLine, ListWithoutPrintersExitsWithOne) {
    // Whatever this machine has, it has no LM printer: libusb finds none, or
    // cannot start and the bus is empty.
    Ran r = Lmup({"--list"}, {kResources});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "lmup: no Kestrova LM printer found on the USB bus\n");
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// --record through the program: the file made before anything else, the
// header and the walk in it, "end" as the run ends; an old file's content
// gone; a FIFO nobody reads refused at once rather than waited on.
TEST(CommandLine, RecordWritesTheRunToItsFile) {
    char folder[] = "/tmp/lmup-command-line-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/run.jsonl";
    const std::string header = "{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"" LMUP_VERSION_TEXT
                               "\",\"backend\":\"libusb\"}";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--list", "--record", path},
          std::vector<std::string>{"--update", "--yes", "--verbose", "--record=" + path}}) {
        std::ofstream(path) << "an older file, longer than what the run writes, to be replaced whole\n"
                            << std::string(4000, 'x') << "\n";
        Ran r = Lmup(args, {kResources});
        EXPECT_EQ(r.status, 1) << args.front() << r.err;
        const std::vector<std::string> lines = Lines(path);
        ASSERT_GE(lines.size(), 3u) << args.front();
        EXPECT_EQ(lines.front(), header);
        EXPECT_NE(lines[1].find("\"op\":\"list\",\"result\":0,\"services\":["), std::string::npos)
            << lines[1];
        EXPECT_NE(lines.back().find("\"op\":\"end\"}"), std::string::npos) << lines.back();
        for (const std::string& line : lines) EXPECT_EQ(line.find("older"), std::string::npos);
    }
    const std::string fifo = std::string(folder) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Ran r = Lmup({"--list", "--record", fifo}, {kResources});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "lmup: cannot write the recording " + fifo +
                         ": a FIFO with nothing reading it\nTry 'lmup --help'.\n");
    std::remove(fifo.c_str());
    std::remove(path.c_str());
    rmdir(folder);

    // A recording that cannot be written on is given up, once and aloud; the run goes on.
    Ran full = Lmup({"--list", "--record", "/dev/full"}, {kResources});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err,
              "lmup: the recording /dev/full stopped: No space left on device\n"
              "lmup: no Kestrova LM printer found on the USB bus\n");
}

}  // namespace
