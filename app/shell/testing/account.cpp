/*
 * Builds a throwaway account in a temporary folder: the constructor makes the folders and the
 * environment map, settings writes the account's database, and onDisplay edits the map. A child
 * gets the map as it stands when it is started, so onDisplay has to come first. sendJob then acts
 * as an outside TCP client of the print port.
 */
#include "app/shell/testing/account.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/store.h"
#include "app/testing/peers.h"

namespace ostrelle::shell::testing {

Env::Env() {
    std::filesystem::create_directories(tmp.path + "/home");
    // The XDG rules want a runtime folder that only its owner can enter, hence 0700.
    mkdir((tmp.path + "/run").c_str(), 0700);
    vars = {
        {"PATH", "/usr/bin:/bin"},
        {"HOME", tmp.path + "/home"},
        {"XDG_CONFIG_HOME", tmp.path + "/home/.config"},
        {"XDG_RUNTIME_DIR", tmp.path + "/run"},
        {"XDG_DATA_HOME", tmp.path + "/home/.local/share"},
        // No browser or file manager is ever started by a test.
        {"XDG_DATA_DIRS", tmp.path + "/none"},
        {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
        {"NO_AT_BRIDGE", "1"},
        {"LANG", "C.UTF-8"},
        // The toolkits keep caches until exit; that is not a leak of ours.
        {"ASAN_OPTIONS", "detect_leaks=0"},
    };
}

Status Env::settings(bool closeToTray, int64_t autoStartPort, double labelInches) {
    std::filesystem::create_directories(config() + "/Corvanta");
    auto store = OpenStore(config() + "/Corvanta/Ostrelle.db");
    if (!store) return std::unexpected(store.error());
    Settings s = DefaultSettings();
    s.closeToTray = closeToTray;
    // Port 0 leaves both the autostart switch and the port at their defaults.
    if (autoStartPort) {
        s.autoStartServer = true;
        s.port = autoStartPort;
    }
    // One value sets both sides: 4 gives a 4 by 4 label, while 0 or less keeps the default size.
    if (labelInches > 0) s.labelWidth = s.labelHeight = labelInches;
    if (auto saved = (*store)->SaveSettings(s); !saved) return saved;
    return (*store)->Close();
}

void Env::onDisplay(const std::string& display) {
    vars["DISPLAY"] = display;
    vars["GDK_BACKEND"] = "x11";
    // The toolkit finds image formats and icons through the shared data folders.
    vars["XDG_DATA_DIRS"] = "/usr/local/share:/usr/share";
}

int freePort() { return ostrelle::testing::freePortEverywhere(); }

bool sendJob(int port, std::string_view job) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A partial write counts as failure, say 100 bytes taken of 300. Nothing is read back, so true
    // means the kernel took the bytes, not that the job was printed.
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              write(fd, job.data(), job.size()) == static_cast<ssize_t>(job.size());
    close(fd);
    return ok;
}

}  // namespace ostrelle::shell::testing
