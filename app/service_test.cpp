#include "app/service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <thread>

#include "app/interfaces.h"
#include "app/printport/replies.h"
#include "app/testing/service_fixture.h"

namespace ostrelle {
namespace {

using namespace servicetest;

// Saving unchanged settings must leave the listener alone, while a new port must stop it and start
// it again, with both steps announced in that order.
TEST_F(ServiceTest, PortChangeWhileRunningRestartsTheServer) {
    std::string addr = startOnFreePort();
    desk->clear();
    Settings s = svc->GetSettings();
    // Same port: nothing restarts.
    ASSERT_TRUE(svc->UpdateSettings(s));
    // A wait of 0 ms looks at what has been recorded already. That is enough here because
    // UpdateSettings has returned, and a restart would have been announced by then.
    EXPECT_TRUE(desk->waitFor("server:status", 1, 0ms).empty());
    desk->clear();
    std::string next;
    // Starting with an error makes the loop run at least once, and gives the assertion after it a
    // text to print.
    Result<Settings> r = std::unexpected(zpl::base::Error("no free port"));
    for (int attempt = 0; attempt < 20 && !r; ++attempt) {
        // Another program may take the free port first; the failed move leaves the server
        // stopped, so it is started again before the next try.
        if (attempt > 0) {
            ASSERT_NE(startOnFreePort(), "");
        }
        s = svc->GetSettings();
        // Cleared on each attempt, so that the exact count below covers the successful move alone
        // and not the events of failed tries or of the extra start.
        desk->clear();
        next = testing::freeLocalAddress();
        s.port = portOf(next);
        r = svc->UpdateSettings(s);
    }
    ASSERT_TRUE(r) << r.error().message();
    // Exactly three events are expected: the new settings first, then the stopped status, then the
    // running one. A front end that follows the events thus knows the new port before it sees the
    // server go down.
    auto events = desk->events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, "settings:changed");
    EXPECT_EQ(events[0].payload["port"], s.port);
    EXPECT_EQ(events[1].name, "server:status");
    // A default ServerStatus is the plain stopped state: not running, with no address, no error
    // and no addresses.
    EXPECT_EQ(events[1].payload, json(ServerStatus{}));
    EXPECT_EQ(events[2].name, "server:status");
    EXPECT_EQ(events[2].payload, json(ServerStatus{true, next, "", {}}));
    EXPECT_EQ(svc->GetStatus(), (ServerStatus{true, next, "", {}}));
    EXPECT_TRUE(testing::Client(next).ok());

