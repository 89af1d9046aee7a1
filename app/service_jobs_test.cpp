#include "app/service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include <curl/curl.h>

#include "app/printport/replies.h"
#include "app/testing/service_fixture.h"

namespace ostrelle {
namespace {

using namespace servicetest;

// clientHello is a TLS 1.2 greeting with one cipher suite and the server name `name`.
std::string clientHello(std::string_view name) {
    auto be16 = [](size_t n) { return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)}; };
    const std::string sni = be16(name.size() + 3) + '\0' + be16(name.size()) + std::string(name);
    const std::string extensions = be16(0) + be16(sni.size()) + sni;
    std::string hello = std::string("\x03\x03", 2) + std::string(32, '\x5a') + '\0' + be16(2) +
                        std::string("\x00\x2f", 2) + std::string("\x01\x00", 2) + be16(extensions.size()) + extensions;
    hello = std::string("\x01\x00", 2) + be16(hello.size()) + hello;
    return std::string("\x16\x03\x01", 3) + be16(hello.size()) + hello;
}

// httpsGreeting has a real TLS client (the HTTP client the program forwards with) load
// https://<name>:<port>/ from the print port, the name resolving to its address.
void httpsGreeting(const std::string& addr, const std::string& name) {
    const std::string port = addr.substr(addr.rfind(':') + 1);
    CURL* h = curl_easy_init();
    curl_slist* resolve = curl_slist_append(nullptr, (name + ":" + port + ":127.0.0.1").c_str());
    const std::string url = "https://" + name + ":" + port + "/";
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    EXPECT_NE(curl_easy_perform(h), CURLE_OK);
    curl_slist_free_all(resolve);
    curl_easy_cleanup(h);
}

TEST_F(ServiceTest, PreviewJobFromThePrintPortShowsLabelsBeforeItIsDone) {
    std::string addr = startOnFreePort();
    testing::Client c(addr);
    ASSERT_TRUE(c.ok());
    c.send(repeat(Box, 2));
    auto done = desk->waitFor("job:done", 1);
    ASSERT_EQ(done.size(), 1u);
    auto events = desk->events();
    size_t added = 0, finished = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].name == "labels:added") added = i + 1;
        if (events[i].name == "job:done") finished = i + 1;
    }
    ASSERT_GT(added, 0u);
    EXPECT_LT(added, finished);
    const json& labels = events[added - 1].payload;
    ASSERT_EQ(labels.size(), 2u);
    const json& job = done[0].payload;
    EXPECT_EQ(job["mode"], "preview");
    EXPECT_EQ(job["deliveries"], json::array());
    EXPECT_EQ(job["error"], "");
    EXPECT_EQ(job["labels"], 2);
    EXPECT_EQ(job["source"].get<std::string>().substr(0, 10), "127.0.0.1:");
    auto route = svc->History()->Middleware([](const http::Request&) { return http::NotFound(); });
    for (int i = 0; i < 2; ++i) {
        int64_t id = labels[i]["id"];
        EXPECT_EQ(labels[i]["index"], i);
        EXPECT_EQ(labels[i]["jobID"], job["id"]);
        EXPECT_EQ(labels[i]["url"], "/labels/" + std::to_string(id) + ".png");
        auto res = route(http::Request{"GET", labels[i]["url"]});
        EXPECT_EQ(res.status, 200);
        ASSERT_TRUE(res.body);
        EXPECT_EQ(static_cast<int64_t>(res.body->size()), labels[i]["bytes"].get<int64_t>());
    }
    EXPECT_EQ(labels[1]["id"].get<int64_t>(), labels[0]["id"].get<int64_t>() + 1);
}

