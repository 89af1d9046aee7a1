/*
 * Exercises the settings, printer and relay group store against real SQLite files, checking both
 * what its calls return and what lands on disk. A test usually shapes the file through a second
 * connection, opens the store on it, calls the store, then reads the rows back through that same
 * second connection. Messages for the user are checked by capturing stderr around the call
 * expected to print them. Tests that loop over a table of cases call TearDown and SetUp themselves
 * to get a new folder per case, so both must work when repeated. Several steps depend on which
 * connection is open or closed at that moment, because that decides who holds locks and whether
 * the write-ahead files exist.
 */
#include "app/store.h"

#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace ostrelle {
namespace {

namespace fs = std::filesystem;

// A database file in a fresh temporary folder, plus a second raw connection to poke at it.
class StoreTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in place, so it needs the string's writable buffer and
    // dir_ can be set only afterwards. The database file itself is not created here: the first
    // connection makes it, which lets a test put old or odd tables in place before the store sees
    // the file.
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "ostrelle-store-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = (dir_ / "Ostrelle.db").string();
    }
    // Also called in the middle of tests, so raw_ goes back to null: the next raw() then opens the
    // new path instead of using a closed handle. The error code overload keeps a failed removal
    // from throwing.
    void TearDown() override {
        if (raw_) sqlite3_close(raw_);
        raw_ = nullptr;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // A failed open is recorded without ending the test and gives null, since a fatal assertion
    // cannot be used in a function that returns a value. Callers that go on to use the store
    // therefore check the pointer first.
    std::unique_ptr<Store> open(std::chrono::milliseconds busyTimeout = StoreBusyTimeout) {
        auto s = OpenStore(path_, busyTimeout);
        EXPECT_TRUE(s) << (s ? "" : s.error().message());
        return s ? std::move(*s) : nullptr;
    }
    // Opened on first use and then kept until it is closed by hand or by TearDown. sqlite3_open
    // creates a missing file, so a call before the store opens decides what the store finds, and a
    // connection left open afterwards keeps the write-ahead files alive.
    sqlite3* raw() {
        if (!raw_) {
            EXPECT_EQ(sqlite3_open(path_.c_str(), &raw_), SQLITE_OK);
        }
        return raw_;
    }
    // A fatal assertion here leaves this helper but not the test that called it, so later steps
    // still run after failed SQL and the first reported failure is the one to look at.
    void exec(const std::string& sql) {
        char* msg = nullptr;
        ASSERT_EQ(sqlite3_exec(raw(), sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << sql << ": " << msg;
    }
    // The first column of the first row, or nothing.
    std::optional<std::string> query(const std::string& sql) {
        // No row gives nullopt, while a row whose first column is NULL or empty gives an empty
        // string. Tests rely on this: EXPECT_FALSE(query(...)) means the row is absent, and a
        // comparison with "" means it is there but blank.
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(raw(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
        std::optional<std::string> out;
        if (st && sqlite3_step(st) == SQLITE_ROW) {
            auto* t = sqlite3_column_text(st, 0);
            // The text belongs to the statement and is gone after sqlite3_finalize, so it is
            // copied into the string first.
            out = t ? reinterpret_cast<const char*>(t) : "";
        }
        sqlite3_finalize(st);
        return out;
    }
    // Writes row 1 behind the store's back, replacing one that exists. The document is bound
    // rather than pasted into the SQL, so quotes and broken JSON arrive unchanged and can later be
    // compared byte for byte.
    void setDocument(const std::string& doc) {
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw(), "INSERT OR REPLACE INTO app_settings (id, data) VALUES (1, ?)", -1, &st,
                                     nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(st, 1, doc.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
    }

    // The copies of unreadable settings beside the database, by name.
    std::map<std::string, std::string> copies() {
        // Keyed by bare file name, so callers join it with dir_ to reach the file. Contents are
        // read in binary to let a copy be compared exactly with the document it was made from.
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) {
            std::string name = e.path().filename().string();
            if (name.find(".unreadable-settings-") == std::string::npos) continue;
            std::ifstream f(e.path(), std::ios::binary);
            out[name] = std::string(std::istreambuf_iterator<char>(f), {});
        }
        return out;
    }

    fs::path dir_;
    std::string path_;
    // Owned by the fixture. Null means not open, and a test that closes it early must set it back
    // to null or TearDown would close it twice.
    sqlite3* raw_ = nullptr;
};

TEST_F(StoreTest, NewDatabaseGetsTablesAndDefaultSettings) {
    auto store = open();
    ASSERT_TRUE(store);
    for (const char* table : {"app_settings", "printers", "relay_groups"}) {
        EXPECT_TRUE(query(std::string("SELECT name FROM sqlite_master WHERE type='table' AND name='") + table + "'"))
            << table;
    }
    EXPECT_TRUE(query("SELECT name FROM pragma_table_info('relay_groups') WHERE name='name'"));
    EXPECT_EQ(query("PRAGMA journal_mode"), "wal");
    // Opening creates the table but no settings row. The row appears with the first LoadSettings,
    // so this check has to come before that call and the next query after it.
    EXPECT_FALSE(query("SELECT data FROM app_settings"));

    EXPECT_EQ(store->LoadSettings(), DefaultSettings());
    auto doc = query("SELECT data FROM app_settings WHERE id = 1");
    ASSERT_TRUE(doc);
    EXPECT_EQ(*doc, EncodeSettings(DefaultSettings()));

    auto printers = store->Printers();
    ASSERT_TRUE(printers);
    EXPECT_TRUE(printers->empty());
    auto groups = store->RelayGroups();
    ASSERT_TRUE(groups);
    EXPECT_TRUE(groups->empty());

    // Opening again migrates an up-to-date database without complaint.
    store.reset();
    EXPECT_TRUE(open());
}

TEST_F(StoreTest, ImportsThePreviousVersionsSettingsOnce) {
    // The fragment is pasted into VALUES, so its order must match the column list of the INSERT
    // below: width, height, rotation, port, path, DPI, autostart.
    struct Case {
        const char* row;  // values for the legacy columns
        std::function<void(Settings&)> want;
    };
    // Fractions are cut, not rounded: 270.9 becomes 270 and 9200.7 becomes 9200. A DPI value of 12
    // or 24 is taken as dpmm, while 203 leaves the default. Text such as 'abc' stays text even in
    // a REAL column, because SQLite converts only what looks like a number, so it reaches the
    // import unconverted.
    const Case cases[] = {
        {"3.0, 2.0, 90.0, 9105, '/tmp/l', 203, 1",
         [](Settings& s) {
             s.labelWidth = 3; s.labelHeight = 2; s.rotation = 90; s.port = 9105; s.saveDir = "/tmp/l";
             s.autoStartServer = true;
         }},
        {"4, 6, 0, 9100, NULL, 12, NULL", [](Settings& s) { s.dpmm = 12; }},
        {"2.5, 1.25, 270.9, 9200.7, 'x', 24, 0",
         [](Settings& s) { s.labelWidth = 2.5; s.labelHeight = 1.25; s.rotation = 270; s.port = 9200;
                           s.saveDir = "x"; s.dpmm = 24; }},
        {"'abc', 6, 0, 9100, '', 8, 0", [](Settings&) {}},   // does not convert: defaults
        {"NULL, 6, 0, 9100, '', 8, 0", [](Settings&) {}},
        {"99, 99, 45, 0, '', 203, 0", [](Settings&) {}},     // converts, then repaired
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        TearDown();
        SetUp();
        exec("CREATE TABLE settings (id INTEGER PRIMARY KEY, printWidth REAL, printHeight REAL, printRotation REAL, "
             "printerPort INTEGER, printPath TEXT, printerDPI_value INTEGER, autoStartServer INTEGER, other TEXT)");
        exec(std::string("INSERT INTO settings (printWidth, printHeight, printRotation, printerPort, printPath, "
                         "printerDPI_value, autoStartServer) VALUES (") + c.row + ")");
        auto store = open();
        ASSERT_TRUE(store);
        Settings want = DefaultSettings();
        c.want(want);
        EXPECT_EQ(store->LoadSettings(), want);
        // The import is stored as a current settings row by the load itself. Without that row the
        // changed DPI below would be picked up by the second load.
        EXPECT_TRUE(query("SELECT data FROM app_settings WHERE id = 1"));
        // Once a row exists the legacy table is no longer read.
        exec("UPDATE settings SET printerDPI_value = 6");
        EXPECT_EQ(store->LoadSettings(), want);
        // The old table is left in place with the value this test wrote, so the import neither
        // drops nor rewrites it.
        EXPECT_EQ(query("SELECT printerDPI_value FROM settings"), "6");
    }
}

TEST_F(StoreTest, LegacyTableWithoutRowsGivesDefaults) {
    exec("CREATE TABLE settings (printWidth REAL, printHeight REAL, printRotation REAL, printerPort INTEGER, "
         "printPath TEXT, printerDPI_value INTEGER, autoStartServer INTEGER)");
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->LoadSettings(), DefaultSettings());
}

TEST_F(StoreTest, DocumentsLoadOverTheDefaultsAndBrokenOnesAreReplaced) {
    // want edits a copy of the defaults, so a case lists just the fields that should differ.
    // replaced tells whether the stored row is expected to be rewritten, which is separate from
    // whether the loaded values differ from the stored ones.
    struct Case {
        const char* doc;
        bool replaced;
        std::function<void(Settings&)> want;
        std::string outOfRange = "";  // the values named as replaced for now
    };
    // Two outcomes are told apart. JSON of the right types with bad values is corrected in memory:
    // port 70000 loads as 9100 while dpmm 12 beside it survives. Text that does not parse, is not
    // an object or holds a wrong type, such as port "9200", is given up as a whole. A historyLimit
    // of 1000000000000 comes back as 2000, and a bad password is reported without its value.
    const Case cases[] = {
        {R"({"port":9200})", false, [](Settings& s) { s.port = 9200; }},
        // Normalised; the row stays as it is.
        {R"({"port":70000,"dpmm":12})", false, [](Settings& s) { s.dpmm = 12; }, R"("port" 70000 (9100 is used instead))"},
        {R"({"theme":"dark","printerPassword":"9"})", false, [](Settings& s) { s.theme = "dark"; },
         R"("printerPassword", not four digits (the default is used instead))"},
        {R"({"port":99999999,"dpmm":1000,"historyLimit":1000000000000,"mode":"bogus","saveDir":"/srv"})", false,
         [](Settings& s) {
             s.historyLimit = 2000;
             s.saveDir = "/srv";
         },
         R"("dpmm" 1000 (8 is used instead); "port" 99999999 (9100 is used instead); "mode" "bogus" ("preview" is )"
         R"(used instead); "historyLimit" 1000000000000 (2000 is used instead))"},
        {R"({"port":9200)", true, [](Settings&) {}},
        {R"({"port":"9200"})", true, [](Settings&) {}},
        {R"([])", true, [](Settings&) {}},
        {"", true, [](Settings&) {}},
    };
    auto store = open();
    ASSERT_TRUE(store);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.doc);
        // One store and one folder serve all cases here, so copies left by the previous case are
        // removed first. Otherwise the check for exactly one copy would count old ones.
        for (const auto& [name, _] : copies()) fs::remove(dir_ / name);
        setDocument(c.doc);
        Settings want = DefaultSettings();
        c.want(want);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(store->LoadSettings(), want);
        const std::string said = ::testing::internal::GetCapturedStderr();
        auto now = query("SELECT data FROM app_settings WHERE id = 1");
        ASSERT_TRUE(now);
        // A document that was merely corrected must still be stored byte for byte, so a load never
        // turns a temporary substitute into the saved value.
        EXPECT_EQ(*now, c.replaced ? EncodeSettings(want) : std::string(c.doc));
        // What was replaced is kept beside the database, and the start says where.
        auto kept = copies();
        if (!c.replaced) {
            EXPECT_TRUE(kept.empty());
            if (c.outOfRange.empty()) {
                EXPECT_EQ(said, "");
            } else {
                EXPECT_NE(said.find(" Saved settings in " + path_ + " are out of range and were replaced for now: " +
                                    c.outOfRange + ". The saved ones are kept unless the settings are changed.\n"),
                          std::string::npos)
                    << said;
                // One newline means one message, however many values were out of range: the case
                // with four bad values still prints a single line.
                EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
            }
            continue;
        }
        ASSERT_EQ(kept.size(), 1u);
        // The copy holds the raw text as it was stored, not a re-encoded form, so the user can
        // recover settings from it by hand.
        EXPECT_EQ(kept.begin()->second, c.doc);
        const std::string file = (dir_ / kept.begin()->first).string();
        EXPECT_TRUE(kept.begin()->first.starts_with("Ostrelle.db.unreadable-settings-")) << kept.begin()->first;
        EXPECT_NE(said.find("The saved settings could not be read ("), std::string::npos) << said;
        EXPECT_NE(said.find("they were copied to " + file + " and replaced by the defaults"), std::string::npos) << said;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the copy may hold the printer password";
    }
}

TEST_F(StoreTest, UnreadableSettingsThatCannotBeCopiedStayInTheDatabase) {
    auto store = open();
    ASSERT_TRUE(store);
    // The padding brings the document to more than 8 KiB, so writing its copy is certain to cross
    // the 4096 byte limit set below. It is stored before the limit is lowered, since that write
    // would fail too.
    const std::string doc = R"({"port":9200,"printerPassword":"secret", broken)" + std::string(8192, ' ');
    setDocument(doc);
    // Every file write past 4 KiB fails: the copy cannot be made, while the database is only read
    // and the message is short.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Crossing the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write fails with EFBIG instead, which is the "File too large" looked for
    // in the message.
    auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old;
    // Only the soft limit goes down. The hard limit stays, so an unprivileged process can raise
    // the soft one again afterwards.
    tiny.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    ::testing::internal::CaptureStderr();
    Settings got = store->LoadSettings();
    // Fetched before the limit and the signal handler are put back, and both are restored before
    // the first check, so a failing expectation cannot leave the rest of the run under the small
    // limit.
    const std::string said = ::testing::internal::GetCapturedStderr();
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(got, DefaultSettings());
    // The order that matters: the row may be replaced only after a copy exists. With no copy, the
    // defaults are used for this run and the stored text stays as the last remaining record.
    EXPECT_EQ(query("SELECT data FROM app_settings WHERE id = 1"), doc);
    EXPECT_TRUE(copies().empty()) << "a partial copy was left";
    EXPECT_NE(said.find("could not be copied ("), std::string::npos) << said;
    EXPECT_NE(said.find("File too large"), std::string::npos) << said;
    // Once the copy can be made, the next start makes it.
    EXPECT_EQ(store->LoadSettings(), DefaultSettings());
    // The second load found the same unreadable row with the limit lifted, so a copy now exists
    // and holds the full text, padding included.
    auto kept = copies();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.begin()->second, doc);
}

