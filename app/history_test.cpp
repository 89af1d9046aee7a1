/*
 * Checks the history through its public methods: what is kept, what leaves first, how ids find
 * their labels, and what the image route answers. Small builders make jobs and labels whose
 * contents follow from their ids, so a test can tell from the bytes alone whether the right entry
 * was found. The rule for jobs is tested twice, on JobsLeaving with short lists and through AddJob
 * with full ones. The last test runs a writer against several readers to exercise the locking and
 * the shared buffers.
 */
#include "app/history.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ostrelle {
namespace {

// The URL and the image bytes both carry the id, so a lookup that lands on a neighbour's entry
// shows up as the wrong text.
StoredLabel label(int64_t id, int64_t jobID = 1) {
    StoredLabel s;
    s.meta.id = id;
    s.meta.jobID = jobID;
    s.meta.url = "/labels/" + std::to_string(id) + ".png";
    s.png = std::make_shared<const std::string>("png-" + std::to_string(id));
    return s;
}

// Both ends are included: labels(1, 120) makes 120 entries, added oldest first.
std::vector<StoredLabel> labels(int64_t from, int64_t to) {
    std::vector<StoredLabel> out;
    for (int64_t id = from; id <= to; ++id) out.push_back(label(id));
    return out;
}

// Keeps the order of the list, so comparing the result checks the newest-first order as well as
// the membership.
std::vector<int64_t> ids(const std::vector<Label>& list) {
    std::vector<int64_t> out;
    for (const auto& l : list) out.push_back(l.id);
    return out;
}

std::vector<int64_t> ids(const std::vector<Job>& list) {
    std::vector<int64_t> out;
    for (const auto& j : list) out.push_back(j.id);
    return out;
}

// Gives equal jobs for equal ids, which lets a test compare a stored job with a newly built one.
Job job(int64_t id) {
    Job j;
    j.id = id;
    j.source = "127.0.0.1:5000";
    return j;
}

TEST(History, EmptyListsAreEmpty) {
    auto h = NewHistory(200);
    EXPECT_TRUE(h->Labels().empty());
    EXPECT_TRUE(h->Jobs().empty());
    EXPECT_EQ(h->PNG(1), nullptr);
    EXPECT_EQ(h->ZPL(1), nullptr);
    EXPECT_FALSE(h->GetLabel(1));
}

TEST(History, KeepsTheNewestLabelsWithinTheLimit) {
    auto h = NewHistory(200);
    // The two batches make 250 labels, so the second one pushes out ids 1 to 50 and 51 becomes the
    // oldest.
    h->AddLabels(labels(1, 120));
    h->AddLabels(labels(121, 250));
    auto list = h->Labels();
    ASSERT_EQ(list.size(), 200u);
    EXPECT_EQ(list.front().id, 250);
    EXPECT_EQ(list.back().id, 51);
    EXPECT_EQ(h->PNG(50), nullptr);
    ASSERT_NE(h->PNG(51), nullptr);
    EXPECT_EQ(*h->PNG(51), "png-51");
    EXPECT_EQ(h->GetLabel(200)->url, "/labels/200.png");

    h->SetLimit(10);
    EXPECT_EQ(ids(h->Labels()), (std::vector<int64_t>{250, 249, 248, 247, 246, 245, 244, 243, 242, 241}));
    EXPECT_EQ(h->PNG(240), nullptr);
    EXPECT_EQ(*h->PNG(241), "png-241");
    // Raising the limit brings nothing back: the 10 labels left stay 10, and the next two make 12.
    h->SetLimit(200);
    EXPECT_EQ(h->Labels().size(), 10u);
    h->AddLabels(labels(251, 252));
    EXPECT_EQ(h->Labels().size(), 12u);
    EXPECT_EQ(*h->PNG(252), "png-252");
}

TEST(History, JobsAreLimitedApartFromLabels) {
    auto h = NewHistory(1000);
    // One job more than the share of 200, while the label limit of 1000 is not reached. Only job 1
    // and its ZPL may go.
    for (int64_t id = 1; id <= 201; ++id) {
        h->AddJob(job(id), std::make_shared<const std::string>("^XA^FDjob " + std::to_string(id) + "^XZ"));
        h->AddLabels({label(id, id)});
    }
    auto jobs = h->Jobs();
    ASSERT_EQ(jobs.size(), 200u);
    EXPECT_EQ(jobs.front().id, 201);
    EXPECT_EQ(jobs.back().id, 2);
    EXPECT_EQ(h->ZPL(1), nullptr);
    ASSERT_NE(h->ZPL(2), nullptr);
    EXPECT_EQ(*h->ZPL(2), "^XA^FDjob 2^XZ");
    EXPECT_NE(h->PNG(1), nullptr);  // the dropped job's label stays
    EXPECT_EQ(h->Labels().size(), 201u);
}

// The jobs and the refusals each keep their newest within a share of their own. A list is
// written oldest first, one letter a job: "j" a job taken, "r" a refused connection.
TEST(History, JobsAndRefusalsLeaveOnlyFromTheirOwnShare) {
    // The half-open range from `from` up to but not including `to`, for the cases whose lists are
    // too long to write out.
    auto places = [](size_t from, size_t to) {
        std::vector<size_t> out;
        for (size_t i = from; i < to; ++i) out.push_back(i);
        return out;
    };
    struct Case {
        std::string name;
        std::string kinds;
        JobShares shares;
        std::vector<size_t> leaving;
    };
    // Places count from the oldest at 0. In "jjrrjr" with shares of 1 and 1, the newest refusal is
    // at 5 and the newest job at 4, so 0 to 3 leave. With one job and 250 refusals, the refusals
    // fill 1 to 250, the newest 20 are 231 to 250, and 1 to 230 leave.
    const std::vector<Case> cases = {
        {"nothing kept", "", {2, 1}, {}},
        {"both within their shares", "jrj", {2, 1}, {}},
        {"a refusal past its share: the oldest refusal goes, not the older job", "jrjr", {2, 1}, {1}},
        {"many refusals: the job stays", "jrrrrr", {2, 1}, {1, 2, 3, 4}},
        {"a job past its share: the oldest job goes, not the older refusal", "rjjj", {2, 1}, {1}},
        {"both past their shares", "jjrrjr", {1, 1}, {0, 1, 2, 3}},
        {"a share of none keeps none of its kind", "jrj", {2, 0}, {1}},
        {"one job, then 250 refusals: the newest 20 of them stay", "j" + std::string(250, 'r'), {200, 20},
         places(1, 231)},
        {"200 jobs, then 250 refusals: every job stays", std::string(200, 'j') + std::string(250, 'r'), {200, 20},
         places(200, 430)},
        {"20 refusals, then 250 jobs: every refusal stays", std::string(20, 'r') + std::string(250, 'j'), {200, 20},
         places(20, 70)},
    };
    for (const auto& c : cases) {
        std::vector<Job> jobs;
        for (char k : c.kinds) {
            // Ids start at 1 and follow the order of the letters, though the expected values are
            // places, which start at 0.
            Job j = job(static_cast<int64_t>(jobs.size()) + 1);
            j.refused = k == 'r';
            jobs.push_back(j);
        }
        EXPECT_EQ(JobsLeaving(jobs, c.shares), c.leaving) << c.name;
    }
}

// A page's burst of refused requests leaves the jobs with their ZPL; the refusals keep the newest.
TEST(History, RefusalsPushNoJobOut) {
    auto h = NewHistory(200);
    auto zpl = [](int64_t id) { return std::make_shared<const std::string>("^XA^FDjob " + std::to_string(id) + "^XZ"); };
    auto refusal = [](int64_t id) {
        Job j = job(id);
        j.refused = true;
        j.error = "refused";
        return j;
    };
    for (int64_t id = 1; id <= 200; ++id) h->AddJob(job(id), zpl(id));
    // Refusals come with no ZPL, so a job's ZPL could only be lost here if the job itself were
    // pushed out.
    for (int64_t id = 201; id <= 450; ++id) h->AddJob(refusal(id), nullptr);
    std::vector<int64_t> want;
    // The newest 20 of the refusals 201 to 450 are 431 to 450. They come first in the list,
    // followed by the 200 jobs.
    for (int64_t id = 450; id > 430; --id) want.push_back(id);
    for (int64_t id = 200; id >= 1; --id) want.push_back(id);
    EXPECT_EQ(ids(h->Jobs()), want);
    for (int64_t id = 1; id <= 200; ++id) {
        ASSERT_NE(h->ZPL(id), nullptr) << id;
        EXPECT_EQ(*h->ZPL(id), *zpl(id));
    }

    // The next job pushes out the oldest job, not a refusal.
    h->AddJob(job(451), zpl(451));
    auto jobs = h->Jobs();
    // Still 200 jobs and 20 refusals: job 1 has made room for 451, so job 2 is now the last in the
    // list.
    ASSERT_EQ(jobs.size(), 220u);
    EXPECT_EQ(jobs.front().id, 451);
    EXPECT_EQ(jobs[1].id, 450);
    EXPECT_TRUE(jobs[1].refused);
    EXPECT_EQ(jobs.back().id, 2);
    EXPECT_EQ(h->ZPL(1), nullptr);
    EXPECT_NE(h->ZPL(451), nullptr);
}

TEST(History, KeepsZPLUpToFourMiB) {
    auto h = NewHistory(10);
    // Exactly 4 * 1024 * 1024 bytes, the largest size that is kept; the next buffer is one byte
    // over.
    auto exact = std::make_shared<const std::string>(4194304, 'x');
    auto over = std::make_shared<const std::string>(4194305, 'x');
    h->AddJob(job(1), exact);
    h->AddJob(job(2), over);
    h->AddJob(job(3), nullptr);
    EXPECT_EQ(h->ZPL(1), exact);  // the same buffer, not a copy
    EXPECT_EQ(h->ZPL(2), nullptr);
    EXPECT_EQ(h->ZPL(3), nullptr);
    // A buffer that is too large or null costs only the ZPL; the job itself is still recorded.
    EXPECT_EQ(ids(h->Jobs()), (std::vector<int64_t>{3, 2, 1}));
}

TEST(History, UpdateJobReplacesTheRecord) {
    auto h = NewHistory(10);
    h->AddJob(job(1), nullptr);
    h->AddJob(job(2), nullptr);
    // Starts from the same id with other contents, so the update must find the older of the two
    // jobs and leave the newer one alone.
    Job done = job(1);
    done.deliveries.push_back({3, "Shelf", false, "connection refused", 12});
    done.error = "x";
    h->UpdateJob(done);
    h->UpdateJob(job(99));  // no longer there: nothing happens
    auto jobs = h->Jobs();
    ASSERT_EQ(jobs.size(), 2u);
    // Job 1 is still second in the newest-first list: an update does not move a job to the front.
    EXPECT_EQ(jobs[1], done);
    EXPECT_EQ(jobs[0], job(2));
}

TEST(History, RemoveAndClear) {
    auto h = NewHistory(10);
    h->AddJob(job(1), std::make_shared<const std::string>("^XA^XZ"));
    h->AddLabels(labels(1, 5));
    // Taken before the removal, so this pointer alone can keep the buffer alive afterwards.
    auto kept = h->PNG(3);
    h->Remove(3);
    // An id that was never added: the call must leave the other labels as they are.
    h->Remove(42);
    EXPECT_EQ(ids(h->Labels()), (std::vector<int64_t>{5, 4, 2, 1}));
    EXPECT_EQ(h->PNG(3), nullptr);
    // Labels 4 and 5 moved down a place when 3 went, so finding them shows that the index was
    // rebuilt.
    for (int64_t id : {1, 2, 4, 5}) {
        ASSERT_NE(h->PNG(id), nullptr) << id;
        EXPECT_EQ(*h->PNG(id), "png-" + std::to_string(id));
    }
    EXPECT_EQ(*kept, "png-3");  // a reader keeps its buffer after the entry has gone
    EXPECT_EQ(h->Jobs().size(), 1u);
    EXPECT_NE(h->ZPL(1), nullptr);

    h->Clear();
    EXPECT_TRUE(h->Labels().empty());
    EXPECT_TRUE(h->Jobs().empty());
    EXPECT_EQ(h->ZPL(1), nullptr);
    EXPECT_EQ(h->PNG(5), nullptr);
    // Adds 15 labels to the emptied history, of which the limit of 10 keeps the newest.
    h->AddLabels(labels(6, 20));
    EXPECT_EQ(h->Labels().size(), 10u);  // the limit stays
}

// Every id keeps finding its own label while the oldest are dropped one by one, after removals
// in the middle, and when an id comes again (the newer entry is the one found).
TEST(History, IndexFollowsDropsAndRemovals) {
    auto h = NewHistory(5);
    for (int64_t id = 1; id <= 40; ++id) {
        h->AddLabels({label(id)});
        // Runs at 9, 18, 27 and 36 and takes out the second newest label, which leaves a gap in
        // the ids and one free place under the limit.
        if (id % 9 == 0) h->Remove(id - 1);
        for (const auto& l : h->Labels()) {
            auto png = h->PNG(l.id);
            ASSERT_NE(png, nullptr) << "label " << l.id << " after adding " << id;
            EXPECT_EQ(*png, "png-" + std::to_string(l.id));
        }
        // Without removals the five kept ids would reach back to id - 4. A removed label lets one
        // older id stay a step longer, back to id - 5, so id - 6 is the first that must be gone.
        if (id > 6) {
            EXPECT_EQ(h->PNG(id - 6), nullptr) << id - 6;
        }
    }
    // The history now holds 36 to 40, so adding 38 again drops 36 and leaves two entries with that
    // id.
    StoredLabel again = label(38);
    again.png = std::make_shared<const std::string>("again");
    h->AddLabels({again});
    EXPECT_EQ(*h->PNG(38), "again");
    // Three more labels push out 37, the older 38 and 39. Dropping that 38 must not erase the
    // index entry, which already points to the newer one.
    h->AddLabels(labels(41, 43));  // drops the older 38
    ASSERT_NE(h->PNG(38), nullptr);
    EXPECT_EQ(*h->PNG(38), "again");
    // Five labels fill the limit by themselves, so the newer 38 leaves and its index entry goes
    // with it.
    h->AddLabels(labels(44, 48));  // and now the newer one
    EXPECT_EQ(h->PNG(38), nullptr);
    EXPECT_EQ(ids(h->Labels()), (std::vector<int64_t>{48, 47, 46, 45, 44}));
}

TEST(History, LabelRoute) {
    auto h = NewHistory(200);
    // The negative id lets the "-4" path show that a sign is read as part of the number.
    h->AddLabels({label(17), label(-4)});
    int passed = 0;
    auto handler = h->Middleware([&passed](const http::Request&) {
        ++passed;
        return http::Response{299, {}, nullptr};
    });

    struct Case {
        const char* path;
        int status;  // 299: passed on to the next handler
    };
    // "+17" and "017" read as 17. The twenty nines overflow and do not read, while the most
    // negative value does read but belongs to no label; both end in 404. The prefix is compared
    // with case, so "/LABELS/" goes to the next handler.
    const Case cases[] = {
        {"/labels/17.png", 200},  {"/labels/17", 200},        {"/labels/+17.png", 200},
        {"/labels/017.png", 200}, {"/labels/-4.png", 200},     {"/labels/abc.png", 404},
        {"/labels/.png", 404},    {"/labels/17.png.png", 404}, {"/labels/", 404},
        {"/labels/18.png", 404},  {"/labels/+.png", 404},      {"/labels/1 7.png", 404},
        {"/labels/17.PNG", 404},  {"/labels/99999999999999999999.png", 404},
        {"/labels/-9223372036854775808.png", 404},
        {"/LABELS/17.png", 299},  {"/label/17.png", 299},      {"/labels", 299},
        {"/", 299},               {"/index.html", 299},
    };
    for (const auto& c : cases) {
        // Reset for each path, so the count shows whether this one request was passed on.
        passed = 0;
        auto resp = handler({"GET", c.path});
        EXPECT_EQ(resp.status, c.status) << c.path;
        EXPECT_EQ(passed, c.status == 299 ? 1 : 0) << c.path;
        if (c.status == 404) {
            EXPECT_EQ(resp.headers, (std::vector<std::pair<std::string, std::string>>{
                                        {"Content-Type", "text/plain; charset=utf-8"},
                                        {"X-Content-Type-Options", "nosniff"}}))
                << c.path;
            ASSERT_NE(resp.body, nullptr);
            EXPECT_EQ(*resp.body, "404 page not found\n");
        }
    }

    auto ok = handler({"POST", "/labels/17.png"});  // the method is not looked at
    ASSERT_EQ(ok.status, 200);
    // The image is "png-17", six bytes, which gives the Content-Length.
    EXPECT_EQ(ok.headers, (std::vector<std::pair<std::string, std::string>>{
                              {"Content-Type", "image/png"},
                              {"Content-Length", "6"},
                              {"Cache-Control", "private, max-age=31536000, immutable"}}));
    EXPECT_EQ(ok.body, h->PNG(17));  // served without a copy

    // The route keeps the history alive on its own.
    std::weak_ptr<History> weak = h;
    // Drops the test's own pointer. The weak one does not count as an owner, so from here only the
    // handler can keep the history alive.
    h.reset();
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(handler({"GET", "/labels/17.png"}).status, 200);
}

TEST(History, ManyLabelsOverflowOnce) {
    auto h = NewHistory(200);
    // A single batch larger than the limit: trimming after the additions leaves 51 to 250.
    h->AddLabels(labels(1, 250));
    auto handler = h->Middleware([](const http::Request&) { return http::Response{}; });
    for (int64_t id = 1; id <= 50; ++id) EXPECT_EQ(handler({"GET", "/labels/" + std::to_string(id) + ".png"}).status, 404);
    EXPECT_EQ(handler({"GET", "/labels/51.png"}).status, 200);
}

// Readers keep using buffers while a writer adds, trims and removes the entries behind them.
TEST(History, ReadersKeepBuffersWhileWritersPrune) {
    auto h = NewHistory(20);
    // Both values are shared between threads without a lock, so they have to be atomic: stop ends
    // the readers and newest tells them which id to ask for.
    std::atomic<bool> stop = false;
    std::atomic<int64_t> newest = 0;
    std::jthread writer([&] {
        for (int64_t id = 1; id <= 1500; ++id) {
            h->AddJob(job(id), std::make_shared<const std::string>(100, 'z'));
            h->AddLabels({label(id, id)});
            if (id % 7 == 0) h->Remove(id - 3);
            // Changes the limit during the run, to 25 at 500, 15 at 1000 and 5 at 1500, so that
            // trimming also happens outside AddLabels.
            if (id % 500 == 0) h->SetLimit(5 + id % 30);
            // Set after the job and label are stored, so readers ask for ids that were there,
            // though they may have left again since.
            newest = id;
        }
        stop = true;
    });
    auto handler = h->Middleware([](const http::Request&) { return http::Response{}; });
    std::vector<std::jthread> readers;
    std::atomic<int64_t> bad = 0;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                const int64_t id = newest;
                auto png = h->PNG(id);
                auto resp = handler({"GET", "/labels/" + std::to_string(id) + ".png"});
                for (const auto& l : h->Labels()) bad += l.url != "/labels/" + std::to_string(l.id) + ".png";
                // Null is a fair answer, as the writer may have dropped the label in between. Only
                // a buffer with the wrong contents counts as bad.
                if (png && *png != "png-" + std::to_string(id)) ++bad;
                if (resp.status == 200 && resp.body->rfind("png-", 0) != 0) ++bad;
                if (auto z = h->ZPL(id)) bad += z->size() != 100;
            }
        });
    }
    // The writer sets stop as its last act. Clearing the vector then joins the readers, so bad is
    // final when it is checked.
    writer.join();
    readers.clear();
    EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace ostrelle