TEST_F(ServiceTest, TargetErrorsAreTheJobsError) {
    std::string addr = startOnFreePort();
    int64_t port = portOf(addr);
    struct Case {
        std::string name;
        std::string host;
        std::string want;  // "" = delivered
    };
    testing::RawSink sink;
    const Case cases[] = {
        {"Local", "localhost", "Local is this emulator (port %d); forwarding to it would loop forever."},
        {"Second", "127.0.0.2", "Second is this emulator (port %d); forwarding to it would loop forever."},
        {"Six", "::1", "Six is this emulator (port %d); forwarding to it would loop forever."},
    };
    for (const auto& c : cases) {
        Printer p = savePrinter(c.name, c.host, port);
        forwardTo(p.printerID);
        Job j = print(Box);
        EXPECT_EQ(j.error, zpl::base::format(c.want, port)) << c.host;
        EXPECT_TRUE(j.deliveries.empty());
        EXPECT_EQ(j.labels, 0);
    }
    // The same machine on another port is a real printer.
    Printer other = savePrinter("Other", "localhost", sink.port());
    forwardTo(other.printerID);
    Job j = print(Box);
    EXPECT_EQ(j.error, "");
    ASSERT_EQ(j.deliveries.size(), 1u);
    EXPECT_TRUE(j.deliveries[0].ok) << j.deliveries[0].error;
    EXPECT_EQ(sink.waitConnections(1, 5s), std::vector<std::string>{Box});

    forwardTo(0);
    EXPECT_EQ(print(Box).error, "Forward mode is on but no printer is selected.");
    forwardTo(999);
    EXPECT_EQ(print(Box).error, "printer 999: not found");

    update([](Settings& s) { s.mode = "relay"; s.relayGroupID = 0; });
    EXPECT_EQ(print(Box).error, "Relay mode is on but no relay group is selected.");
    Printer gone = savePrinter("Gone", "127.0.0.1", 1);
    auto g = store->SaveRelayGroup(RelayGroup{0, "Empty", {gone.printerID}});
    ASSERT_TRUE(g);
    ASSERT_TRUE(store->DeletePrinter(gone.printerID));
    Settings s = svc->GetSettings();
    s.relayGroupID = g->groupID;
    ASSERT_TRUE(svc->UpdateSettings(s));
    EXPECT_EQ(print(Box).error, "Relay group \"Empty\" has no printers.");

    // The editor's preview flag wins over relay mode.
    Job shown = print(Box, true);
    EXPECT_EQ(shown.mode, "preview");
    EXPECT_EQ(shown.error, "");
    EXPECT_EQ(shown.labels, 1);
    EXPECT_EQ(shown.source, "ZPL editor (preview)");
    EXPECT_EQ(print(Box).source, "ZPL editor");
}

// Listening on every interface, the print port is this emulator at any address of this machine,
// in either family and in the IPv4 form mapped into IPv6: forwarding there would loop.
TEST_F(ServiceTest, ListeningOnEveryInterfaceEveryAddressOfThisMachineIsItself) {
    const std::string every = startOnEveryInterface();
    ASSERT_NE(every, "");
    const int64_t port = svc->GetSettings().port;
    std::vector<std::string> hosts = {"::1", "[::1]", "::ffff:127.0.0.1", "[::ffff:127.0.0.1]", "127.0.0.1"};
    for (const std::string& a : svc->GetStatus().addresses) {
        hosts.push_back(a);
        if (a.find(':') == std::string::npos) hosts.push_back("::ffff:" + a);
    }
    for (size_t i = 0; i < hosts.size(); ++i) {
        const std::string name = "Me " + std::to_string(i);
        Printer p = savePrinter(name, hosts[i], port);
        forwardTo(p.printerID);
        Job j = print(Box);
        EXPECT_EQ(j.error, zpl::base::format("%s is this emulator (port %d); forwarding to it would loop forever.", name, port))
            << hosts[i];
        EXPECT_TRUE(j.deliveries.empty()) << hosts[i] << ": sent";
    }
}

TEST_F(ServiceTest, RelayDeliversToEveryMemberInParallelAndSkipsItself) {
    std::string addr = startOnFreePort();
    testing::RawSink sink;
    testing::FullListener slowA, slowB;  // connecting to either hangs until the connect limit
    Printer self = savePrinter("Me", "127.0.0.1", portOf(addr));
    Printer good = saveSink("Sink", sink.address());
    Printer a = saveSink("SlowA", slowA.address());
    Printer b = saveSink("SlowB", slowB.address());
    auto g = store->SaveRelayGroup(RelayGroup{0, "All", {self.printerID, good.printerID, a.printerID, b.printerID}});
    ASSERT_TRUE(g);
    Settings s = svc->GetSettings();
    s.mode = "relay";
    s.relayGroupID = g->groupID;
    ASSERT_TRUE(svc->UpdateSettings(s));
    auto start = std::chrono::steady_clock::now();
    Job j = print(Box);
    auto took = std::chrono::steady_clock::now() - start;
    const auto connect = testLimits().forward.connect;
    EXPECT_LT(took, 2 * connect - 200ms) << "two connects that hang ran one after the other";
    EXPECT_EQ(j.error, "");
    ASSERT_EQ(j.deliveries.size(), 4u);
    EXPECT_EQ(j.deliveries[0].printerName, "Me");
    EXPECT_FALSE(j.deliveries[0].ok);
    EXPECT_EQ(j.deliveries[0].error, "this is the emulator's own port; skipped so the job does not loop");
    EXPECT_TRUE(j.deliveries[1].ok) << j.deliveries[1].error;
    EXPECT_EQ(j.deliveries[1].printerID, good.printerID);
    EXPECT_FALSE(j.deliveries[2].ok);
    EXPECT_FALSE(j.deliveries[3].ok);
    EXPECT_EQ(sink.waitConnections(1, 5s), std::vector<std::string>{Box});
    EXPECT_EQ(svc->GetStats().failures, 1);
}

