// The store of what the emulator remembers between runs: the settings document, the network
// printers and the relay groups, in one SQLite database file with a single connection.
#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/models.h"

struct sqlite3;

namespace ostrelle {

class Store {
public:
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Close ends the connection; later calls fail with the database's error.
    Status Close();

    // LoadSettings returns the stored settings, normalised. Without a row, or with a row that does
    // not decode, it imports the previous version's settings (or takes the defaults) and writes
    // them; after a read error (a lock held past the busy timeout) it returns those without
    // writing, and standard error names the database and the error. A row that does not decode is
    // first copied to a file beside the database, and standard error says where; when that copy
    // cannot be made the row stays as it is. It never fails.
    Settings LoadSettings();
    Status SaveSettings(const Settings& s);

    // Printers lists all printers ordered by name without regard to letter case. A row that does
    // not read is left out, and named once on standard error.
    Result<std::vector<Printer>> Printers();
    // GetPrinter fails with "printer N: not found" (kind NotFound) when there is no such row.
    Result<Printer> GetPrinter(int64_t id);
    // SavePrinter validates the record, then updates it (id not 0) or inserts it, and returns the
    // stored record. A rejected record comes back normalised with its error; nothing is written.
    std::pair<Printer, Status> SavePrinter(const Printer& p);
    // DeletePrinter takes the printer out of every relay group, then deletes it.
    Status DeletePrinter(int64_t id);

    // RelayGroups lists the groups by id. A stored member that is not a printer id (or a member
    // list that is not a list) is left out, the others kept, and named once on standard error;
    // the store names them when it opens.
    Result<std::vector<RelayGroup>> RelayGroups();
    Result<RelayGroup> GetRelayGroup(int64_t id);
    // SaveRelayGroup trims the name, then updates (id not 0) or inserts. A new group saved without
    // a name comes back named "Group N"; the stored name stays empty.
    Result<RelayGroup> SaveRelayGroup(const RelayGroup& g);
    Status DeleteRelayGroup(int64_t id);

private:
    friend Result<std::unique_ptr<Store>> OpenStore(const std::string& path, std::chrono::milliseconds busyTimeout);
    Store(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

    Status migrate();
    // reportShapes names, on standard error, a table whose columns are not the ones the store
    // reads and writes, and what the user can do; the program goes on with it.
    void reportShapes();
    Settings importLegacySettings();
    Status saveSettingsLocked(const Settings& s);
    Result<std::vector<RelayGroup>> relayGroupsLocked();
    // reportDropped names once, on standard error, what of a group's stored members was left out.
    void reportDropped(const RelayGroup& g, const std::string& dropped);
    Result<RelayGroup> saveRelayGroupLocked(const RelayGroup& g);

    // One connection: statements of the whole program run one after another.
    std::mutex mu_;
    sqlite3* db_;
    std::string path_;
    std::set<std::string> reportedRows_;  // the printer and group rows already named as unreadable
};

// How long a statement waits for a lock that another program holds on the database.
inline constexpr std::chrono::milliseconds StoreBusyTimeout{5000};

// OpenStore opens the database file (write-ahead journal, the busy timeout) and brings its
// tables up to date. The file and its write-ahead files are this user's only (0600), whatever the
// umask. Errors are the database's own text ("database disk image is malformed" also for a
// damaged page of any table), or "migrate: ..." for the tables.
Result<std::unique_ptr<Store>> OpenStore(const std::string& path,
                                         std::chrono::milliseconds busyTimeout = StoreBusyTimeout);

}  // namespace ostrelle
