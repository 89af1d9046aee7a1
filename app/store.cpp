/*
 * Keeps the settings document, the printers and the relay groups in one SQLite file, and turns
 * rows into records and back. OpenStore tightens file modes, opens and checks the database, brings
 * the tables up to date and only then hands out the Store. Public methods take the store's mutex
 * and run short-lived Stmt objects; helpers ending in Locked, and importLegacySettings, expect the
 * mutex to be held already, because it is not recursive. Data that does not read is worked around
 * where possible and reported through Notice, with reportedRows_ keeping printer and group
 * messages from repeating.
 */
#include "app/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>

#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "app/notice.h"
#include "app/sockets.h"
#include "app/store_shape.h"
#include "zpl/internal/base/format.h"

namespace ostrelle {

using zpl::base::ErrKind;
using zpl::base::errorf;
using zpl::base::fail;

namespace {

// The message belongs to the connection and changes with later calls on it, so it has to be taken
// right after the call that failed. A null handle is how a closed store looks, and gets its own
// text.
Error dbError(sqlite3* db) { return Error(db ? sqlite3_errmsg(db) : "database is closed"); }

// One prepared statement; values are only ever bound, never spliced into the text.
class Stmt {
public:
    // A failed prepare leaves st_ null and keeps the error. Callers can therefore chain binds
    // without checking, and the error comes out at step or run.
    Stmt(sqlite3* db, const char* sql) : db_(db) {
        if (!db_) return;
        if (sqlite3_prepare_v2(db_, sql, -1, &st_, nullptr) != SQLITE_OK) err_ = dbError(db_);
    }
    // Finalizing a null statement does nothing, so this also fits a statement that failed to
    // prepare.
    ~Stmt() { sqlite3_finalize(st_); }
    // A copy would finalize the same statement a second time.
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    // Tells a closed database from a statement that did not compile. importLegacySettings uses it
    // to notice a missing table before stepping.
    Status prepared() const {
        if (!db_) return fail(dbError(nullptr));
        if (err_) return fail(*err_);
        return {};
    }
    Stmt& bind(int i, int64_t v) {
        if (st_) sqlite3_bind_int64(st_, i, v);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a temporary such as the
    // result of EncodeSettings may be gone before the statement runs.
    Stmt& bind(int i, const std::string& v) {
        if (st_) sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // step: true for a row, false at the end, or the database's error.
    Result<bool> step() {
        if (auto ok = prepared(); !ok) return fail(ok.error());
        // The step is where locks are taken, so a lock held elsewhere past the busy timeout
        // arrives here as an error, not as an end of rows.
        int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        return fail(dbError(db_));
    }
    // For statements whose rows do not matter: a row and the end both count as success.
    Status run() {
        auto r = step();
        if (!r) return fail(r.error());
        return {};
    }

    // Ask for the type before the text of a column: SQLite may convert the value when text is
    // read, and the type is undefined after such a conversion.
    bool isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
    std::string text(int col) const {
        // sqlite3_column_text comes first because it may convert the value, and
        // sqlite3_column_bytes then gives the length of that converted text. Using the length
        // keeps zero bytes inside the text; NULL becomes an empty string.
        auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col))) : std::string();
    }

