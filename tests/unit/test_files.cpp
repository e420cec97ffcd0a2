// File services: reading whole files from the working directory and the codes of failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "tests/working_folder.h"

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(mFolder.ok()) << "no working folder"; }
    void TearDown() override { ASSERT_TRUE(mFolder.leave()) << mDir << " not left or not removed"; }
    static void write(const char* name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    static FSSpec spec(const char* name, OSErr* made = nullptr) {
        Str255 pname;
        pname[0] = UInt8(std::strlen(name));
        std::memcpy(pname + 1, name, pname[0]);
        SInt16 vol;
        SInt32 dir;
        HGetVol(nullptr, &vol, &dir);
        FSSpec s{};
        OSErr e = FSMakeFSSpec(vol, dir, pname, &s);
        if (made) *made = e;
        return s;
    }
    lmtest::WorkingFolder mFolder{"files"};
    const std::string mDir = mFolder.path();
};

TEST_F(FilesTest, ReadsWholeFileFromWorkingDirectory) {
    std::string bytes("\x00\x1b@data\xff", 8);
    write("lmd3100v.bin", bytes);
    FSSpec s = spec("lmd3100v.bin");
    SInt16 ref = 0;
    ASSERT_EQ(FSpOpenDF(&s, fsRdPerm, &ref), noErr);
    SInt32 eof = -1;
    ASSERT_EQ(GetEOF(ref, &eof), noErr);
    EXPECT_EQ(eof, 8);
    std::vector<char> buf(static_cast<size_t>(eof));
    SInt32 count = eof;
    EXPECT_EQ(FSRead(ref, &count, buf.data()), noErr);
    EXPECT_EQ(std::string(buf.data(), buf.size()), bytes);
    EXPECT_EQ(FSClose(ref), noErr);
    EXPECT_EQ(FSClose(ref), rfNumErr);  // closed references are not reused by mistake
}

TEST_F(FilesTest, FailuresHaveTheirCodes) {
    SInt16 ref = 0;
    FSSpec missing = spec("lmd1100.bin");
    EXPECT_EQ(FSpOpenDF(&missing, fsRdPerm, &ref), fnfErr);

    ASSERT_EQ(mkdir("lmd1300.bin", 0700), 0);
    FSSpec dir = spec("lmd1300.bin");
    EXPECT_EQ(FSpOpenDF(&dir, fsRdPerm, &ref), notAFileErr);

    for (const char* bad : {"../x.bin", "a/b", ".", ".."}) {
        OSErr made = noErr;
        FSSpec s = spec(bad, &made);
        EXPECT_EQ(made, bdNamErr) << bad;
        EXPECT_EQ(FSpOpenDF(&s, fsRdPerm, &ref), bdNamErr) << bad;
    }
    EXPECT_EQ(GetEOF(999, nullptr), rfNumErr);
}

TEST_F(FilesTest, ShortReadReportsWhatCame) {
    write("short.bin", "abc");
    FSSpec s = spec("short.bin");
    SInt16 ref = 0;
    ASSERT_EQ(FSpOpenDF(&s, fsRdPerm, &ref), noErr);
    char buf[10] = {};
    SInt32 count = 10;
    EXPECT_EQ(FSRead(ref, &count, buf), eofErr);
    EXPECT_EQ(count, 3);
    FSClose(ref);
}

