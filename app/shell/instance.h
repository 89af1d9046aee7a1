// One running program per user: a lock file and a Unix socket in the private runtime folder. A
// second launch tells the first to show its window and ends.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/models.h"

namespace ostrelle::shell {

class Instance;

// What a launch gets from Acquire: the instance when it is the first, or, when another process
// runs already, no instance and the line that one answered the show message with (empty for none).
struct Acquired {
    std::unique_ptr<Instance> instance;
    std::string answer;
};

class Instance {
public:
    // Acquire takes the lock `dir`/`id`.lock and binds the socket `dir`/`id`.sock (mode 0600).
    // When another process holds the lock it is sent the show message instead.
    static Result<Acquired> Acquire(const std::string& dir, std::string_view id);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Listen runs `onShow` on its own task for every show message from a process of this user and
    // answers with the line it returns, for the later launch to print (empty for none).
    void Listen(std::function<std::string()> onShow);

private:
    Instance(int lockFd, int sockFd, std::string sockPath);
    int lockFd_;
    int sockFd_;
    int stopFd_;
    std::string sockPath_;
    std::jthread listener_;
};

// SendShow delivers the show message to the instance listening on `sockPath`: the line it
// answered with (empty for none), or nothing when it did not acknowledge the message.
std::optional<std::string> SendShow(const std::string& sockPath);

// The fixed message of a second launch.
inline constexpr std::string_view ShowMessage = "show\n";

}  // namespace ostrelle::shell