    // Integer and real reads accept what converts without loss, as a typed read would: an integer,
    // a real with no fraction, or a text that reads whole.
    std::optional<int64_t> integer(int col) const {
        switch (sqlite3_column_type(st_, col)) {
            case SQLITE_INTEGER:
                return sqlite3_column_int64(st_, col);
            case SQLITE_FLOAT: {
                double d = sqlite3_column_double(st_, col);
                // 3.0 passes and 3.5 does not. The bound lies a little below 2^63 (about
                // 9.223e18), so the cast stays within int64_t, where going past the range would be
                // undefined.
                if (d != std::trunc(d) || !(std::fabs(d) < 9.2e18)) return std::nullopt;
                return static_cast<int64_t>(d);
            }
            case SQLITE_TEXT: {
                std::string s = text(col);
                int64_t v = 0;
                auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
                // The whole text must be consumed: "12" gives 12, while "12a", " 12" and an empty
                // text give nothing. A number too large for 64 bits sets ec and is refused as
                // well.
                if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
                return v;
            }
            default:
                return std::nullopt;
        }
    }
    std::optional<double> real(int col) const {
        switch (sqlite3_column_type(st_, col)) {
            case SQLITE_INTEGER:
            case SQLITE_FLOAT:
                return sqlite3_column_double(st_, col);
            case SQLITE_TEXT: {
                std::string s = text(col);
                double v = 0;
                auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
                if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
                return v;
            }
            default:
                return std::nullopt;
        }
    }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
    std::optional<Error> err_;
};

// exec runs one statement that takes no values.
Status exec(sqlite3* db, const char* sql) {
    if (!db) return fail(dbError(nullptr));
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(dbError(db));
    return {};
}

// The inner error carries the NotFound kind and the outer text adds what was looked for, as in
// "printer 7: not found".
Error notFound(const char* what, int64_t id) {
    return errorf("%s %d: %w", what, id, Error("not found", ErrKind::NotFound));
}

// Cuts toward zero; values past the 64-bit range saturate (the repair rules then reject them).
int64_t truncToInt(double d) {
    // NaN and out-of-range values are settled first because casting them to an integer is
    // undefined. What is left loses its fraction: 90.7 becomes 90 and -3.7 becomes -3.
    if (std::isnan(d)) return 0;
    if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// The column order is a contract with scanPrinter, which reads by index 0 to 6. COALESCE gives
// rows with NULL in the two optional columns the same defaults as the table definition. Callers
// append their own ORDER BY or WHERE.
constexpr const char* kPrinterColumns =
    "SELECT printerID, printerName, ipAddress, printerPort, printerType, "
    "COALESCE(ippEndpoint, '/ipp/print'), COALESCE(useTLS, 0) FROM printers";

// A printer column that does not hold what its record needs, for the message that names it.
Error badColumn(const Stmt& st, int col, const char* name, const char* want) {
    // NULL is told apart first, since text would turn it into an empty string and the message
    // would quote nothing.
    if (st.isNull(col)) return errorf("%s is empty", name);
    return errorf("%s holds %q, not %s", name, st.text(col), want);
}

// Checks the columns in order and reports the first that does not fit. The id comes first because
// every later message names the printer by it.
Result<Printer> scanPrinter(const Stmt& st) {
    Printer p;
    auto id = st.integer(0), port = st.integer(3), tls = st.integer(6);
    if (!id) return fail(badColumn(st, 0, "printerID", "a whole number"));
    p.printerID = *id;
    // Adds the printer's id, and its name when there is one, to a column error. Printers uses the
    // finished message as its key for reporting once, so the id also keeps equal faults in two
    // rows apart.
    auto at = [&](const Error& e) {
        if (st.isNull(1)) return fail(errorf("printer %d: %w", p.printerID, e));
        return fail(errorf("printer %d (%q): %w", p.printerID, st.text(1), e));
    };
    if (st.isNull(1)) return at(badColumn(st, 1, "printerName", "a text"));
    if (st.isNull(2)) return at(badColumn(st, 2, "ipAddress", "a text"));
    if (!port) return at(badColumn(st, 3, "printerPort", "a whole number"));
    if (st.isNull(4)) return at(badColumn(st, 4, "printerType", "a text"));
    if (!tls) return at(badColumn(st, 6, "useTLS", "0 or 1"));
    p.printerName = st.text(1);
    p.ipAddress = st.text(2);
    p.printerPort = *port;
    p.printerType = st.text(4);
    p.ippEndpoint = st.text(5);
    // Any whole number other than 0 turns TLS on.
    p.useTLS = *tls != 0;
    return p;
}

// scanGroup reads a group row. A member that is not a printer id is left out, and so is a member
// list that is not one; `dropped` then says what was left out, so that the other members stay.
Result<RelayGroup> scanGroup(const Stmt& st, std::string& dropped) {
    auto id = st.integer(0);
    if (!id) return fail("scan relay group: groupID is not an integer");
    RelayGroup g;
    g.groupID = *id;
    g.name = st.text(1);
    // The substitute name is made from the id at reading, the same way saveRelayGroupLocked names
    // a new group: an empty name with id 4 reads "Group 4".
    if (g.name.empty()) g.name = zpl::base::format("Group %d", g.groupID);
    dropped.clear();
    const std::string text = st.text(2);
    // With exceptions off, text that is not JSON gives a discarded value, which is not an array
    // either. Broken text and valid JSON of another type thus take the same path: a group with no
    // members and the text reported.
    auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!j.is_array()) {
        dropped = zpl::base::quoteHead(text);
        return g;
    }
    for (const auto& member : j) {
        // Each member is wrapped in a one-element group and decoded alone, so the decoder's rule
        // for ids applies and one refusal cannot spoil the rest. If the decoder refuses "x" in [3,
        // "x", 5], the group keeps 3 and 5 and dropped holds "x". The size check also catches a
        // member that decodes to nothing.
        auto one = DecodeRelayGroup(nlohmann::json{{"printerIDs", nlohmann::json::array({member})}});
        if (one && one->printerIDs.size() == 1) {
            g.printerIDs.push_back(one->printerIDs[0]);
            continue;
        }
        dropped += (dropped.empty() ? "" : ", ") + member.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return g;
}

// keepUnreadable writes a settings document that no longer decodes to a new file beside the
// database, readable by this user only (it may hold the printer password), and gives its name.
Result<std::string> keepUnreadable(const std::string& dbPath, const std::string& text) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    // Copies made within the same second get a number: the first name has none, the next ends in
    // -2, and so on up to -100.
    for (int n = 1; n <= 100; ++n) {
        std::string name = zpl::base::format("%s.unreadable-settings-%s", dbPath, std::string(stamp));
        if (n > 1) name += zpl::base::format("-%d", n);
        name += ".txt";
        // O_EXCL makes the open fail when the name exists, so an earlier copy is never
        // overwritten. Only that failure moves on to the next name; any other ends the attempt.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return fail(zpl::base::format("%s: %s", name, net::systemText(errno)));
        size_t off = 0;
        int err = 0;
        while (off < text.size()) {
            // write may take only part of the data, so off advances by what was accepted. An
            // interrupted call is simply repeated.
            ssize_t w = ::write(fd, text.data() + off, text.size() - off);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                err = errno;
                break;
            }
            off += static_cast<size_t>(w);
        }
        // The caller replaces the database row once this function succeeds, so the copy has to
        // reach the disk first. The first error is the one kept, and errno is saved at once
        // because the calls that follow may change it.
        if (err == 0 && ::fsync(fd) != 0) err = errno;
        if (::close(fd) != 0 && err == 0) err = errno;
        if (err != 0) {
            ::unlink(name.c_str());
            return fail(zpl::base::format("%s: %s", name, net::systemText(err)));
        }
        return name;
    }
    return fail("no free name for a copy of the settings");
}

