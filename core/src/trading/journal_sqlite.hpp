// The little of SQLite the journal needs: a connection and prepared statements as owning
// values, with every failure as an Error that names the journal file and what was being done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tarnwick::trading::sqlite {

class Statement;

class Database {
public:
    // Opens the file (read-write, creating it; or read-only), waiting up to `busy_timeout_ms`
    // for another connection's lock before a statement gives up.
    static Result<Database> open(const std::filesystem::path& path, bool read_only,
                                 int busy_timeout_ms);

    // Runs statements that return no rows.
    Result<void> exec(std::string_view sql) const;
    Result<Statement> prepare(std::string_view sql) const;
    std::int64_t last_insert_id() const;

    // "journal /path: {doing}: {SQLite's message}"
    Error error(std::string_view doing) const;
    const std::filesystem::path& path() const { return path_; }

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    Database(std::unique_ptr<sqlite3, Close> db, std::filesystem::path path)
        : db_(std::move(db)), path_(std::move(path)) {}

    std::unique_ptr<sqlite3, Close> db_;
    std::filesystem::path path_;
};

// A prepared statement of one connection, used while that connection is open.
class Statement {
public:
    // Parameters count from 1; absent values bind NULL.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) {
        return bind(index, std::string_view(text));
    }
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind(int index, const std::optional<std::int64_t>& value);
    Statement& bind(int index, const std::optional<double>& value);

    // true: a row is there to read; false: done.
    Result<bool> step();
    // Steps until done.
    Result<void> run();

    bool is_null(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optional_text(int column) const;
    std::optional<double> optional_real(int column) const;

private:
    friend class Database;
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const;
    };
    Statement(std::unique_ptr<sqlite3_stmt, Finalize> statement, sqlite3* db, std::string path)
        : statement_(std::move(statement)), db_(db), path_(std::move(path)) {}

    std::unique_ptr<sqlite3_stmt, Finalize> statement_;
    sqlite3* db_;
    std::string path_;  // for errors
};

}  // namespace tarnwick::trading::sqlite
