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

    // The short forms, without a display too.
    EXPECT_EQ(Lmup({"-h"}, {kResources}).out, help.out);
    EXPECT_EQ(Lmup({"-V"}, {"LMUP_RESOURCES=/nonexistent"}).out, version.out);
    // How a script tells no printer from a printer that failed.
    EXPECT_NE(help.out.find("No printer found"), std::string::npos) << help.out;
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
             {{"--json"}, "lmup: --json needs --list or --update\n"},
             {{"--json", "--verbose"}, "lmup: --json needs --list or --update\n"},
             // A short option that is not ours, before any display is looked for.
             {{"-x"}, "lmup: unknown option: -x\n"},
             {{"-v", "-platform", "offscreen"}, "lmup: unknown option: -v\n"},
             {{"--list", "-Y"}, "lmup: unknown option: -Y\n"},
             {{"-y"}, "lmup: --serial, --at, --data-folder and --yes need --update\n"},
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
    // Its help is what it does, and points to lmup for the rest.
    Ran help = Lmup({"-h"}, {kResources}, LMUP_SIM_EXECUTABLE);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: lmup-sim [--replay FILE] [--record FILE] [--verbose] [Qt options]\n", 0),
              0u)
        << help.out;
    for (const char* theirs : {"--list", "--update", "--serial", "--at", "--data-folder", "--yes", "--json"})
        EXPECT_EQ(help.out.find(std::string("  ") + theirs), std::string::npos) << theirs << "\n" << help.out;
    EXPECT_NE(help.out.find("use lmup."), std::string::npos) << help.out;
    Ran none = Lmup({}, {kResources}, LMUP_SIM_EXECUTABLE);
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err,
              "lmup-sim: no display: set DISPLAY or WAYLAND_DISPLAY (lmup --list works without one)\n");
}