// Starting from an explicit array makes an empty list encode as [], which scanGroup reads back as
// a group without members; a default json value would be written as null.
std::string encodeIDs(const std::vector<int64_t>& ids) {
    nlohmann::json j = nlohmann::json::array();
    for (int64_t id : ids) j.push_back(id);
    return j.dump();
}

// keepPrivate makes the database file readable by this user only before the database opens it:
// it holds the printers, the settings and the printer password, and the database gives its
// write-ahead files the mode of this file, whatever the umask. A new file is made 0600; an
// existing one of this user loses the bits of others, and so do its write-ahead files left by an
// earlier run. What fails here is left for the database to report when it opens the file.
void keepPrivate(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // On POSIX systems, closing any descriptor of a file drops the locks the process holds on it,
    // so this belongs before the connection is opened.
    if (fd >= 0) ::close(fd);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::string name = path + suffix;
        struct stat st {};
        // Files that are missing, not regular or owned by another user are left alone.
        if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
        // Masking keeps the owner's bits as they are: 0644 becomes 0600 and 0400 stays 0400.
        if ((st.st_mode & 077) != 0) (void)::chmod(name.c_str(), st.st_mode & 0700);
    }
}

// checkIntact reads every page of the database once. A damaged page shows only when its table is
// read, and the settings would then quietly start on the defaults; a damaged database is told at
// the start, as one the database cannot open at all.
Status checkIntact(sqlite3* db) {
    // The argument 1 stops the check at the first problem, since one is enough to refuse the
    // database. An intact database answers with a single row "ok".
    Stmt st(db, "PRAGMA quick_check(1)");
    auto row = st.step();
    if (!row) return fail(row.error());
    if (*row && st.text(0) == "ok") return {};
    // The details from the check are replaced by SQLite's standard text for a corrupt file. An
    // error of the step itself, such as a lock, was already passed on unchanged above.
    return fail(Error(sqlite3_errstr(SQLITE_CORRUPT)));
}

}  // namespace