    // Port 0 stands for the default. Stopped first, so that nothing binds 9100, which another
    // program on this machine may hold.
    EXPECT_EQ(svc->Stop(), ServerStatus{});
    s.port = 0;
    auto def = svc->UpdateSettings(s);
    ASSERT_TRUE(def) << def.error().message();
    // The returned settings carry the real number in place of the 0 that was passed in.
    EXPECT_EQ(def->port, 9100);
    EXPECT_FALSE(svc->GetStatus().running);
}

// The reason for a failed start is part of the status: it is returned, announced, handed to the
// status callback, and kept until a start on another port replaces it.
TEST_F(ServiceTest, StartAndStop) {
    // The sink keeps its port bound for the whole test, so a start on that port fails every time.
    testing::RawSink holder;
    Settings s = svc->GetSettings();
    s.port = holder.port();
    ASSERT_TRUE(svc->UpdateSettings(s));
    std::vector<ServerStatus> tray;
    // The callback must see the same sequence of statuses as the desktop events, so both are
    // counted side by side below.
    svc->OnStatus([&](const ServerStatus& st) { tray.push_back(st); });
    desk->clear();
    const std::string inUse = "Port " + std::to_string(holder.port()) +
                              " is already in use. Close the other program using it or choose another port.";
    auto r = svc->Start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), inUse);
    ServerStatus failed{false, "", inUse, {}};
    EXPECT_EQ(svc->GetStatus(), failed);
    auto ev = desk->waitFor("server:status", 1, 0ms);
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].payload, json(failed));
    ASSERT_EQ(tray.size(), 1u);
    EXPECT_EQ(tray[0], failed);

    // The reason stays while it holds; a new port is tried at once, as a running server's restart
    // would be: one that is held too fails again with its own reason, a free one starts.
    s.closeToTray = true;
    ASSERT_TRUE(svc->UpdateSettings(s));
    EXPECT_EQ(svc->GetStatus(), failed);
    // Two events are asked for and one is found: saving a setting other than the port neither
    // retries the start nor announces the failure again.
    EXPECT_EQ(desk->waitFor("server:status", 2, 0ms).size(), 1u);
    testing::RawSink other;
    s.port = other.port();
    auto held = svc->UpdateSettings(s);
    ASSERT_FALSE(held);
    const std::string otherInUse = "Port " + std::to_string(other.port()) +
                                   " is already in use. Close the other program using it or choose another port.";
    EXPECT_EQ(held.error().message(), otherInUse);
    EXPECT_EQ(svc->GetSettings().port, other.port()) << "the settings are kept all the same";
    EXPECT_EQ(svc->GetStatus(), (ServerStatus{false, "", otherInUse, {}}));
    // A free port that another program takes first fails as the held one did; the next is tried.
    std::string freeAddr;
    Result<Settings> moved = std::unexpected(zpl::base::Error("no free port"));
    // Counts the failed moves. Each one adds a status event and a callback of its own, so the
    // totals below depend on it.
    size_t taken = 0;
    for (; taken < 20; ++taken) {
        freeAddr = testing::freeLocalAddress();
        s.port = portOf(freeAddr);
        // The result is assigned inside the condition, so the last error stays in moved for the
        // assertion after the loop.
        if ((moved = svc->UpdateSettings(s))) break;
    }
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(svc->GetStatus(), (ServerStatus{true, freeAddr, "", {}}));
    EXPECT_TRUE(testing::Client(freeAddr).ok());
    // Three statuses are certain: the first failed start, the failure on the second held port, and
    // the final success. Each port lost to another program adds one, so with two lost the total is
    // 5.
    ev = desk->waitFor("server:status", 3 + taken, 0ms);
    ASSERT_EQ(ev.size(), 3u + taken);
    EXPECT_EQ(ev[1].payload, json(ServerStatus{false, "", otherInUse, {}}));
    EXPECT_EQ(ev.back().payload, json(ServerStatus{true, freeAddr, "", {}}));
    ASSERT_EQ(tray.size(), 3u + taken);
    EXPECT_EQ(tray.back(), (ServerStatus{true, freeAddr, "", {}}));
    EXPECT_EQ(svc->Stop(), ServerStatus{});

    std::string addr = startOnFreePort();
    desk->clear();
    // Starting a server that already runs succeeds with the address in use and announces nothing.
    auto again = svc->Start();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->address, addr);
    EXPECT_TRUE(desk->events().empty());

    EXPECT_EQ(svc->Stop(), ServerStatus{});
    // Stopping twice is allowed. The second call returns the same stopped status and is announced
    // too, which is why two events are expected next.
    EXPECT_EQ(svc->Stop(), ServerStatus{});
    EXPECT_EQ(desk->waitFor("server:status", 2, 0ms).size(), 2u);
    EXPECT_FALSE(testing::Client(addr).ok());
    // The callback refers to the local vector tray, so it is detached before that vector goes out
    // of scope.
    svc->OnStatus(nullptr);
}

// The port answers from the settings the service handed it last: a change reaches the next query
// without the port asking the service for them.
TEST_F(ServiceTest, HostQueriesAreAnsweredFromTheSettingsInForce) {
    std::string addr = startOnFreePort();
    ASSERT_NE(addr, "");
    // Opens a new connection for each query and leaves its sending side open, so the answer has to
    // come on the query alone. The second argument is the number of bytes to wait for.
    auto ask = [&](std::string_view query, size_t want) {
        testing::Client c(addr);
        c.send(query);
        return c.readFor(30s, want);
    };
    EXPECT_EQ(ask("~HS", 82), HostStatus(6, 8, "7490"));
    // Built for 12 dpmm before the settings change, because it is compared only with the answer
    // given after it. Its size also tells how many bytes to read.
    const std::string hi = HostIdentification(ProgramVersion, 12);
    Settings s = svc->GetSettings();
    s.dpmm = 12;
    s.labelHeight = 2;
    s.printerPassword = "1234";
    ASSERT_TRUE(svc->UpdateSettings(s));
    // The arguments follow the settings just saved: label height 2, 12 dpmm and the new password.
    // The server was not restarted by hand in between.
    EXPECT_EQ(ask("~HS", 82), HostStatus(2, 12, "1234"));
    EXPECT_EQ(ask("~HI", hi.size()), hi);
}

