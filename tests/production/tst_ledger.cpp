#include "filepermissions.h"
#include "ledgertesting.h"
#include "production/ledgerschema.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <map>
#include <numeric>

#include <sys/stat.h>

using namespace ledgertest;

namespace
{

constexpr int kFinishMs = 120000;
const AddressRange kRange{0x00010000, 0x0001FFFF};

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
        const bool release = releaseEvery > 0 && sequence % releaseEvery == 0;
        const auto unit =
            provisionUnit(*ledger, kRange, run.value, sequence,
                          release ? AddressState::Released : AddressState::Passed, station);
        if (const auto *failure = std::get_if<QString>(&unit))
            return lines << QStringLiteral("error: ") + *failure;
        passed += release ? 0 : 1;
        lines << (release ? QStringLiteral("released ") : QString()) +
                     addressText(std::get<quint32>(unit));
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

// The first bytes a PostgreSQL client sends a server that answers its TLS
// request with `answer` ('S': go ahead, 'N': no TLS) and then hangs up.
QByteArray greetingOf(QTcpServer &server, char answer)
{
    QByteArray seen;
    if (!server.waitForNewConnection(10000))
        return seen;
    std::unique_ptr<QTcpSocket> client(server.nextPendingConnection());
    while (seen.size() < 8 && client->waitForReadyRead(5000))
        seen += client->readAll();
    // The TLS request: length 8, code 80877103.
    if (seen.startsWith(QByteArray::fromHex("0000000804d2162f"))) {
        client->write(&answer, 1);
        client->waitForBytesWritten(5000);
        client->waitForReadyRead(answer == 'N' ? 5000 : 300);
        seen += client->readAll();
    }
    // Whatever else the client sent is read before hanging up.
    while (client->waitForReadyRead(100))
        seen += client->readAll();
    return seen;
}

} // namespace

class TestLedger : public QObject
{
    Q_OBJECT

    LedgerFixture m_ledgers;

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
            << "postgresql://line@db/korva?sslcert=a.pem" << false << "cannot take sslcert=";
        QTest::newRow("TLS") << "postgresql://line@db/korva?sslmode=verify-full&sslrootcert=/ca.pem"
                             << true << "PostgreSQL line@db/korva?sslmode=verify-full";
        QTest::newRow("unknown sslmode") << "postgresql://line@db/korva?sslmode=always" << false
                                         << "sslmode= is one of disable, allow, prefer, require,";
        QTest::newRow("sslrootcert with a semicolon")
            << "postgresql://line@db/korva?sslrootcert=/a;b.pem" << false << "semicolon";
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