TEST_F(StoreTest, BrokenDocumentFallsBackToLegacyValues) {
    exec("CREATE TABLE settings (printWidth REAL, printHeight REAL, printRotation REAL, printerPort INTEGER, "
         "printPath TEXT, printerDPI_value INTEGER, autoStartServer INTEGER)");
    exec("INSERT INTO settings VALUES (2, 3, 180, 9101, '/srv', 12, 0)");
    auto store = open();
    ASSERT_TRUE(store);
    // Set after the open, so the store first meets the broken text in LoadSettings. The old table
    // is then consulted as if no settings row existed, giving dpmm 12, rotation 180 and "/srv"
    // rather than the defaults.
    setDocument("{broken");
    Settings s = store->LoadSettings();
    EXPECT_EQ(s.dpmm, 12);
    EXPECT_EQ(s.rotation, 180);
    EXPECT_EQ(s.saveDir, "/srv");
    // The values recovered from the old table, not the defaults, take the place of the broken
    // document.
    EXPECT_EQ(query("SELECT data FROM app_settings WHERE id = 1"), EncodeSettings(s));
}

TEST_F(StoreTest, SavedSettingsRoundTrip) {
    auto store = open();
    ASSERT_TRUE(store);
    Settings s = DefaultSettings();
    s.mode = "relay";
    s.relayGroupID = 4;
    // An apostrophe would break SQL built by pasting text and the double quotes need escaping in
    // JSON, so this one path tests both layers.
    s.saveDir = "/tmp/it's \"here\"";
    s.printerPassword = "1234";
    ASSERT_TRUE(store->SaveSettings(s));
    s.port = 9300;
    ASSERT_TRUE(store->SaveSettings(s));  // the one row is updated
    EXPECT_EQ(query("SELECT COUNT(*) FROM app_settings"), "1");
    // Closing first makes the comparison read from the file through a new store, not from anything
    // the first one might still hold in memory.
    store.reset();
    EXPECT_EQ(open()->LoadSettings(), s);
}