TEST_F(ServiceTest, RenderingOnlyWhenShownOrAnIPPTargetNeedsIt) {
    testing::RawSink sink;
    testing::FakeIPP ipp;
    const std::string job = "^XA^FO10,10^GB80,80,80^FS^XZ\x01\xff trailing";
    Printer raw = saveSink("Raw", sink.address());
    forwardTo(raw.printerID, false);
    Job j = print(job);
    EXPECT_EQ(j.labels, 0);
    EXPECT_EQ(j.renderMs, 0);
    ASSERT_EQ(j.deliveries.size(), 1u);
    EXPECT_TRUE(j.deliveries[0].ok);
    EXPECT_EQ(sink.waitConnections(1, 5s), std::vector<std::string>{job});
    EXPECT_TRUE(desk->waitFor("labels:added", 1, 0ms).empty());

    Printer printer = saveSink("IPP", ipp.address(), "IPP");
    forwardTo(printer.printerID, false);
    j = print(Box + "^XA^XZ");  // the blank second label is not sent
    EXPECT_EQ(j.labels, 1);
    EXPECT_GT(j.renderMs, 0);
    ASSERT_EQ(j.deliveries.size(), 1u);
    EXPECT_TRUE(j.deliveries[0].ok) << j.deliveries[0].error;
    auto reqs = ipp.requests();
    ASSERT_EQ(reqs.size(), 1u);
    testing::IPPMessage m;
    ASSERT_TRUE(testing::parseIPP(reqs[0].body, m));
    EXPECT_EQ(m.document.substr(0, 5), "%PDF-");
    EXPECT_TRUE(desk->waitFor("labels:added", 1, 0ms).empty());

    j = print("^XA^XZ");
    ASSERT_EQ(j.deliveries.size(), 1u);
    EXPECT_EQ(j.deliveries[0].error, "nothing to print");

    forwardTo(printer.printerID, true);
    j = print(Box);
    EXPECT_EQ(desk->waitFor("labels:added", 1, 0ms).size(), 1u);
}

TEST_F(ServiceTest, SixHundredLabelsPrintWholeFromThePrintPortButStopAt500InOneJob) {
    update([](Settings& s) {
        s.labelWidth = 1;
        s.labelHeight = 1;
    });
    const std::string limit = "job produced more than 500 labels; the rest were skipped";
    // One job of the editor keeps 500 labels and fails with the reason.
    Job j = print(repeat(Box, 600));
    EXPECT_EQ(j.labels, 500);
    EXPECT_EQ(j.error, limit);
    auto added = desk->waitFor("labels:added", 1);
    ASSERT_EQ(added.size(), 1u);
    ASSERT_EQ(added[0].payload.size(), 500u);
    EXPECT_EQ(added[0].payload[499]["warnings"].back(), limit);
    EXPECT_EQ(added[0].payload[0]["warnings"], added[0].payload[499]["warnings"]);
    EXPECT_EQ(svc->GetStats().failures, 1);

    // The same bytes from a host go on in jobs of at most 500 formats: every label is printed.
    testing::Client c(startOnFreePort());
    c.send(repeat(Box, 600));
    c.shutdownWrite();
    auto done = desk->waitFor("job:done", 3, 120s);
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[1].payload["labels"], 500);
    EXPECT_EQ(done[2].payload["labels"], 100);
    EXPECT_EQ(done[1].payload["error"], "");
    EXPECT_EQ(done[2].payload["error"], "");
    EXPECT_LT(done[1].payload["id"].get<int64_t>(), done[2].payload["id"].get<int64_t>());
    Stats st = svc->GetStats();
    EXPECT_EQ(st.labels, 1100);
    EXPECT_EQ(st.failures, 1);
}

TEST_F(ServiceTest, AnHTTPRequestOnThePrintPortIsRefusedAndShownWithItsReason) {
    std::string out = dir + "/out";
    fs::create_directory(out);
    testing::RawSink sink;
    Printer p = saveSink("Dock", sink.address());
    forwardTo(p.printerID, true);
    Settings s = svc->GetSettings();
    s.saveLabels = true;
    s.saveZPL = true;
    s.saveDir = out;
    ASSERT_TRUE(svc->UpdateSettings(s));
    std::string addr = startOnFreePort();

    // What a web page's fetch() sends to the port.
    const std::string request = "POST / HTTP/1.1\r\nHost: " + addr +
                                "\r\nOrigin: http://127.0.0.1:8000\r\nContent-Type: text/plain;charset=UTF-8\r\n"
                                "Content-Length: " + std::to_string(Box.size()) + "\r\n\r\n" + Box;
    testing::Client page(addr);
    page.send(request);
    EXPECT_TRUE(page.closedWithin(30s));
    auto done = desk->waitFor("job:done", 1, 30s);
    ASSERT_EQ(done.size(), 1u);
    const json& job = done[0].payload;
    EXPECT_EQ(job["error"], HTTPRefused);
    EXPECT_EQ(job["labels"], 0);
    EXPECT_EQ(job["deliveries"], json::array());
    EXPECT_GT(job["bytes"].get<int64_t>(), 0);
    EXPECT_EQ(job["source"], net::localAddress(page.fd()));
    auto kept = svc->History()->Jobs();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].error, HTTPRefused);
    EXPECT_FALSE(svc->JobZPL(kept[0].id)) << "the refused bytes were kept";
    EXPECT_EQ(svc->GetStats().failures, 1);

    // The same label as raw ZPL is shown, saved and forwarded: the refused one was not.
    testing::Client host(addr);
    host.send(Box);
    host.shutdownWrite();
    ASSERT_EQ(desk->waitFor("job:done", 2, 30s).size(), 2u);
    EXPECT_EQ(sink.waitConnections(1, 30s), std::vector<std::string>{Box});
    auto added = desk->waitFor("labels:added", 1, 0ms);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].payload[0]["jobID"], done[0].payload["id"].get<int64_t>() + 1);
    svc->ServiceShutdown();  // the saver finishes what it was given
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(out)) {
        EXPECT_NE(e.path().filename().string().find("_" + std::to_string(kept[0].id + 1)), std::string::npos) << e.path();
        ++files;
    }
    EXPECT_EQ(files, 2u);  // the raw job's image and ZPL
}

