#include "cliprocess.h"
#include "filepermissions.h"
#include "pgserver.h"
#include "production/ledger.h"

#include <QJsonDocument>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <numeric>

using namespace korva::production;

namespace
{

constexpr int kFinishMs = 120000;
const AddressRange kRange{0x00010000, 0x0001FFFF};

LedgerLocation locationOf(const QString &where)
{
    return std::get<LedgerLocation>(parseLedgerSpec(where));
}

std::unique_ptr<Ledger> openLedger(const QString &where, QString &error,
                                   Ledger::OpenMode mode = Ledger::OpenMode::CreateIfMissing)
{
    auto opened = Ledger::open(locationOf(where), mode);
    if (const auto *refusal = std::get_if<QString>(&opened)) {
        error = *refusal;
        return nullptr;
    }
    return std::move(std::get<std::unique_ptr<Ledger>>(opened));
}

UnitRecord unitRecord(qint64 runId, int sequence, quint32 address, AddressState state)
{
    UnitRecord unit;
    unit.runId = runId;
    unit.sequence = sequence;
    unit.started = currentTime();
    unit.ended = unit.started.addMSecs(1100);
    unit.device = QStringLiteral("/dev/ttyUSB0");
    unit.before = QByteArray::fromHex("7F7F7F7F010203040620001E1E0023");
    unit.packetLeft = state != AddressState::Released;
    unit.address = address;
    unit.addressState = state;
    unit.result =
        state == AddressState::Passed ? QStringLiteral("passed") : QStringLiteral("failed");
    if (unit.packetLeft) {
        unit.packet = QByteArray::fromHex("7F7F7F7F000100000620071E1E0023");
        unit.readBack = unit.packet;
        unit.writes = 1;
    } else {
        unit.errorClass = QStringLiteral("port-lost");
    }
    if (state == AddressState::Failed)
        unit.differences << FieldDifference{QStringLiteral("tx-power"), QStringLiteral("-21 dBm"),
                                            QStringLiteral("0 dBm")};
    return unit;
}

// One station's work: takes addresses until `units` have passed; every n-th
// taken is released instead, as if its unit had gone before the packet left.
// One line per unit: the address passed, "released ADDRESS", or "error: " and why.
QStringList takeAddresses(const QString &where, const QString &station, int units, int releaseEvery)
{
    QString error;
    const auto ledger = openLedger(where, error);
    if (!ledger)
        return {QStringLiteral("error: ") + error};
    RunStart start;
    start.station = station;
    const auto run = ledger->startRun(start);
    if (!run.ok())
        return {QStringLiteral("error: ") + run.error};
    QStringList lines;
    for (int sequence = 1, passed = 0; passed < units; ++sequence) {
        const auto taken = ledger->reserve(kRange, run.value, station);
        if (!taken.ok() || !taken.value)
            return lines << QStringLiteral("error: ") +
                                (taken.ok() ? QStringLiteral("range used up") : taken.error);
        const quint32 address = *taken.value;
        const bool release = releaseEvery > 0 && sequence % releaseEvery == 0;
        QString failure = release ? QString() : ledger->markSent(address);
        if (failure.isEmpty() && !release)
            failure = ledger->finish(address, true);
        if (failure.isEmpty())
            failure = ledger->recordUnit(
                unitRecord(run.value, sequence, address,
                           release ? AddressState::Released : AddressState::Passed));
        if (!failure.isEmpty())
            return lines << QStringLiteral("error: ") + failure;
        passed += release ? 0 : 1;
        lines << (release ? QStringLiteral("released ") : QString()) + addressText(address);
    }
    return lines;
}

// Stations at once, each on a thread of its own with its own connection.
QStringList takeOnThreads(const QString &where, int threads, int units, int releaseEvery)
{
    QList<QStringList> results(threads);
    QList<QThread *> running;
    for (int i = 0; i < threads; ++i) {
        const QString station =
            QStringLiteral("station-%1-%2").arg(QCoreApplication::applicationPid()).arg(i);
        running << QThread::create([&results, i, where, station, units, releaseEvery] {
            results[i] = takeAddresses(where, station, units, releaseEvery);
        });
        running.last()->start();
    }
    QStringList lines;
    for (int i = 0; i < threads; ++i) {
        running[i]->wait();
        delete running[i];
        lines += results[i];
    }
    return lines;
}

// In a child process: --take SPEC THREADS UNITS RELEASE-EVERY.
int takeInChild(const QStringList &arguments)
{
    const QStringList lines = takeOnThreads(arguments.value(0), arguments.value(1).toInt(),
                                            arguments.value(2).toInt(), arguments.value(3).toInt());
    std::fputs(qPrintable(lines.join(u'\n') + u'\n'), stdout);
    return 0;
}

// Runs statements on a ledger's database behind its back, as a damaged or
// tampered ledger would be.
QString tamper(const QString &where, PgServer *server, const QStringList &statements)
{
    const LedgerLocation location = locationOf(where);
    if (location.kind == LedgerLocation::Kind::Postgres) {
        for (const QString &statement : statements)
            if (!server->sql(location.database, statement))
                return server->error();
        return {};
    }
    QString error;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tamper"));
        db.setDatabaseName(location.path);
        if (!db.open())
            error = db.lastError().text();
        QSqlQuery query(db);
        for (const QString &statement : statements)
            if (error.isEmpty() && !query.exec(statement))
                error = query.lastError().text();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("tamper"));
    return error;
}

} // namespace