// The bytes read are one moment's file: a file that grows, or is rewritten
// with the same length, between the open and the end of the read is refused.
TEST_F(FilesTest, FileChangingWhileReadIsRefused) {
    struct Case {
        const char* what;
        void (*change)();
    } cases[] = {
        {"grows", [] { std::ofstream("f.bin", std::ios::binary | std::ios::app) << "more"; }},
        {"rewritten, same length, new time",
         [] {
             std::ofstream("f.bin", std::ios::binary | std::ios::trunc) << "0123456789";
             struct timespec times[2] = {{0, UTIME_OMIT}, {1234567, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, "f.bin", times, 0), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write("f.bin", "abcdefghij");
        FSSpec s = spec("f.bin");
        SInt16 ref = 0;
        ASSERT_EQ(FSpOpenDF(&s, fsRdPerm, &ref), noErr);
        SInt32 eof = 0;
        ASSERT_EQ(GetEOF(ref, &eof), noErr);
        c.change();
        std::vector<char> buf(size_t(eof) + 8);
        SInt32 count = eof;
        EXPECT_EQ(FSRead(ref, &count, buf.data()), fBsyErr);
        FSClose(ref);
    }
}

// A FIFO or a device is refused at once: opening it would wait for a writer
// or act on the device.
TEST_F(FilesTest, OnlyRegularFilesOpen) {
    ASSERT_EQ(mkfifo("fifo.bin", 0600), 0);
    ASSERT_EQ(symlink("/dev/null", "device.bin"), 0);
    SInt16 ref = 0;
    for (const char* name : {"fifo.bin", "device.bin"}) {
        FSSpec s = spec(name);
        EXPECT_EQ(FSpOpenDF(&s, fsRdPerm, &ref), notAFileErr) << name;
    }
}

// The run's own recording is never read as a data file, by whatever name
// leads to it (a link made after it was opened, a second hard link); other
// files open as before.
TEST_F(FilesTest, AFileKeptFromReadingIsRefusedByEveryName) {
    write("run.jsonl", "{\"format\":\"lmup-recording\"}\n");
    write("lmd1400.bin", "data");
    ASSERT_TRUE(lmup::files::keepFromReading("run.jsonl"));
    ASSERT_EQ(symlink("run.jsonl", "lmd3100v.bin"), 0);
    ASSERT_EQ(link("run.jsonl", "lmd1100.bin"), 0);
    SInt16 ref = 0;
    for (const char* name : {"run.jsonl", "lmd3100v.bin", "lmd1100.bin"}) {
        FSSpec s = spec(name);
        EXPECT_EQ(FSpOpenDF(&s, fsRdPerm, &ref), opWrErr) << name;
    }
    FSSpec other = spec("lmd1400.bin");
    ASSERT_EQ(FSpOpenDF(&other, fsRdPerm, &ref), noErr);
    EXPECT_EQ(FSClose(ref), noErr);
    EXPECT_FALSE(lmup::files::keepFromReading("no-such-file"));
    lmup::files::forgetKeptFromReading();  // its inode may be another test's file next
}

// The search path and how it is shown: the working directory, the user's
// folder, the system ones; relative entries ignored, the home folder as "~".
TEST_F(FilesTest, DataFoldersInSearchOrder) {
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    setenv("HOME", mDir.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    setenv("XDG_DATA_DIRS", "/opt/a:relative:/opt/b/:", 1);
    EXPECT_EQ(lmup::files::dataFolders(), (std::vector<std::string>{".", mDir + "/.local/share/lmup/data",
                                                                    "/opt/a/lmup/data", "/opt/b/lmup/data"}));
    auto text = [](CFStringRef s) {
        std::string t = lmStringUtf8(s);
        CFRelease(s);
        return t;
    };
    // The working directory is the home folder here.
    EXPECT_EQ(text(FSCopySearchedFolders()),
              "~, ~/.local/share/lmup/data, /opt/a/lmup/data, /opt/b/lmup/data");
    EXPECT_EQ(text(FSCopyUserDataFolder()), "~/.local/share/lmup/data");
    setenv("HOME", (mDir + "-not").c_str(), 1);
    EXPECT_EQ(text(FSCopySearchedFolders()).rfind(mDir + ", ", 0), 0u) << "a home that only begins alike";
    unsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(lmup::files::dataFolders().back(), "/usr/share/lmup/data");
    // The user's folder: XDG_DATA_HOME when absolute; empty or relative, it is
    // ignored as the relative entries of XDG_DATA_DIRS are.
    setenv("HOME", mDir.c_str(), 1);
    for (const auto& [dataHome, folder] : std::vector<std::pair<std::string, std::string>>{
             {"/srv/data", "/srv/data/lmup/data"},
             {"", mDir + "/.local/share/lmup/data"},
             {"relative", mDir + "/.local/share/lmup/data"},
             {"./srv", mDir + "/.local/share/lmup/data"},
         }) {
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        EXPECT_EQ(
            lmup::files::dataFolders(),
            (std::vector<std::string>{".", folder, "/usr/local/share/lmup/data", "/usr/share/lmup/data"}))
            << "XDG_DATA_HOME=" << dataHome;
    }
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", savedHome.c_str(), 1);
}

TEST(FilesErrno, OneTable) {
    struct {
        int err;
        OSErr code;
    } rows[] = {{ENOENT, fnfErr},  {EACCES, permErr},        {EPERM, permErr},     {EIO, ioErr},
                {EMFILE, tmfoErr}, {EFBIG, fsDataTooBigErr}, {ENOMEM, memFullErr}, {EXDEV, ioErr}};
    for (auto& r : rows) EXPECT_EQ(lmup::files::errorFromErrno(r.err), r.code) << r.err;
}

}  // namespace
