/*
 * Compares the whole text of the quit's notice for several lists of leftover jobs; HostOf is
 * exercised only through that text.
 */
#include "app/jobs/leftovers.h"

#include <gtest/gtest.h>

namespace ostrelle::jobs {
namespace {

TEST(Leftovers, TheQuitNamesHostsWithTheirCountsAndNumbers) {
    struct Case {
        std::vector<Unprocessed> left;
        std::string want;
    };
    const Case cases[] = {
        {{{"127.0.0.1:4000", 0, 1}}, "quit with 1 received jobs not processed: 1 from 127.0.0.1"},
        {{{"10.0.0.7:1", 0, 1}, {"127.0.0.1:2", 0, 1}, {"127.0.0.1:3", 0, 1}, {"10.0.0.7:4", 0, 1}, {"127.0.0.1:5", 0, 1}},
         "quit with 5 received jobs not processed: 3 from 127.0.0.1, 2 from 10.0.0.7"},
        {{{"10.0.0.7:1", 41, 1}, {"[::1]:2", 0, 1}, {"[fe80::1]:9", 0, 1}, {"10.0.0.7:3", 0, 1}},
         "quit with 4 received jobs not processed: 2 from 10.0.0.7 (job 41), 1 from ::1, 1 from fe80::1"},
        {{{"ZPL editor", 3, 1}, {"ZPL editor (preview)", 0, 1}, {"ZPL editor", 0, 1}},
         "quit with 3 received jobs not processed: 3 from the ZPL editor (job 3)"},
        {{{"host", 9, 1}, {"host", 8, 1}}, "quit with 2 received jobs not processed: 2 from host (jobs 8, 9)"},
        // What the print port still held comes as a count for each connection.
        {{{"127.0.0.2:7", 0, 4000}, {"127.0.0.1:8", 12, 1}, {"127.0.0.1:9", 0, 250}},
         "quit with 4251 received jobs not processed: 4000 from 127.0.0.2, 251 from 127.0.0.1 (job 12)"},
    };
    for (const auto& c : cases) EXPECT_EQ(NotProcessedNotice(c.left), c.want);
}

}  // namespace
}  // namespace ostrelle::jobs