// Every failure after the open closes the handle before returning, and takes the error text before
// that. The order matters: the busy timeout precedes the first statement so that it can wait for
// locks, and the integrity check precedes migrate, which writes.
Result<std::unique_ptr<Store>> OpenStore(const std::string& path, std::chrono::milliseconds busyTimeout) {
    keepPrivate(path);
    sqlite3* db = nullptr;
    // No URI flag: the path is a file name, whatever it contains.
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails; it holds the message and
        // still has to be closed. Without one, the text comes from the result code.
        Error e = db ? dbError(db) : Error(sqlite3_errstr(rc));
        sqlite3_close(db);
        return fail(e);
    }
    sqlite3_busy_timeout(db, static_cast<int>(busyTimeout.count()));
    // The first statement is the ping: it touches the file and turns on the write-ahead journal.
    if (auto st = exec(db, "PRAGMA journal_mode = WAL"); !st) {
        sqlite3_close(db);
        return fail(st.error());
    }
    if (auto st = checkIntact(db); !st) {
        sqlite3_close(db);
        return fail(st.error());
    }
    // The constructor is private and open to this friend only, so std::make_unique could not call
    // it. From here on the Store owns the connection.
    std::unique_ptr<Store> store(new Store(db, path));
    if (auto st = store->migrate(); !st) {
        store->Close();
        return fail(st.error());
    }
    store->reportShapes();
    // A group's members that do not read are named at the start, not only once it is used.
    (void)store->RelayGroups();
    return store;
}

Store::~Store() { Close(); }

// Closing again is a success that does nothing. If SQLite refuses to close, db_ is kept and the
// call can be repeated; after success db_ is null and later statements report a closed database.
Status Store::Close() {
    std::lock_guard lock(mu_);
    if (!db_) return {};
    if (sqlite3_close(db_) != SQLITE_OK) return fail(dbError(db_));
    db_ = nullptr;
    return {};
}

Status Store::migrate() {
    std::lock_guard lock(mu_);
    // These leave an existing table untouched, whatever its columns, which is why the additions
    // below follow.
    static constexpr const char* creates[] = {
        "CREATE TABLE IF NOT EXISTS app_settings (id INTEGER PRIMARY KEY CHECK (id = 1), data TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS printers (printerID INTEGER PRIMARY KEY AUTOINCREMENT, "
        "printerName TEXT NOT NULL, ipAddress TEXT NOT NULL, printerPort INTEGER NOT NULL, "
        "printerType TEXT NOT NULL, ippEndpoint TEXT DEFAULT '/ipp/print', useTLS INTEGER DEFAULT 0)",
        "CREATE TABLE IF NOT EXISTS relay_groups (groupID INTEGER PRIMARY KEY AUTOINCREMENT, printerIDs TEXT NOT NULL)",
    };
    // All of these run at each opening. On a new database the two for printers find their columns
    // present, while the one for relay_groups adds name, which the CREATE statement does not have.
    static constexpr const char* additions[] = {
        "ALTER TABLE printers ADD COLUMN ippEndpoint TEXT DEFAULT '/ipp/print'",
        "ALTER TABLE printers ADD COLUMN useTLS INTEGER DEFAULT 0",
        "ALTER TABLE relay_groups ADD COLUMN name TEXT DEFAULT ''",
    };
    for (const char* sql : creates) {
        if (auto st = exec(db_, sql); !st) return fail(errorf("migrate: %w", st.error()));
    }
    for (const char* sql : additions) {
        auto st = exec(db_, sql);
        // SQLite has no "add column if missing", so a duplicate column error means the work is
        // already done. It is recognised by the message text; other errors stop the opening.
        if (!st && st.error().message().find("duplicate column") == std::string::npos)
            return fail(errorf("migrate: %w", st.error()));
    }
    return {};
}

