/*
 * Runs helper programs as child processes that tests can connect to over loopback. Each
 * constructor makes a temporary folder, sends its children's output to one log there, prepares
 * what its server needs and then launches the server through serveOnFreePort. A child that fails
 * to start leaves its reason and the log text in error_, which is what ok() tests. The destructors
 * stop the children first and then delete the folder they were using.
 */
#include "app/testing/programs.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <thread>

#include "app/sockets.h"
#include "app/testing/families.h"
#include "app/testing/peers.h"

extern char** environ;

namespace ostrelle::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, const std::string& log) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The extra entries go ahead of the inherited ones: where a name occurs twice, getenv commonly
    // returns the first match, so the caller's value wins.
    std::vector<std::string> envText(extraEnv);
    for (char** e = environ; *e; ++e) envText.emplace_back(*e);
    // Pointers are taken only once envText is complete, since a later append could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // Append mode lets several children, and repeated launches, share one log without overwriting
    // each other.
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Must follow the open of descriptor 1, so that stderr lands in the log too.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

void stop(pid_t pid) {
    // A pid of -1 means nothing was started or it is already reaped. Passing it to kill would
    // signal every process this user may signal, and 0 would signal our own group.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    // Allows about one second (50 polls of 20 ms) for a normal exit before SIGKILL, after which a
    // blocking wait reaps the child.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// waitAccepting waits until the program `pid` takes connections at addr; false once it has
// ended (it is reaped, and pid is -1) or the wait is over.
bool waitAccepting(pid_t& pid, const std::string& addr, std::chrono::seconds wait) {
    auto deadline = net::Clock::now() + wait;
    while (net::Clock::now() < deadline) {
        if (net::dial(addr, net::Clock::now() + 1s)) return true;
        if (pid <= 0 || waitpid(pid, nullptr, WNOHANG) == pid) {
            // Once reaped, the number may be reused by the system, so it is cleared to keep stop()
            // from signalling a stranger.
            pid = -1;
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// serveOnFreePort starts `launch(port)` on a free port until it takes connections on 127.0.0.1;
// one that ends first, as when some other program took the port meanwhile, is started again on
// another. It sets the program (-1 when none is left running) and its port, and tells whether it
// takes connections.
template <class Launch>
bool serveOnFreePort(pid_t& pid, int& port, Launch launch) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = freePortEverywhere();
        pid = launch(port);
        if (waitAccepting(pid, "127.0.0.1:" + std::to_string(port), 10s)) return true;
        // The pid stays set here, so the owner's destructor still stops the program. Only a pid of
        // -1, from an early exit or a failed spawn, leads to another attempt.
        if (pid > 0) return false;  // running but not accepting: its log says why
    }
    return false;
}

std::string makeTempDir() {
    // mkdtemp replaces the X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/ostrelle-peer-XXXXXX";
    return mkdtemp(tmpl) ? std::string(tmpl) : std::string();
}

}  // namespace

IPPEvePrinter::IPPEvePrinter(const std::string& formats, std::chrono::milliseconds printTime) {
    if (!HaveIPv6Loopback()) {
        runsHere_ = false;
        error_ = "no IPv6 loopback address here, and ippeveprinter listens on ::1 as well as on 127.0.0.1";
        return;
    }
    dir_ = makeTempDir();
    if (dir_.empty()) {
        error_ = "cannot make a temporary folder";
        return;
    }
    fs::create_directory(dir_ + "/spool");
    const std::string log = dir_ + "/log.txt";
    const std::string bus = dir_ + "/bus";
    // With --nofork the pid we hold is the daemon itself, so stop() reaches it.
    bus_ = spawn({"dbus-daemon", "--session", "--address=unix:path=" + bus, "--nofork", "--nopidfile"}, {}, log);
    // The socket file's appearance signals that the bus is up; the wait is at most about 2 s (100
    // polls of 20 ms).
    for (int i = 0; i < 100 && !fs::exists(bus); ++i) std::this_thread::sleep_for(20ms);
    if (!fs::exists(bus)) {
        error_ = "dbus-daemon did not start: " + readFile(log);
        return;
    }
    // "-n localhost" makes it listen on the loopback addresses only.
    std::vector<std::string> args = {"ippeveprinter", "-n", "localhost", "-p", "", "-r", "off",
                                     "-k", "-d", dir_ + "/spool"};
    if (printTime.count() > 0) {
        const std::string command = dir_ + "/print.sh";
        // 1500 ms becomes "sleep 1.500". The temporary stream closes at the end of this statement,
        // so the script is complete before it can be run.
        std::ofstream(command) << "#!/bin/sh\nsleep " << std::fixed << std::setprecision(3) << printTime.count() / 1000.0
                               << "\n";
        fs::permissions(command, fs::perms::owner_all);
        args.push_back("-c");
        args.push_back(command);
    }
    if (!formats.empty()) {
        args.push_back("-f");
        args.push_back(formats);
    }
    args.push_back("Ostrelle Test Printer");
    const bool up = serveOnFreePort(printer_, port_, [&](int port) {
        // Index 4 is the value after "-p". Later options are appended behind it, so the index
        // holds on every attempt.
        args[4] = std::to_string(port);
        return spawn(args, {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + bus}, log);
    });
    if (!up) error_ = "ippeveprinter did not start: " + readFile(log);
}

IPPEvePrinter::~IPPEvePrinter() {
    // The printer goes before the bus it depends on.
    stop(printer_);
    stop(bus_);
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

std::vector<std::pair<std::string, std::string>> IPPEvePrinter::documents(size_t n, std::chrono::milliseconds wait) {
    auto deadline = net::Clock::now() + wait;
    std::vector<std::pair<std::string, std::string>> out;
    for (;;) {
        // Each pass rescans from scratch, so the result is a single snapshot. At the deadline it
        // may hold fewer than n entries, and it can hold more.
        out.clear();
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(dir_ + "/spool", ec)) {
            // The print command's output (".prn") is not a document.
            if (e.is_regular_file() && e.path().extension() != ".prn") out.emplace_back(e.path().filename().string(), readFile(e.path()));
        }
        // Spool files are named "<job id>-<job name>.<ext>": order them by job id.
        auto id = [](const std::string& name) { return std::strtoll(name.c_str(), nullptr, 10); };
        // By number, "9-a" comes before "10-b", which plain text order would reverse; strtoll
        // stops at the dash. Equal ids fall back to the full name.
        std::sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
            return std::pair(id(a.first), a.first) < std::pair(id(b.first), b.first);
        });
        if (out.size() >= n || net::Clock::now() >= deadline) return out;
        std::this_thread::sleep_for(50ms);
    }
}

UntrustedTLSServer::UntrustedTLSServer() {
    dir_ = makeTempDir();
    if (dir_.empty()) {
        error_ = "cannot make a temporary folder";
        return;
    }
    const std::string log = dir_ + "/log.txt", key = dir_ + "/key.pem", cert = dir_ + "/cert.pem";
    pid_t req = spawn({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                       "-days", "1", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                      {}, log);
    int status = -1;
    // The key and certificate must exist before the server starts, so this blocks until openssl
    // exits. A raw status of 0 means a normal exit with code 0; a signal or another code counts as
    // failure.
    if (req <= 0 || waitpid(req, &status, 0) != req || status != 0) {
        error_ = "openssl req failed: " + readFile(log);
        return;
    }
    const bool up = serveOnFreePort(server_, port_, [&](int port) {
        return spawn({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key,
                      "-www", "-quiet"},
                     {}, log);
    });
    if (!up) error_ = "openssl s_server did not start: " + readFile(log);
}

UntrustedTLSServer::~UntrustedTLSServer() {
    stop(server_);
    if (!dir_.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
}

}  // namespace ostrelle::testing
