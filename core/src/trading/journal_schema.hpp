// Preparing a journal file: its private folder and file, the connection's settings, and the
// tables, created or migrated to the schema this program writes.
#pragma once

#include <filesystem>

#include "error.hpp"
#include "trading/journal_sqlite.hpp"

namespace tarnwick::trading::journal_schema {

// Creates the missing folders above `path` (0700) and the file itself (0600) when it is not
// there; an existing folder or file keeps its permissions.
Result<void> create_private_file(const std::filesystem::path& path);

// Checks that the database is a journal of a schema this program reads and sets the
// connection up: for writing (WAL, synchronous=NORMAL, foreign keys; tables created or
// migrated), or for reading. Returns whether the journal's tables are there (a read-only
// look at a file no writer has set up yet finds none).
Result<bool> prepare(const sqlite::Database& db, bool read_only);

}  // namespace tarnwick::trading::journal_schema