void Store::reportShapes() {
    std::lock_guard lock(mu_);
    if (!db_) return;
    for (const auto& line : ShapeNotices(db_, path_)) Notice(line);
}

Settings Store::LoadSettings() {
    std::lock_guard lock(mu_);
    // Set when the stored row must survive: after a read error, or when undecodable text could not
    // be copied. The fallback settings are then returned without being saved.
    bool keepRow = false;
    {
        // The enclosing block finalizes this statement before saveSettingsLocked writes to the
        // same table, so no read is still open on the connection.
        Stmt st(db_, "SELECT data FROM app_settings WHERE id = 1");
        auto row = st.step();
        if (!row) {
            // After a read error the stored row may be perfectly good: a passing lock must never
            // replace it.
            keepRow = true;
            Notice(zpl::base::format("The saved settings in %s could not be read (%s); the defaults (or the previous "
                                     "version's settings) are used for now, and the saved ones are kept unless the "
                                     "settings are changed.",
                                     path_, row.error().message()));
        } else if (*row) {
            std::string text = st.text(0);
            auto decoded = DecodeSettingsText(text);
            if (decoded) {
                std::vector<std::string> replaced;
                // Values changed by Normalize are only returned, not written back, so the row
                // keeps what the user saved.
                Settings s = Normalize(*decoded, &replaced);
                std::string list;
                for (const auto& r : replaced) list += (list.empty() ? "" : "; ") + r;
                if (!list.empty())
                    Notice(zpl::base::format("Saved settings in %s are out of range and were replaced for now: %s. The "
                                             "saved ones are kept unless the settings are changed.",
                                             path_, list));
                return s;
            }
            auto kept = keepUnreadable(path_, text);
            if (kept) {
                Notice(zpl::base::format("The saved settings could not be read (%s); they were copied to %s and "
                                         "replaced by the defaults (or the previous version's settings).",
                                         decoded.error().message(), *kept));
            } else {
                keepRow = true;
                Notice(zpl::base::format("The saved settings could not be read (%s) and could not be copied (%s); "
                                         "the defaults are used until they are changed, and the saved text stays in "
                                         "the database until then.",
                                         decoded.error().message(), kept.error().message()));
            }
        }
    }
    Settings s = importLegacySettings();
    if (!keepRow) (void)saveSettingsLocked(s);
    return s;
}

// Reads one row of the settings table and gives the defaults if the table, the row or any needed
// value is missing. It is all or nothing: no field is taken over until all the numbers have been
// read.
Settings Store::importLegacySettings() {
    Settings s = DefaultSettings();
    Stmt st(db_,
            "SELECT printWidth, printHeight, printRotation, printerPort, printPath, printerDPI_value, "
            "autoStartServer FROM settings LIMIT 1");
    if (!st.prepared()) return s;  // no such table
    auto row = st.step();
    if (!row || !*row) return s;
    auto width = st.real(0), height = st.real(1), rotation = st.real(2), port = st.real(3);
    auto dpmm = st.integer(5);
    // NULL counts as off here. Without this case integer would return nothing and the whole import
    // would be given up for one optional flag.
    auto autoStart = st.isNull(6) ? std::optional<int64_t>(0) : st.integer(6);
    if (!width || !height || !rotation || !port || !dpmm || !autoStart) return s;
    s.labelWidth = *width;
    s.labelHeight = *height;
    // Rotation and port are read as reals, so a stored 9100.0 or 9100.5 both give port 9100;
    // Normalize below then judges the range.
    s.rotation = truncToInt(*rotation);
    s.port = truncToInt(*port);
    s.saveDir = st.text(4);
    s.dpmm = *dpmm;
    s.autoStartServer = *autoStart != 0;
    return Normalize(s);
}