TEST_F(StoreTest, LockedDatabaseKeepsStoredSettings) {
    auto store = open();
    ASSERT_TRUE(store);
    Settings s = DefaultSettings();
    s.port = 9300;
    ASSERT_TRUE(store->SaveSettings(s));

    // Another program holds the write lock for longer than the busy timeout (a shortened one:
    // the program's own is the constant below).
    EXPECT_EQ(StoreBusyTimeout, std::chrono::milliseconds(5000));
    store.reset();
    // The shorter timeout keeps the wait for the refused save to about a third of a second. The
    // old store is released first, so it is not left open beside the new one.
    store = open(std::chrono::milliseconds(300));
    ASSERT_TRUE(store);
    // Takes the write lock at once. In write-ahead mode readers still see the last committed data,
    // so the load below returns port 9300 and not the uncommitted '{}'.
    exec("BEGIN IMMEDIATE");
    exec("UPDATE app_settings SET data = '{}'");
    EXPECT_EQ(store->LoadSettings(), s);
    Settings other = s;
    other.port = 9400;
    auto t0 = std::chrono::steady_clock::now();
    auto saved = store->SaveSettings(other);
    EXPECT_FALSE(saved);
    // Proves that the save waited instead of failing immediately. The bound is 290 ms for a 300 ms
    // timeout, which leaves a little room for clock and sleep granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));
    if (!saved) {
        EXPECT_EQ(saved.error().message(), "database is locked");
    }
    exec("ROLLBACK");

    // The refused save left nothing behind: after the rollback both the store and the raw row
    // still hold port 9300, not 9400.
    EXPECT_EQ(store->LoadSettings(), s);
    EXPECT_EQ(query("SELECT data FROM app_settings WHERE id = 1"), EncodeSettings(s));
}

