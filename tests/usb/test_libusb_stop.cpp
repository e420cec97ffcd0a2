// lmup --update run as a user runs it, on the emulated bus, when it is told
// to stop or its readers go: each stop signal at each moment of the first
// printer's update (the printer whose data has started is finished, no other
// is started, exit status 1), the reader of its progress gone in the middle
// of the data and its output a closed pipe (the update finishes, exit status
// 3); and a --record target that is a data file, in each form it can take,
// refused before any device is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/trace/printer_commands.h"
#include "simulator/devices.h"
#include "simulator/printer.h"
#include "tests/data_file.h"
#include "tests/printer_bytes.h"
#include "tests/usb/usbdevfs.h"
#include "tests/usb/usbdevfs_others.h"

using namespace lmup::sim;
using lmup::trace::Command;
using lmup::usbdevfs::EmulatedBus;
using lmup::usbdevfs::OtherProgram;

namespace {

// A printer that does something as it receives the n-th command of a kind:
// on umockdev's thread, before the program's transfer completes, so that
// what it does has happened when the program's next step begins.
class ActingPrinter : public VirtualPrinter {
public:
    using VirtualPrinter::VirtualPrinter;
    void actAt(Command kind, int nth, std::function<void()> act) {
        mKind = kind;
        mNth = nth;
        mSeen = 0;
        mAct = std::move(act);
    }

protected:
    void bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) override {
        if (mAct && lmup::trace::classifyCommand(data, length) == mKind && ++mSeen == mNth) mAct();
        VirtualPrinter::bulkOut(interface, endpoint, data, length);
    }

private:
    Command mKind = Command::Initialise;
    int mNth = 0;
    int mSeen = 0;
    std::function<void()> mAct;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

const Bytes kInit = hexBytes("1b 40"), kStatus = hexBytes("1b 69 53");
const Bytes kQuery = hexBytes("1b 69 61 01 55 0b 04 10"), kPrefix = hexBytes("1b 69 61 01");

class LibusbStop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emu.inMockEnvironment()) << "run under tests/usb/umockdev_run.sh";
        char templ[] = "/tmp/lmup-libusb-stop-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        folder = templ;
        data = lmtest::WriteDataFile(folder + "/lmd3100v.bin", lmtest::DataBytes(5000, 13, 5));
        first = emu.plug(std::make_shared<ActingPrinter>(Model::LM3100));
        first->setVersion("V2.200");
        second = emu.plug(std::make_shared<ActingPrinter>(Model::LM3100));
        second->setVersion("V2.200");
        second->setSerialNumber("KS0000002");
    }
    void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0); }

    // The lmup executable with these arguments in `cwd`, its output and
    // errors to files unless descriptors are given.
    std::unique_ptr<OtherProgram> start(const std::vector<std::string>& args, const std::string& cwd,
                                        std::vector<std::string> env = {}, int outFd = -1, int errFd = -1) {
        std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd, LMUP_EXECUTABLE};
        argv.insert(argv.end(), args.begin(), args.end());
        env.insert(env.end(),
                   {"LMUP_RESOURCES=" LMUP_RESOURCES_DIR, "HOME=" + folder + "/home",
                    "XDG_DATA_HOME=" + folder + "/home/.local/share", "XDG_DATA_DIRS=" + folder + "/none",
                    "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
        auto program =
            std::make_unique<OtherProgram>(emu, argv, env, folder + "/out", folder + "/err", 0, outFd, errFd);
        pid = program->pid();
        return program;
    }
    // The program's pid for a printer's act, which may come before start() has returned.
    std::function<void()> signalling(int signal) {
        return [this, signal] {
            for (int i = 0; i < 5000 && pid.load() <= 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ::kill(pid.load(), signal);
        };
    }
    std::vector<Bytes> walk() const { return {kInit, kStatus, kInit, kQuery}; }
    std::vector<Bytes> wholeUpdate() const {
        return {kInit, kStatus, kInit, kQuery, kInit, kStatus,
                kInit, kPrefix, kInit, data,   kInit, lmtest::Stamp("V2.300"),
                kInit, kQuery};
    }

    EmulatedBus emu;
    std::string folder;
    Bytes data;
    std::shared_ptr<ActingPrinter> first, second;
    std::atomic<pid_t> pid{0};
};

const struct {
    int signal;
    const char* name;
} kStopSignals[] = {{SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGQUIT, "SIGQUIT"}};

struct Moment {
    const char* name;
    Command kind;
    int nth;  // the walk asked each printer for its status once
    bool begun;
};

// Each moment of the first printer's update, each stop signal: its data not
// begun, nothing but its status check was sent; begun, it is finished
// (prefix, data, stamp, check). The second printer is never started.
class LibusbStopAt : public LibusbStop {
protected:
    void stopAt(const Moment& m) {
        for (const auto& s : kStopSignals) {
            SCOPED_TRACE(std::string(s.name) + " at " + m.name);
            first->setVersion("V2.200");
            second->setVersion("V2.200");
            emu.log().clear();
            pid = 0;
            first->actAt(m.kind, m.nth, signalling(s.signal));
            auto lmup = start({"--update", "--yes", "--data-folder", folder}, folder);
            ASSERT_TRUE(lmup->waitFor(std::chrono::seconds(30))) << lmup->errors();
            EXPECT_EQ(lmup->endingSignal(), 0) << lmup->errors();
            EXPECT_EQ(lmup->exitStatus(), 1) << lmup->errors();
            const std::vector<Bytes> sentFirst = emu.logSnapshot().bulkOut(*first, true);
            if (m.begun) {
                EXPECT_EQ(sentFirst, wholeUpdate());
                EXPECT_EQ(first->version(), "V2.300");
                EXPECT_NE(lmup->output().find("KS0000001  at 1-2  updated: the printer reports V2.300"),
                          std::string::npos)
                    << lmup->output();
            } else {
                std::vector<Bytes> statusOnly = walk();
                statusOnly.insert(statusOnly.end(), {kInit, kStatus});
                EXPECT_EQ(sentFirst, statusOnly);
                EXPECT_EQ(first->version(), "V2.200");
            }
            EXPECT_EQ(emu.logSnapshot().bulkOut(*second, true), walk());
            EXPECT_EQ(second->version(), "V2.200");
            EXPECT_NE(lmup->output().find("KS0000002  at 1-3  not started"), std::string::npos)
                << lmup->output();
            first->actAt(m.kind, 0, nullptr);
        }
    }
};

TEST_F(LibusbStopAt, TheStatusCheck) { stopAt({"the status check", Command::StatusRequest, 2, false}); }
TEST_F(LibusbStopAt, TheData) { stopAt({"the data", Command::DataBlock, 1, true}); }
TEST_F(LibusbStopAt, TheStamp) { stopAt({"the stamp", Command::VersionStamp, 1, true}); }

// The reader of the progress goes away in the middle of the data (a dropped
// ssh session, `2> >(head)`), or standard output is a pipe nobody reads:
// every write to it fails from then on, the updates run to their end, and the
// exit status says that output was lost.
TEST_F(LibusbStop, AReaderThatGoesAwayCutsNoUpdateShort) {
    second->setVersion("V2.300");  // one printer to update
    for (const bool errors : {true, false}) {
        SCOPED_TRACE(errors ? "standard error closed in the data" : "standard output a closed pipe");
        first->setVersion("V2.200");
        emu.log().clear();
        pid = 0;
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        std::atomic<int> readEnd{ends[0]};
        if (errors) {
            first->actAt(Command::DataBlock, 1, [&readEnd] { ::close(readEnd.exchange(-1)); });
        } else {
            ::close(readEnd.exchange(-1));
        }
        auto lmup = start({"--update", "--yes", "--json", "--data-folder", folder}, folder, {},
                          errors ? -1 : ends[1], errors ? ends[1] : -1);
        ::close(ends[1]);
        ASSERT_TRUE(lmup->waitFor(std::chrono::seconds(30)));
        EXPECT_EQ(lmup->endingSignal(), 0);
        EXPECT_EQ(lmup->exitStatus(), 3) << (errors ? lmup->output() : lmup->errors());
        EXPECT_EQ(emu.logSnapshot().bulkOut(*first, true), wholeUpdate());
        EXPECT_EQ(first->version(), "V2.300");
        if (!errors) {
            EXPECT_NE(lmup->errors().find("standard output was closed"), std::string::npos) << lmup->errors();
        }
        if (readEnd.load() >= 0) ::close(readEnd.load());
        first->actAt(Command::DataBlock, 0, nullptr);
    }
}

// A recording written over a data file would be sent as paper data, and the
// user's file lost: in every form that leads the recording to a file the run
// would read, it is refused with exit status 2 before any device is touched,
// and the file is left as it was (a name that was free stays free).
TEST_F(LibusbStop, TheRecordingIsNeverAFileTheRunReads) {
    const std::string d = folder + "/data", elsewhere = folder + "/elsewhere";
    const std::string userData = folder + "/home/.local/share/lmup/data";
    ASSERT_EQ(std::system(("mkdir -p '" + d + "' '" + elsewhere + "' '" + userData + "'").c_str()), 0);
    const Bytes inD = lmtest::WriteDataFile(d + "/lmd3100v.bin", lmtest::DataBytes(3000, 13, 9));
    const Bytes inUserData =
        lmtest::WriteDataFile(userData + "/lmd3100v.bin", lmtest::DataBytes(3000, 13, 11));
    ASSERT_EQ(symlink((d + "/lmd3100v.bin").c_str(), (elsewhere + "/link").c_str()), 0);
    ASSERT_EQ(symlink((d + "/lmd1400.bin").c_str(), (elsewhere + "/dangling").c_str()), 0);
    const struct {
        const char* form;
        std::vector<std::string> args;
        std::string cwd;
        std::string leftFree;  // a name that must not be made
    } forms[] = {
        {"the data file in --data-folder",
         {"--update", "--yes", "--data-folder", d, "--record", d + "/lmd3100v.bin"},
         elsewhere,
         ""},
        {"the data file in the working folder", {"--update", "--yes", "--record", "lmd3100v.bin"}, d, ""},
        {"a new file in the working folder, searched before the user's data folder",
         {"--update", "--yes", "--record", "lmd3100v.bin"},
         elsewhere,
         elsewhere + "/lmd3100v.bin"},
        {"a link to the data file",
         {"--update", "--yes", "--data-folder", d, "--record", "link"},
         elsewhere,
         ""},
        {"a dangling link to another model's data file",
         {"--update", "--yes", "--data-folder", d, "--record", "dangling"},
         elsewhere,
         d + "/lmd1400.bin"},
        {"--list, the data file in the working folder", {"--list", "--record", "lmd3100v.bin"}, d, ""},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.form);
        emu.log().clear();
        auto lmup = start(f.args, f.cwd);
        ASSERT_TRUE(lmup->waitFor(std::chrono::seconds(30)));
        EXPECT_EQ(lmup->exitStatus(), 2) << lmup->errors();
        EXPECT_NE(lmup->errors().find("cannot write the recording"), std::string::npos) << lmup->errors();
        EXPECT_TRUE(emu.logSnapshot().entries().empty()) << emu.logSnapshot().dump();
        EXPECT_EQ(ReadFile(d + "/lmd3100v.bin"), std::string(inD.begin(), inD.end()));
        EXPECT_EQ(ReadFile(userData + "/lmd3100v.bin"), std::string(inUserData.begin(), inUserData.end()));
        struct stat st {};
        if (!f.leftFree.empty()) {
            EXPECT_NE(::lstat(f.leftFree.c_str(), &st), 0) << f.leftFree << " was made";
        }
    }
    EXPECT_EQ(first->version(), "V2.200");

    // Beside the data files, under another name, the recording is made.
    auto lmup = start({"--update", "--yes", "--data-folder", d, "--record", d + "/run.jsonl"}, elsewhere);
    ASSERT_TRUE(lmup->waitFor(std::chrono::seconds(30)));
    EXPECT_EQ(lmup->exitStatus(), 0) << lmup->errors();
    EXPECT_EQ(first->version(), "V2.300");
    EXPECT_EQ(ReadFile(d + "/run.jsonl").rfind("{\"format\":\"lmup-recording\"", 0), 0u);
}

}  // namespace
