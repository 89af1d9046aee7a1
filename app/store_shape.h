// The shape of the tables the store reads and writes, checked when it opens: a table made by
// another program or version can lack a column or key, and then every save fails without a word.
#pragma once
#include <string>
#include <vector>

struct sqlite3;

namespace ostrelle {

// ShapeNotices gives, for each table of the database `path` (open as `db`) whose columns are not
// the ones the store uses, a sentence for the user that names the faults and what to do.
std::vector<std::string> ShapeNotices(sqlite3* db, const std::string& path);

}  // namespace ostrelle