TEST_F(StoreTest, ClosedStoreLoadsDefaultsAndReportsErrors) {
    auto store = open();
    ASSERT_TRUE(store);
    Settings s = DefaultSettings();
    s.port = 9300;
    ASSERT_TRUE(store->SaveSettings(s));
    ASSERT_TRUE(store->Close());
    // Loading has no error result, so a closed store answers with defaults, while the calls below
    // report failure.
    EXPECT_EQ(store->LoadSettings(), DefaultSettings());
    EXPECT_FALSE(store->SaveSettings(s));
    EXPECT_FALSE(store->Printers());
    EXPECT_FALSE(store->GetPrinter(1));
    // A second Close succeeds, so an owner may close explicitly and again later without tracking
    // whether it was done.
    EXPECT_TRUE(store->Close());
    // The defaults handed out after the close were not written anywhere: the stored port is still
    // 9300.
    EXPECT_EQ(open()->LoadSettings(), s);
}

TEST_F(StoreTest, OpenFailures) {
    // Missing parent folders are not created. The message is SQLite's own text, passed through
    // unchanged.
    auto missing = OpenStore((dir_ / "no" / "such" / "Ostrelle.db").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "unable to open database file");

    {
        std::ofstream f(path_);
        // A file of one repeated letter lacks the SQLite header. An empty file would not do here,
        // because SQLite accepts that as a new database.
        f << std::string(4096, 'x');
    }
    auto garbage = OpenStore(path_);
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().message(), "file is not a database");

    // A table in the way of a migration.
    fs::remove(path_);
    // This is the first use of the raw connection in the test, so it creates the file anew after
    // the removal. The view takes the name the store needs for a table, and a view cannot be
    // altered like one.
    exec("CREATE VIEW printers AS SELECT 1 AS printerID");
    auto blocked = OpenStore(path_);
    ASSERT_FALSE(blocked);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The rest of the message is left open.
    EXPECT_EQ(blocked.error().message().rfind("migrate: ", 0), 0u) << blocked.error().message();
}

// A damaged page under any table is told when the store opens, as a database that cannot be opened
// at all is, instead of the table reading as empty later: the settings would start on the defaults.
TEST_F(StoreTest, ADamagedPageFailsTheOpen) {
    struct Case {
        const char* table;
        int page;  // where a database made by the store keeps the table; 0: wherever it is
    };
    const Case cases[] = {{"app_settings", 2}, {"printers", 3}, {"relay_groups", 0}};
    // A fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 random(62);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        TearDown();
        SetUp();
        {
            // Each table gets a row so that its page holds real content. The inner scope ends the
            // store before the file is touched, and as it is the last connection its close moves
            // the write-ahead log into the main file.
            auto store = open();
            ASSERT_TRUE(store);
            Settings s = DefaultSettings();
            s.port = 9345;
            ASSERT_TRUE(store->SaveSettings(s));
            ASSERT_TRUE(store->SavePrinter(Printer{0, "Desk", "127.0.0.1", 9100, "ZPL", "", false}).second);
            ASSERT_TRUE(store->SaveRelayGroup(RelayGroup{0, "Dock", {1}}));
        }
        auto root = query(std::string("SELECT rootpage FROM sqlite_master WHERE name = '") + c.table + "'");
        auto pageSize = query("PRAGMA page_size");
        ASSERT_TRUE(root && pageSize);
        if (c.page) {
            // Guards the assumption in the case table. If the order in which the tables are
            // created changes, this fails here instead of letting the test damage a different page
            // than the case describes.
            ASSERT_EQ(std::stoi(*root), c.page);
        }
        // The raw connection was opened by the queries above and has to go before the file is
        // overwritten, otherwise it could hold pages or locks from the intact database.
        sqlite3_close(raw_);
        raw_ = nullptr;
        std::string noise(static_cast<size_t>(std::stoi(*pageSize)), '\0');
        for (auto& b : noise) b = static_cast<char>(random());
        {
            std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
            // Page numbers start at 1, so page n begins at (n - 1) times the page size: page 3
            // with pages of 4096 bytes starts at byte 8192. Exactly one page is overwritten.
            f.seekp(static_cast<std::streamoff>(std::stoi(*root) - 1) * std::stoi(*pageSize));
            f.write(noise.data(), static_cast<std::streamsize>(noise.size()));
            ASSERT_TRUE(f.good());
        }
        // Pages in a write-ahead log take precedence over those in the main file, so a log left
        // behind could hide the damage.
        fs::remove(path_ + "-wal");
        fs::remove(path_ + "-shm");
        ::testing::internal::CaptureStderr();
        auto damaged = OpenStore(path_);
        // The failure is returned to the caller and not printed as well, which would tell the user
        // twice.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        ASSERT_FALSE(damaged);
        EXPECT_EQ(damaged.error().message(), "database disk image is malformed");
    }
}

