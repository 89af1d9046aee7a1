/*
 * Checks how printers are chosen and which deliveries end without sending, with nothing sent to a
 * printer. The fixture gives the Targets cases a real store in a temporary folder, because that
 * function loads groups and printers by ID. Settled and NeedsLabels work on plain records, so
 * their tests build printers in memory. The larger tests walk a table of cases and compare the
 * exact error texts, so a reworded message has to be changed here too.
 */
#include "app/jobs/targets.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace ostrelle::jobs {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class TargetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the template has to be a writable string;
        // afterwards it holds the folder's real path.
        std::string tmpl = (fs::temp_directory_path() / "targets-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        auto st = OpenStore(dir + "/Ostrelle.db", 300ms);
        ASSERT_TRUE(st) << st.error().message();
        store = std::shared_ptr<Store>(std::move(*st));
    }
    // The store is closed before its folder is removed, so the database file is no longer in use
    // by then.
    void TearDown() override {
        (void)store->Close();
        std::error_code ec;
        // The overload with an error code does not throw for a failed removal, so leftovers cannot
        // fail a test that passed.
        fs::remove_all(dir, ec);
    }
    Printer save(const std::string& name, const std::string& host, int64_t port, const std::string& type = "ZPL") {
        Printer p;
        p.printerName = name;
        p.ipAddress = host;
        p.printerPort = port;
        p.printerType = type;
        // Returns the record as the store hands it back, since the tests need its printerID; the
        // status beside it is not looked at.
        return store->SavePrinter(p).first;
    }
    std::string dir;
    std::shared_ptr<Store> store;
};

TEST_F(TargetsTest, EachModesPrintersOrWhyThereAreNone) {
    Settings s = DefaultSettings();
    const Printer dock = save("Dock", "10.0.0.5", 9100);
    const Printer self = save("Me", "localhost", s.port);
    const Printer gone = save("Gone", "10.0.0.6", 9100);
    // The group lists the printers in the reverse of the order they were saved in, so the expected
    // "Me", "Dock" shows that Targets follows the group's order.
    const int64_t both = store->SaveRelayGroup({0, "Both", {self.printerID, dock.printerID}})->groupID;
    const int64_t empty = store->SaveRelayGroup({0, "Empty", {gone.printerID}})->groupID;
    // Deleted only after its group was saved, which leaves that group without a printer that can
    // be loaded.
    ASSERT_TRUE(store->DeletePrinter(gone.printerID));
    struct Case {
        std::string mode;
        int64_t forward, group;
        std::vector<std::string> want;  // the printers' names
        std::string error;
    };
    const Case cases[] = {
        {"preview", dock.printerID, both, {}, ""},
        {"forward", dock.printerID, 0, {"Dock"}, ""},
        {"forward", 0, 0, {}, "Forward mode is on but no printer is selected."},
        {"forward", 999, 0, {}, "printer 999: not found"},
        {"forward", self.printerID, 0, {}, "Me is this emulator (port 9100); forwarding to it would loop forever."},
        // A relay's own port is settled by its delivery, so that the others still get the job.
        {"relay", 0, both, {"Me", "Dock"}, ""},
        {"relay", 0, 0, {}, "Relay mode is on but no relay group is selected."},
        {"relay", 0, 999, {}, "relay group 999: not found"},
        {"relay", 0, empty, {}, "Relay group \"Empty\" has no printers."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + " " + std::to_string(c.forward) + " " + std::to_string(c.group));
        // Both selections are set for each case, so none carries over from the case before.
        s.forwardPrinterID = c.forward;
        s.relayGroupID = c.group;
        auto got = Targets(c.mode, s, *store);
        if (!c.error.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(got) << got.error().message();
        std::vector<std::string> names;
        for (const auto& p : *got) names.push_back(p.printerName);
        EXPECT_EQ(names, c.want);
    }
}

TEST(Targets, WhatIsSettledWithoutSending) {
    Settings s = DefaultSettings();
    auto printer = [](const std::string& host, int64_t port, const std::string& type) {
        Printer p;
        p.printerName = "P";
        p.ipAddress = host;
        p.printerPort = port;
        p.printerType = type;
        return p;
    };
    // A default Status is a success, which stands for a rendering that worked.
    const Status rendered;
    const Status failed = zpl::base::fail("engine: label too large");
    struct Case {
        std::string name;
        Printer target;
        Status renderErr;
        size_t labels;
        std::string want;  // the reason it is settled with
        bool sent;
    };
    // The first and last cases share an address and port and differ in type: only the ZPL printer
    // counts as the program itself. The last one has 2 labels, so that nothing else could settle
    // it.
    const Case cases[] = {
        {"own port", printer("127.0.0.1", 9100, "ZPL"), rendered, 1,
         "this is the emulator's own port; skipped so the job does not loop", false},
        {"raw printer, not rendered", printer("10.0.0.5", 9100, "ZPL"), rendered, 0, "", true},
        {"raw printer, rendering failed", printer("10.0.0.5", 9100, "ZPL"), failed, 0, "", true},
        {"IPP, rendering failed", printer("10.0.0.5", 631, "IPP"), failed, 0,
         "could not render the label: engine: label too large", false},
        {"IPP, only blank labels", printer("10.0.0.5", 631, "IPP"), rendered, 0, "nothing to print", false},
        {"IPP on the print port's number", printer("127.0.0.1", 9100, "IPP"), rendered, 2, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = Settled(c.target, c.renderErr, c.labels, s);
        // An empty optional means the target is to be sent to, hence the negation; a settled one
        // must hold a failure with the wanted text.
        ASSERT_EQ(!got, c.sent);
        if (got) {
            ASSERT_FALSE(*got);
            EXPECT_EQ(got->error().message(), c.want);
        }
    }
}

TEST(Targets, OnlyIPPPrintersNeedLabels) {
    Printer raw, ipp;
    raw.printerType = "ZPL";
    ipp.printerType = "IPP";
    EXPECT_FALSE(NeedsLabels(std::vector<Printer>{}));
    EXPECT_FALSE(NeedsLabels(std::vector<Printer>{raw, raw}));
    // The IPP printer comes second, so looking at the first target alone would not pass.
    EXPECT_TRUE(NeedsLabels(std::vector<Printer>{raw, ipp}));
}

}  // namespace
}  // namespace ostrelle::jobs