// Every interface is both families where the machine has IPv6: the status names the listener as
// the system does and this machine's addresses other computers reach it at, the IPv6 ones too.
TEST_F(ServiceTest, ListeningOnEveryInterfaceNamesTheMachinesAddresses) {
    std::string local = startOnFreePort();
    ASSERT_NE(local, "");
    // A listener on this computer alone has no addresses to offer to others, so the list is empty
    // although the server runs.
    EXPECT_TRUE(svc->GetStatus().addresses.empty());
    desk->clear();
    const std::string every = startOnEveryInterface();
    ASSERT_NE(every, "");
    ServerStatus st = svc->GetStatus();
    ASSERT_TRUE(st.running);
    const std::string port = std::to_string(svc->GetSettings().port);
    if (testing::HaveIPv6Loopback()) {
        EXPECT_EQ(st.address, "[::]:" + port);
    } else {
        // Without an IPv6 loopback address the system may still grant an IPv6 listener, so either
        // form is accepted here.
        EXPECT_TRUE(st.address == "[::]:" + port || st.address == "0.0.0.0:" + port) << st.address;
    }
    const auto shown = MachineAddresses(st.address.starts_with('[') ? Families::Both : Families::IPv4);
    EXPECT_EQ(st.addresses, shown);
    auto ev = desk->waitFor("server:status", 2, 0ms);
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev.back().payload["addresses"], json(shown));
    Settings s = svc->GetSettings();
    s.listenAll = false;
    ASSERT_TRUE(svc->UpdateSettings(s));
    // The port is unchanged, so this shows that a change of listenAll by itself moves a running
    // server to the other interface and empties the address list.
    EXPECT_EQ(svc->GetStatus(), (ServerStatus{true, "127.0.0.1:" + port, "", {}}));
    EXPECT_EQ(svc->Stop(), ServerStatus{});
}