// Another program's lock is waited for at the start, up to the busy timeout; a read that fails
// all the same keeps the saved settings and names the database.
TEST_F(StoreTest, LocksAreWaitedForAndAFailedReadIsNamed) {
    Settings s = DefaultSettings();
    s.port = 9345;
    ASSERT_TRUE(open()->SaveSettings(s));
    // In write-ahead mode BEGIN EXCLUSIVE alone still lets others read. Exclusive locking mode,
    // set before this connection first touches the database, shuts out readers too, so the open
    // really meets a lock.
    exec("PRAGMA locking_mode = EXCLUSIVE");
    exec("BEGIN EXCLUSIVE");
    std::atomic<bool> opening = false;
    auto opened = std::async(std::launch::async, [&] {
        opening = true;
        return OpenStore(path_);
    });
    while (!opening) std::this_thread::yield();
    // Released while the open waits, or before it begins on a busy machine: either way it opens.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    exec("COMMIT");
    // COMMIT ends the transaction, but in exclusive locking mode the connection keeps its file
    // locks. Closing it is what lets the waiting open proceed.
    sqlite3_close(raw_);
    raw_ = nullptr;
    auto store = opened.get();
    ASSERT_TRUE(store) << store.error().message();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ((*store)->LoadSettings(), s);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // A closed store is a simple way to make the read fail for certain. The message must carry the
    // path and the cause, and the final load from a new store shows that the saved port 9345 was
    // not overwritten by the defaults.
    ASSERT_TRUE((*store)->Close());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ((*store)->LoadSettings(), DefaultSettings());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(" The saved settings in " + path_ + " could not be read (database is closed); the defaults"),
              std::string::npos)
        << said;
    EXPECT_EQ(open()->LoadSettings(), s);
}

// The database and its write-ahead files hold the printers, the settings and the printer
// password: only this user may read them, whatever the umask, also when an earlier release left
// them open to others.
TEST_F(StoreTest, DatabaseFilesAreThisUsersOnly) {
    // The expected mode is 0600 in all cases. A umask can only take permissions away, so the case
    // with umask 0 shows that the store does not lean on it, and the last case that existing files
    // are tightened as well.
    struct Case {
        const char* name;
        mode_t umask;
        bool earlier;  // files of an earlier release, open to others, with a write-ahead log left over
    };
    const Case cases[] = {
        {"new, usual umask", 022, false},
        {"new, no umask", 0, false},
        {"new, strict umask", 077, false},
        {"earlier release, usual umask", 022, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The umask belongs to the whole process, so the former value is kept and put back at the
        // end of the case.
        const mode_t old = ::umask(c.umask);
        if (c.earlier) {
            // The raw connection stays open after these statements, which keeps the -wal and -shm
            // files in existence for the chmod and for the store to find.
            exec("PRAGMA journal_mode = WAL");
            exec("CREATE TABLE printers (printerID INTEGER PRIMARY KEY AUTOINCREMENT, printerName TEXT NOT NULL, "
                 "ipAddress TEXT NOT NULL, printerPort INTEGER NOT NULL, printerType TEXT NOT NULL)");
            for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((path_ + suffix).c_str(), 0644);
        }
        auto store = open();
        ASSERT_TRUE(store);
        Settings s = DefaultSettings();
        s.printerPassword = "1234";
        // The write makes sure that all three files exist. They are inspected while the store is
        // open, because SQLite removes the write-ahead files when the last connection closes.
        ASSERT_TRUE(store->SaveSettings(s));
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat st {};
            ASSERT_EQ(::stat((path_ + suffix).c_str(), &st), 0) << suffix;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << "Ostrelle.db" << suffix;
        }
        store.reset();
        ::umask(old);
    }
}

TEST_F(StoreTest, MigratesAnEarlierRelease) {
    exec("CREATE TABLE printers (printerID INTEGER PRIMARY KEY AUTOINCREMENT, printerName TEXT NOT NULL, "
         "ipAddress TEXT NOT NULL, printerPort INTEGER NOT NULL, printerType TEXT NOT NULL)");
    exec("INSERT INTO printers (printerName, ipAddress, printerPort, printerType) VALUES ('Old', '10.0.0.9', 9100, "
         "'ZPL')");
    exec("CREATE TABLE relay_groups (groupID INTEGER PRIMARY KEY AUTOINCREMENT, printerIDs TEXT NOT NULL)");
    exec("INSERT INTO relay_groups (printerIDs) VALUES ('[1]')");
    auto store = open();
    ASSERT_TRUE(store);
    auto p = store->GetPrinter(1);
    ASSERT_TRUE(p) << p.error().message();
    // The old table has no endpoint or TLS column, so these two values come from the migration:
    // "/ipp/print" and false. The id and the other fields are carried over.
    EXPECT_EQ(*p, (Printer{1, "Old", "10.0.0.9", 9100, "ZPL", "/ipp/print", false}));
    auto g = store->GetRelayGroup(1);
    ASSERT_TRUE(g);
    // The old group table has no name column, so the name is formed from the id.
    EXPECT_EQ(*g, (RelayGroup{1, "Group 1", {1}}));
}