// A page that loads https:// from the print port: the greeting's server name is the page's to
// choose, so nothing in it may act as a command. It is refused with its reason, unanswered,
// neither kept nor forwarded.
TEST_F(ServiceTest, ATLSGreetingOnThePrintPortIsRefusedAndNothingInItIsActedOn) {
    testing::RawSink sink;
    Printer p = saveSink("Dock", sink.address());
    forwardTo(p.printerID, true);
    std::string addr = startOnFreePort();
    httpsGreeting(addr, "x~hs.test");
    testing::Client page(addr);
    page.send(clientHello("x~dgevil.grf,2,1,ffff.test~hs"));
    EXPECT_EQ(page.readFor(30s), "") << "answered";
    auto done = desk->waitFor("job:done", 2, 30s);
    ASSERT_EQ(done.size(), 2u);
    for (const auto& d : done) {
        EXPECT_EQ(d.payload["error"], TLSRefused);
        EXPECT_EQ(d.payload["labels"], 0);
        EXPECT_EQ(d.payload["deliveries"], json::array());
    }
    for (const auto& j : svc->History()->Jobs()) EXPECT_FALSE(svc->JobZPL(j.id)) << "the refused bytes were kept";
    testing::Client host(addr);
    host.send(Box);
    host.shutdownWrite();
    EXPECT_EQ(sink.waitConnections(1, 30s), std::vector<std::string>{Box}) << "only the label reached the printer";
}

// A web page's burst of image requests to the print port: every one is refused and shown, and the
// job printed before them stays in the history with its ZPL, and can be sent again.
// A status monitor's polls are answered and are no jobs: nothing reaches the printer, the history
// or the counts, while a query sent with a label stays with that label's job.
TEST_F(ServiceTest, StatusPollsAreAnsweredAndNeitherRecordedNorForwarded) {
    testing::RawSink sink;
    Printer p = saveSink("Dock", sink.address());
    forwardTo(p.printerID, true);
    std::string addr = startOnFreePort();
    {
        testing::Client monitor(addr);
        for (int i = 0; i < 5; ++i) {
            monitor.send(i % 2 ? "~HI\r\n" : "~HS\r\n");
            EXPECT_NE(monitor.readFor(30s, 1), "") << "poll " << i << " unanswered";
        }
        monitor.send("~hs");
        monitor.shutdownWrite();
        EXPECT_TRUE(monitor.closedWithin(30s));
    }
    // Later connections of the same host come after the monitor's: any job of its polls would
    // reach the printer first.
    testing::Client host(addr);
    host.send(Box + "~HS");
    host.shutdownWrite();
    EXPECT_TRUE(host.closedWithin(30s));
    testing::Client next(addr);
    next.send(Box);
    next.shutdownWrite();
    EXPECT_EQ(sink.waitConnections(2, 30s), (std::vector<std::string>{Box, Box}));
    auto done = desk->waitFor("job:done", 2, 30s);
    ASSERT_EQ(done.size(), 2u);
    for (const auto& d : done) EXPECT_EQ(d.payload["error"], "");
    EXPECT_EQ(svc->History()->Jobs().size(), 2u);
    auto stats = svc->GetStats();
    EXPECT_EQ(stats.jobs, 2);
    EXPECT_EQ(stats.failures, 0);
}

