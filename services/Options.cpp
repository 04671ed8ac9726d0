#include "services/Options.h"

#include <QDir>
#include <QStandardPaths>

namespace norvale {

namespace {

bool readNumber(const QString &text, int low, int high, int *value)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < low || number > high)
        return false;
    *value = number;
    return true;
}

} // namespace

bool parseServiceOptions(const QStringList &arguments, ServiceOptions *options, QString *error)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        QString value;
        bool hasValue = false;
        const qsizetype equals = name.indexOf(u'=');
        if (name.startsWith(QLatin1StringView("--")) && equals > 0) {
            value = name.mid(equals + 1);
            name = name.left(equals);
            hasValue = true;
        }
        if (name == QLatin1StringView("--help") || name == QLatin1StringView("-h")) {
            options->help = true;
            continue;
        }
        const bool known = name == QLatin1StringView("--port") || name == QLatin1StringView("--db")
                           || name == QLatin1StringView("--delay")
                           || name == QLatin1StringView("--delay-path")
                           || name == QLatin1StringView("--host")
                           || name == QLatin1StringView("--request-deadline")
                           || name == QLatin1StringView("--connections-per-address");
        if (!known) {
            *error = QStringLiteral("unknown option: ") + name;
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= arguments.size()) {
                *error = QStringLiteral("option needs a value: ") + name;
                return false;
            }
            value = arguments.at(++i);
        }
        if (name == QLatin1StringView("--port")) {
            if (!readNumber(value, 0, 65535, &options->port)) {
                *error = QStringLiteral("--port wants a number from 0 to 65535, not: ") + value;
                return false;
            }
        } else if (name == QLatin1StringView("--delay")) {
            if (!readNumber(value, 0, 3600 * 1000, &options->delayMs)) {
                *error = QStringLiteral("--delay wants milliseconds from 0 to 3600000, not: ") + value;
                return false;
            }
        } else if (name == QLatin1StringView("--request-deadline")) {
            if (!readNumber(value, 1, 3600, &options->requestDeadlineSeconds)) {
                *error = QStringLiteral("--request-deadline wants seconds from 1 to 3600, not: ") + value;
                return false;
            }
        } else if (name == QLatin1StringView("--connections-per-address")) {
            if (!readNumber(value, 1, 1000000, &options->connectionsPerAddress)) {
                *error = QStringLiteral("--connections-per-address wants a number from 1 to 1000000, not: ") + value;
                return false;
            }
        } else if (name == QLatin1StringView("--db")) {
            if (value.isEmpty()) {
                *error = QStringLiteral("--db wants a file path or a postgresql:// address");
                return false;
            }
            options->databasePath = value;
        } else if (name == QLatin1StringView("--delay-path")) {
            options->delayPath = value;
        } else {
            if (value.isEmpty()) {
                *error = QStringLiteral("--host wants an address");
                return false;
            }
            options->host = value;
        }
    }
    return true;
}

QString serviceUsage()
{
    return QStringLiteral(
        "usage: norvale-services [--port N] [--db PATH|postgresql://…] [--delay MS] [--delay-path PREFIX]\n"
        "                        [--host ADDRESS] [--request-deadline S] [--connections-per-address N]\n"
        "  --port N             port to serve on (default 8858; 0 picks a free one)\n"
        "  --db PATH            SQLite database, created from the seed when missing\n"
        "                       (default ") + defaultDatabasePath() + QStringLiteral(")\n"
        "  --db postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE[?host=SOCKET-FOLDER&sslmode=…]\n"
        "                       a PostgreSQL database instead, given its tables from the seed when it has none\n"
        "  --delay MS           wait MS milliseconds before answering each request\n"
        "  --delay-path PREFIX  delay only requests whose path starts with PREFIX\n"
        "  --host ADDRESS       address to listen on (default 127.0.0.1)\n"
        "  --request-deadline S a request must arrive whole within S seconds (default 10)\n"
        "  --connections-per-address N\n"
        "                       open connections one client address may hold (default 256)\n");
}

QString defaultDatabasePath()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return QStringLiteral("norvale-services.db");
    return data + QStringLiteral("/norvale-services/norvale-services.db");
}

} // namespace norvale