// A host that reaches this machine over IPv6 prints while the port listens on every interface,
// beside one over IPv4, each named as it names itself; listening on this computer alone, ::1 is
// refused.
TEST_F(ServiceTest, ListeningOnEveryInterfaceTakesJobsOverBothFamilies) {
    if (!testing::HaveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address here to send from";
    const std::string every = startOnEveryInterface();
    ASSERT_NE(every, "");
    const std::string port = std::to_string(svc->GetSettings().port);
    std::vector<std::string> sources;
    for (const std::string host : {"[::1]", "127.0.0.1"}) {
        testing::Client c(host + ":" + port);
        ASSERT_TRUE(c.ok()) << host << " refused";
        // The client's own end of the connection is what the server sees as the sender. It is read
        // from the socket because the system picks the port number.
        sources.push_back(net::localAddress(c.fd()));
        c.send(Box);
        c.shutdownWrite();
        // Events are not cleared between the two hosts, so the first round waits for one finished
        // job and the second for two; the last event belongs to the current host.
        auto done = desk->waitFor("job:done", sources.size(), 30s);
        ASSERT_EQ(done.size(), sources.size()) << host;
        EXPECT_EQ(done.back().payload["source"], sources.back());
        EXPECT_EQ(done.back().payload["labels"], 1) << host;
        EXPECT_EQ(done.back().payload["error"], "") << host;
    }
    EXPECT_TRUE(sources[0].starts_with("[::1]:")) << sources[0];
    EXPECT_TRUE(sources[1].starts_with("127.0.0.1:")) << sources[1];

    // On this computer alone the port holds no IPv6 address: ::1 at its port is free to hold,
    // and refuses.
    Settings s = svc->GetSettings();
    s.listenAll = false;
    // Declared outside the loop because the socket must stay open until the checks below: it keeps
    // other programs from answering on ::1 at this port.
    net::Socket held;
    // The first attempt keeps the present port and changes only listenAll. Later ones also choose
    // a new port, and the loop ends once ::1 could be held there.
    for (int attempt = 0; attempt < 20 && !held; ++attempt) {
        // Should another program hold the new port on ::1, the next free one is tried.
        if (attempt > 0) s.port = portOf(testing::freeLocalAddress());
        if (!svc->UpdateSettings(s)) continue;  // another program took the port in between
        EXPECT_EQ(svc->GetStatus().address, "127.0.0.1:" + std::to_string(s.port));
        held = testing::RefuseOnIPv6Loopback(s.port);
    }
    ASSERT_TRUE(held) << "every port tried is held on ::1 too";
    EXPECT_FALSE(testing::Client("[::1]:" + std::to_string(s.port)).ok());
    EXPECT_TRUE(testing::Client("127.0.0.1:" + std::to_string(s.port)).ok());
}

// Startup reads autoStartServer each time it is called: with the setting off it leaves the server
// stopped, and with it on it starts the server.
TEST_F(ServiceTest, StartupStartsTheServerOnlyWhenAskedTo) {
    Settings s = svc->GetSettings();
    s.port = portOf(testing::freeLocalAddress());
    ASSERT_TRUE(svc->UpdateSettings(s));
    svc->ServiceStartup();
    EXPECT_FALSE(svc->GetStatus().running);
    s.autoStartServer = true;
    ASSERT_TRUE(svc->UpdateSettings(s));
    svc->ServiceStartup();
    // Another program may take the free port before the start binds it: the start did happen,
    // and a failed start is tried again on the next port.
    for (int attempt = 0; attempt < 20 && !svc->GetStatus().running; ++attempt) {
        // A port taken by another program is the one failure that may be retried. With another
        // reason, or none at all, the test fails instead of looping on.
        ASSERT_NE(svc->GetStatus().error.find("already in use"), std::string::npos) << svc->GetStatus().error;
        s.port = portOf(testing::freeLocalAddress());
        (void)svc->UpdateSettings(s);
    }
    EXPECT_TRUE(svc->GetStatus().running);
    // A shutdown must also stop a server that was started by the startup and not by a call to
    // Start.
    svc->ServiceShutdown();
    EXPECT_FALSE(svc->GetStatus().running);
}

TEST_F(ServiceTest, PreviewCapsAtTwentyImages) {
    // The text holds 24 equal labels and one wider one, 25 in all, so the cap drops five and the
    // warning must still name the full number. Despite its name, err is true when the preview
    // succeeded.
    auto [p, err] = svc->PreviewZPL(repeat("^XA^FO10,10^GB80,80,80^FS^PW200^XZ", 24) + "^XA^PW300^FO10,10^GB80,80,80^FS^XZ");
    EXPECT_TRUE(err);
    EXPECT_EQ(p.images.size(), 20u);
    ASSERT_FALSE(p.warnings.empty());
    EXPECT_EQ(p.warnings.back(), "Showing the first 20 of 25 labels.");
    EXPECT_EQ(p.images[0].substr(0, 22), "data:image/png;base64,");
    EXPECT_EQ(p.images[0].substr(22, 4), "iVBO");  // base64 of "\x89PNG"
    EXPECT_GT(p.width, 0);
    // A preview is not a job: it leaves both the history and the counters untouched.
    EXPECT_EQ(svc->History()->Labels().size(), 0u);
    EXPECT_EQ(svc->GetStats().jobs, 0);

    auto empty = call("PreviewZPL", json::array({""}));
    ASSERT_TRUE(empty) << empty.error().message();
    // Empty input is not an error, and both lists come back as empty arrays instead of null, so
    // the front end can loop over them without a check.
    EXPECT_EQ((*empty)["images"], json::array());
    EXPECT_EQ((*empty)["warnings"], json::array());
}

TEST_F(ServiceTest, DeletingTheForwardTargetClearsTheSelection) {
    testing::RawSink sink;
    Printer p = saveSink("Sink", sink.address());
    forwardTo(p.printerID);
    ASSERT_TRUE(call("DeletePrinter", json::array({p.printerID})));
    // Only the selection goes, not the mode. Printing then reports that no printer is selected
    // instead of silently dropping the delivery.
    EXPECT_EQ(svc->GetSettings().mode, "forward");
    EXPECT_EQ(svc->GetSettings().forwardPrinterID, 0);
    EXPECT_EQ(print(Box).error, "Forward mode is on but no printer is selected.");

    auto g = store->SaveRelayGroup(RelayGroup{0, "G", {1}});
    ASSERT_TRUE(g);
    update([](Settings& s) { s.relayGroupID = 1; });
    ASSERT_TRUE(call("DeleteRelayGroup", json::array({g->groupID})));
    EXPECT_EQ(svc->GetSettings().relayGroupID, 0);
}

// A refused folder must leave everything as it was: the settings in force, the stored ones, the
// other fields of the same update, and the event record.
TEST_F(ServiceTest, ATypedSaveFolderMustBeAWritableFolderOfTheUsers) {
    const std::string mine = dir + "/labels";
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    update([](Settings& s) { s.saveLabels = true; });
    Settings s = svc->GetSettings();
    s.saveDir = mine;
    ASSERT_TRUE(svc->UpdateSettings(s));

    const std::string file = dir + "/file";
    std::ofstream(file) << "x";
    // Another user's folder: as root, one handed to nobody; otherwise the root folder.
    std::string foreign = "/";
    // The root folder is foreign to an ordinary user but belongs to root. Root can also write
    // anywhere, so in that case only the owner can be the ground for refusal.
    if (::geteuid() == 0) {
        foreign = dir + "/theirs";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0777), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }
    struct Case {
        // The folder to try and the end of the message that refuses it; in the dialog cases an
        // empty reason means the folder is accepted.
        std::string dir, why;
    };
    // In the last case the length 11 keeps the NUL byte and the ten characters after it. A system
    // call would stop at the NUL and see the valid folder before it, so this text has to be
    // refused before it reaches one.
    std::vector<Case> cases = {
        {"labels", "is not a full path (it must start with \"/\")"},
        {dir + "/missing", "does not exist"},
        {file, "is not a folder"},
        {foreign, "belongs to another user"},
        {mine + std::string("\0/elsewhere", 11), "holds a NUL byte"},
    };
    if (::geteuid() != 0) {  // root may write anywhere
        const std::string locked = dir + "/locked";
        // Mode 0500 lets the owner list and enter the folder but not create files in it, so
        // ownership passes and writing fails.
        ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
        cases.push_back({locked, "cannot be written"});
    }
    desk->clear();
    for (const auto& c : cases) {
        Settings t = svc->GetSettings();
        t.saveDir = c.dir;
        // A harmless change travels with the bad folder, to show that an update is taken whole or
        // not at all.
        t.theme = "dark";
        auto r = svc->UpdateSettings(t);
        ASSERT_FALSE(r) << c.dir;
        EXPECT_EQ(r.error().message(), zpl::base::format("The settings were not saved: the save folder %q %s.", c.dir, c.why));
        EXPECT_EQ(svc->GetSettings().saveDir, mine) << c.dir;
        EXPECT_EQ(store->LoadSettings().saveDir, mine) << c.dir;
        EXPECT_EQ(svc->GetSettings().theme, "auto") << "nothing of a refused update is taken";
    }
    EXPECT_TRUE(desk->events().empty());
    // Clearing the folder is always possible.
    s = svc->GetSettings();
    s.saveDir = "";
    ASSERT_TRUE(svc->UpdateSettings(s));
    // A folder from the dialog is checked the same way: the dialog gives back what was typed in
    // it, such as a folder that does not exist, written with a "/" at its end.
    const Case dialog[] = {
        {foreign, "belongs to another user"},
        {dir + "/new/", "does not exist"},
        {mine, ""},
    };
    // The accepted folder comes last, because each refused case expects the save folder to be
    // still empty.
    for (const auto& c : dialog) {
        desk->folder = c.dir;
        auto chosen = svc->ChooseSaveDirectory();
        if (c.why.empty()) {
            ASSERT_TRUE(chosen) << chosen.error().message();
            EXPECT_EQ(*chosen, c.dir);
            EXPECT_EQ(svc->GetSettings().saveDir, c.dir);
            continue;
        }
        ASSERT_FALSE(chosen) << c.dir;
        EXPECT_EQ(chosen.error().message(),
                  zpl::base::format("The settings were not saved: the save folder %q %s.", c.dir, c.why));
        EXPECT_EQ(svc->GetSettings().saveDir, "") << c.dir;
    }
}