TEST_F(ServiceTest, RefusedRequestsKeepAShareOfTheirOwnAndPushNoJobOut) {
    testing::RawSink sink;
    Printer p = saveSink("Dock", sink.address());
    std::string addr = startOnFreePort();
    testing::Client host(addr);
    host.send(Box);
    host.shutdownWrite();
    auto printed = desk->waitFor("job:done", 1, 30s);
    ASSERT_EQ(printed.size(), 1u);
    const int64_t jobID = printed[0].payload["id"];
    EXPECT_EQ(printed[0].payload["refused"], false);

    constexpr int Requests = 250;
    for (int i = 0; i < Requests; ++i) {
        testing::Client page(addr);
        page.send("GET /" + std::to_string(i) + ".png HTTP/1.1\r\nHost: " + addr + "\r\nAccept: image/*\r\n\r\n");
        ASSERT_TRUE(page.closedWithin(30s)) << i;
    }
    auto done = desk->waitFor("job:done", 1 + Requests, 60s);
    ASSERT_EQ(done.size(), 1u + Requests);
    std::vector<int64_t> newestRefusals;  // newest first, as the history lists them
    for (size_t i = done.size() - 1; newestRefusals.size() < History::kJobShares.refused; --i) {
        EXPECT_EQ(done[i].payload["refused"], true);
        EXPECT_EQ(done[i].payload["error"], HTTPRefused);
        newestRefusals.push_back(done[i].payload["id"]);
    }

    auto kept = call("Jobs");
    ASSERT_TRUE(kept) << kept.error().message();
    std::vector<int64_t> refusals;
    int64_t jobs = 0;
    for (const auto& j : *kept) {
        if (j["refused"] == true) {
            refusals.push_back(j["id"]);
            EXPECT_EQ(j["error"], HTTPRefused);
            EXPECT_NE(j["source"], "");
            continue;
        }
        ++jobs;
        EXPECT_EQ(j["id"], jobID);
    }
    EXPECT_EQ(jobs, 1);
    EXPECT_EQ(refusals, newestRefusals);
    auto zpl = svc->JobZPL(jobID);
    ASSERT_TRUE(zpl) << zpl.error().message();
    EXPECT_EQ(*zpl, Box);
    auto resent = svc->ResendJob(jobID, p.printerID);
    ASSERT_TRUE(resent) << resent.error().message();
    EXPECT_EQ(sink.waitConnections(1, 30s), std::vector<std::string>{Box});
    auto stats = svc->GetStats();
    EXPECT_EQ(stats.jobs, 1 + Requests);
    EXPECT_EQ(stats.failures, Requests);
}

TEST_F(ServiceTest, AJobKeepsItsWarningsAlsoWhenNoLabelIsShown) {
    const std::string missing = "^XA^XFR:NONE.ZPL^FS^XZ";  // a blank label and a warning
    Renderer own;
    const RenderOutput rendered = own.Render(missing, DefaultSettings());
    const auto want = rendered.warnings;
    ASSERT_FALSE(want.empty());
    // Without a label, the record says first why there is none.
    const auto blankWant = JobWarnings(rendered);
    ASSERT_EQ(blankWant.size(), want.size() + 1);

    Job blank = print(missing);
    EXPECT_EQ(blank.labels, 0);
    EXPECT_EQ(blank.warnings, blankWant);
    // The labels of a job carry the same texts.
    Job shown = print(missing + Box);
    auto added = desk->waitFor("labels:added", 1);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].payload[0]["warnings"], json(shown.warnings));
    EXPECT_EQ(shown.warnings, want);

    Job text = print("hello, printer");
    EXPECT_EQ(text.warnings, std::vector<std::string>{std::string(NoFormatWarning)});
    Job queries = print("~HS\r\n~HI\r\n");
    EXPECT_EQ(queries.warnings, std::vector<std::string>{});

    // The history and the event carry them as well.
    auto done = desk->waitFor("job:done", 4);
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(done[0].payload["warnings"], json(blankWant));
    EXPECT_EQ(done[3].payload["warnings"], json::array());
    auto jobs = call("Jobs");
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->size(), 4u);
    EXPECT_EQ((*jobs)[3]["warnings"], json(blankWant));
    EXPECT_EQ((*jobs)[1]["warnings"], json::array({std::string(NoFormatWarning)}));
}

TEST_F(ServiceTest, SavedFilesCarryTheTimeJobAndLabelNumber) {
    std::string out = dir + "/out";
    fs::create_directory(out);
    Settings s = svc->GetSettings();
    s.saveLabels = true;
    s.saveZPL = true;
    s.saveDir = out;
    ASSERT_TRUE(svc->UpdateSettings(s));
    const std::string zpl = repeat(Box, 2);
    Job j = print(zpl);
    std::string stem = "label_" + jobs::SaveTimeText(j.received) + "_" + std::to_string(j.id);
    std::vector<fs::path> want = {out + "/" + stem + "-1.png", out + "/" + stem + "-2.png", out + "/" + stem + ".zpl"};
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && !fs::exists(want[2])) std::this_thread::sleep_for(10ms);
    auto labels = svc->History()->Labels();  // newest first
    ASSERT_EQ(labels.size(), 2u);
    EXPECT_EQ(readFile(want[0]), *svc->History()->PNG(labels[1].id));
    EXPECT_EQ(readFile(want[1]), *svc->History()->PNG(labels[0].id));
    EXPECT_EQ(readFile(want[2]), zpl);
    for (const auto& p : want) {
        struct stat st {};
        ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0644u) << p;
    }

    // Too big to keep in the history: the images are saved, the ZPL is not.
    std::string big = Box.substr(0, Box.size() - 3) + "^FX" + std::string(History::kMaxZPLBytes, 'a') + "^FS^XZ";
    Job k = print(big);
    ASSERT_EQ(k.labels, 1);
    EXPECT_EQ(k.warnings, std::vector<std::string>{"The ZPL file was not saved: jobs over 4 MiB keep no ZPL."});
    std::string stem2 = "label_" + jobs::SaveTimeText(k.received) + "_" + std::to_string(k.id);
    deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && !fs::exists(out + "/" + stem2 + "-1.png"))
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(fs::exists(out + "/" + stem2 + "-1.png"));
    // Written in order by one saver, so the ZPL would have come right after the image.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(out + "/" + stem2 + ".zpl"));

    s.saveZPL = false;
    ASSERT_TRUE(svc->UpdateSettings(s));
    Job m = print(Box);
    std::string stem3 = "label_" + jobs::SaveTimeText(m.received) + "_" + std::to_string(m.id);
    svc->ServiceShutdown();  // the saver finishes what it was given
    EXPECT_TRUE(fs::exists(out + "/" + stem3 + "-1.png"));
    EXPECT_FALSE(fs::exists(out + "/" + stem3 + ".zpl"));
}