// A printer row that does not read is left out of the list and named once; the others load.
TEST_F(StoreTest, AnUnreadablePrinterRowIsLeftOutAndNamedOnce) {
    // The values go into an INSERT that leaves out ippEndpoint, so that column takes its default
    // and the fault in the row is the one the case names.
    struct Case {
        const char* values;  // printerName, ipAddress, printerPort, printerType, useTLS of the bad row
        std::string said;    // how the row is named
    };
    // SQLite keeps what it cannot convert without loss, so 'abc' stays text and 9100.5 stays a
    // fraction even in an INTEGER column. A row with a NULL name is identified by its id alone.
    const Case cases[] = {
        {"'Bad', 'h', 'abc', 'ZPL', 0", R"(printer 2 ("Bad"): printerPort holds "abc", not a whole number)"},
        {"'Bad', 'h', 9100.5, 'ZPL', 0", R"(printer 2 ("Bad"): printerPort holds "9100.5", not a whole number)"},
        {"'Bad', 'h', NULL, 'ZPL', 0", R"(printer 2 ("Bad"): printerPort is empty)"},
        {"'Bad', 'h', 9100, 'ZPL', 'yes'", R"(printer 2 ("Bad"): useTLS holds "yes", not 0 or 1)"},
        {"'Bad', NULL, 9100, 'ZPL', 0", R"(printer 2 ("Bad"): ipAddress is empty)"},
        {"NULL, 'h', 9100, 'ZPL', 0", "printer 2: printerName is empty"},
        {"'Bad', 'h', 9100, NULL, 0", R"(printer 2 ("Bad"): printerType is empty)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        TearDown();
        SetUp();
        // A table of the right shape without the constraints, as another program could leave it.
        exec("CREATE TABLE printers (printerID INTEGER PRIMARY KEY AUTOINCREMENT, printerName TEXT, ipAddress TEXT, "
             "printerPort INTEGER, printerType TEXT, ippEndpoint TEXT DEFAULT '/ipp/print', useTLS INTEGER DEFAULT 0)");
        // Insertion order fixes the ids: Zed is 1, the bad row 2 and alpha 3. The good rows stand
        // on both sides of it, so a reader that stopped at the bad row would lose alpha.
        exec("INSERT INTO printers (printerName, ipAddress, printerPort, printerType, useTLS) VALUES "
             "('Zed', '10.0.0.2', 9100, 'ZPL', 0)");
        exec(std::string("INSERT INTO printers (printerName, ipAddress, printerPort, printerType, useTLS) VALUES (") +
             c.values + ")");
        exec("INSERT INTO printers (printerName, ipAddress, printerPort, printerType, useTLS) VALUES "
             "('alpha', '10.0.0.1', 631, 'IPP', 1)");
        ::testing::internal::CaptureStderr();
        auto store = open();
        ASSERT_TRUE(store);
        auto list = store->Printers();
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(list) << list.error().message();
        ASSERT_EQ(list->size(), 2u);
        // Alpha comes before Zed although a capital Z sorts before a small a by byte value, so the
        // list is ordered without regard to case.
        EXPECT_EQ((*list)[0], (Printer{3, "alpha", "10.0.0.1", 631, "IPP", "/ipp/print", true}));
        EXPECT_EQ((*list)[1], (Printer{1, "Zed", "10.0.0.2", 9100, "ZPL", "/ipp/print", false}));
        EXPECT_NE(said.find(" A printer in " + path_ + " cannot be read and is left out of the list (" + c.said + ").\n"),
                  std::string::npos)
            << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;

        ::testing::internal::CaptureStderr();
        EXPECT_EQ(store->Printers()->size(), 2u);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "named once, not at every listing";
        // Asked for directly, the bad row is an error with the same wording as the message, so it
        // is not mistaken for a printer that does not exist.
        auto one = store->GetPrinter(2);
        ASSERT_FALSE(one);
        EXPECT_EQ(one.error().message(), c.said);
    }
}

// A table of another shape is named at the start with what to do; the store opens all the same.
TEST_F(StoreTest, TablesOfAnotherShapeAreNamedAtTheStart) {
    // An empty said means that silence is expected. Otherwise it is the middle of the message,
    // from the table name to what may not load, with %s where the path goes.
    struct Case {
        const char* name;
        std::vector<std::string> make;
        std::string said;  // the table and its faults, or empty for none
    };
    // Types are compared by affinity: BIGINT contains INT and VARCHAR(100) contains CHAR, so both
    // pass, while NUMERIC is not INTEGER and a column without a type counts as BLOB. Missing
    // ippEndpoint, useTLS or group name columns are not reported, because the migration adds them
    // before the shape is checked. Faults are listed in the order of the expected columns.
    const Case cases[] = {
        {"new database", {}, ""},
        {"earlier release",
         {"CREATE TABLE printers (printerID INTEGER PRIMARY KEY AUTOINCREMENT, printerName TEXT NOT NULL, "
          "ipAddress TEXT NOT NULL, printerPort INTEGER NOT NULL, printerType TEXT NOT NULL)"},
         ""},
        {"types of the same kind",
         {"CREATE TABLE app_settings (id integer primary key, data VARCHAR(100))",
          "CREATE TABLE printers (printerID INTEGER PRIMARY KEY, printerName CLOB, ipAddress TEXT, printerPort BIGINT, "
          "printerType TEXT, ippEndpoint TEXT, useTLS INT)"},
         ""},
        {"printers without a column",
         {"CREATE TABLE printers (printerID INTEGER PRIMARY KEY, printerName TEXT, ipAddress TEXT, printerPort INTEGER)"},
         "printers in %s is not of the shape this version of Ostrelle uses (no column printerType), so printers"},
        {"printers of other types",
         {"CREATE TABLE printers (printerID TEXT PRIMARY KEY, printerName TEXT, ipAddress, printerPort REAL, "
          "printerType TEXT, ippEndpoint TEXT, useTLS NUMERIC)"},
         "printers in %s is not of the shape this version of Ostrelle uses (printerID is not its INTEGER PRIMARY KEY; "
         "ipAddress is of no type, not TEXT; printerPort is REAL, not INTEGER; useTLS is NUMERIC, not INTEGER), so "
         "printers"},
        {"settings without a key",
         {"CREATE TABLE app_settings (id INTEGER, data TEXT)"},
         "app_settings in %s is not of the shape this version of Ostrelle uses (id is not its INTEGER PRIMARY KEY), so "
         "the settings"},
        {"settings without their document",
         {"CREATE TABLE app_settings (id INTEGER PRIMARY KEY, value TEXT)"},
         "app_settings in %s is not of the shape this version of Ostrelle uses (no column data), so the settings"},
        {"relay groups without a key or their members",
         {"CREATE TABLE relay_groups (groupID TEXT, members TEXT)"},
         "relay_groups in %s is not of the shape this version of Ostrelle uses (groupID is not its INTEGER PRIMARY KEY; "
         "no column printerIDs), so relay groups"},
        {"relay groups of other types",
         {"CREATE TABLE relay_groups (groupID INTEGER PRIMARY KEY, printerIDs BLOB, name INTEGER)"},
         "relay_groups in %s is not of the shape this version of Ostrelle uses (printerIDs is BLOB, not TEXT; name is "
         "INTEGER, not TEXT), so relay groups"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        for (const auto& sql : c.make) exec(sql);
        // The new database case runs no SQL, so the connection may never have been opened. Closing
        // it leaves the store as the sole user of the file.
        if (raw_) sqlite3_close(raw_);
        raw_ = nullptr;
        ::testing::internal::CaptureStderr();
        auto store = OpenStore(path_);
        const std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(store) << store.error().message();
        if (c.said.empty()) {
            EXPECT_EQ(said, "");
            continue;
        }
        std::string want = c.said;
        // Replaces the two characters of %s with the real path, which differs for each case
        // because the folder is new.
        want.replace(want.find("%s"), 2, path_);
        EXPECT_NE(said.find(" The table " + want + " may not load or save. To start afresh, quit Ostrelle and move "
                            "the file aside (what it holds is then not used); or mend the table with the sqlite3 "
                            "tool.\n"),
                  std::string::npos)
            << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        // What the message warns of: the store goes on, and answers what it cannot do.
        (void)(*store)->LoadSettings();
    }
}

TEST_F(StoreTest, Printers) {
    auto store = open();
    ASSERT_TRUE(store);
    // Id 0 asks for a new row. Name and host are trimmed, and port 0 is replaced by a default that
    // depends on the type: 9100 for ZPL here, 631 for the IPP printer below.
    auto [beta, st1] = store->SavePrinter({0, " beta ", " 10.0.0.2 ", 0, "ZPL", "", false});
    ASSERT_TRUE(st1);
    EXPECT_EQ(beta, (Printer{1, "beta", "10.0.0.2", 9100, "ZPL", "", false}));
    auto [alpha, st2] = store->SavePrinter({0, "Alpha", "printer.local", 0, "IPP", "ipp/print", true});
    ASSERT_TRUE(st2);
    EXPECT_EQ(alpha.printerID, 2);

    auto list = store->Printers();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    // The endpoint was given as "ipp/print" and gained its leading slash. Alpha was saved second
    // but is listed first, so the list follows names and not ids.
    EXPECT_EQ((*list)[0], (Printer{2, "Alpha", "printer.local", 631, "IPP", "/ipp/print", true}));
    EXPECT_EQ((*list)[1], beta);

    // Updating keeps the id; values are bound, so quotes are just text.
    beta.printerName = "b'); DROP TABLE printers; --";
    beta.printerPort = 9101;
    // A nonzero id updates that row. The name would end the statement and drop the table if it
    // were pasted into SQL, and the lookup below shows it stored as plain text.
    auto [updated, st3] = store->SavePrinter(beta);
    ASSERT_TRUE(st3);
    EXPECT_EQ(updated.printerID, 1);
    auto back = store->GetPrinter(1);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, updated);

    // A rejected record is returned normalised and nothing is written.
    auto [bad, st4] = store->SavePrinter({1, "  x ", "a b", 0, "ZPL", "", false});
    ASSERT_FALSE(st4);
    EXPECT_EQ(st4.error().message(), "\"a b\" is not a valid host");
    EXPECT_EQ(bad.printerName, "x");
    // The refused record carried id 1, so this row is the one that a write before validation would
    // have changed.
    EXPECT_EQ(*store->GetPrinter(1), updated);

    // An id that is gone changes nothing and succeeds.
    auto [ghost, st5] = store->SavePrinter({42, "Ghost", "h", 0, "ZPL", "", false});
    EXPECT_TRUE(st5);
    // The unknown id 42 did not become a new row either: an update that matches nothing is not
    // turned into an insert.
    EXPECT_EQ(store->Printers()->size(), 2u);

    auto missing = store->GetPrinter(7);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "printer 7: not found");
    EXPECT_TRUE(missing.error().is(zpl::base::ErrKind::NotFound));

    // Ids are never reused.
    ASSERT_TRUE(store->DeletePrinter(2));
    // Printer 2 had the highest id, the very case in which a plain SQLite row id would be handed
    // out again. Getting 3 means that a group still naming 2 can never point at a different
    // printer by accident.
    auto [again, st6] = store->SavePrinter({0, "New", "h", 0, "ZPL", "", false});
    ASSERT_TRUE(st6);
    EXPECT_EQ(again.printerID, 3);
}