// A save folder read from the database passes the check a typed one does: one that does not suit
// turns saving off for the run, and the start names it; the stored settings stay as they are.
TEST_F(ServiceTest, AStoredSaveFolderPassesTheSameCheck) {
    const std::string mine = dir + "/labels";
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    const std::string file = dir + "/file";
    std::ofstream(file) << "x";
    struct Case {
        std::string dir, why;  // why it is refused, or empty when it is kept
    };
    const Case cases[] = {
        {mine, ""},
        {"labels", "is not a full path (it must start with \"/\")"},
        {dir + "/missing", "does not exist"},
        {file, "is not a folder"},
        {mine + std::string("\0/elsewhere", 11), "holds a NUL byte"},
    };
    // Each case writes to the store directly and then restarts the service, so the folder arrives
    // by way of the start and does not pass UpdateSettings first.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        Settings stored = DefaultSettings();
        stored.saveLabels = stored.saveZPL = true;
        stored.saveDir = c.dir;
        ASSERT_TRUE(store->SaveSettings(stored));
        ::testing::internal::CaptureStderr();
        // The restart runs while standard error is captured, because the refusal of a stored
        // folder is written there during the start.
        restart(testLimits());
        const std::string said = ::testing::internal::GetCapturedStderr();
        Settings inForce = svc->GetSettings();
        EXPECT_EQ(store->LoadSettings(), stored) << "the stored settings stay";
        if (c.why.empty()) {
            EXPECT_EQ(inForce, stored);
            EXPECT_EQ(said, "");
            continue;
        }
        EXPECT_EQ(inForce.saveDir, "");
        EXPECT_FALSE(inForce.saveLabels);
        EXPECT_NE(said.find(zpl::base::format(" The save folder %q of the saved settings %s, so nothing is saved until "
                                              "a folder is chosen; the saved settings are kept unless the settings "
                                              "are changed.\n",
                                              c.dir, c.why)),
                  std::string::npos)
            << said;
        // The same folder typed again is checked again.
        Settings typed = inForce;
        typed.saveDir = c.dir;
        // Saving was turned off by the start, so it is switched on again here to make a full
        // request with the refused folder.
        typed.saveLabels = true;
        auto r = svc->UpdateSettings(typed);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), zpl::base::format("The settings were not saved: the save folder %q %s.", c.dir, c.why));
    }
}

