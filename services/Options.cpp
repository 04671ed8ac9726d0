#include "services/Options.h"

#include <QDir>
#include <QFile>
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

// HOST[:PORT]=RATE[/IN-FLIGHT]
bool readServerLimits(const QString &text, const ServerLimits &defaults, QString *key, ServerLimits *limits)
{
    const qsizetype equals = text.indexOf(u'=');
    if (equals <= 0)
        return false;
    *key = text.left(equals).toLower();
    if (!key->contains(u':'))
        *key += QStringLiteral(":43");
    *limits = defaults;
    const QStringList parts = text.mid(equals + 1).split(u'/');
    bool ok = false;
    limits->perSecond = parts.at(0).toDouble(&ok);
    if (!ok || limits->perSecond <= 0 || limits->perSecond > 10000 || parts.size() > 2)
        return false;
    if (parts.size() == 2)
        return readNumber(parts.at(1), 1, 1000, &limits->inFlight);
    return true;
}

bool parseOptions(const QStringList &arguments, ServiceOptions *options, QString *error);

// A settings file: "NAME = VALUE" lines, NAME an option without its dashes,
// '#' comments and empty lines between them.
bool readSettingsFile(const QString &path, ServiceOptions *options, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read the settings file ") + path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    int number = 0;
    while (!file.atEnd()) {
        ++number;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        const QString name = line.left(equals).trimmed();
        QString why;
        if (equals <= 0 || name == QLatin1StringView("config") || name == QLatin1StringView("help"))
            why = QStringLiteral("want NAME = VALUE, NAME an option without its dashes");
        else
            parseOptions({QStringLiteral("--") + name + u'=' + line.mid(equals + 1).trimmed()}, options, &why);
        if (!why.isEmpty()) {
            *error = path + u':' + QString::number(number) + QStringLiteral(": ") + why;
            return false;
        }
    }
    return true;
}

} // namespace

bool parseServiceOptions(const QStringList &arguments, ServiceOptions *options, QString *error)
{
    // The settings file first, so that the command line wins.
    QStringList rest;
    QString settings;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument.startsWith(QLatin1StringView("--config="))) {
            settings = argument.mid(9);
        } else if (argument == QLatin1StringView("--config") && i + 1 < arguments.size()) {
            settings = arguments.at(++i);
        } else if (argument == QLatin1StringView("--config")) {
            *error = QStringLiteral("option needs a value: --config");
            return false;
        } else {
            rest << argument;
        }
    }
    if (!settings.isEmpty() && !readSettingsFile(settings, options, error))
        return false;
    return parseOptions(rest, options, error);
}

