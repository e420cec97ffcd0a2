// The collection lmup.printers, as built into its tarball, driven by the real
// ansible-playbook across seven computers on the local connection. Each computer
// has its own emulated bus (a umockdev testbed of its own) that the lmup
// executable reaches through its own wrapper; the play is the collection's own
// example playbook, run in check mode, for real, and once more; then the facts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simulator/devices.h"
#include "simulator/printer.h"
#include "tests/printer_bytes.h"
#include "tests/usb/usbdevfs.h"

// Runs playbooks against emulated printers and checks both what the play reports and the bytes
// that reached each printer. The fixture makes a scratch folder with the collection installed in
// it; add() then builds computers, writeInventory() turns them into an inventory with wrapper
// scripts, and play() starts ansible-playbook through spawn() and gathers its output. The
// inventory has to be written after the last add() and before the first play(). Results come back
// through a JSON file, from which results() picks one task by name. The printers and their bus
// logs live through the whole test, so every phase starts from what the earlier ones left and
// expected traffic grows from phase to phase.
extern char** environ;

using namespace lmup::sim;
using lmup::usbdevfs::EmulatedBus;
namespace fs = std::filesystem;

namespace {

// The printer takes the prefix and the data, then stalls its OUT pipe for the
// version stamp: after a data block, the initialise (1) and the stamp (2).
class StallsAtTheStamp : public VirtualPrinter {
public:
    using VirtualPrinter::VirtualPrinter;

protected:
    // The stall is set before the base class handles the data block, so the block itself is still
    // taken. It is set anew at each data block, which is why a later run against the same printer
    // stalls again.
    void bulkOut(uint8_t interface, uint8_t endpoint, const uint8_t* data, uint32_t length) override {
        if (classifyCommand(data, length) == Command::DataBlock)
            faults().stall(kPrinterOutEndpoint, When::at(2));
        VirtualPrinter::bulkOut(interface, endpoint, data, length);
    }
};

// The parent folder must exist. The stream is a temporary, closed at the end of its statement, so
// the text is complete on disk before the file becomes executable.
void WriteText(const fs::path& path, const std::string& text, bool executable = false) {
    std::ofstream(path) << text;
    if (executable)
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// The seed sets the first byte and each further byte adds 31 modulo 256: seed 1 gives 1, 32, 63
// and, at index 9, 280 & 0xff = 24. Different seeds give different files, so data sent to the
// wrong computer's printer would show in the comparison of the traffic.
Bytes WriteData(const fs::path& path, size_t size, unsigned seed) {
    Bytes bytes;
    for (size_t i = 0; i < size; ++i) bytes.push_back(uint8_t((i * 31 + seed) & 0xff));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(size));
    return bytes;
}

// A file that cannot be opened reads as an empty string. For play() this means an empty document,
// and the size checks on its results then fail.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A computer's lmup: the lmup executable under the emulation's preload with
// that computer's testbed. In a sanitizer build a finding is kept in a file
// the test looks for, since the module would read lmup's JSON past a report
// on its standard error.
std::string LmupWrapper(const std::string& home, const std::string& testbed) {
    // The script sets its own PATH because the Python that starts it has a PATH of just the
    // computer's bin folder, where mktemp, cat and grep are not found. The exit status is saved
    // directly after lmup, before the commands that handle its error output replace it. The
    // shell's process number in the name of a kept report keeps several reports apart.
    std::string script = R"(#!/bin/sh
PATH=/usr/bin:/bin
err=$(mktemp @HOME@/err.XXXXXX)
UMOCKDEV_DIR=@TESTBED@ LMUP_RESOURCES=@RESOURCES@ \
  ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0:abort_on_error=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  @RUN@ @LMUP@ "$@" 2>"$err"
status=$?
cat "$err" >&2
if grep -q -e Sanitizer -e 'runtime error' "$err"; then mv "$err" @HOME@/sanitizer.$$; else rm -f "$err"; fi
exit $status
)";
    const std::pair<const char*, std::string> values[] = {{"@HOME@", home},
                                                          {"@TESTBED@", testbed},
                                                          {"@RESOURCES@", LMUP_RESOURCES_DIR},
                                                          {"@RUN@", LMUP_UMOCKDEV_RUN},
                                                          {"@LMUP@", LMUP_EXECUTABLE}};
    // Each placeholder is searched for from the start until none is left, since @HOME@ occurs more
    // than once. A value must not contain its own placeholder, or the loop would not end.
    for (const auto& [name, value] : values) {
        for (size_t at; (at = script.find(name)) != std::string::npos;)
            script.replace(at, std::strlen(name), value);
    }
    return script;
}