Status Store::SaveSettings(const Settings& s) {
    std::lock_guard lock(mu_);
    return saveSettingsLocked(s);
}

// The id is fixed at 1, which the table's CHECK also demands, so the first save inserts the row
// and later ones replace its data.
Status Store::saveSettingsLocked(const Settings& s) {
    Stmt st(db_,
            "INSERT INTO app_settings (id, data) VALUES (1, ?) "
            "ON CONFLICT(id) DO UPDATE SET data = excluded.data");
    st.bind(1, EncodeSettings(s));
    return st.run();
}

Result<std::vector<Printer>> Store::Printers() {
    std::lock_guard lock(mu_);
    // The joined string lives until the end of this declaration, which is long enough: Stmt does
    // not keep the pointer and SQLite has compiled the text by then.
    Stmt st(db_, (std::string(kPrinterColumns) + " ORDER BY printerName COLLATE NOCASE").c_str());
    std::vector<Printer> out;
    for (;;) {
        auto row = st.step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        auto p = scanPrinter(st);
        if (p) {
            out.push_back(std::move(*p));
            continue;
        }
        // One bad row must not hide the others; it is named once, not at every listing.
        if (reportedRows_.insert(p.error().message()).second)
            Notice(zpl::base::format("A printer in %s cannot be read and is left out of the list (%s).", path_,
                                     p.error().message()));
    }
}

Result<Printer> Store::GetPrinter(int64_t id) {
    std::lock_guard lock(mu_);
    Stmt st(db_, (std::string(kPrinterColumns) + " WHERE printerID = ?").c_str());
    st.bind(1, id);
    auto row = st.step();
    if (!row) return fail(row.error());
    if (!*row) return fail(notFound("printer", id));
    // Unlike the listing, a row that does not read is an error here, because the caller asked for
    // this very printer.
    return scanPrinter(st);
}

std::pair<Printer, Status> Store::SavePrinter(const Printer& in) {
    // Validation touches no shared state and is done before the lock. The normalised values, not
    // the caller's, are the ones stored and returned.
    auto [p, valid] = Normalize(in);
    if (!valid) return {p, valid};
    std::lock_guard lock(mu_);
    if (p.printerID != 0) {
        Stmt st(db_,
                "UPDATE printers SET printerName = ?, ipAddress = ?, printerPort = ?, printerType = ?, "
                "ippEndpoint = ?, useTLS = ? WHERE printerID = ?");
        st.bind(1, p.printerName).bind(2, p.ipAddress).bind(3, p.printerPort).bind(4, p.printerType);
        st.bind(5, p.ippEndpoint).bind(6, int64_t{p.useTLS ? 1 : 0}).bind(7, p.printerID);
        return {p, st.run()};
    }
    Stmt st(db_,
            "INSERT INTO printers (printerName, ipAddress, printerPort, printerType, ippEndpoint, useTLS) "
            "VALUES (?, ?, ?, ?, ?, ?)");
    st.bind(1, p.printerName).bind(2, p.ipAddress).bind(3, p.printerPort).bind(4, p.printerType);
    st.bind(5, p.ippEndpoint).bind(6, int64_t{p.useTLS ? 1 : 0});
    auto done = st.run();
    // The row id is a property of the connection, so it is read under the same lock as the insert;
    // another insert in between would change it.
    if (done) p.printerID = sqlite3_last_insert_rowid(db_);
    return {p, done};
}