// A folder the saver cannot fill: a small tmpfs or a read-only bind mount where this process may
// mount, a file-size limit, or a folder removed after it was chosen.
class BrokenFolder {
public:
    enum Kind { FullTmpfs, FileSizeLimit, ReadOnly, Removed };
    // Made at `path` (an existing empty folder); `unusable` says why it could not be.
    BrokenFolder(Kind kind, const std::string& path) : kind_(kind), path_(path) {
        if (kind == FullTmpfs) {
            if (::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
                unusable = "cannot mount a tmpfs here: " + std::string(std::strerror(errno));
                return;
            }
            mounted_ = true;
        }
    }
    // Break it once it has been chosen as the save folder.
    void breakIt() {
        if (kind_ == FileSizeLimit) {
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
            oldSignal_ = ::signal(SIGXFSZ, SIG_IGN);
            rlimit small = old_;
            small.rlim_cur = 64 << 10;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            limited_ = true;
        } else if (kind_ == ReadOnly) {
            // As root a folder without write permission is still written: a read-only bind mount.
            if (::geteuid() != 0) {
                ASSERT_EQ(::chmod(path_.c_str(), 0555), 0);
            } else if (::mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                       ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                unusable = "cannot make a read-only bind mount as root: " + std::string(std::strerror(errno));
            } else {
                mounted_ = true;
            }
        } else if (kind_ == Removed) {
            fs::remove_all(path_);
        }
    }
    ~BrokenFolder() {
        if (limited_) {
            ::setrlimit(RLIMIT_FSIZE, &old_);
            ::signal(SIGXFSZ, oldSignal_);
        }
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        if (kind_ == ReadOnly && ::geteuid() != 0) ::chmod(path_.c_str(), 0755);
    }
    std::string unusable;

private:
    Kind kind_;
    std::string path_;
    bool mounted_ = false, limited_ = false;
    rlimit old_{};
    sighandler_t oldSignal_ = SIG_DFL;
};

