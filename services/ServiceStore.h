#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <utility>

namespace norvale {

// Where the service keeps its tables: a SQLite file, the default, or a
// PostgreSQL database named by a postgresql:// address.
struct ServiceStore {
    bool postgres = false;
    QString file;       // SQLite: the database file, absolute
    QString host;       // PostgreSQL: a host name, or the folder of the server's socket
    int port = 5432;
    QString database;
    QString user;
    QString password;
    QList<std::pair<QString, QString>> options;   // further libpq settings, such as sslmode

    // A file path, or postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE[?host=…&sslmode=…]
    // (postgres:// too). False with the reason when the address is unusable.
    static bool fromText(const QString &text, ServiceStore *store, QString *error);

    // For messages: the file, or the address without its password.
    QString shown() const;
    // The connection text that lets Norvale read the same tables: the
    // SQLite provider, or the ODBC pass-through with Debian's PostgreSQL
    // driver by its registered name.
    QString connectionText() const;
    // {database} in the connection template: the file, or the database's name.
    QString databaseName() const { return postgres ? database : file; }

    // A connection of this store's driver under the given name, set up but not open.
    QSqlDatabase addConnection(const QString &name, bool readOnly) const;
};

// A statement of the SQLite schema or seed in PostgreSQL's words: names that
// ignore letter case become citext, BLOB becomes bytea, X'…' becomes a
// bytea literal, and every table gets the rowid column SQLite has by itself.
QString postgresStatement(const QString &statement);

} // namespace norvale