    // The TLS settings of a ledger URL reach the PostgreSQL client: what it
    // first sends a server on a TCP port, and how it takes the server's answer.
    void tls_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<char>("answer");     // to the client's TLS request
        QTest::addColumn<QByteArray>("code"); // of the first packet, bytes 4 to 7
        QTest::addColumn<QString>("error");   // a part of the refusal
        QTest::newRow("disable") << "?sslmode=disable" << 'N' << QByteArray("00030000") << "";
        QTest::newRow("prefer, the default") << "" << 'N' << QByteArray("04d2162f") << "";
        QTest::newRow("require, refused") << "?sslmode=require" << 'N' << QByteArray("04d2162f")
                                          << "server does not support SSL, but SSL was required";
        QTest::newRow("verify-full, the root certificate named")
            << "?sslmode=verify-full&sslrootcert=FOLDER/no%20such/root.crt" << 'S'
            << QByteArray("04d2162f") << "root certificate file \"FOLDER/no such/root.crt\"";
    }
    void tls()
    {
        QFETCH(QString, query);
        QFETCH(char, answer);
        QFETCH(QByteArray, code);
        QFETCH(QString, error);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString url = QStringLiteral("postgresql://korva@127.0.0.1:%1/korva%2")
                                .arg(server.serverPort())
                                .arg(QString(query).replace("FOLDER", m_ledgers.folder()));
        QString refusal;
        std::unique_ptr<QThread> opener(
            QThread::create([&] { QVERIFY(!openLedger(url, refusal)); }));
        opener->start();
        const QByteArray seen = greetingOf(server, answer);
        QVERIFY(opener->wait(30000));
        QCOMPARE(seen.mid(4, 4).toHex(), code);
        // Without TLS, or after the server declined it, the client says who it is.
        QCOMPARE(seen.contains("korva"), answer == 'N' && !query.contains("require"));
        QVERIFY2(refusal.contains(error.replace("FOLDER", m_ledgers.folder())),
                 qPrintable(refusal));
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
        const QString where = m_ledgers.newLedger();
        QVERIFY2(!where.isEmpty(), qPrintable(m_ledgers.serverError()));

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
    // ADDRESS STATE", "reprovision ADDRESS STATE" (the record of a unit written
    // again), "found ADDRESS yes|no" (recorded as passed), "reopen" (a restart:
    // a new ledger object and run). "! TEXT" after a step: it fails with TEXT.
    // At the end, check lists the reservations whose outcome is unknown and
    // finds the faults given.
    void lifecycle_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("unknown");
        QTest::addColumn<QString>("faults");
        for (const char *backend : {"sqlite", "postgres"}) {
            QTest::addRow("%s: resume after a restart", backend)
                << "take 10-1F 10; sent 10; record 10 passed; take 10-1F 11; reopen; "
                   "take 10-1F 12; next 10-1F 13"
                << "00000011 reserved, 00000012 reserved"
                << "";
            QTest::addRow("%s: released addresses come back, lowest first", backend)
                << "take 10-1F 10; take 10-1F 11; take 10-1F 12; sent 11; release 11; "
                   "release 10; reopen; take 10-1F 10; take 10-1F 11; take 10-1F 13; sent 10; "
                   "sent 11; sent 13; record 10 passed; record 11 passed; record 13 failed"
                << "00000012 reserved"
                << "";
            QTest::addRow("%s: sent and reserved stay out for good", backend)
                << "take 10-1F 10; sent 10; take 10-1F 11; reopen; next 10-1F 12; take 10-1F 12"
                << "00000010 sent, 00000011 reserved, 00000012 reserved"
                << "";
            QTest::addRow("%s: overlapping ranges skip what is issued", backend)
                << "take 10-1F 10; take 18-1F 18; take 17-1F 17; take 10-1F 11; take 16-1F 16; "
                   "take 16-1F 19; take 12-12 12; take 10-1F 13; take F-F F; next 0-FFFFFFFF 0; "
                   "take E-1F E; take 10-1F 14; take FFFFFFFF-FFFFFFFF FFFFFFFF; "
                   "take FFFFFFFE-FFFFFFFF FFFFFFFE; take FFFFFFFE-FFFFFFFF -"
                << "0000000E reserved, 0000000F reserved, 00000010 reserved, 00000011 reserved, "
                   "00000012 reserved, 00000013 reserved, 00000014 reserved, 00000016 reserved, "
                   "00000017 reserved, 00000018 reserved, 00000019 reserved, FFFFFFFE reserved, "
                   "FFFFFFFF reserved"
                << "";
            QTest::addRow("%s: a range used up", backend)
                << "take 10-11 10; take 10-11 11; take 10-11 -; next 10-11 -; release 11; "
                   "take 10-11 11; take 10-11 -; take 10-12 12"
                << "00000010 reserved, 00000011 reserved, 00000012 reserved"
                << "";
            QTest::addRow("%s: moves the ledger refuses", backend)
                << "take 10-1F 10; pass 10 ! 00000010 is reserved; sent 10; pass 10; "
                   "release 10 ! is passed; sent 10 ! is passed; sent 42 ! 00000042 was never "
                   "taken; take 10-1F 11; release 11; sent 11 ! is released; fail 10; "
                   "record 11 passed ! is released"
                << QString()
                << "00000010 is failed in the ledger, but no unit record says so (run 1)";
            QTest::addRow("%s: moves by their run only", backend)
                << "take 10-1F 10; sent 10; record 10 passed; take 10-1F 11; reopen; "
                   "sent 11 ! 00000011 is held by run 1, not by run 2; release 11 ! held by run 1; "
                   "record 11 released ! held by run 1; reprovision 10 failed; "
                   "record 10 passed ! held by run 1; reprovision 10 passed"
                << "00000011 reserved"
                << "";
            QTest::addRow("%s: a unit record moves its address", backend)
                << "take 10-1F 10; sent 10; record 10 passed; take 10-1F 11; record 11 released; "
                   "take 10-1F 11; sent 11; record 11 failed; reopen; found 10 yes; found 11 no"
                << QString() << "";
        }
    }
    void lifecycle()
    {
        QFETCH(QString, script);
        QFETCH(QString, unknown);
        QFETCH(QString, faults);
        const QString where = m_ledgers.newLedger();
        QVERIFY2(!where.isEmpty(), qPrintable(m_ledgers.serverError()));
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
                failure = ledger->markSent(address, run);
            } else if (verb == QLatin1String("pass") || verb == QLatin1String("fail")) {
                failure = ledger->finish(address, verb == QLatin1String("pass"), run);
            } else if (verb == QLatin1String("release")) {
                failure = ledger->release(address, run);
            } else if (verb == QLatin1String("record") || verb == QLatin1String("reprovision")) {
                UnitRecord unit =
                    unitRecord(run, ++sequence, address, *stateFromName(words.value(2)));
                unit.reprovision = verb == QLatin1String("reprovision");
                failure = ledger->recordUnit(unit);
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
        QVERIFY2(check.ok(), qPrintable(check.error));
        QCOMPARE(check.value.faults.join(u'\n'), faults);
        QStringList listed;
        for (const Ledger::Reservation &reservation : check.value.unknown)
            listed << addressText(reservation.address) + u' ' + stateName(reservation.state);
        QCOMPARE(listed.join(QStringLiteral(", ")), unknown);
    }

    // Takes against a plain model of the lowest-free rule: random takes from
    // overlapping ranges, with addresses sent, released and recorded between
    // them, give exactly the address the model gives; at the end the spans of
    // issued addresses agree with the addresses.
    void lowestFreeModel_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::newRow("sqlite: seed 1") << 1u;
        QTest::newRow("sqlite: seed 2") << 2u;
        QTest::newRow("postgres: seed 3") << 3u;
    }
    void lowestFreeModel()
    {
        QFETCH(quint32, seed);
        const QString where = m_ledgers.newLedger();
        QVERIFY2(!where.isEmpty(), qPrintable(m_ledgers.serverError()));
        QString error;
        const auto ledger = openLedger(where, error);
        QVERIFY2(ledger, qPrintable(error));
        const qint64 run = ledger->startRun(RunStart{}).value;
        const QList<AddressRange> ranges = {{0x100, 0x17F}, {0x110, 0x11F}, {0x118, 0x13F},
                                            {0x140, 0x17F}, {0x100, 0x10F}, {0x150, 0x150},
                                            {0x17E, 0x17F}};
        std::map<quint32, AddressState> model;
        const auto modelFree = [&model](const AddressRange &range) -> std::optional<quint32> {
            for (quint64 address = range.first; address <= range.last; ++address) {
                const auto it = model.find(quint32(address));
                if (it == model.end() || it->second == AddressState::Released)
                    return quint32(address);
            }
            return std::nullopt;
        };
        QRandomGenerator random(seed);
        const auto pick = [&](AddressState state) -> std::optional<quint32> {
            QList<quint32> found;
            for (const auto &[address, held] : model)
                if (held == state)
                    found << address;
            if (found.isEmpty())
                return std::nullopt;
            return found.at(random.bounded(int(found.size())));
        };
        int sequence = 0;
        for (int step = 0; step < 300; ++step) {
            const int what = random.bounded(10);
            QString failure;
            std::optional<quint32> address;
            if (what < 6) {
                const AddressRange range = ranges.at(random.bounded(int(ranges.size())));
                const auto taken = ledger->reserve(range, run, "line");
                QVERIFY2(taken.ok(), qPrintable(taken.error));
                QCOMPARE(taken.value, modelFree(range));
                if (taken.value)
                    model[*taken.value] = AddressState::Reserved;
            } else if (what < 8 && (address = pick(AddressState::Reserved))) {
                failure = ledger->markSent(*address);
                model[*address] = AddressState::Sent;
            } else if (what < 9 && (address = pick(AddressState::Sent))) {
                const AddressState outcome =
                    random.bounded(2) ? AddressState::Passed : AddressState::Failed;
                failure = ledger->recordUnit(unitRecord(run, ++sequence, *address, outcome));
                model[*address] = outcome;
            } else if ((address = pick(AddressState::Reserved))) {
                failure = ledger->release(*address);
                model[*address] = AddressState::Released;
            }
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        const auto check = ledger->check();
        QVERIFY2(check.ok() && check.value.faults.isEmpty(),
                 qPrintable(check.error + check.value.faults.join(u'\n')));
        QCOMPARE(check.value.addresses, int(model.size()));
    }

    // A ledger of schema version 1 with many addresses, a gap and a released
    // one is brought to this version on first use: its spans of issued
    // addresses are built, so takes and the check work at once.
    void migration_data()
    {
        QTest::addColumn<int>("addresses");
        QTest::newRow("sqlite: version 1") << 200000;
        QTest::newRow("postgres: version 1") << 200000;
    }
    void migration()
    {
        QFETCH(int, addresses);
        const QString where = m_ledgers.newLedger();
        QVERIFY2(!where.isEmpty(), qPrintable(m_ledgers.serverError()));
        const qint64 first = 0x00100000, gap = first + 1000, released = first + 5000,
                     apart = first + 300000;
        const QString start = timeText(currentTime());
        QStringList statements =
            schemaStep(1, locationOf(where).kind) +
            QStringList{
                "UPDATE ledger_schema SET version = 1",
                "INSERT INTO runs (station, host, operator, tool_version, profile_name,"
                " profile_sha256, address_range, ports, baud, band, started) VALUES ('old',"
                " 'host', 'op', 'korva-cli 1.0.0', 'unit.json', '00', '00100000-001FFFFF',"
                " '/dev/ttyUSB0', 38400, '433Mhz', '" +
                    start + "')",
                bulkAddresses(1, first, addresses),
                bulkUnits(1, first, addresses),
                QStringLiteral("INSERT INTO addresses SELECT %1, state, run_id, station, taken,"
                               " changed FROM addresses WHERE address = %2")
                    .arg(apart)
                    .arg(first),
                QStringLiteral("UPDATE units SET address = %1 WHERE address = %2")
                    .arg(apart)
                    .arg(gap),
                QStringLiteral("DELETE FROM addresses WHERE address = %1").arg(gap),
                QStringLiteral("UPDATE addresses SET state = 'released' WHERE address = %1")
                    .arg(released),
                QStringLiteral("UPDATE units SET address_state = 'released', packet_left = 0,"
                               " result = 'failed' WHERE address = %1")
                    .arg(released)};
        QCOMPARE(m_ledgers.tamper(where, statements), QString());

        QString error;
        const auto ledger = openLedger(where, error);
        QVERIFY2(ledger, qPrintable(error));
        const auto before = ledger->check();
        QVERIFY2(before.ok() && before.value.faults.isEmpty(),
                 qPrintable(before.error + before.value.faults.join(u'\n')));
        QCOMPARE(before.value.addresses, addresses);
        QCOMPARE(ledger->recordHookOutcome(1, 1, "exit 0", ""), QString());
        const qint64 run = ledger->startRun(RunStart{}).value;
        const AddressRange range{quint32(first), quint32(first + 0xFFFFF)};
        for (const qint64 expected : {gap, released, first + addresses, first + addresses + 1})
            QCOMPARE(ledger->reserve(range, run, "line").value, std::optional(quint32(expected)));
        QCOMPARE(ledger->reserve({quint32(apart), quint32(apart + 9)}, run, "line").value,
                 std::optional(quint32(apart + 1)));
        const auto after = ledger->check();
        QVERIFY2(after.ok() && after.value.faults.isEmpty(),
                 qPrintable(after.error + after.value.faults.join(u'\n')));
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
        QTest::newRow("sqlite: a device") << false << "it is not a regular file";
        QTest::newRow("sqlite: a FIFO") << false << "it is not a regular file";
        QTest::newRow("sqlite: newer schema")
            << false << "schema version 99, newer than this program knows (3)";
        QTest::newRow("postgres: no server")
            << false << "cannot open: connection to server on socket";
        QTest::newRow("postgres: no database") << false << "database \"nothing\" does not exist";
        QTest::newRow("postgres: no ledger for a verb") << true << "the database holds no ledger";
        QTest::newRow("postgres: newer schema")
            << false << "schema version 99, newer than this program knows (3)";
    }
    void unopenable()
    {
        QFETCH(bool, mustExist);
        QFETCH(QString, reason);
        const QString damage = LedgerFixture::rowCase();
        QString where = m_ledgers.newLedger();
        QVERIFY2(!where.isEmpty(), qPrintable(m_ledgers.serverError()));
        const QString path = locationOf(where).path;
        QString error;
        if (damage == QLatin1String("missing folder")) {
            where = m_ledgers.folder() + QStringLiteral("/nowhere/ledger.sqlite");
        } else if (damage == QLatin1String("a device")) {
            where = QStringLiteral("/dev/full");
        } else if (damage == QLatin1String("a FIFO")) {
            QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        } else if (damage == QLatin1String("a folder")) {
            where = QFileInfo(path).absolutePath();
        } else if (damage == QLatin1String("not a database")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
        } else if (damage == QLatin1String("other tables")) {
            QCOMPARE(m_ledgers.tamper(where, {QStringLiteral("CREATE TABLE notes (text TEXT)")}),
                     QString());
        } else if (damage == QLatin1String("newer schema")) {
            QVERIFY2(openLedger(where, error), qPrintable(error));
            QCOMPARE(
                m_ledgers.tamper(where, {QStringLiteral("UPDATE ledger_schema SET version = 99")}),
                QString());
        } else if (damage == QLatin1String("no server")) {
            where = QStringLiteral("postgresql://korva@/korva?host=%1").arg(m_ledgers.folder());
        } else if (damage == QLatin1String("no database")) {
            where = m_ledgers.server()->url(QStringLiteral("nothing"));
        }
        const Ledger::OpenMode mode =
            mustExist ? Ledger::OpenMode::MustExist : Ledger::OpenMode::CreateIfMissing;
        QVERIFY(!openLedger(where, error, mode));
        QVERIFY2(error.startsWith("ledger " + locationOf(where).display() + ": cannot "),
                 qPrintable(error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        if (!path.isEmpty() && mustExist)
            QVERIFY(!QFile::exists(path));
        // Nothing is made beside a ledger refused.
        for (const char *beside : {"-journal", "-wal", "-shm"})
            if (LedgerFixture::isSqlite())
                QVERIFY2(!QFile::exists(locationOf(where).path + beside) ||
                             !QFile::remove(locationOf(where).path + beside),
                         qPrintable(locationOf(where).path + beside));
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
        const QString fault = LedgerFixture::rowCase();
        const QString where = m_ledgers.newLedger();
        QVERIFY2(!where.isEmpty(), qPrintable(m_ledgers.serverError()));
        QCOMPARE(takeAddresses(where, "line", 1, 0), QStringList{"00010000"});
        const QString path = locationOf(where).path;
        const QString database = locationOf(where).database;
        if (fault == QLatin1String("read-only file"))
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup));
        if (fault == QLatin1String("read-only folder"))
            QVERIFY(QFile::setPermissions(QFileInfo(path).absolutePath(),
                                          QFile::ReadOwner | QFile::ExeOwner));
        if (fault == QLatin1String("read-only"))
            QVERIFY(m_ledgers.server()->sql(
                database, QStringLiteral("ALTER DATABASE %1 SET default_transaction_read_only = on")
                              .arg(database)));

        QString failure;
        {
            FilePermissionsEnforced permissions;
            QVERIFY(permissions.enforced());
            // A ledger that cannot even be opened for writing says so then.
            const auto ledger = openLedger(where, failure);
            QVERIFY2(ledger || fault == QLatin1String("read-only folder"), qPrintable(failure));
            const QString other = QStringLiteral("lock");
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
                QVERIFY(m_ledgers.server()->sql(
                    database,
                    QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                   "datname = '%1' AND pid <> pg_backend_pid()")
                        .arg(database)));
            }
            // Units one after another, as a line would run them, until the ledger refuses.
            const auto run = ledger ? ledger->startRun(RunStart{}) : Ledger::Result<qint64>{};
            if (ledger)
                failure = run.error;
            for (int sequence = 1; failure.isEmpty() && sequence < 1000; ++sequence) {
                const auto unit =
                    provisionUnit(*ledger, kRange, run.value, sequence, AddressState::Passed);
                if (const auto *refused = std::get_if<QString>(&unit))
                    failure = *refused;
            }
            QVERIFY2(failure.startsWith("ledger " + locationOf(where).display() + ": cannot "),
                     qPrintable(failure));
            QVERIFY2(failure.contains(reason), qPrintable(failure));
            QSqlDatabase::database(other, false).close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("lock"));
        if (!path.isEmpty()) {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            QFile::setPermissions(QFileInfo(path).absolutePath(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        if (fault == QLatin1String("read-only"))
            QVERIFY(m_ledgers.server()->sql(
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