// Saving into a folder that is full, read-only or gone: no file under its final name holds less
// than it should, nothing is left behind, and the job says why, once, and counts as a failure.
TEST_F(ServiceTest, FailedSavesLeaveNoPartialFilesAndAreReported) {
    struct Case {
        std::string name;
        BrokenFolder::Kind kind;
        std::string reason;
        bool imagesSaved;  // the small images fit, the large ZPL does not
    };
    const std::string readOnly = ::geteuid() == 0 ? "Read-only file system" : "Permission denied";
    const Case cases[] = {
        {"full tmpfs", BrokenFolder::FullTmpfs, "No space left on device", true},
        {"file-size limit", BrokenFolder::FileSizeLimit, "File too large", true},
        {"read-only", BrokenFolder::ReadOnly, readOnly, false},
        {"removed", BrokenFolder::Removed, "No such file or directory", false},
    };
    // Three labels and 160 KB of ZPL, more than the full folder and the limit allow.
    const std::string zpl = numbered(1) + numbered(2) + "^XA^FO10,10^GB80,80,80^FS^FX" + std::string(160000, 'z') + "^FS^XZ";
    int64_t failures = 0;
    std::string readOnlyMissing;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir + "/out-" + std::to_string(int(c.kind));
        ASSERT_TRUE(fs::create_directory(out));
        BrokenFolder folder(c.kind, out);
        if (!folder.unusable.empty()) {
            // The file-size limit fills the folder all the same.
            std::cout << c.name << " left out: " << folder.unusable << "\n";
            continue;
        }
        Settings s = svc->GetSettings();
        s.saveLabels = true;
        s.saveZPL = true;
        s.saveDir = out;
        ASSERT_TRUE(svc->UpdateSettings(s));
        folder.breakIt();
        if (!folder.unusable.empty()) {
            readOnlyMissing = folder.unusable;
            continue;
        }
        desk->clear();
        Job j = print(zpl);
        ASSERT_EQ(j.labels, 3);
        EXPECT_EQ(j.error, "");
        auto updates = desk->waitFor("job:updated", 1, 60s);
        ASSERT_EQ(updates.size(), 1u);
        const std::string want = "Labels of job " + std::to_string(j.id) + " not saved in " + out + ": " + c.reason;
        EXPECT_EQ(updates[0].payload["error"], want);
        EXPECT_EQ(svc->History()->Jobs()[0].error, want);
        EXPECT_EQ(svc->GetStats().failures, ++failures);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(desk->waitFor("job:updated", 2, 0ms).size(), 1u) << "one notice per job";

        // Whatever stands under a final name is whole, and nothing else is left.
        std::map<std::string, std::string> want_files;
        const std::string stem = "label_" + jobs::SaveTimeText(j.received) + "_" + std::to_string(j.id);
        auto labels = svc->History()->Labels();  // newest first
        for (int i = 0; i < 3; ++i) want_files[stem + "-" + std::to_string(i + 1) + ".png"] = *svc->History()->PNG(labels[2 - i].id);
        want_files[stem + ".zpl"] = zpl;
        std::vector<std::string> found;
        if (fs::exists(out)) {
            for (const auto& e : fs::directory_iterator(out)) {
                std::string name = e.path().filename().string();
                found.push_back(name);
                ASSERT_TRUE(want_files.contains(name)) << "left behind: " << name;
                EXPECT_EQ(readFile(e.path()), want_files[name]) << name;
            }
        }
        EXPECT_EQ(found.size(), c.imagesSaved ? 3u : 0u);
    }
    if (!readOnlyMissing.empty()) GTEST_SKIP() << "no read-only folder: " << readOnlyMissing;
}

TEST_F(ServiceTest, SavedFilesAreWrittenWholeUnderTheirNames) {
    const std::string out = dir + "/whole";
    ASSERT_TRUE(fs::create_directory(out));
    Settings s = svc->GetSettings();
    s.saveLabels = true;
    s.saveZPL = true;
    s.saveDir = out + "/";
    ASSERT_TRUE(svc->UpdateSettings(s));
    Job j = print(numbered(1) + numbered(2));
    std::string stem = "label_" + jobs::SaveTimeText(j.received) + "_" + std::to_string(j.id);
    svc->ServiceShutdown();  // the saver finishes what it was given
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{stem + "-1.png", stem + "-2.png", stem + ".zpl"})) << "a file was left behind";
    EXPECT_EQ(readFile(out + "/" + stem + ".zpl"), numbered(1) + numbered(2));
    EXPECT_EQ(svc->GetStats().failures, 0);
    EXPECT_TRUE(desk->waitFor("job:updated", 1, 0ms).empty());
}

// A saved job's ZPL file is written from the job itself, whatever the history has dropped
// meanwhile.
TEST_F(ServiceTest, ASavedJobGetsItsZPLFileAlsoOnceTheHistoryIsCleared) {
    const std::string out = dir + "/cleared";
    ASSERT_TRUE(fs::create_directory(out));
    Settings s = svc->GetSettings();
    s.saveLabels = true;
    s.saveZPL = true;
    s.saveDir = out;
    ASSERT_TRUE(svc->UpdateSettings(s));
    const std::string zpl = repeat(Box, 300);
    Job j = print(zpl);
    ASSERT_TRUE(call("ClearLabels"));
    const fs::path file = out + "/label_" + jobs::SaveTimeText(j.received) + "_" + std::to_string(j.id) + ".zpl";
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && !fs::exists(file)) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(readFile(file), zpl);
    EXPECT_EQ(svc->GetStats().failures, 0);
}

// What the print port hands on is recorded in its turn: a job, a job it ended before its host did
// (processed, carrying why), and a refused connection (recorded with its bytes, not processed).
TEST_F(ServiceTest, WhatThePrintPortHandsOnIsRecordedWithItsReason) {
    const std::string cut = "Connection closed at the connection limit: its job was still unfinished after 3 s";
    ASSERT_TRUE(hand(Box, "127.0.0.1:4"));
    ASSERT_TRUE(hand(Box, "127.0.0.1:5", cut));
    ASSERT_TRUE(hand("", "127.0.0.1:6", std::string(HTTPRefused), 40));
    auto done = desk->waitFor("job:done", 3, 60s);
    ASSERT_EQ(done.size(), 3u);
    const json& taken = done[0].payload;
    EXPECT_EQ(taken["source"], "127.0.0.1:4");
    EXPECT_EQ(taken["error"], "");
    EXPECT_EQ(taken["labels"], 1);
    const json& ended = done[1].payload;
    EXPECT_EQ(ended["source"], "127.0.0.1:5");
    EXPECT_EQ(ended["error"], cut);
    EXPECT_EQ(ended["labels"], 1);
    const json& refused = done[2].payload;
    EXPECT_EQ(refused["source"], "127.0.0.1:6");
    EXPECT_EQ(refused["error"], std::string(HTTPRefused));
    EXPECT_EQ(refused["bytes"], 40);
    EXPECT_EQ(refused["labels"], 0);
    EXPECT_EQ(desk->waitFor("labels:added", 2, 0ms).size(), 2u) << "the refused connection showed a label";
    EXPECT_FALSE(svc->JobZPL(refused["id"].get<int64_t>())) << "the refused bytes were kept";
    EXPECT_EQ(svc->GetStats().failures, 2);
}

