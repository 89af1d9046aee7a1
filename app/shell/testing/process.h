// Test helpers that run the program itself: child processes with their own environment, and a
// private X server.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ostrelle::shell::testing {

// Child is a spawned process whose output goes to files.
struct Child {
    pid_t pid = -1;
    std::string out, err;  // paths of the captured streams
    std::optional<int> status;  // the exit status once it ended (128+signal when killed)

    // Wait waits at most `limit` for the end; true when it ended.
    bool Wait(std::chrono::milliseconds limit);
    bool Running();
    void Signal(int sig);
    std::string Out() const;
    std::string Err() const;
    ~Child();
};

// Spawn runs `program` with `args` and exactly `env`; output files go into `dir`.
Child Spawn(const std::string& program, const std::map<std::string, std::string>& env, const std::string& dir,
            const std::string& name, const std::vector<std::string>& args = {});

// Xvfb is a virtual X server on a free display, ended with the object.
struct Xvfb {
    Xvfb();
    ~Xvfb();
    bool ok() const { return display >= 0; }
    std::string name() const { return ":" + std::to_string(display); }
    int display = -1;
    pid_t pid = -1;
};

// The program under test.
std::string ProgramPath();

}  // namespace ostrelle::shell::testing