Status Store::DeletePrinter(int64_t id) {
    std::lock_guard lock(mu_);
    // The groups go first: if reading or rewriting them fails, the printer itself is not deleted.
    // The Locked variants are used because the mutex is already held here.
    auto groups = relayGroupsLocked();
    if (!groups) return fail(groups.error());
    for (auto& g : *groups) {
        size_t before = g.printerIDs.size();
        // Removes every occurrence of the id, so [3, 5, 3] without 3 becomes [5]. Groups whose
        // size did not change are not written.
        std::erase(g.printerIDs, id);
        if (g.printerIDs.size() == before) continue;
        if (auto saved = saveRelayGroupLocked(g); !saved) return fail(saved.error());
    }
    Stmt st(db_, "DELETE FROM printers WHERE printerID = ?");
    st.bind(1, id);
    return st.run();
}

Result<std::vector<RelayGroup>> Store::RelayGroups() {
    std::lock_guard lock(mu_);
    return relayGroupsLocked();
}

Result<std::vector<RelayGroup>> Store::relayGroupsLocked() {
    Stmt st(db_, "SELECT groupID, COALESCE(name, ''), printerIDs FROM relay_groups ORDER BY groupID");
    std::vector<RelayGroup> out;
    for (;;) {
        auto row = st.step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        std::string dropped;
        auto g = scanGroup(st, dropped);
        // A group id that is not an integer fails the whole list, while faults in the members only
        // shorten their group.
        if (!g) return fail(g.error());
        reportDropped(*g, dropped);
        out.push_back(std::move(*g));
    }
}

void Store::reportDropped(const RelayGroup& g, const std::string& dropped) {
    if (dropped.empty()) return;
    // Named once, not at every job relayed to the group.
    const std::string line = zpl::base::format(
        "Relay group %d (%q) in %s holds what is not a printer id, left out of the group: %s.", g.groupID, g.name,
        path_, dropped);
    // The text names the group, the file and the members left out, so a change in any of them
    // makes a new line that is reported again.
    if (reportedRows_.insert(line).second) Notice(line);
}

Result<RelayGroup> Store::GetRelayGroup(int64_t id) {
    std::lock_guard lock(mu_);
    Stmt st(db_, "SELECT groupID, COALESCE(name, ''), printerIDs FROM relay_groups WHERE groupID = ?");
    st.bind(1, id);
    auto row = st.step();
    if (!row) return fail(row.error());
    if (!*row) return fail(notFound("relay group", id));
    std::string dropped;
    auto g = scanGroup(st, dropped);
    if (g) reportDropped(*g, dropped);
    return g;
}

Result<RelayGroup> Store::SaveRelayGroup(const RelayGroup& g) {
    std::lock_guard lock(mu_);
    return saveRelayGroupLocked(g);
}

Result<RelayGroup> Store::saveRelayGroupLocked(const RelayGroup& in) {
    RelayGroup g = in;
    g.name = TrimSpace(g.name);
    const std::string ids = encodeIDs(g.printerIDs);
    if (g.groupID != 0) {
        Stmt st(db_, "UPDATE relay_groups SET name = ?, printerIDs = ? WHERE groupID = ?");
        st.bind(1, g.name).bind(2, ids).bind(3, g.groupID);
        if (auto done = st.run(); !done) return fail(done.error());
        return g;
    }
    Stmt st(db_, "INSERT INTO relay_groups (name, printerIDs) VALUES (?, ?)");
    st.bind(1, g.name).bind(2, ids);
    if (auto done = st.run(); !done) return fail(done.error());
    g.groupID = sqlite3_last_insert_rowid(db_);
    // Set after the insert because the name needs the new id, and only in the returned record.
    if (g.name.empty()) g.name = zpl::base::format("Group %d", g.groupID);
    return g;
}

Status Store::DeleteRelayGroup(int64_t id) {
    std::lock_guard lock(mu_);
    Stmt st(db_, "DELETE FROM relay_groups WHERE groupID = ?");
    st.bind(1, id);
    return st.run();
}

}  // namespace ostrelle