TEST_F(ServiceTest, PrinterMemoryLastsBetweenJobsUntilSettingsChangeOrReset) {
    const std::string store = "^XA^DFR:KEPT.ZPL^FS^FO20,20^GB60,60,60^FS^XZ";
    const std::string recall = "^XA^XFR:KEPT.ZPL^FS^XZ";
    print(store);
    EXPECT_EQ(print(recall).labels, 1);
    update([](Settings& s) { s.rotation = 90; });
    EXPECT_EQ(print(recall).labels, 0);
    print(store);
    EXPECT_EQ(print(recall).labels, 1);
    ASSERT_TRUE(call("ResetPrinterMemory"));
    EXPECT_EQ(print(recall).labels, 0);
    // The editor's preview has a memory of its own.
    print(store);
    auto [p, err] = svc->PreviewZPL(recall);
    EXPECT_TRUE(err);
    EXPECT_TRUE(p.images.empty());
    EXPECT_EQ(print(recall).labels, 1);
}

TEST_F(ServiceTest, StatisticsCountJobsLabelsFailuresAndRenderTime) {
    Job a = print(repeat(Box, 3));
    Job b = print("^XA^XZ");
    forwardTo(0);
    Job c = print(Box);  // forward without a printer: a failure, nothing rendered
    Stats st = svc->GetStats();
    EXPECT_EQ(st.jobs, 3);
    EXPECT_EQ(st.labels, 3);
    EXPECT_EQ(st.failures, 1);
    EXPECT_EQ(c.renderMs, 0);
    int rendered = (a.renderMs > 0) + (b.renderMs > 0);
    ASSERT_GT(rendered, 0);
    EXPECT_DOUBLE_EQ(st.avgRenderMs, (a.renderMs + b.renderMs) / rendered);
    auto viaCall = call("Stats");
    ASSERT_TRUE(viaCall);
    EXPECT_EQ((*viaCall)["jobs"], 3);
}

// A job whose render fails carries the render error and counts as failed; an IPP target is
// refused its labels while a raw one still gets the bytes.
TEST_F(ServiceTest, AJobWhoseRenderFails) {
    testing::RawSink sink;
    testing::FakeIPP ipp;
    Printer raw = saveSink("Raw", sink.address());
    Printer printer = saveSink("IPP", ipp.address(), "IPP");
    auto g = store->SaveRelayGroup(RelayGroup{0, "Both", {raw.printerID, printer.printerID}});
    ASSERT_TRUE(g);
    // Labels of 30 by 60 inches at 24 dots per mm are larger than any label may be.
    update([](Settings& s) {
        s.mode = "relay";
        s.previewWhileForwarding = true;
        s.labelWidth = 30;
        s.labelHeight = 60;
        s.dpmm = 24;
    });
    Settings s = svc->GetSettings();
    s.relayGroupID = g->groupID;
    ASSERT_TRUE(svc->UpdateSettings(s));
    const std::string job = Box;
    Job j = print(job);
    ASSERT_TRUE(j.error.starts_with("Render failed: engine: ")) << j.error;
    const std::string cause = j.error.substr(std::string("Render failed: ").size());
    EXPECT_EQ(j.labels, 0);
    EXPECT_TRUE(desk->waitFor("labels:added", 1, 0ms).empty());
    ASSERT_EQ(j.deliveries.size(), 2u);
    EXPECT_TRUE(j.deliveries[0].ok) << j.deliveries[0].error;
    EXPECT_FALSE(j.deliveries[1].ok);
    EXPECT_EQ(j.deliveries[1].error, "could not render the label: " + cause);
    EXPECT_EQ(sink.waitConnections(1, 30s), std::vector<std::string>{job});
    EXPECT_TRUE(ipp.requests().empty());
    EXPECT_EQ(svc->GetStats().failures, 1);
    EXPECT_EQ(svc->History()->Jobs()[0].error, j.error);

    // Shown only: the same error, and a failure of its own.
    update([](Settings& s) { s.mode = "preview"; });
    Job shown = print(job);
    EXPECT_EQ(shown.error, j.error);
    EXPECT_TRUE(shown.deliveries.empty());
    EXPECT_EQ(svc->GetStats().failures, 2);
    auto done = desk->waitFor("job:done", 2, 0ms);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].payload["error"], j.error);
}

}  // namespace
}  // namespace ostrelle