// One finished run. The status stays -1 for a process that did not start, ran out of time or was
// ended by a signal; doc is empty when no results file could be read.
struct PlayRun {
    int status = -1;
    QJsonObject doc;
    std::string out, err;
};

// Lets an assertion end in "<< r", so that a failure shows the whole output of the play.
std::ostream& operator<<(std::ostream& o, const PlayRun& r) {
    return o << "exit status " << r.status << "\n--- stdout\n" << r.out << "\n--- stderr\n" << r.err;
}

// A computer of the inventory: its bus, its printer, its folders.
struct Computer {
    std::string name;
    std::unique_ptr<EmulatedBus> bus = std::make_unique<EmulatedBus>();
    // Null for a computer with nothing on its bus; wire() in the test must not be used on such a
    // one.
    std::shared_ptr<VirtualPrinter> printer;
    fs::path home, data;
    // The bytes written to the data folder, kept to compare with what the printer receives; empty
    // when the computer was given no data file.
    Bytes file;
    // When false, writeInventory() leaves the bin folder empty, so the module finds no lmup.
    bool hasLmup = true;
};

class AnsiblePlay : public ::testing::Test {
protected:
    // The configuration file is written before the first spawn(), which names it in
    // ANSIBLE_CONFIG. A failed assertion here keeps the test body from running, but TearDown()
    // still follows.
    void SetUp() override {
        char folder[] = "/tmp/lmup-ansible-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        root = folder;
        WriteText(root / "ansible.cfg", "[defaults]\n");
        // The collection as the build made it, installed as an administrator would.
        const int installed = spawn({"/usr/bin/ansible-galaxy", "collection", "install", "--offline", "-p",
                                     (root / "collections").string(), LMUP_COLLECTION_TARBALL},
                                    root / "install.out", root / "install.err");
        ASSERT_EQ(installed, 0) << ReadText(root / "install.out") << ReadText(root / "install.err");
    }
    // The computers and their buses go before the folder that holds their files. The error code
    // overload keeps a failed removal from throwing out of the teardown.
    void TearDown() override {
        computers.clear();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The returned reference stays valid while further computers are added, because the vector
    // holds pointers and growing it moves just those. With a null printer, the stored version is
    // not used.
    Computer& add(const std::string& name, std::shared_ptr<VirtualPrinter> printer, const char* stored,
                  bool withData, unsigned seed) {
        computers.push_back(std::make_unique<Computer>());
        Computer& c = *computers.back();
        c.name = name;
        c.home = root / name;
        c.data = c.home / "data";
        fs::create_directories(c.data);
        fs::create_directories(c.home / "bin");
        if (printer) {
            c.printer = c.bus->plug(std::move(printer));
            c.printer->setVersion(stored);
            // The new computer is already in the vector, so the first gets 10 + 1, KS0000011.
            // Computers without a printer count too: the seventh has KS0000017 although it is the
            // fifth printer.
            c.printer->setSerialNumber("KS00000" + std::to_string(10 + computers.size()));
        }
        if (withData) c.file = WriteData(c.data / "lmd3100v.bin", 5000, seed);
        return c;
    }

    // The inventory, and for each computer a Python that finds its own lmup,
    // which reaches its own bus.
    void writeInventory() {
        std::string inventory = "[shop]\n";
        for (auto& cp : computers) {
            Computer& c = *cp;
            // PATH is replaced, not extended, so an lmup installed on the machine running the test
            // cannot stand in for one a computer lacks. The real Python is started by its full
            // path for the same reason.
            WriteText(c.home / "python",
                      "#!/bin/sh\nPATH=" + (c.home / "bin").string() + " exec /usr/bin/python3 \"$@\"\n",
                      true);
            if (c.hasLmup) {
                WriteText(c.home / "bin" / "lmup", LmupWrapper(c.home.string(), c.bus->root()), true);
            }
            inventory += c.name + " ansible_connection=local ansible_python_interpreter=" +
                         (c.home / "python").string() + " lmup_data_folder=" + c.data.string() + "\n";
        }
        WriteText(root / "inventory", inventory);
    }

    // Runs a program to its end and returns its exit status, or -1. The first argument must be a
    // path, since posix_spawn does not search PATH.
    int spawn(std::vector<std::string> args, const fs::path& out, const fs::path& err) {
        // Not under the emulation's preload: only each computer's lmup is.
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string s(*e);
            // rfind with position 0 matches at the start alone, so this tests for a prefix.
            // Dropping inherited ANSIBLE_ settings also keeps them from competing with the ones
            // added below.
            if (s.rfind("LD_PRELOAD=", 0) == 0 || s.rfind("UMOCKDEV_DIR=", 0) == 0 ||
                s.rfind("ANSIBLE_", 0) == 0)
                continue;
            env.push_back(s);
        }
        // The default output for a reader of a failure; every result as JSON in a file for the test.
        env.push_back("ANSIBLE_CALLBACK_PLUGINS=" LMUP_CALLBACK_PLUGINS);
        // The callback plugin's output file; play() reads and deletes this same path, so the two
        // must agree.
        env.push_back("LMUP_RESULTS_FILE=" + (root / "results.json").string());
        for (const char* s : {"ANSIBLE_CALLBACKS_ENABLED=results_file", "ANSIBLE_NOCOLOR=1",
                              "ANSIBLE_FORKS=6", "ANSIBLE_RETRY_FILES_ENABLED=0",
                              "ANSIBLE_DEPRECATION_WARNINGS=0", "ANSIBLE_LOCALHOST_WARNING=0"})
            env.emplace_back(s);
        // No configuration of the machine's or the user's.
        env.push_back("ANSIBLE_CONFIG=" + (root / "ansible.cfg").string());
        env.push_back("ANSIBLE_HOME=" + (root / "ansible-home").string());
        env.push_back("ANSIBLE_LOCAL_TEMP=" + (root / "tmp").string());
        env.push_back("ANSIBLE_REMOTE_TEMP=" + (root / "tmp").string());
        env.push_back("ANSIBLE_COLLECTIONS_PATH=" + (root / "collections").string());
        // The pointers lead into the strings of args and env, so both vectors must be complete by
        // now: a later push_back could move the strings and leave the pointers dangling. Both
        // lists end in a null pointer, as posix_spawn requires.
        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Comes after the three opens, so the child keeps its standard streams and inherits no
        // other descriptor of the test, such as those of the emulated buses.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawn_file_actions_addchdir_np(&actions, root.c_str());
        pid_t pid = -1;
        // Failure comes back as the return value, an error number, and leaves no child to wait
        // for.
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return -1;
        // A backstop far above a run's few seconds: a play that hangs fails here.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(100);
        int status = 0;
        // With WNOHANG, 0 means the child is still running, so the loop polls every 20 ms until it
        // has been reaped or the deadline passes.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                // Reaps the killed child, which would otherwise remain as a zombie.
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // An exit status lies between 0 and 255, so -1 cannot be mistaken for one.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs a playbook, by default the collection's own, against the inventory in batches of two.
    // The options follow the fixed arguments and come before the playbook.
    PlayRun play(const std::vector<std::string>& options,
                 const std::string& playbook = "lmup.printers.update_printers") {
        std::vector<std::string> args = {"/usr/bin/ansible-playbook",
                                         "-i",
                                         (root / "inventory").string(),
                                         "-e",
                                         "lmup_hosts=shop",
                                         "-e",
                                         "lmup_batch=2"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(playbook);
        PlayRun r;
        r.status = spawn(args, root / "play.out", root / "play.err");
        r.out = ReadText(root / "play.out");
        r.err = ReadText(root / "play.err");
        r.doc = QJsonDocument::fromJson(QByteArray::fromStdString(ReadText(root / "results.json"))).object();
        // Removed so that a later run which writes no results cannot be credited with these.
        fs::remove(root / "results.json");
        return r;
    }

    // Each host's result of the task with this name, in the play's order.
    static std::map<std::string, QJsonObject> results(const PlayRun& r, const char* task) {
        std::map<std::string, QJsonObject> found;
        for (const QJsonValue& t : r.doc["tasks"].toArray()) {
            if (t["name"].toString() != task) continue;
            const QJsonObject hosts = t["hosts"].toObject();
            for (auto it = hosts.begin(); it != hosts.end(); ++it)
                found[it.key().toStdString()] = it.value().toObject();
        }
        return found;
    }

    // Holds the configuration, the installed collection, the inventory, the output of the runs and
    // each computer's home.
    fs::path root;
    std::vector<std::unique_ptr<Computer>> computers;
};

// A missing value or one that is not a string becomes an empty string, so a comparison with
// expected text fails instead of crashing.
std::string Str(const QJsonValue& v) { return v.toString().toStdString(); }

// The phases build on each other: check mode must leave V2.200 in place for the real run to
// update, and the second run and the facts rely on the V2.300 written by it.
TEST_F(AnsiblePlay, CheckModeThenARealRunThenASecondRunAcrossSevenComputers) {
    // One computer for each outcome: an update that succeeds, a printer already current, a stall
    // before the stamp, a missing data file, no printer, no lmup, and a printer busy at first.
    Computer& needs = add("shop-pc-1", makePrinter(Model::LM3100), "V2.200", true, 1);
    Computer& current = add("shop-pc-2", makePrinter(Model::LM3100), "V2.300", true, 2);
    Computer& stalls = add("shop-pc-3", std::make_shared<StallsAtTheStamp>(Model::LM3100), "V2.200", true, 3);
    Computer& noFile = add("shop-pc-4", makePrinter(Model::LM3100), "V2.200", false, 4);
    add("shop-pc-5", nullptr, "", false, 5);  // no printer on its bus
    add("shop-pc-6", nullptr, "", false, 6).hasLmup = false;
    Computer& held = add("shop-pc-7", makePrinter(Model::LM3100), "V2.200", true, 7);
    ASSERT_TRUE(needs.bus->inMockEnvironment()) << "run under tests/usb/umockdev_run.sh";
    writeInventory();

    const Bytes init = hexBytes("1b 40"), statusRequest = hexBytes("1b 69 53");
    const Bytes query = hexBytes("1b 69 61 01 55 0b 04 10"), prefix = hexBytes("1b 69 61 01");
    // What one look at a printer puts on the wire: four transfers, the base unit of the expected
    // traffic below.
    const std::vector<Bytes> listing = {init, statusRequest, init, query};
    // The log covers the bus since the test began, not just the latest play, so expectations have
    // to include the earlier phases.
    auto wire = [](Computer& c) { return c.bus->logSnapshot().bulkOut(*c.printer, true); };
    // The first list is taken by value, so joining leaves shared lists such as listing unchanged.
    auto plus = [](std::vector<Bytes> a, const std::vector<Bytes>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::string noPrinter = "lmup: no Kestrova LM printer found on the USB bus";
    const std::string noLmup = "lmup is not installed on this host";

    {
        SCOPED_TRACE("check mode");
        const PlayRun r = play({"--check", "--diff"});
        EXPECT_EQ(r.status, 2) << r;  // the play's last task fails: not every computer is up to date
        auto got = results(r, "Update the paper data");
        ASSERT_EQ(got.size(), 7u) << r;
        // shop-pc-3 and shop-pc-4 are among them: check mode sends no data, so the stall is not
        // set off, and the missing data file does not count against the computer yet.
        for (const char* host : {"shop-pc-1", "shop-pc-3", "shop-pc-4", "shop-pc-7"}) {
            SCOPED_TRACE(host);
            const QJsonObject& h = got[host];
            EXPECT_TRUE(h["changed"].toBool()) << r;
            EXPECT_FALSE(h["failed"].toBool()) << r;
            const QJsonObject p = h["printers"][0].toObject();
            EXPECT_EQ(Str(p["result"]), "would be updated");
            EXPECT_EQ(Str(p["stored"]), "V2.200");
            EXPECT_EQ(Str(p["target"]), "V2.300");
            EXPECT_NE(Str(h["diff"]["before"]).find(": V2.200\n"), std::string::npos) << r;
            EXPECT_NE(Str(h["diff"]["after"]).find(": V2.300\n"), std::string::npos) << r;
        }
        EXPECT_EQ(Str(got["shop-pc-1"]["msg"]),
                  "LM-3100 KS0000011 at 1-2: would be updated, V2.200 -> V2.300");
        EXPECT_FALSE(got["shop-pc-2"]["changed"].toBool()) << r;
        EXPECT_FALSE(got["shop-pc-2"]["failed"].toBool()) << r;
        EXPECT_EQ(Str(got["shop-pc-2"]["msg"]), "LM-3100 KS0000012 at 1-2: up to date, V2.300");
        EXPECT_TRUE(got["shop-pc-5"]["failed"].toBool()) << r;
        EXPECT_EQ(Str(got["shop-pc-5"]["msg"]), noPrinter);
        EXPECT_TRUE(got["shop-pc-6"]["failed"].toBool()) << r;
        // Tests that the message begins with this text; more may follow it.
        EXPECT_EQ(Str(got["shop-pc-6"]["msg"]).rfind(noLmup, 0), 0u) << r;
        // Nothing but the listing's status request and version query went out.
        for (Computer* c : {&needs, &current, &stalls, &noFile, &held})
            EXPECT_EQ(wire(*c), listing) << c->name;
        EXPECT_EQ(needs.printer->version(), "V2.200");
    }

    // The 14 transfers of a full update: the check of status and version (1 to 4), a second status
    // request (5, 6), the prefix (7, 8), the data (9, 10), the stamp (11, 12) and the version read
    // back (13, 14). The resize calls below cut this list at a given step, so their numbers depend
    // on this order.
    auto update = [&](const Bytes& data) {
        return std::vector<Bytes>{init, statusRequest, init, query, init, statusRequest,
                                  init, prefix,        init, data,  init, lmtest::Stamp("V2.300"),
                                  init, query};
    };
    {
        SCOPED_TRACE("the real run");
        // Another program holds shop-pc-7's printer at the listing's first open;
        // the play's own retries take it once it is free.
        held.printer->faults().refuseOpen(kIOReturnExclusiveAccess, When::at(1));
        // Two retries with no delay between them, so the busy printer costs the test no waiting
        // time.
        const PlayRun r = play({"-e", "lmup_busy_retries=2", "-e", "lmup_busy_delay=0"});
        EXPECT_EQ(r.status, 2) << r;
        auto got = results(r, "Update the paper data");
        ASSERT_EQ(got.size(), 7u) << r;
        const QJsonObject& first = got["shop-pc-1"];
        EXPECT_TRUE(first["changed"].toBool()) << r;
        EXPECT_FALSE(first["failed"].toBool()) << r;
        EXPECT_EQ(Str(first["printers"][0]["result"]), "updated");
        EXPECT_EQ(Str(first["printers"][0]["reported"]), "V2.300");
        EXPECT_EQ(Str(first["msg"]), "LM-3100 KS0000011 at 1-2: updated, V2.200 -> V2.300");
        EXPECT_FALSE(got["shop-pc-2"]["changed"].toBool()) << r;
        EXPECT_FALSE(got["shop-pc-2"]["failed"].toBool()) << r;

        const QJsonObject& third = got["shop-pc-3"];
        EXPECT_TRUE(third["failed"].toBool()) << r;
        // The data went out, but the version did not change, so the result must not claim a
        // change.
        EXPECT_FALSE(third["changed"].toBool()) << r;
        const QJsonObject stalled = third["printers"][0].toObject();
        EXPECT_EQ(Str(stalled["result"]), "failed");
        EXPECT_EQ(Str(stalled["failure"]), "UpdateError");
        EXPECT_EQ(stalled["code"].toInt(), int(kIOUSBPipeStalled));
        // Needed for the check of msg below: an empty message would be found in any text.
        EXPECT_FALSE(Str(stalled["message"]).empty()) << r;
        EXPECT_NE(Str(stalled["reason"]).find("the USB pipe stalled"), std::string::npos) << r;
        EXPECT_NE(Str(third["msg"]).find(Str(stalled["message"])), std::string::npos) << r;

        const QJsonObject& fourth = got["shop-pc-4"];
        EXPECT_TRUE(fourth["failed"].toBool()) << r;
        EXPECT_EQ(Str(fourth["printers"][0]["failure"]), "FileError");
        EXPECT_NE(Str(fourth["msg"]).find("lmd3100v.bin"), std::string::npos) << r;
        EXPECT_NE(Str(fourth["msg"]).find(noFile.data.string()), std::string::npos) << r;
        EXPECT_EQ(Str(got["shop-pc-5"]["msg"]), noPrinter);
        EXPECT_TRUE(got["shop-pc-6"]["failed"].toBool()) << r;
        const QJsonObject& seventh = got["shop-pc-7"];
        // The refused first try and the one that succeeded.
        EXPECT_EQ(seventh["attempts"].toInt(), 2) << r;
        EXPECT_TRUE(seventh["changed"].toBool()) << r;
        EXPECT_FALSE(seventh["failed"].toBool()) << r;
        EXPECT_FALSE(seventh["busy"].toBool()) << r;
        EXPECT_EQ(Str(seventh["printers"][0]["result"]), "updated");
        EXPECT_NE(r.out.find("FAILED - RETRYING: [shop-pc-7]"), std::string::npos) << r;
        // One listing from check mode and one from this run: the refused open sent nothing, so the
        // first try leaves no trace on the wire.
        EXPECT_EQ(wire(held), plus(listing, plus(listing, update(held.file))));

        // Seven computers in batches of two, each batch with its own header; a
        // batch whose computers all failed (shop-pc-5, shop-pc-6) stops nothing.
        size_t batches = 0;
        // Stepping one past each match keeps the search from finding the same header again. Seven
        // computers in twos make 2 + 2 + 2 + 1, so four headers.
        for (size_t at = 0;
             (at = r.out.find("PLAY [Bring the LM printers up to date]", at)) != std::string::npos; ++at)
            ++batches;
        EXPECT_EQ(batches, 4u) << r;
        // The others went on; the report names the computers left behind.
        auto report = results(r, "Fail when a computer is not up to date");
        // shop-pc-7 is not named, since a computer that succeeds on a retry counts as up to date.
        EXPECT_EQ(Str(report["localhost"]["msg"]),
                  "Not up to date: shop-pc-3, shop-pc-4, shop-pc-5, shop-pc-6")
            << r;
        EXPECT_EQ(wire(needs), plus(listing, plus(listing, update(needs.file))));
        EXPECT_EQ(needs.printer->version(), "V2.300");
        // A listing from each of the two plays and nothing more: a current printer gets no update
        // traffic.
        EXPECT_EQ(wire(current), plus(listing, listing));
        // The prefix and the data; the pipe halted as the stamp was due, which
        // lmup's pipe check before it saw: no stamp, the version stays.
        std::vector<Bytes> upToStamp = update(stalls.file);
        // Keeps transfers 1 to 11, up to the initialise that follows the data; the stamp would be
        // the twelfth.
        upToStamp.resize(11);
        EXPECT_EQ(wire(stalls), plus(listing, plus(listing, upToStamp))) << stalls.bus->logSnapshot().dump();
        EXPECT_EQ(stalls.printer->version(), "V2.200");
        // The file is looked at before anything is sent.
        std::vector<Bytes> checkOnly = update({});
        // Keeps the status and version check alone. The cut falls before the data's place in the
        // list, so update() could be given empty data.
        checkOnly.resize(4);
        EXPECT_EQ(wire(noFile), plus(listing, plus(listing, checkOnly)));
    }
    {
        SCOPED_TRACE("the second run");
        const PlayRun r = play({});
        auto got = results(r, "Update the paper data");
        ASSERT_EQ(got.size(), 7u) << r;
        EXPECT_FALSE(got["shop-pc-1"]["changed"].toBool()) << r;
        EXPECT_FALSE(got["shop-pc-1"]["failed"].toBool()) << r;
        EXPECT_EQ(Str(got["shop-pc-1"]["msg"]), "LM-3100 KS0000011 at 1-2: up to date, V2.300");
        // Compared with the real run, a single listing has been added: once up to date, the
        // printer is left alone.
        EXPECT_EQ(wire(needs), plus(listing, plus(listing, plus(update(needs.file), listing))));
        EXPECT_FALSE(got["shop-pc-2"]["changed"].toBool()) << r;
        // The play's own tally for this host, which also takes in tasks other than the update.
        EXPECT_EQ(r.doc["stats"]["shop-pc-1"]["changed"].toInt(), 0) << r;
        EXPECT_TRUE(got["shop-pc-3"]["failed"].toBool()) << r;  // it stalls again
        EXPECT_EQ(stalls.printer->version(), "V2.200");
    }
    {
        SCOPED_TRACE("facts");
        WriteText(root / "facts.yml",
                  "- name: Read\n  hosts: shop\n  gather_facts: false\n  tasks:\n"
                  "    - name: Read the LM printers\n      lmup.printers.facts:\n");
        // Taken before the play, so that the check below measures what reading the facts adds: the
        // four transfers of one listing.
        const size_t before = wire(needs).size();
        const PlayRun r = play({}, (root / "facts.yml").string());
        auto got = results(r, "Read the LM printers");
        ASSERT_EQ(got.size(), 7u) << r;
        const QJsonArray printers = got["shop-pc-1"]["ansible_facts"].toObject()["lmup_printers"].toArray();
        ASSERT_EQ(printers.size(), 1) << r;
        // QJsonObject keeps its keys sorted, so the compact text is stable and can be compared
        // whole. An added, missing or renamed key fails here as well as a wrong value.
        EXPECT_EQ(
            QJsonDocument(printers[0].toObject()).toJson(QJsonDocument::Compact).toStdString(),
            "{\"busy\":false,\"model\":\"LM-3100\",\"place\":\"1-2\",\"serial\":\"KS0000011\","
            "\"status\":\"up to date\",\"stored\":\"V2.300\",\"target\":\"V2.300\",\"update_needed\":false}");
        EXPECT_FALSE(got["shop-pc-1"]["changed"].toBool()) << r;
        EXPECT_EQ(wire(needs).size(), before + listing.size());
        // Unlike the update, reading facts treats a bus without a printer as a valid answer, an
        // empty list with the message. A missing lmup still fails.
        EXPECT_FALSE(got["shop-pc-5"]["failed"].toBool()) << r;
        EXPECT_TRUE(got["shop-pc-5"]["ansible_facts"].toObject()["lmup_printers"].toArray().isEmpty()) << r;
        EXPECT_EQ(Str(got["shop-pc-5"]["msg"]), noPrinter);
        EXPECT_TRUE(got["shop-pc-6"]["failed"].toBool()) << r;
    }
    // Looks for the reports the wrapper keeps in each home folder, after the last play, so a
    // finding from any of the phases is caught even where the play's results looked right.
    for (auto& c : computers) {
        for (const auto& f : fs::directory_iterator(c->home)) {
            EXPECT_NE(f.path().filename().string().rfind("sanitizer", 0), 0u)
                << c->name << "'s lmup: " << ReadText(f.path());
        }
    }
}

}  // namespace