// What a run killed while saving left in a save folder goes at the next start, and when a folder
// with such files becomes the save folder; the saved files themselves and what this run writes stay.
TEST_F(ServiceTest, TemporaryFilesOfAKilledRunGoAtStartAndWhenTheFolderChanges) {
    const std::string first = dir + "/first", second = dir + "/second";
    ASSERT_EQ(::mkdir(first.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(second.c_str(), 0700), 0);
    // An hour back makes the files clearly older than anything this run writes.
    const auto hourAgo = std::chrono::system_clock::now() - 1h;
    // Creates a file and then sets both its access and modification times. The order matters,
    // since writing the content afterwards would set the modification time to now.
    auto leave = [&](const std::string& path) {
        std::ofstream(path) << "x";
        auto s = std::chrono::duration_cast<std::chrono::seconds>(hourAgo.time_since_epoch()).count();
        timespec t[2] = {{static_cast<time_t>(s), 0}, {static_cast<time_t>(s), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
    };
    // A leftover has a leading dot, the name of the file being saved, and a six-character ending.
    // The files without that pattern, label-42.png and notes.txt, have the same age and must stay,
    // so age alone does not condemn a file.
    leave(first + "/.label-42.png.A1b2C3");
    leave(first + "/label-42.png");
    leave(second + "/.label_2024-03-05_14-07-09.123_7.zpl.zzzzzz");
    leave(second + "/notes.txt");

    // Polls for up to 3000 times 10 ms, about 30 seconds, so the removal need not be finished when
    // the restart or the settings call returns.
    auto gone = [](const std::string& path) {
        for (int i = 0; i < 3000 && fs::exists(path); ++i) std::this_thread::sleep_for(10ms);
        return !fs::exists(path);
    };
    Settings s = svc->GetSettings();
    s.saveDir = first;
    // Stored directly, so that the first folder is met by the start; the second folder is reached
    // through a settings change below.
    ASSERT_TRUE(store->SaveSettings(s));
    restart(testLimits());
    EXPECT_TRUE(gone(first + "/.label-42.png.A1b2C3"));
    s.saveDir = second;
    ASSERT_TRUE(svc->UpdateSettings(s));
    EXPECT_TRUE(gone(second + "/.label_2024-03-05_14-07-09.123_7.zpl.zzzzzz"));
    EXPECT_TRUE(fs::exists(first + "/label-42.png"));
    EXPECT_TRUE(fs::exists(second + "/notes.txt"));
    std::vector<std::string> left;
    for (const auto& d : {first, second})
        for (const auto& e : fs::directory_iterator(d)) left.push_back(e.path().filename().string());
    // The order of a directory listing is not defined, so the names are sorted before the exact
    // comparison. That comparison also catches extra files left in either folder.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"label-42.png", "notes.txt"})) << "the clock's probe stays away";
}

TEST_F(ServiceTest, SettingsArgumentKeepsKeysTheFrontEndDoesNotSend) {
    update([](Settings& s) { s.printerPassword = "1234"; });
    // Only two keys are sent. The others keep their values in force, so a front end that does not
    // know the password cannot erase it by saving.
    auto r = call("UpdateSettings", json::array({json{{"historyLimit", 1}, {"theme", "dark"}}}));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)["theme"], "dark");
    EXPECT_EQ(svc->GetSettings().printerPassword, "1234");
    EXPECT_EQ(store->LoadSettings().historyLimit, 1);
    // Three labels against a history limit of 1 leave one, which shows that the new limit applies
    // to the next job without a restart.
    print(repeat(Box, 3));
    EXPECT_EQ(svc->History()->Labels().size(), 1u);
    auto changed = desk->waitFor("settings:changed", 2, 0ms);
    EXPECT_EQ(changed.size(), 2u);
}

TEST_F(ServiceTest, DialogsGoThroughTheDesktop) {
    desk->folder = dir;
    auto chosen = call("ChooseSaveDirectory");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, dir);
    EXPECT_EQ(svc->GetSettings().saveDir, dir);
    // Choosing a folder does not turn saving on; that remains a separate setting.
    EXPECT_FALSE(svc->GetSettings().saveLabels);
    ASSERT_TRUE(call("OpenSaveDirectory"));
    EXPECT_EQ(desk->opened, std::vector<std::string>{dir});

    print(Box, true);
    int64_t id = svc->History()->Labels()[0].id;
    struct Case {
        std::string chosen, written;
    };
    // ".png" is added only when the file name itself has no extension: "dock.label" stays, and the
    // dot in the folder "a.b" does not count. An empty choice is a cancelled dialog, which
    // succeeds with an empty path and writes nothing.
    const Case cases[] = {
        {dir + "/plain", dir + "/plain.png"},
        {dir + "/dock.label", dir + "/dock.label"},
        {dir + "/a.b/plain", dir + "/a.b/plain.png"},
        {"", ""},
    };
    // Created before the loop, because the third case writes into it.
    fs::create_directory(dir + "/a.b");
    for (const auto& c : cases) {
        desk->saveAs = c.chosen;
        auto r = call("SaveLabelAs", json::array({id}));
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, c.written);
        if (!c.written.empty()) {
            EXPECT_EQ(readFile(c.written), *svc->History()->PNG(id));
        }
    }
    EXPECT_EQ(desk->proposed.back(), "label-" + std::to_string(id) + ".png");
}