// Every fixture replayed by lmup-sim in its own mode: a recording of --list or
// --update as that command (its output and exit status, no window, so no
// display is needed), one of the window in the window (here: no display).
TEST(CommandLine, TheSimulatorReplaysEachRecordingInItsOwnMode) {
    const struct {
        const char* file;
        int status;
        const char* out;  // a line of what the command prints, or of the error
        bool complete;    // every recorded transfer played, nothing diverged
    } cases[] = {
        {"list-two-printers", 0,
         "LM-110  serial KS0000002  at 1-2  stored V1.500  target V1.500  up to date\n", true},
        {"list-three-printers", 0,
         "LM-110  no serial number  at 1-3  stored V1.500  target V1.500  up to date\n", true},
        {"libusb-list-four-printers", 0,
         "LM-140  serial KS0000002  at 1-3  stored V1.200  target V1.200  up to date\n", true},
        {"update-lm3100", 0, "LM-3100  serial KS0000001  at 1-2  updated: the printer reports V2.300\n",
         true},
        {"libusb-update-lm3100", 0,
         "LM-3100  serial KS0000001  at 1-2  updated: the printer reports V2.300\n", true},
        {"update-stall-at-stamp", 1, "LM-3100  serial KS0000001  at 1-1  failed: ", true},
        {"update-unplug-at-data", 1, "LM-3100  serial KS0000001  at 1-1  failed: ", true},
        {"libusb-update-stall-at-stamp", 1,
         "\"result\":\"failed\",\"reported\":null,\"failure\":\"UpdateError\"", true},
        // Edited by hand: the program rightly goes another way.
        {"update-lm3100-model-code-edited", 1, "model code 0Q", false},
        {"update-lm3100-stamp-removed", 1, "failed: ", false},
        {"window-update-lm3100", 1, "lmup-sim: no display", false},
        {"window-update-stall-at-stamp", 1, "lmup-sim: no display", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(LMUP_RECORDINGS) + "/" + c.file + ".jsonl";
        Ran r = Lmup({"--replay", path}, {kResources}, LMUP_SIM_EXECUTABLE);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE((c.status == 1 && r.out.empty() ? r.err : r.out).find(c.out), std::string::npos)
            << r.out << r.err;
        if (c.complete) {
            const size_t at = r.err.find(std::string(c.file) + ".jsonl: replayed ");
            ASSERT_NE(at, std::string::npos) << r.err;
            unsigned played = 0, recorded = 0;
            ASSERT_EQ(
                std::sscanf(r.err.c_str() + at + std::strlen(c.file) + 16, "%u of %u", &played, &recorded), 2)
                << r.err;
            EXPECT_EQ(played, recorded) << r.err;
            EXPECT_EQ(r.err.find("diverged"), std::string::npos) << r.err;
        }
    }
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

// A recording of --list replayed by lmup-sim and recorded again: the same
// header, devices, places and transfers, record by record (times aside).
TEST(CommandLine, AReplayedCommandRecordedAgainIsTheSameRecording) {
    char folder[] = "/tmp/lmup-command-line-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string again = std::string(folder) + "/again.jsonl";
    const std::string fixture = std::string(LMUP_RECORDINGS) + "/list-three-printers.jsonl";
    Ran r = Lmup({"--replay", fixture, "--record", again}, {kResources}, LMUP_SIM_EXECUTABLE);
    EXPECT_EQ(r.status, 0) << r.err;
    auto untimed = [](std::vector<std::string> lines) {
        for (std::string& line : lines) {
            if (line.rfind("{\"t\":", 0) != 0) continue;
            line.erase(1, line.find(','));
        }
        return lines;
    };
    const std::vector<std::string> recorded = untimed(Lines(fixture)), replayed = untimed(Lines(again));
    EXPECT_GT(recorded.size(), 100u);
    EXPECT_EQ(replayed, recorded);
    std::remove(again.c_str());
    rmdir(folder);
}

// --record through the program: the file made before anything else, the
// header and the walk in it, "end" as the run ends; an old file's content
// gone; a FIFO nobody reads refused at once rather than waited on.
TEST(CommandLine, RecordWritesTheRunToItsFile) {
    char folder[] = "/tmp/lmup-command-line-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/run.jsonl";
    const std::string header = "{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"" LMUP_VERSION_TEXT
                               "\",\"backend\":\"libusb\",";
    // The header says what ran, with the command's options and no file name.
    const std::string modes[] = {
        "\"mode\":\"list\",\"arguments\":[\"--list\",\"--json\"]}",
        "\"mode\":\"update\",\"arguments\":[\"--update\",\"--yes\",\"--at\",\"1-9\"]}"};
    int run = 0;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--list", "--json", "--record", path},
          std::vector<std::string>{"--update", "--yes", "--verbose", "--at", "1-9", "--data-folder", folder,
                                   "--record=" + path}}) {
        std::ofstream(path) << "an older file, longer than what the run writes, to be replaced whole\n"
                            << std::string(4000, 'x') << "\n";
        Ran r = Lmup(args, {kResources});
        EXPECT_EQ(r.status, 1) << args.front() << r.err;
        const std::vector<std::string> lines = Lines(path);
        ASSERT_GE(lines.size(), 3u) << args.front();
        EXPECT_EQ(lines.front(), header + modes[run++]);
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

// The window program and lmup-sim refuse a recording that is a file they
// read, as --list and --update do: before the display is looked for, before
// any device is touched, and the file stays as it was.
TEST(CommandLine, TheWindowAndTheSimulatorRefuseARecordingThatTheyRead) {
    char folder[] = "/tmp/lmup-command-line-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string data = std::string(folder) + "/lmup/data";
    ASSERT_EQ(system(("mkdir -p '" + data + "'").c_str()), 0);
    const std::string paper = "paper data, never a recording\n";
    std::ofstream(data + "/lmd3100v.bin") << paper;
    const std::string replayed = std::string(folder) + "/replayed.jsonl";
    std::ofstream(replayed) << "{\"format\":\"lmup-recording\",\"version\":1,\"lmup\":\"0.1.0\","
                               "\"backend\":\"libusb\"}\n{\"t\":0,\"op\":\"end\"}\n";
    const std::string replayText = Lines(replayed).front();
    const std::string user = "XDG_DATA_HOME=" + std::string(folder);

    Ran window = Lmup({"--record", data + "/lmd3100v.bin"}, {kResources, user});
    EXPECT_EQ(window.status, 2) << window.err;
    EXPECT_EQ(window.err, "lmup: cannot write the recording " + data + "/lmd3100v.bin: it is the data file " +
                              data + "/lmd3100v.bin; record to another file\nTry 'lmup --help'.\n");
    Ran sim = Lmup({"--replay", replayed, "--record", replayed}, {kResources, user}, LMUP_SIM_EXECUTABLE);
    EXPECT_EQ(sim.status, 2) << sim.err;
    EXPECT_NE(sim.err.find("it is the recording replayed"), std::string::npos) << sim.err;
    // A recording of --list, replayed as that command, no less.
    const std::string listed = std::string(folder) + "/listed.jsonl";
    {
        std::ifstream in(std::string(LMUP_RECORDINGS) + "/list-three-printers.jsonl", std::ios::binary);
        std::ofstream(listed, std::ios::binary) << in.rdbuf();
    }
    const std::vector<std::string> listedText = Lines(listed);
    Ran command = Lmup({"--replay", listed, "--record", listed}, {kResources, user}, LMUP_SIM_EXECUTABLE);
    EXPECT_EQ(command.status, 2) << command.err;
    EXPECT_NE(command.err.find("it is the recording replayed"), std::string::npos) << command.err;
    EXPECT_EQ(Lines(listed), listedText);

    EXPECT_EQ(Lines(data + "/lmd3100v.bin"), std::vector<std::string>{paper.substr(0, paper.size() - 1)});
    EXPECT_EQ(Lines(replayed).front(), replayText);
    ASSERT_EQ(system(("rm -rf '" + std::string(folder) + "'").c_str()), 0);
}

}  // namespace
