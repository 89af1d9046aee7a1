#include "app/store_shape.h"

#include <sqlite3.h>

#include <cctype>
#include <map>

#include "zpl/internal/base/format.h"

namespace ostrelle {

using zpl::base::format;

namespace {

// A column with the affinity of its declared type; the key is the table's INTEGER PRIMARY KEY,
// which saving relies on (the settings' one row, new printer ids).
struct ColumnShape {
    const char* name;
    const char* affinity;
    bool key = false;
};

struct TableShape {
    const char* table;
    const char* holds;  // what may not load or save when it is wrong
    std::vector<ColumnShape> columns;
};

const TableShape kShapes[] = {
    {"app_settings", "the settings", {{"id", "INTEGER", true}, {"data", "TEXT"}}},
    {"printers",
     "printers",
     {{"printerID", "INTEGER", true},
      {"printerName", "TEXT"},
      {"ipAddress", "TEXT"},
      {"printerPort", "INTEGER"},
      {"printerType", "TEXT"},
      {"ippEndpoint", "TEXT"},
      {"useTLS", "INTEGER"}}},
    {"relay_groups", "relay groups", {{"groupID", "INTEGER", true}, {"printerIDs", "TEXT"}, {"name", "TEXT"}}},
};

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// affinityOf is the column affinity the database gives a declared type.
std::string affinityOf(const std::string& declared) {
    const std::string type = upper(declared);
    auto has = [&](const char* w) { return type.find(w) != std::string::npos; };
    if (has("INT")) return "INTEGER";
    if (has("CHAR") || has("CLOB") || has("TEXT")) return "TEXT";
    if (type.empty() || has("BLOB")) return "BLOB";
    if (has("REAL") || has("FLOA") || has("DOUB")) return "REAL";
    return "NUMERIC";
}

struct Column {
    std::string type;
    int pk = 0;  // the column's place in the primary key, 0 when not in it
};

// columnsOf reads the table's columns; a table that cannot be looked at gives none, and the
// store's own statements then report it.
std::map<std::string, Column> columnsOf(sqlite3* db, const char* table) {
    std::map<std::string, Column> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, type, pk FROM pragma_table_info(?)", -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return out;
    }
    sqlite3_bind_text(st, 1, table, -1, SQLITE_STATIC);
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto text = [&](int col) {
            auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
            return p ? std::string(p) : std::string();
        };
        out[text(0)] = Column{text(1), sqlite3_column_int(st, 2)};
    }
    sqlite3_finalize(st);
    return out;
}

std::vector<std::string> faultsOf(sqlite3* db, const TableShape& shape) {
    auto have = columnsOf(db, shape.table);
    int keys = 0;
    for (const auto& [_, c] : have) keys += c.pk > 0 ? 1 : 0;
    std::vector<std::string> faults;
    for (const auto& want : shape.columns) {
        auto it = have.find(want.name);
        if (it == have.end()) {
            faults.push_back(format("no column %s", want.name));
        } else if (want.key) {
            if (upper(it->second.type) != "INTEGER" || it->second.pk != 1 || keys != 1)
                faults.push_back(format("%s is not its INTEGER PRIMARY KEY", want.name));
        } else if (affinityOf(it->second.type) != want.affinity) {
            const std::string type = it->second.type.empty() ? "of no type" : it->second.type;
            faults.push_back(format("%s is %s, not %s", want.name, type, want.affinity));
        }
    }
    return faults;
}

}  // namespace

std::vector<std::string> ShapeNotices(sqlite3* db, const std::string& path) {
    std::vector<std::string> out;
    for (const auto& shape : kShapes) {
        auto faults = faultsOf(db, shape);
        if (faults.empty()) continue;
        std::string list;
        for (const auto& f : faults) list += (list.empty() ? "" : "; ") + f;
        out.push_back(format("The table %s in %s is not of the shape this version of Ostrelle uses (%s), so %s may "
                             "not load or save. To start afresh, quit Ostrelle and move the file aside (what it holds "
                             "is then not used); or mend the table with the sqlite3 tool.",
                             shape.table, path, list, shape.holds));
    }
    return out;
}

}  // namespace ostrelle