namespace {

bool parseOptions(const QStringList &arguments, ServiceOptions *options, QString *error)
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
                           || name == QLatin1StringView("--connections-per-address")
                           || name == QLatin1StringView("--registries")
                           || name == QLatin1StringView("--bootstrap")
                           || name == QLatin1StringView("--whois-servers")
                           || name == QLatin1StringView("--cache-registered")
                           || name == QLatin1StringView("--cache-free")
                           || name == QLatin1StringView("--registry-rate")
                           || name == QLatin1StringView("--registry-in-flight")
                           || name == QLatin1StringView("--registry-limit")
                           || name == QLatin1StringView("--registry-deadline")
                           || name == QLatin1StringView("--geo-db");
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
        } else if (name == QLatin1StringView("--geo-db")) {
            if (value.isEmpty()) {
                *error = QStringLiteral("--geo-db wants a MaxMind DB file");
                return false;
            }
            options->geoDatabase = value;
        } else if (name == QLatin1StringView("--registries")) {
            if (value != QLatin1StringView("on") && value != QLatin1StringView("off")) {
                *error = QStringLiteral("--registries wants on or off, not: ") + value;
                return false;
            }
            options->registries.enabled = value == QLatin1StringView("on");
        } else if (name == QLatin1StringView("--bootstrap") || name == QLatin1StringView("--whois-servers")) {
            if (value.isEmpty()) {
                *error = name + QStringLiteral(" wants a file or an http(s) address");
                return false;
            }
            (name == QLatin1StringView("--bootstrap") ? options->registries.bootstrap
                                                      : options->registries.whoisServers) = value;
        } else if (name == QLatin1StringView("--cache-registered") || name == QLatin1StringView("--cache-free")) {
            int seconds = 0;
            if (!readNumber(value, 0, 30 * 24 * 3600, &seconds)) {
                *error = name + QStringLiteral(" wants seconds from 0 to 2592000, not: ") + value;
                return false;
            }
            (name == QLatin1StringView("--cache-free") ? options->registries.freeSeconds
                                                       : options->registries.registeredSeconds) = seconds;
        } else if (name == QLatin1StringView("--registry-rate")) {
            bool ok = false;
            const double rate = value.toDouble(&ok);
            if (!ok || rate <= 0 || rate > 10000) {
                *error = QStringLiteral("--registry-rate wants queries per second above 0, not: ") + value;
                return false;
            }
            options->registries.limits.perSecond = rate;
        } else if (name == QLatin1StringView("--registry-in-flight")) {
            if (!readNumber(value, 1, 1000, &options->registries.limits.inFlight)) {
                *error = QStringLiteral("--registry-in-flight wants a number from 1 to 1000, not: ") + value;
                return false;
            }
        } else if (name == QLatin1StringView("--registry-limit")) {
            QString key;
            ServerLimits limits;
            if (!readServerLimits(value, options->registries.limits, &key, &limits)) {
                *error = QStringLiteral("--registry-limit wants HOST[:PORT]=RATE[/IN-FLIGHT], not: ") + value;
                return false;
            }
            options->registries.serverLimits[key] = limits;
        } else if (name == QLatin1StringView("--registry-deadline")) {
            int seconds = 0;
            if (!readNumber(value, 1, 50, &seconds)) {
                *error = QStringLiteral("--registry-deadline wants seconds from 1 to 50, not: ") + value;
                return false;
            }
            options->registries.pageBound = std::chrono::seconds(seconds);
            options->registries.queryBound = std::min<std::chrono::milliseconds>(options->registries.queryBound,
                                                                                 options->registries.pageBound);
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

} // namespace

QString serviceUsage()
{
    return QStringLiteral(
        "usage: norvale-services [--config FILE] [--port N] [--db PATH|postgresql://…] [--delay MS]\n"
        "                        [--delay-path PREFIX] [--host ADDRESS] [--request-deadline S]\n"
        "                        [--connections-per-address N]\n"
        "  --config FILE        settings, one NAME = VALUE line per option (NAME without its dashes);\n"
        "                       options on the command line win\n"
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
        "                       open connections one client address may hold (default 256)\n"
        "  --geo-db FILE        answer the IP geolocation page from this MaxMind DB file (GeoLite2-City,\n"
        "                       DB-IP Lite City…); svc_geo answers what it does not hold\n"
        "Registries, for the names the operator's tables do not decide:\n"
        "  --registries on|off  ask them (default on); off: the tables alone decide, unknown names are free\n"
        "  --bootstrap FILE|URL the RDAP bootstrap for domain names (default\n"
        "                       https://data.iana.org/rdap/dns.json, fetched daily; the shipped copy until then)\n"
        "  --whois-servers FILE|URL\n"
        "                       the zone -> port-43 whois server table (default: the shipped one)\n"
        "  --cache-registered S keep a registered answer S seconds (default 86400)\n"
        "  --cache-free S       keep a free answer S seconds (default 900)\n"
        "  --registry-rate N    queries per second to one registry server (default 5)\n"
        "  --registry-in-flight N\n"
        "                       queries open at once to one registry server (default 4)\n"
        "  --registry-limit HOST[:PORT]=RATE[/IN-FLIGHT]\n"
        "                       limits of one server of its own (repeatable; PORT defaults to 43)\n"
        "  --registry-deadline S\n"
        "                       all registry work for one page, at most (default 20; up to 50)\n");
}

QString defaultDatabasePath()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return QStringLiteral("norvale-services.db");
    return data + QStringLiteral("/norvale-services/norvale-services.db");
}

} // namespace norvale

namespace norvale {

QString keptBootstrapPath()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return QStringLiteral("norvale-services-dns.json");
    return data + QStringLiteral("/norvale-services/dns.json");
}

} // namespace norvale
