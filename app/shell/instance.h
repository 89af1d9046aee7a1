// One running program per user: a lock file and a Unix socket in the private runtime folder. A
// second launch tells the first to show its window and ends.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/models.h"

namespace ostrelle::shell {

class Instance {
public:
    // Acquire takes the lock `dir`/`id`.lock and binds the socket `dir`/`id`.sock (mode 0600).
    // When another process holds the lock it is sent the show message and Acquire returns null.
    static Result<std::unique_ptr<Instance>> Acquire(const std::string& dir, std::string_view id);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Listen runs `onShow` on its own task for every show message from a process of this user.
    void Listen(std::function<void()> onShow);

private:
    Instance(int lockFd, int sockFd, std::string sockPath);
    int lockFd_;
    int sockFd_;
    int stopFd_;
    std::string sockPath_;
    std::jthread listener_;
};

// SendShow delivers the show message to the instance listening on `sockPath`; true when it was
// acknowledged.
bool SendShow(const std::string& sockPath);

// The fixed message of a second launch.
inline constexpr std::string_view ShowMessage = "show\n";

}  // namespace ostrelle::shell