TEST_F(StoreTest, DeletingAPrinterLeavesItsGroups) {
    auto store = open();
    ASSERT_TRUE(store);
    // Makes printers 1 to 5 in a new database, so the member ids in the groups below refer to real
    // rows.
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(store->SavePrinter({0, "P", "h", 0, "ZPL", "", false}).second);
    ASSERT_TRUE(store->SaveRelayGroup({0, "", {3}}));
    ASSERT_TRUE(store->SaveRelayGroup({0, "Dock", {1, 3, 5, 3}}));
    ASSERT_TRUE(store->SaveRelayGroup({0, "Other", {2}}));
    // A blank name is stored as it is. "Group 1" is supplied when the group is read, which matters
    // for the write further down.
    EXPECT_EQ(query("SELECT name FROM relay_groups WHERE groupID = 1"), "");

    ASSERT_TRUE(store->DeletePrinter(3));
    auto groups = store->RelayGroups();
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 3u);
    EXPECT_EQ((*groups)[0], (RelayGroup{1, "Group 1", {}}));
    // Printer 3 was listed twice in this group, and both entries are gone while 1 and 5 keep their
    // order. A group that loses its last member stays, with an empty list.
    EXPECT_EQ((*groups)[1], (RelayGroup{2, "Dock", {1, 5}}));
    EXPECT_EQ((*groups)[2], (RelayGroup{3, "Other", {2}}));
    // Written back with the name it was read with.
    EXPECT_EQ(query("SELECT name FROM relay_groups WHERE groupID = 1"), "Group 1");
    EXPECT_EQ(query("SELECT printerIDs FROM relay_groups WHERE groupID = 1"), "[]");
    EXPECT_FALSE(store->GetPrinter(3));
    EXPECT_EQ(store->Printers()->size(), 4u);
}