TEST_F(ServiceTest, EveryMethodsErrorText) {
    std::string addr = startOnFreePort();
    Job kept = print(Box, true);
    // Points at the service's own listener under the name "localhost", so the loop check must
    // recognise it although the server's address is written as 127.0.0.1.
    Printer self = savePrinter("Me", "localhost", portOf(addr));
    // Answers every request with HTTP 500, so the first delivery and the PNG fallback both fail
    // and the error has to carry both reasons.
    testing::FakeIPP refusing([](const testing::FakeIPP::Request&) {
        testing::FakeIPP::Response r;
        r.http = 500;
        r.reason = "Internal Server Error";
        return r;
    });
    Printer ipp = saveSink("IPP", refusing.address(), "IPP");
    testing::FullListener full;
    struct Case {
        std::string method;
        json args;
        std::string want;
    };
    // An empty expected text means the call succeeds. Deleting a printer that does not exist and
    // starting a running server are such cases. The number 999 stands for an entry that was never
    // created.
    const std::vector<Case> cases = {
        {"JobZPL", {999}, "this job is no longer in the history"},
        {"ResendJob", {999, self.printerID}, "this job is no longer in the history"},
        {"ResendJob", {kept.id, 999}, "printer 999: not found"},
        {"ResendJob", {kept.id, self.printerID}, "this is the emulator's own port; skipped so the job does not loop"},
        {"ResendJob", {kept.id, ipp.printerID},
         "IPP: HTTP 500 Internal Server Error (PNG fallback: IPP: HTTP 500 Internal Server Error)"},
        {"SaveLabelAs", {999}, "this label is no longer in the history"},
        {"OpenSaveDirectory", json::array(), "no save folder is set"},
        {"SaveRelayGroup", {json{{"name", "G"}, {"printerIDs", json::array()}}}, "pick at least one printer"},
        {"TestPrinter", {json{{"printerName", ""}, {"ipAddress", "127.0.0.1"}, {"printerPort", 9100}}},
         "printer name is required"},
        {"TestPrinter", {json{{"printerName", "X"}, {"ipAddress", "a@b"}, {"printerPort", 9100}}},
         "\"a@b\" is not a valid host"},
        {"SavePrinter", {json{{"printerName", "New"}, {"ipAddress", "10.0.0.9"}, {"printerPort", 9100}}},
         "unknown printer type \"\""},
        {"DeletePrinter", {999}, ""},
        {"Start", json::array(), ""},
        {"Nope", json::array(), "unknown method \"Nope\""},
        {"JobZPL", json::array(), "missing argument 1"},
        {"JobZPL", {"x"}, "argument 1: not an integer"},
        // Numbers beyond 64 bits are refused before any conversion.
        {"JobZPL", {1e300}, "argument 1: not an integer"},
        {"RemoveLabel", {-1e19}, "argument 1: not an integer"},
        {"JobZPL", {2.5}, "argument 1: not an integer"},
        {"SetAutoStart", {1}, "argument 1: not a boolean"},
        {"PrintZPL", {5}, "argument 1: not a text"},
    };
    // The rows share one service, and none of them adds a job, printer or group, since the saving
    // ones are refused. The counts after the loop rely on that.
    for (const auto& c : cases) {
        auto r = call(c.method, c.args);
        if (c.want.empty()) {
            EXPECT_TRUE(r) << c.method << " " << c.args << ": " << r.error().message();
        } else {
            ASSERT_FALSE(r) << c.method << " " << c.args;
            EXPECT_EQ(r.error().message(), c.want) << c.method << " " << c.args;
        }
    }
    // Successful answers of the other methods.
    EXPECT_EQ(*call("Version"), "3.0.1");
    EXPECT_EQ(*call("JobZPL", {kept.id}), Box);
    EXPECT_EQ((*call("Status"))["running"], true);
    EXPECT_EQ(call("Labels")->size(), 1u);
    EXPECT_EQ(call("Jobs")->size(), 1u);
    EXPECT_EQ(*call("AutoStartEnabled"), false);
    ASSERT_TRUE(call("SetAutoStart", {true}));
    // The two are "Me" and "IPP"; the refused SavePrinter row has left nothing behind.
    EXPECT_EQ(call("Printers")->size(), 2u);
    auto saved = call("SavePrinter", {json{{"printerName", "New"}, {"ipAddress", "10.0.0.9"}, {"printerPort", 9100}, {"printerType", "ZPL"}}});
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_GT((*saved)["printerID"].get<int64_t>(), 0);
    auto group = call("SaveRelayGroup", {json{{"name", "G"}, {"printerIDs", {self.printerID}}}});
    ASSERT_TRUE(group);
    EXPECT_EQ(call("RelayGroups")->size(), 1u);
    // Testing a connection to the service's own port is allowed, unlike resending a job to it,
    // because no job is sent that could loop.
    auto ms = call("TestPrinter", {json{{"printerName", "X"}, {"ipAddress", "127.0.0.1"}, {"printerPort", portOf(addr)}, {"printerType", "ZPL"}}});
    ASSERT_TRUE(ms) << ms.error().message();
    EXPECT_GE(ms->get<int64_t>(), 0);
    auto printed = call("PrintZPL", {Box, true});
    ASSERT_TRUE(printed);
    EXPECT_EQ((*printed)["labels"], 1);
    ASSERT_TRUE(call("RemoveLabel", {(*printed)["id"]}));
    ASSERT_TRUE(call("ClearLabels"));
    EXPECT_EQ(call("Labels")->size(), 0u);
    EXPECT_EQ(desk->waitFor("labels:cleared", 1, 0ms).size(), 1u);
    EXPECT_TRUE(desk->waitFor("labels:cleared", 1, 0ms)[0].payload.is_null());
    // A resend reaches a real printer and is not recorded.
    testing::RawSink sink;
    Printer raw = saveSink("Raw", sink.address());
    Job again = print(Box, true);
    auto d = call("ResendJob", {again.id, raw.printerID});
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ((*d)["ok"], true);
    EXPECT_EQ(sink.waitConnections(1, 5s), std::vector<std::string>{Box});
    // The three are the first job, the one printed through call() and the one printed for the
    // resend. Clearing the labels does not reset the count, and the resend does not raise it.
    EXPECT_EQ(svc->GetStats().jobs, 3);
}

