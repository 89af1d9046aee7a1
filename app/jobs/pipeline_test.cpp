/*
 * Sends whole jobs through a running pipeline, with its own store folder and closed loopback ports
 * as printers, and checks what the front end is told and when. The emit callback notes each event
 * together with what the history holds for that job at that moment, so a test can later tell
 * whether the history was written first. A test pushes arrivals into the intake, waits for the
 * worker, then for deliveries and saves, and compares event names, history snapshots and counters.
 * A second test cancels the pipeline in the middle of a long rendering.
 */
#include "app/jobs/pipeline.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/jobs/reply.h"

namespace ostrelle::jobs {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// One ^XA to ^XZ format, so a job with this data gives exactly one label; the check of labelsKept
// against 1 counts on it.
const std::string Box = "^XA^FO10,10^GB80,80,80^FS^XZ";

// closedPort is a local port that nothing listens on: a delivery there is refused at once.
int64_t closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which asks the kernel for a free one; getsockname then reads back which
    // it chose.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return 1;
    }
    ::close(fd);
    return ntohs(a.sin_port);
}

// An event as the front end got it, with what the history held for its job at that moment.
struct SeenEvent {
    std::string name;
    json payload;
    bool rowKept = false;  // the job's row, with the same error
    bool zplKept = false;
    size_t labelsKept = 0;
};

// mu guards settings and events, which the test's thread shares with the pipeline's threads; cv
// tells of new events.
struct PipelineWorld {
    PipelineWorld() {
        std::string tmpl = (fs::temp_directory_path() / "pipeline-XXXXXX").string();
        // mkdtemp writes the folder's real name over the X's in place, so it needs this writable
        // string.
        dir = mkdtemp(tmpl.data());
        auto st = OpenStore(dir + "/Ostrelle.db", 300ms);
        store = std::shared_ptr<Store>(std::move(*st));
        settings = store->LoadSettings();
        PipelineLimits limits;
        limits.delivery.forward.connect = 1500ms;
        // Started last: the callbacks capture this and may run on other threads at once, so the
        // members they use must be ready.
        pipeline = Pipeline::Start({intake, store, std::make_shared<Renderer>(), history,
                                    [this] {
                                        std::lock_guard lock(mu);
                                        return settings;
                                    },
                                    [this](std::string_view name, const json& payload) { seen(name, payload); }},
                                   limits);
    }
    ~PipelineWorld() {
        (void)pipeline->Cancel();
        // Comes before the store closes and the folder goes, since jobs use both. The callbacks
        // must also be over by now: mu, cv and events are destroyed before the pipeline member. A
        // deadline of now waits for no save.
        pipeline->Close(std::chrono::steady_clock::now());
        (void)store->Close();
        // With an error code remove_all reports a failure instead of throwing, which would end the
        // program from within a destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void seen(std::string_view name, const json& payload) {
        SeenEvent s{std::string(name), payload};
        // labels:added carries an array of labels, each naming its job in jobID; the other events
        // carry the job's record itself, with id.
        const int64_t id = name == "labels:added" ? payload[0]["jobID"].get<int64_t>() : payload["id"].get<int64_t>();
        for (const auto& j : history->Jobs()) {
            if (j.id != id) continue;
            // A label has no job error to compare, so for labels:added the row's presence is
            // enough.
            s.rowKept = name == "labels:added" || j.error == payload["error"];
        }
        s.zplKept = history->ZPL(id) != nullptr;
        for (const auto& l : history->Labels()) s.labelsKept += l.jobID == id;
        std::lock_guard lock(mu);
        events.push_back(std::move(s));
        cv.notify_all();
    }
    // After 60 s it returns what has come, so a missing event shows as a difference in the names.
    // The copy may also hold more than n.
    std::vector<SeenEvent> waitEvents(size_t n) {
        std::unique_lock lock(mu);
        cv.wait_for(lock, 60s, [&] { return events.size() >= n; });
        return events;
    }
    Printer printer(const std::string& name, int64_t port) {
        Printer p;
        p.printerName = name;
        p.ipAddress = "127.0.0.1";
        p.printerPort = port;
        p.printerType = "ZPL";
        return store->SavePrinter(p).first;
    }

    std::string dir;
    std::shared_ptr<Store> store;
    std::shared_ptr<History> history = NewHistory(200);
    std::shared_ptr<Intake> intake = NewIntake();
    std::shared_ptr<Pipeline> pipeline;
    std::mutex mu;
    std::condition_variable cv;
    Settings settings;
    std::vector<SeenEvent> events;
};