class TestLedger : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<PgServer> m_server;
    int m_ledgers = 0;

    // A new, empty ledger for the current row, whose name begins with its
    // database ("sqlite: ..." or "postgres: ..."): an SQLite file in a folder of
    // its own, or a database on the private server (started at the first).
    // Empty if the server failed.
    QString newLedger()
    {
        const QString name = QStringLiteral("ledger_%1").arg(++m_ledgers);
        if (QByteArray(QTest::currentDataTag()).startsWith("sqlite")) {
            QDir(m_dir.path()).mkpath(name);
            return m_dir.filePath(name + QStringLiteral("/ledger.sqlite"));
        }
        if (!m_server)
            m_server = std::make_unique<PgServer>();
        return m_server->createDatabase(name);
    }
    QString serverError() const { return m_server ? m_server->error() : QString(); }
    // What the current row does to its ledger: the part of its name after the database.
    static QString rowCase()
    {
        return QString::fromUtf8(QTest::currentDataTag()).section(u':', 1).trimmed();
    }

private slots:
    void locations_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("text"); // the ledger's display, or a part of the refusal

        QTest::newRow("relative file")
            << "ledger.sqlite" << true
            << "SQLite " + QDir::current().absoluteFilePath("ledger.sqlite");
        QTest::newRow("server, password left out")
            << "postgresql://line:s3cret@db.example:5433/korva" << true
            << "PostgreSQL line@db.example:5433/korva";
        QTest::newRow("socket folder") << "postgresql://line@/korva?host=/run/pg" << true
                                       << "PostgreSQL line@/korva?host=/run/pg";
        QTest::newRow("postgres://, escaped user")
            << "postgres://a%40b@db/korva" << true << "PostgreSQL a@b@db/korva";
        QTest::newRow("empty") << "" << false << "not an empty text";
        QTest::newRow("other scheme") << "mysql://db/korva" << false << "not a mysql:// URL";
        QTest::newRow("no database") << "postgresql://line@db" << false << "names no database";
        QTest::newRow("unknown parameter")
            << "postgresql://line@db/korva?sslmode=require" << false << "cannot take sslmode=";
        QTest::newRow("bad port") << "postgresql://line@db:http/korva" << false << "not valid";
    }
    void locations()
    {
        QFETCH(QString, where);
        QFETCH(bool, accepted);
        QFETCH(QString, text);
        const auto parsed = parseLedgerSpec(where);
        QCOMPARE(std::holds_alternative<LedgerLocation>(parsed), accepted);
        if (accepted)
            QCOMPARE(std::get<LedgerLocation>(parsed).display(), text);
        else
            QVERIFY2(std::get<QString>(parsed).contains(text),
                     qPrintable(std::get<QString>(parsed)));
    }

    // Four stations taking addresses at once on one ledger that the first of
    // them creates: two processes, each with a station on each of two threads.
    // Each address passes once, and as each take had the lowest free address,
    // the ledger holds one block from the range's start.
    void concurrentTakes_data()
    {
        QTest::addColumn<int>("units"); // passed per station
        QTest::addColumn<int>("releaseEvery");
        for (const char *backend : {"sqlite", "postgres"})
            QTest::addRow("%s: every 3rd released", backend) << 12 << 3;
    }
    void concurrentTakes()
    {
        QFETCH(int, units);
        QFETCH(int, releaseEvery);
        const QString where = newLedger();
        QVERIFY2(!where.isEmpty(), qPrintable(serverError()));

        QProcess children[2];
        for (QProcess &child : children)
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--take"), where, QStringLiteral("2"),
                         QString::number(units), QString::number(releaseEvery)});
        QStringList lines;
        for (QProcess &child : children) {
            QVERIFY(child.waitForFinished(kFinishMs));
            lines +=
                QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        }
        const QStringList errors = lines.filter(QStringLiteral("error"));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
        const int stations = 4;
        QStringList passed = lines;
        passed.removeIf(
            [](const QString &line) { return line.startsWith(QLatin1String("released")); });
        QCOMPARE(passed.size(), stations * units);
        QCOMPARE(QSet<QString>(passed.cbegin(), passed.cend()).size(), stations * units);

        QString error;
        const auto ledger = openLedger(where, error);
        QVERIFY2(ledger, qPrintable(error));
        const auto status = ledger->status(kRange);
        QVERIFY2(status.ok(), qPrintable(status.error));
        const auto &counts = status.value.perState;
        QCOMPARE(counts[int(AddressState::Passed)], stations * units);
        QCOMPARE(counts[int(AddressState::Reserved)] + counts[int(AddressState::Sent)], 0);
        const int held = std::accumulate(counts.cbegin(), counts.cend(), 0);
        const auto block = ledger->status({kRange.first, kRange.first + quint32(held) - 1});
        QCOMPARE(std::accumulate(block.value.perState.cbegin(), block.value.perState.cend(), 0),
                 held);
        const auto check = ledger->check();
        QVERIFY2(check.ok() && check.value.faults.isEmpty(),
                 qPrintable(check.error + check.value.faults.join(u'\n')));
        QCOMPARE(check.value.units, lines.size());
        QVERIFY(check.value.unknown.isEmpty());
    }

    // The life of addresses, step by step: "take RANGE EXPECTED" (- for used
    // up), "next RANGE EXPECTED", "sent|pass|fail|release ADDRESS", "record
    // ADDRESS STATE", "found ADDRESS yes|no" (recorded as passed), "reopen" (a
    // restart: a new ledger object and run). "! TEXT" after a step: it fails
    // with TEXT. At the end, check finds no fault and lists the reservations
    // whose outcome is unknown.
    void lifecycle_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("unknown");
        for (const char *backend : {"sqlite", "postgres"}) {
            QTest::addRow("%s: resume after a restart", backend)
                << "take 10-1F 10; sent 10; pass 10; take 10-1F 11; reopen; take 10-1F 12; "
                   "next 10-1F 13"
                << "00000011 reserved, 00000012 reserved";
            QTest::addRow("%s: released addresses come back, lowest first", backend)
                << "take 10-1F 10; take 10-1F 11; take 10-1F 12; sent 11; release 11; "
                   "release 10; reopen; take 10-1F 10; take 10-1F 11; take 10-1F 13; sent 10; "
                   "sent 11; sent 12; sent 13; pass 10; pass 11; fail 12; pass 13"
                << QString();
            QTest::addRow("%s: sent and reserved stay out for good", backend)
                << "take 10-1F 10; sent 10; take 10-1F 11; reopen; next 10-1F 12; take 10-1F 12"
                << "00000010 sent, 00000011 reserved, 00000012 reserved";
            QTest::addRow("%s: overlapping ranges skip what is issued", backend)
                << "take 10-1F 10; take 18-1F 18; take 17-1F 17; take 10-1F 11; take 16-1F 16; "
                   "take 16-1F 19; next 0-FFFFFFFF 0"
                << "00000010 reserved, 00000011 reserved, 00000016 reserved, 00000017 reserved, "
                   "00000018 reserved, 00000019 reserved";
            QTest::addRow("%s: a range used up", backend)
                << "take 10-11 10; take 10-11 11; take 10-11 -; next 10-11 -; release 11; "
                   "take 10-11 11; take 10-11 -; take 10-12 12"
                << "00000010 reserved, 00000011 reserved, 00000012 reserved";
            QTest::addRow("%s: moves the ledger refuses", backend)
                << "take 10-1F 10; pass 10 ! 00000010 is reserved; sent 10; pass 10; "
                   "release 10 ! is passed; sent 10 ! is passed; sent 42 ! 00000042 was never "
                   "taken; take 10-1F 11; release 11; sent 11 ! is released; fail 10; "
                   "record 11 passed ! is released"
                << QString();
            QTest::addRow("%s: a unit record moves its address", backend)
                << "take 10-1F 10; sent 10; record 10 passed; take 10-1F 11; record 11 released; "
                   "take 10-1F 11; sent 11; record 11 failed; reopen; found 10 yes; found 11 no"
                << QString();
        }
    }
    void lifecycle()
    {
        QFETCH(QString, script);
        QFETCH(QString, unknown);
        const QString where = newLedger();
        QVERIFY2(!where.isEmpty(), qPrintable(serverError()));
        QString error;
        std::unique_ptr<Ledger> ledger;
        qint64 run = 0;
        int sequence = 0;
        const auto reopen = [&] {
            ledger.reset();
            ledger = openLedger(where, error);
            if (ledger)
                run = ledger->startRun(RunStart{}).value;
        };
        reopen();
        QVERIFY2(ledger && run > 0, qPrintable(error));

        const auto number = [](const QString &text) {
            return text.toUInt(nullptr, 16);
        };
        const auto range = [&](const QString &text) {
            return AddressRange{number(text.section(u'-', 0, 0)), number(text.section(u'-', 1))};
        };
        const auto optionalText = [](const std::optional<quint32> &address) {
            return address ? QString::number(*address, 16).toUpper() : QStringLiteral("-");
        };
        for (const QString &step : script.split(u';')) {
            const QStringList words = step.section(u'!', 0, 0).split(u' ', Qt::SkipEmptyParts);
            const QString expectedError = step.section(u'!', 1).trimmed();
            const QString verb = words.value(0);
            const quint32 address = number(words.value(1));
            QString failure, got = words.value(2);
            if (verb == QLatin1String("take")) {
                const auto taken = ledger->reserve(range(words.value(1)), run, "line");
                failure = taken.error;
                got = optionalText(taken.value);
            } else if (verb == QLatin1String("next")) {
                const auto next = ledger->nextFree(range(words.value(1)));
                failure = next.error;
                got = optionalText(next.value);
            } else if (verb == QLatin1String("sent")) {
                failure = ledger->markSent(address);
            } else if (verb == QLatin1String("pass") || verb == QLatin1String("fail")) {
                failure = ledger->finish(address, verb == QLatin1String("pass"));
            } else if (verb == QLatin1String("release")) {
                failure = ledger->release(address);
            } else if (verb == QLatin1String("record")) {
                failure = ledger->recordUnit(
                    unitRecord(run, ++sequence, address, *stateFromName(words.value(2))));
            } else if (verb == QLatin1String("found")) {
                const auto found = ledger->passedRecord(address);
                failure = found.error;
                got = found.value && found.value->station == QLatin1String("line") ? "yes" : "no";
            } else {
                reopen();
                QVERIFY2(ledger, qPrintable(error));
            }
            QVERIFY2(expectedError.isEmpty() ? failure.isEmpty() : failure.contains(expectedError),
                     qPrintable(step + QStringLiteral(": ") + failure));
            QVERIFY2(failure.isEmpty() ||
                         failure.startsWith("ledger " + ledger->where() + ": cannot "),
                     qPrintable(failure));
            QVERIFY2(got == words.value(2), qPrintable(step + QStringLiteral(": ") + got));
        }
        const auto check = ledger->check();
        QVERIFY2(check.ok() && check.value.faults.isEmpty(),
                 qPrintable(check.error + check.value.faults.join(u'\n')));
        QStringList listed;
        for (const Ledger::Reservation &reservation : check.value.unknown)
            listed << addressText(reservation.address) + u' ' + stateName(reservation.state);
        QCOMPARE(listed.join(QStringLiteral(", ")), unknown);
    }

    // A ledger that cannot be opened is refused with the reason, naming it.
    void unopenable_data()
    {
        QTest::addColumn<bool>("mustExist");
        QTest::addColumn<QString>("reason");
        QTest::newRow("sqlite: missing folder") << false << "there is no folder";
        QTest::newRow("sqlite: a folder") << false << "it is a folder";
        QTest::newRow("sqlite: not a database") << false << "file is not a database";
        QTest::newRow("sqlite: other tables") << false << "holds other tables and no ledger";
        QTest::newRow("sqlite: no ledger for a verb") << true << "there is no such file";
        QTest::newRow("sqlite: newer schema")
            << false << "schema version 99, newer than this program knows (2)";
        QTest::newRow("postgres: no server")
            << false << "cannot open: connection to server on socket";
        QTest::newRow("postgres: no database") << false << "database \"nothing\" does not exist";
        QTest::newRow("postgres: no ledger for a verb") << true << "the database holds no ledger";
        QTest::newRow("postgres: newer schema")
            << false << "schema version 99, newer than this program knows (2)";
    }
    void unopenable()
    {
        QFETCH(bool, mustExist);
        QFETCH(QString, reason);
        const QString damage = rowCase();
        QString where = newLedger();
        QVERIFY2(!where.isEmpty(), qPrintable(serverError()));
        const QString path = locationOf(where).path;
        QString error;
        if (damage == QLatin1String("missing folder")) {
            where = m_dir.filePath(QStringLiteral("nowhere/ledger.sqlite"));
        } else if (damage == QLatin1String("a folder")) {
            where = QFileInfo(path).absolutePath();
        } else if (damage == QLatin1String("not a database")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
        } else if (damage == QLatin1String("other tables")) {
            QCOMPARE(
                tamper(where, m_server.get(), {QStringLiteral("CREATE TABLE notes (text TEXT)")}),
                QString());
        } else if (damage == QLatin1String("newer schema")) {
            QVERIFY2(openLedger(where, error), qPrintable(error));
            QCOMPARE(tamper(where, m_server.get(),
                            {QStringLiteral("UPDATE ledger_schema SET version = 99")}),
                     QString());
        } else if (damage == QLatin1String("no server")) {
            where = QStringLiteral("postgresql://korva@/korva?host=%1").arg(m_dir.path());
        } else if (damage == QLatin1String("no database")) {
            where = m_server->url(QStringLiteral("nothing"));
        }
        const Ledger::OpenMode mode =
            mustExist ? Ledger::OpenMode::MustExist : Ledger::OpenMode::CreateIfMissing;
        QVERIFY(!openLedger(where, error, mode));
        QVERIFY2(error.startsWith("ledger " + locationOf(where).display() + ": cannot "),
                 qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        if (!path.isEmpty() && mustExist)
            QVERIFY(!QFile::exists(path));
    }

    // A ledger that cannot be written (read-only, full, locked, its server gone)
    // fails the operation with a clear text and never crashes or hangs; what
    // was recorded before stays whole.
    void unwritable_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::newRow("sqlite: read-only file") << "attempt to write a readonly database";
        QTest::newRow("sqlite: read-only folder") << "attempt to write a readonly database";
        QTest::newRow("sqlite: full") << "database or disk is full";
        QTest::newRow("sqlite: locked by another program") << "database is locked";
        QTest::newRow("postgres: read-only") << "cannot execute INSERT in a read-only transaction";
        QTest::newRow("postgres: connection ended by the server")
            << "terminating connection due to administrator command";
    }
    void unwritable()
    {
        QFETCH(QString, reason);
        const QString fault = rowCase();
        const QString where = newLedger();
        QVERIFY2(!where.isEmpty(), qPrintable(serverError()));
        QCOMPARE(takeAddresses(where, "line", 1, 0), QStringList{"00010000"});
        const QString path = locationOf(where).path;
        const QString database = locationOf(where).database;
        if (fault == QLatin1String("read-only file"))
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
        if (fault == QLatin1String("read-only folder"))
            QVERIFY(QFile::setPermissions(QFileInfo(path).absolutePath(),
                                          QFile::ReadOwner | QFile::ExeOwner));
        if (fault == QLatin1String("read-only"))
            QVERIFY(m_server->sql(
                database, QStringLiteral("ALTER DATABASE %1 SET default_transaction_read_only = on")
                              .arg(database)));

        QString failure;
        {
            FilePermissionsEnforced permissions;
            QVERIFY(permissions.enforced());
            const auto ledger = openLedger(where, failure);
            QVERIFY2(ledger, qPrintable(failure));
            const QString other = QStringLiteral("lock-%1").arg(m_ledgers);
            if (fault == QLatin1String("full")) {
                QSqlQuery pages(QSqlDatabase::database(
                    QSqlDatabase::connectionNames().filter("korva-ledger").constFirst()));
                QVERIFY(pages.exec(QStringLiteral("PRAGMA page_count")) && pages.next());
                QVERIFY(pages.exec(
                    QStringLiteral("PRAGMA max_page_count = %1").arg(pages.value(0).toInt())));
            } else if (fault == QLatin1String("locked by another program")) {
                QSqlDatabase lock = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), other);
                lock.setDatabaseName(path);
                QVERIFY(lock.open() && QSqlQuery(lock).exec(QStringLiteral("BEGIN EXCLUSIVE")));
            } else if (fault == QLatin1String("connection ended by the server")) {
                QVERIFY(m_server->sql(
                    database,
                    QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                   "datname = '%1' AND pid <> pg_backend_pid()")
                        .arg(database)));
            }
            // Units one after another, as a line would run them, until the ledger refuses.
            const auto run = ledger->startRun(RunStart{});
            failure = run.error;
            for (int sequence = 1; failure.isEmpty() && sequence < 1000; ++sequence) {
                const auto taken = ledger->reserve(kRange, run.value, "line");
                failure = taken.error;
                if (failure.isEmpty())
                    failure = ledger->markSent(*taken.value);
                if (failure.isEmpty())
                    failure = ledger->recordUnit(
                        unitRecord(run.value, sequence, *taken.value, AddressState::Passed));
            }
            QVERIFY2(failure.startsWith("ledger " + ledger->where() + ": cannot "),
                     qPrintable(failure));
            QVERIFY2(failure.contains(reason), qPrintable(failure));
            QSqlDatabase::database(other, false).close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("lock-%1").arg(m_ledgers));
        if (!path.isEmpty()) {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            QFile::setPermissions(QFileInfo(path).absolutePath(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        if (fault == QLatin1String("read-only"))
            QVERIFY(m_server->sql(
                QStringLiteral("postgres"),
                QStringLiteral("ALTER DATABASE %1 RESET default_transaction_read_only")
                    .arg(database)));
        const auto ledger = openLedger(where, failure);
        QVERIFY2(ledger, qPrintable(failure));
        const auto check = ledger->check();
        QVERIFY2(check.ok() && check.value.faults.isEmpty(),
                 qPrintable(check.error + check.value.faults.join(u'\n')));
        const auto first = ledger->passedRecord(0x00010000);
        QVERIFY(first.ok() && first.value);
    }

    // korva-cli ledger as a process, on a ledger with two runs: line-1 passed
    // 00010000, failed 00010001 and released 00010002; line-2 passed 00010002
    // and sent 00010003 with no outcome recorded. SPEC stands for the ledger.
    void verbs_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("tampering"); // SQL run on the ledger first
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("output"); // a part of stdout and stderr
        QTest::addColumn<int>("lines");      // of stdout; -1: any

        const QStringList status{"ledger", "status", "--ledger", "SPEC", "--addresses"};
        const QStringList check{"ledger", "check", "--ledger", "SPEC"};
        const QString twice = "INSERT INTO units (run_id, sequence, slot, started, ended, device,"
                              " adapter_serial, adapter_location, block_before, packet, read_back,"
                              " packet_left, address, address_state, reprovision, result,"
                              " differences, error_class, error, writes) VALUES (2, 9, 0, '', '',"
                              " '', '', '', '', '', '', 1, 65536, 'passed', 0, 'passed', '[]', '',"
                              " '', 1)";
        const QString disagreeing = "UPDATE addresses SET state = 'failed' WHERE address = 65536";
        for (const char *backend : {"sqlite", "postgres"}) {
            QTest::addRow("%s: status", backend)
                << status + QStringList{"00010000-0001FFFF"} << "" << 0
                << "          reserved      sent    passed    failed  released\n"
                   "line-1           0         0         1         1         0\n"
                   "line-2           0         1         1         0         0\n"
                   "all              0         1         2         1         0\n\n"
                   "Next free address: 00010004\n"
                << 9;
            QTest::addRow("%s: export json", backend)
                << QStringList{"ledger", "export", "--ledger", "SPEC"} << "" << 0 << "UNIT" << 7;
            QTest::addRow("%s: check finds an address issued twice", backend)
                << check << twice << 1
                << "FAULT: 00010000 issued twice: to run 1 unit 1 and to run 2 unit 9\n"
                << -1;
        }
        QTest::newRow("sqlite: status of a range used up")
            << status + QStringList{"00010000-00010003"} << "" << 0
            << "Next free address: none, the range is used up\n"
            << 9;
        QTest::newRow("sqlite: export csv")
            << QStringList{"ledger", "export", "--ledger", "SPEC", "--format", "csv"} << "" << 0
            << "type,run,adapter-location,adapter-serial,address,address-state,already-provisioned,"
            << 8;
        QTest::newRow("sqlite: check") << check << "" << 0
                                       << "Checked 4 addresses, 4 unit records and 2 runs.\n"
                                          "Reservations whose outcome was never recorded (out of "
                                          "circulation for good): 1\n  00010003 sent since "
                                       << -1;
        QTest::newRow("sqlite: check finds a record the ledger disagrees with")
            << check << disagreeing << 1
            << "FAULT: run 1 unit 1 records 00010000 as passed, the ledger holds it as failed"
            << -1;
        QTest::newRow("sqlite: no ledger")
            << QStringList{"ledger", "check", "--ledger", "MISSING"} << "" << 6
            << "MISSING: cannot open: there is no such file" << 0;
        QTest::newRow("sqlite: default ledger") << QStringList{"ledger", "status"} << "" << 6
                                                << "DATA/KORVA/ledger.sqlite: cannot open" << 0;
    }
    void verbs()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, tampering);
        QFETCH(int, code);
        QFETCH(QString, output);
        QFETCH(int, lines);
        const QString where = newLedger();
        QVERIFY2(!where.isEmpty(), qPrintable(serverError()));
        UnitRecord first;
        {
            QString error;
            const auto ledger = openLedger(where, error);
            QVERIFY2(ledger, qPrintable(error));
            const auto startRun = [&](const QString &station) {
                RunStart run;
                run.station = station;
                return ledger->startRun(run).value;
            };
            const qint64 one = startRun("line-1");
            const qint64 two = startRun("line-2");
            QCOMPARE(two, one + 1);
            int sequence = 0;
            for (const auto &[run, state] :
                 QList<QPair<qint64, AddressState>>{{one, AddressState::Passed},
                                                    {one, AddressState::Failed},
                                                    {one, AddressState::Released},
                                                    {two, AddressState::Passed},
                                                    {two, AddressState::Sent}}) {
                const QString station = run == one ? "line-1" : "line-2";
                const quint32 address = *ledger->reserve(kRange, run, station).value;
                if (state != AddressState::Released)
                    QCOMPARE(ledger->markSent(address), QString());
                const UnitRecord unit =
                    unitRecord(run, run == one ? ++sequence : 1, address, state);
                if (state != AddressState::Sent)
                    QCOMPARE(ledger->recordUnit(unit), QString());
                if (first.runId == 0)
                    first = unit;
            }
            RunEnd end;
            end.how = "stopped";
            QCOMPARE(ledger->endRun(one, end), QString());
        }
        if (!tampering.isEmpty())
            QCOMPARE(tamper(where, m_server.get(), {tampering}), QString());

        const QString missing = m_dir.filePath(QStringLiteral("missing.sqlite"));
        arguments.replaceInStrings(QStringLiteral("MISSING"), missing);
        arguments.replaceInStrings(QStringLiteral("SPEC"), where);
        output.replace(QStringLiteral("MISSING"), missing);
        output.replace(QStringLiteral("DATA"), m_dir.filePath(QStringLiteral("data")));
        output.replace(
            QStringLiteral("UNIT"),
            QString::fromUtf8(QJsonDocument(first.toJson()).toJson(QJsonDocument::Compact)));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
        const Outcome outcome = runCli(arguments);
        QVERIFY2(outcome.code == code, qPrintable(outcome.out + outcome.err));
        QVERIFY2((outcome.out + outcome.err).contains(output),
                 qPrintable(outcome.out + outcome.err));
        if (lines >= 0)
            QCOMPARE(outcome.out.count(u'\n'), lines);
        QVERIFY(!QFile::exists(missing));
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (application.arguments().value(1) == QLatin1String("--take"))
        return takeInChild(application.arguments().mid(2));
    TestLedger test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ledger.moc"