TEST_F(ServiceTest, JobZPLIsValidText) {
    Job j = print(std::string("^XA^FDab\xff\xfe^FS^XZ"), true);
    auto r = call("JobZPL", {j.id});
    ASSERT_TRUE(r);
    // Each of the two invalid bytes becomes one replacement character, U+FFFD, which takes three
    // bytes in UTF-8. The text around them is unchanged.
    EXPECT_EQ(*r, "^XA^FDab\xEF\xBF\xBD\xEF\xBF\xBD^FS^XZ");
    // Writing JSON throws on text that is not valid UTF-8, so an unrepaired job text would break
    // the whole answer.
    EXPECT_NO_THROW((void)r->dump());
}

TEST_F(ServiceTest, ASettingsSaveThatFailsChangesNothing) {
    Settings before = update([](Settings& s) { s.labelWidth = 3; });
    // Another program holds the database's write lock past the busy timeout.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir + "/Ostrelle.db").c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write, so the
    // service's save is certain to meet it.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    Settings changed = before;
    changed.labelWidth = 5;
    changed.saveLabels = true;
    auto r = svc->UpdateSettings(changed);
    // The lock is released before the assertions, so that a failed one does not leave the database
    // locked for the rest of the run.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "The settings were not saved: database is locked.");
    EXPECT_EQ(svc->GetSettings(), before) << "the values in force changed without being stored";
    EXPECT_EQ(store->LoadSettings(), before);
    // The one event allowed here comes from the successful update at the top of the test.
    EXPECT_TRUE(desk->waitFor("settings:changed", 2, 0ms).size() < 2) << "a change was announced";
}

// The fixture's tests pass their own limits, so the defaults a plain ServiceLimits carries are
// pinned here; changing one by accident would otherwise go unnoticed by them.
TEST(ServiceLimits, ProductionValues) {
    ServiceLimits l;
    EXPECT_EQ(l.delivery, 60s);
    EXPECT_EQ(l.printerTest, 5s);
    EXPECT_EQ(l.forward.connect, 5s);
    EXPECT_EQ(l.forward.rawWrite, 30s);
    EXPECT_EQ(l.forward.rawEnd, 2s);
    EXPECT_EQ(l.forward.busy, 300s);
}

}  // namespace
}  // namespace ostrelle