// Every kind of job goes its way in one order: the history row with its ZPL, then its labels,
// then its announcement, then a change for each delivery and a failed save, and it counts as a
// failure once.
TEST(Pipeline, EveryJobIsKeptThenShownThenAnnouncedThenUpdated) {
    struct Case {
        std::string name;
        std::function<void(PipelineWorld&, Settings&)> set;
        std::string error;  // of the arrival: a refusal without data, or a job the port ended
        std::vector<std::string> events;
        // Counted per job, not per event: a failed delivery and a failed save of one job give two
        // job:updated but one failure.
        int64_t failures;
    };
    auto missingFolder = [](PipelineWorld& w, Settings& s) {
        s.saveLabels = true;
        s.saveDir = w.dir + "/missing";
    };
    auto forwardToClosed = [](PipelineWorld& w, Settings& s) {
        s.mode = "forward";
        s.forwardPrinterID = w.printer("Closed", closedPort()).printerID;
    };
    const Case cases[] = {
        {"shown", [](PipelineWorld&, Settings&) {}, "", {"labels:added", "job:done"}, 0},
        {"shown, its save fails", missingFolder, "", {"labels:added", "job:done", "job:updated"}, 1},
        {"forwarded to a printer that refuses", forwardToClosed, "", {"job:done", "job:updated"}, 1},
        {"forwarded and shown, both fail",
         [&](PipelineWorld& w, Settings& s) {
             forwardToClosed(w, s);
             missingFolder(w, s);
             // Without this a forwarded job shows no labels, as in the case above, and there would
             // be no label files to save.
             s.previewWhileForwarding = true;
         },
         "", {"labels:added", "job:done", "job:updated", "job:updated"}, 1},
        {"relayed to itself and to a printer that refuses",
         [](PipelineWorld& w, Settings& s) {
             s.mode = "relay";
             s.relayGroupID = w.store->SaveRelayGroup({0, "Two", {w.printer("Me", s.port).printerID,
                                                                   w.printer("Closed", closedPort()).printerID}})
                                  ->groupID;
         },
         "", {"job:done", "job:updated"}, 1},
        {"forward mode without a printer", [](PipelineWorld&, Settings& s) { s.mode = "forward"; }, "", {"job:done"},
         1},
        {"ended by the print port", [](PipelineWorld&, Settings&) {}, "Connection closed at the connection limit",
         {"labels:added", "job:done"}, 1},
        {"a refused connection", [](PipelineWorld&, Settings&) {}, "HTTP request on the print port refused",
         {"job:done"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case, so the counters start at zero and GetStats must give one job.
        PipelineWorld w;
        {
            std::lock_guard lock(w.mu);
            // Runs with mu held, so a case's set must not call what locks mu again, such as
            // waitEvents; printer only uses the store.
            c.set(w, w.settings);
        }
        Arrival a;
        // The text tells the two error cases apart: the HTTP one arrives without data or reply,
        // while the connection limit one still carries Box and is rendered.
        const bool refused = c.error.starts_with("HTTP");
        a.data = std::make_shared<const std::string>(refused ? "" : Box);
        a.source = "127.0.0.1:4000";
        a.error = c.error;
        a.reply = refused ? nullptr : std::make_shared<JobReply>();
        auto reply = a.reply;
        ASSERT_TRUE(w.intake->Push(a));
        if (reply) {
            ASSERT_TRUE(reply->Wait()) << "the caller was not answered";
        }
        // The worker is waited for first, because it hands out the deliveries and saves; asked
        // earlier, the other two waits could find nothing to do and return true too soon.
        ASSERT_TRUE(w.pipeline->WaitProcessed(std::chrono::steady_clock::now() + 60s));
        ASSERT_TRUE(w.pipeline->WaitDelivered(std::chrono::steady_clock::now() + 60s));
        ASSERT_TRUE(w.pipeline->WaitSaved(std::chrono::steady_clock::now() + 60s));
        auto events = w.waitEvents(c.events.size());
        std::vector<std::string> names;
        for (const auto& e : events) names.push_back(e.name);
        EXPECT_EQ(names, c.events);
        for (const auto& e : events) {
            EXPECT_TRUE(e.rowKept) << e.name << ": not in the history as announced";
            EXPECT_EQ(e.zplKept, !refused) << e.name;
            // Holds for each event of the job, labels:added included: the label must be in the
            // history before it is announced.
            EXPECT_EQ(e.labelsKept, c.events[0] == "labels:added" ? 1u : 0u) << e.name;
        }
        const json& last = events.back().payload;
        if (!c.error.empty()) {
            // The error the job arrived with must still be there in the last record announced.
            EXPECT_EQ(last["error"], c.error);
        }
        EXPECT_EQ(last["sending"], json::array());
        EXPECT_EQ(w.pipeline->GetStats().jobs, 1);
        EXPECT_EQ(w.pipeline->GetStats().failures, c.failures);
    }
}

// Cancelled while it renders, a job is dropped with its number, and its caller hears so.
TEST(Pipeline, CancellingDropsTheJobBeingRenderedWithItsNumber) {
    PipelineWorld w;
    std::string slow;
    // Four million empty formats of 6 bytes, 24 MB in all, keep the rendering going long enough
    // for Cancel to land within it.
    for (int i = 0; i < 4000000; ++i) slow += "^XA^XZ";
    // This small job takes number 1, so the cancelled one must come back as 2 and the history must
    // end with just this row.
    Arrival first;
    first.data = std::make_shared<const std::string>(Box);
    first.source = "127.0.0.1:1";
    Arrival a;
    a.data = std::make_shared<const std::string>(std::move(slow));
    a.source = "10.0.0.7:2";
    a.reply = std::make_shared<JobReply>();
    auto reply = a.reply;
    ASSERT_TRUE(w.intake->Push(first));
    ASSERT_TRUE(w.intake->Push(a));
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (w.intake->Size() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    // Taken and not back for more: it is rendering.
    ASSERT_FALSE(w.pipeline->WaitProcessed(std::chrono::steady_clock::now() + 200ms));
    auto cut = w.pipeline->Cancel();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->source, "10.0.0.7:2");
    EXPECT_EQ(cut->id, 2);
    // Drop wakes the caller with no job, so Wait returns an empty optional instead of blocking for
    // ever.
    EXPECT_FALSE(reply->Wait());
    EXPECT_EQ(w.history->Jobs().size(), 1u) << "the cancelled job was kept";
}

}  // namespace
}  // namespace ostrelle::jobs
