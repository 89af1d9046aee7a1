/*
 * Starts programs with posix_spawn and collects their end by polling waitpid. Spawn hands back a
 * Child whose pid stays -1 when the start failed. Wait alone reaps a Child and fills its status;
 * Running, Signal and the destructor build on that, so a pid is not signalled once it was reaped.
 * Xvfb starts its server in a similar way, but first waits on a pipe for the display number.
 */
#include "app/shell/testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace ostrelle::shell::testing {

std::string ProgramPath() { return std::string(OST_BINARY_DIR) + "/app/ostrelle"; }

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A normal exit gives its own code; death by SIGKILL (9) gives 128 + 9 = 137.
int decode(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

}  // namespace

Child Spawn(const std::string& program, const std::map<std::string, std::string>& env, const std::string& dir,
            const std::string& name, const std::vector<std::string>& args) {
    Child c;
    c.out = dir + "/" + name + ".out";
    c.err = dir + "/" + name + ".err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> kv;
    for (const auto& [k, v] : env) kv.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers lead into the strings of kv, so kv is filled completely first: a later
    // push_back could move them. The same holds for words and argv.
    for (auto& s : kv) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawn(&c.pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return c;
}

bool Child::Wait(std::chrono::milliseconds limit) {
    if (status) return true;
    if (pid < 0) return false;
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int st = 0;
        // WNOHANG returns 0 while the child still runs. The deadline is checked after this, so a
        // limit of 0, as Running passes, still polls once.
        if (waitpid(pid, &st, WNOHANG) == pid) {
            status = decode(st);
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Child::Running() { return !Wait(std::chrono::milliseconds(0)); }

void Child::Signal(int sig) {
    if (pid > 0 && !status) kill(pid, sig);
}

std::string Child::Out() const { return slurp(out); }
std::string Child::Err() const { return slurp(err); }

Child::~Child() {
    if (pid > 0 && !status) {
        kill(pid, SIGTERM);
        if (!Wait(std::chrono::seconds(5))) {
            kill(pid, SIGKILL);
            // SIGKILL only ends the process; this second Wait reaps it, so that no zombie stays
            // behind.
            Wait(std::chrono::seconds(5));
        }
    }
}

Xvfb::Xvfb() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
    // The server picks a free display and writes its number to fd 3: parallel tests never clash.
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", nullptr};
    std::vector<char*> args;
    for (const char* a : argv) args.push_back(const_cast<char*>(a));
    if (posix_spawnp(&pid, "Xvfb", &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent's copy of the write end must go, or a server that dies early would give no end of
    // file and the loop would sit out its time-out.
    close(fds[1]);
    std::string got;
    pollfd p{fds[0], POLLIN, 0};
    // The number may come in pieces, so reads are joined until the newline. The 15 seconds hold
    // for each poll, not for the loop as a whole.
    while (pid > 0 && got.find('\n') == std::string::npos && poll(&p, 1, 15000) > 0) {
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (got.find('\n') != std::string::npos) display = std::stoi(got);
}

Xvfb::~Xvfb() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        int st;
        waitpid(pid, &st, 0);
    }
}

}  // namespace ostrelle::shell::testing