// A group keeps the members that read as printer ids; the start names what was left out, once.
TEST_F(StoreTest, AGroupKeepsItsGoodMembersAndNamesWhatWasLeftOut) {
    struct Case {
        std::string stored;
        std::vector<int64_t> kept;
        std::string dropped;  // as named, or empty when nothing was left out
    };
    // Whole numbers that fit a signed 64-bit integer are kept, even -4, while 18446744073709551615
    // is too large for one and is dropped. Left-out elements are named as JSON writes them, so
    // 1e99 appears as 1e+99. When the text is not an array at all it is quoted whole, with its
    // inner quotes escaped.
    const Case cases[] = {
        {"[3,5]", {3, 5}, ""},
        {R"([1,"a",null,1e99])", {1}, R"("a", null, 1e+99)"},
        {"[2,1.5,true,-4,18446744073709551615,[7],{}]", {2, -4}, "1.5, true, 18446744073709551615, [7], {}"},
        {"not json", {}, R"("not json")"},
        {R"({"a":1})", {}, R"("{\"a\":1}")"},
        {"", {}, R"("")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        TearDown();
        SetUp();
        // Opens and at once closes a store so that the tables exist, since the row below has to be
        // in place before the open whose message is checked.
        ASSERT_TRUE(open());
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw(), "INSERT INTO relay_groups (name, printerIDs) VALUES ('Dock', ?)", -1, &st,
                                     nullptr),
                  SQLITE_OK);
        sqlite3_bind_text(st, 1, c.stored.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);

        ::testing::internal::CaptureStderr();
        // The capture covers the open alone, so the message must come from the start and not from
        // a later read.
        auto store = open();
        std::string said = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(store);
        if (c.dropped.empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_NE(said.find(" Relay group 1 (\"Dock\") in " + path_ +
                                " holds what is not a printer id, left out of the group: " + c.dropped + ".\n"),
                      std::string::npos)
                << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }
        ::testing::internal::CaptureStderr();
        auto listed = store->RelayGroups();
        auto one = store->GetRelayGroup(1);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "named once";
        ASSERT_TRUE(listed && one);
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_EQ((*listed)[0], (RelayGroup{1, "Dock", c.kept}));
        EXPECT_EQ(*one, (*listed)[0]);
        // Saving the group as read keeps the members that were good.
        ASSERT_TRUE(store->SaveRelayGroup(*one));
        // Saving writes the cleaned list back, so what is read afterwards must equal the group
        // that was saved.
        EXPECT_EQ(*store->GetRelayGroup(1), *one);
    }
}

TEST_F(StoreTest, RelayGroups) {
    auto store = open();
    ASSERT_TRUE(store);
    auto blank = store->SaveRelayGroup({0, "   ", {}});
    ASSERT_TRUE(blank);
    // The new id is part of the result, and for a new group the name made from it is returned too.
    EXPECT_EQ(*blank, (RelayGroup{1, "Group 1", {}}));
    EXPECT_EQ(query("SELECT printerIDs FROM relay_groups WHERE groupID = 1"), "[]");
    EXPECT_EQ(*store->GetRelayGroup(1), *blank);

    auto named = store->SaveRelayGroup({0, "  Dock  ", {5, 2}});
    ASSERT_TRUE(named);
    // The name is trimmed, and the members keep the order given: 5 before 2, not sorted.
    EXPECT_EQ(*named, (RelayGroup{2, "Dock", {5, 2}}));

    auto renamed = store->SaveRelayGroup({2, " ", {2}});
    ASSERT_TRUE(renamed);
    // An update returns the blank name as saved, unlike the creation above, while the read on the
    // next line fills in "Group 2". Callers that show the name after renaming should not expect
    // both to agree.
    EXPECT_EQ(renamed->name, "");
    EXPECT_EQ(*store->GetRelayGroup(2), (RelayGroup{2, "Group 2", {2}}));

    exec("UPDATE relay_groups SET printerIDs = 'not json' WHERE groupID = 1");
    // This row gets id 3, which puts it at index 2 in the list. Text that is not JSON and JSON
    // that is not an array both read as a group without members, and neither makes the listing
    // fail.
    exec("INSERT INTO relay_groups (name, printerIDs) VALUES ('Odd', '{\"a\":1}')");
    auto list = store->RelayGroups();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_TRUE((*list)[0].printerIDs.empty());
    EXPECT_TRUE((*list)[2].printerIDs.empty());
    EXPECT_EQ((*list)[1].printerIDs, (std::vector<int64_t>{2}));

    auto missing = store->GetRelayGroup(9);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "relay group 9: not found");
    EXPECT_TRUE(missing.error().is(zpl::base::ErrKind::NotFound));

    ASSERT_TRUE(store->DeleteRelayGroup(2));
    EXPECT_FALSE(store->GetRelayGroup(2));
    // Groups 1 and 3 remain, so rows with unreadable members still count and are not lost when
    // another group is deleted.
    EXPECT_EQ(store->RelayGroups()->size(), 2u);
}

}  // namespace
}  // namespace ostrelle
