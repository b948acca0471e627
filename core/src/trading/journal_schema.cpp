/*
 * Creates the journal's file for its owner alone and brings the database in it to the schema this
 * program uses. The application id and the user version kept in the database tell an empty file, a
 * journal and another program's database apart. A read-only caller gets just that check; a writer
 * then has its connection set up and the tables migrated, in that order. The file has to be
 * created before SQLite first opens the path, since an existing file keeps the permissions it has.
 */
#include "trading/journal_schema.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "trading/journal.hpp"

namespace tarnwick::trading::journal_schema {

namespace fs = std::filesystem;

namespace {

// "Trnk": marks the file as a journal, so that another program's database is not taken for one.
constexpr std::int64_t kApplicationId = 0x54726e6b;

// Migration N takes a journal from schema version N to N + 1; version 0 is an empty file.
constexpr std::array<std::string_view, kJournalSchemaVersion> kMigrations = {
    R"sql(
CREATE TABLE actions (
  id INTEGER PRIMARY KEY,
  time_ms INTEGER NOT NULL,
  broker TEXT NOT NULL,
  account TEXT NOT NULL,
  kind TEXT NOT NULL,
  symbol TEXT NOT NULL,
  client_order_id TEXT NOT NULL,
  order_id TEXT,
  request TEXT NOT NULL,
  preview TEXT NOT NULL
);
CREATE INDEX actions_by_time ON actions (time_ms);
CREATE INDEX actions_by_account ON actions (broker, account, time_ms);
CREATE INDEX actions_by_client_order_id ON actions (broker, account, client_order_id);
CREATE TABLE outcomes (
  id INTEGER PRIMARY KEY,
  action_id INTEGER NOT NULL REFERENCES actions (id),
  time_ms INTEGER NOT NULL,
  state TEXT NOT NULL,
  final INTEGER NOT NULL,
  source TEXT NOT NULL,
  order_id TEXT,
  filled_quantity REAL,
  average_price REAL,
  reason TEXT
);
CREATE INDEX outcomes_by_action ON outcomes (action_id, final);
CREATE TABLE fills (
  id INTEGER PRIMARY KEY,
  time_ms INTEGER NOT NULL,
  broker TEXT NOT NULL,
  account TEXT NOT NULL,
  order_id TEXT NOT NULL,
  client_order_id TEXT,
  action_id INTEGER REFERENCES actions (id),
  symbol TEXT,
  quantity REAL NOT NULL,
  price REAL NOT NULL,
  filled_quantity REAL NOT NULL,
  average_price REAL NOT NULL
);
CREATE UNIQUE INDEX fills_by_order ON fills (broker, account, order_id, filled_quantity);
CREATE INDEX fills_by_action ON fills (action_id);
CREATE TABLE halts (
  id INTEGER PRIMARY KEY,
  time_ms INTEGER NOT NULL,
  halted INTEGER NOT NULL,
  reason TEXT
);
)sql",
};

Error io_error(std::string_view doing, const fs::path& path) {
    return Error::io(fmt::format("journal {}: {}: {}", path.string(), doing, std::strerror(errno)));
}

// mkdir and then chmod: the folder is 0700 whatever the umask.
Result<void> create_private_folders(const fs::path& folder) {
    // A bare file name has no parent path, so there is nothing to create.
    if (folder.empty()) return {};
    fs::path built;
    for (const fs::path& part : folder) {
        built /= part;
        // For a/b/c this tries a, a/b and a/b/c in turn. Only a folder made here gets its mode
        // set; one that already exists passes through EEXIST unchanged.
        if (::mkdir(built.c_str(), 0700) == 0) {
            if (::chmod(built.c_str(), 0700) != 0) return fail(io_error("cannot set up", built));
        } else if (errno != EEXIST) {
            return fail(io_error("cannot create the folder " + built.string(), built));
        }
    }
    return {};
}

Result<std::int64_t> pragma_value(const sqlite::Database& db, std::string_view pragma) {
    auto statement = db.prepare(fmt::format("PRAGMA {}", pragma));
    if (!statement) return fail(statement.error());
    auto row = statement->step();
    if (!row) return fail(row.error());
    return *row ? statement->integer(0) : 0;
}

// Counts every entry of sqlite_master, so a lone view or index is enough to call the database
// used.
Result<bool> has_tables(const sqlite::Database& db) {
    auto statement = db.prepare("SELECT count(*) FROM sqlite_master");
    if (!statement) return fail(statement.error());
    auto row = statement->step();
    if (!row) return fail(row.error());
    return *row && statement->integer(0) > 0;
}

Error not_a_journal(const sqlite::Database& db) {
    return Error::io(
        fmt::format("journal {}: the file is another program's SQLite database, not a journal",
                    db.path().string()));
}

// The schema version of a journal, or why the database is none this program may use.
Result<std::int64_t> journal_version(const sqlite::Database& db) {
    auto application = pragma_value(db, "application_id");
    if (!application) return fail(application.error());
    auto version = pragma_value(db, "user_version");
    if (!version) return fail(version.error());
    // 0 is SQLite's default for a database nobody has marked: without tables it is a fresh file at
    // version 0, with tables it belongs to someone else.
    if (*application == 0) {
        auto tables = has_tables(db);
        if (!tables) return fail(tables.error());
        if (*tables) return fail(not_a_journal(db));
        return 0;
    }
    if (*application != kApplicationId) return fail(not_a_journal(db));
    if (*version > kJournalSchemaVersion) {
        return fail(Error::io(fmt::format(
            "journal {}: written by a newer version (schema {}; this one reads up to {})",
            db.path().string(), *version, kJournalSchemaVersion)));
    }
    return *version;
}

Result<void> set_up_for_writing(const sqlite::Database& db) {
    auto mode = db.prepare("PRAGMA journal_mode=WAL");
    if (!mode) return fail(mode.error());
    auto row = mode->step();
    if (!row) return fail(row.error());
    if (!*row || mode->text(0) != "wal") {
        return fail(Error::io(fmt::format("journal {}: the file system does not allow WAL mode",
                                          db.path().string())));
    }
    // foreign_keys holds for this connection only and has no effect inside a transaction, so it is
    // set on each open for writing and before migrate begins one.
    return db.exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON");
}

// Brings the tables to this program's schema in one transaction, which another process
// doing the same waits for.
Result<void> migrate(const sqlite::Database& db) {
    // IMMEDIATE takes the write lock at once. The version is read again under it, because another
    // process may have migrated since prepare looked.
    if (auto begun = db.exec("BEGIN IMMEDIATE"); !begun) return begun;
    auto version = journal_version(db);
    Result<void> done;
    if (!version) done = fail(version.error());
    // If the version could not be read, value_or starts the loop at its end, so no migration runs.
    // Otherwise an empty file starts at step 0 and an older journal at its own version.
    for (auto step = version.value_or(kJournalSchemaVersion); done && step < kJournalSchemaVersion;
         ++step) {
        done = db.exec(kMigrations[static_cast<std::size_t>(step)]);
    }
    // Stamped in the same transaction as the tables, so a journal never shows a version whose
    // tables are missing. A current journal is not written to.
    if (done && version && *version < kJournalSchemaVersion) {
        done = db.exec(fmt::format("PRAGMA application_id={}; PRAGMA user_version={}",
                                   kApplicationId, kJournalSchemaVersion));
    }
    // The error that stopped the work is returned; the result of the rollback is dropped so as not
    // to hide it.
    if (!done) {
        (void)db.exec("ROLLBACK");
        return done;
    }
    return db.exec("COMMIT");
}

}  // namespace

Result<void> create_private_file(const fs::path& path) {
    if (auto folders = create_private_folders(path.parent_path()); !folders) return folders;
    // O_EXCL makes the open fail with EEXIST for a file already there, which counts as success and
    // leaves its content and mode alone.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return {};
        return fail(io_error("cannot create it", path));
    }
    // The umask can take bits away from the mode given to open, so 0600 is set again explicitly.
    const bool private_mode = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    if (!private_mode) return fail(io_error("cannot set its permissions", path));
    return {};
}

// For a read-only caller, false means an empty file with no tables to query; nothing is written to
// find that out.
Result<bool> prepare(const sqlite::Database& db, bool read_only) {
    if (read_only) {
        auto version = journal_version(db);
        if (!version) return fail(version.error());
        return *version > 0;
    }
    // Reading the version first turns a file that is no database into a clear error before
    // the WAL switch would report it less clearly.
    if (auto version = journal_version(db); !version) return fail(version.error());
    // Has to come before migrate, as SQLite cannot switch to WAL inside a transaction.
    if (auto set_up = set_up_for_writing(db); !set_up) return fail(set_up.error());
    if (auto migrated = migrate(db); !migrated) return fail(migrated.error());
    return true;
}

}  // namespace tarnwick::trading::journal_schema
