/*
 * Tests DumpThread's job dispatch and its meta-object with QtTest. SignalLog records every signal
 * as text while a job runs, and run_job sets the code, starts the thread and waits, so each check
 * compares the whole log of one run. The info job yields a fixed list ending in error(1), the
 * other codes tested here yield nothing, and a finished worker runs again with its new code. A
 * semaphore pair holds a job inside its first emit to show that cancel and a second start change
 * nothing, and the meta-object test pins the exact signals, slot and parameter names.
 */
#include <functional>

#include <QMetaMethod>
#include <QSemaphore>
#include <QTest>

#include "worker/dump_thread.h"

namespace {

// Everything a worker emits, in order, as text.
class SignalLog {
public:
    explicit SignalLog(DumpThread& worker) {
        // Direct connections: the entries are made on the worker's thread and read after wait().
        const auto direct = Qt::DirectConnection;
        QObject::connect(
            &worker, &DumpThread::set_progress, &worker,
            [this](int ile, int max) { add(QString("set_progress %1 %2").arg(ile).arg(max)); }, direct);
        QObject::connect(
            &worker, &DumpThread::error, &worker, [this](int err) { add(QString("error %1").arg(err)); },
            direct);
        QObject::connect(
            &worker, &DumpThread::msg, &worker, [this](QString s) { add("msg " + s); }, direct);
        QObject::connect(
            &worker, &DumpThread::err, &worker, [this](QString s) { add("err " + s); }, direct);
        QObject::connect(
            &worker, &DumpThread::ok, &worker, [this](QString s) { add("ok " + s); }, direct);
    }

    QStringList entries;
    // Runs on the worker's thread just after each entry is stored, so a hook that blocks leaves
    // that entry already in the list.
    std::function<void(const QString&)> on_entry;  // runs on the worker's thread

private:
    void add(const QString& entry) {
        entries.append(entry);
        if (on_entry) on_entry(entry);
    }
};

// The info job's fixed output; error(1) ends it as the success code.
const QStringList kInfoLog = {
    "msg Only for test:",  "msg Terra Cresta",       "msg Athena",
    "msg Argos no Senshi", "msg Higemaru Makaijima", "error 1",
};

QStringList run_job(DumpThread& worker, SignalLog& log, int job) {
    // The log outlives runs, so earlier entries are dropped first; wait() ensures every emit has
    // finished before the list is returned.
    log.entries.clear();
    worker.job = job;
    worker.start();
    worker.wait();
    return log.entries;
}

}  // namespace

class DumpThreadTest : public QObject {
    Q_OBJECT

private slots:
    void new_worker();
    void info_job();
    void codes_without_job_data();
    void codes_without_job();
    void finished_worker_runs_next_code();
    void held_job_ignores_cancel_and_second_start();
    void meta_object();
};

void DumpThreadTest::new_worker() {
    DumpThread worker;
    // A new worker has no job code, no file names, no parent and has never run.
    QCOMPARE(worker.job, int(JOB_NONE));
    QVERIFY(worker.file_name.isNull());
    QVERIFY(worker.map_file_name.isNull());
    QVERIFY(worker.parent() == nullptr);
    QVERIFY(!worker.isRunning());
    QVERIFY(!worker.isFinished());
}

void DumpThreadTest::info_job() {
    DumpThread worker;
    worker.file_name = "a.nes";
    worker.map_file_name = "a.map";
    SignalLog log(worker);
    QCOMPARE(run_job(worker, log, JOB_INFO), kInfoLog);
    QVERIFY(worker.isFinished());
    QCOMPARE(worker.job, int(JOB_INFO));
    // The info job leaves the code and both names as they were set.
    QCOMPARE(worker.file_name, QString("a.nes"));
    QCOMPARE(worker.map_file_name, QString("a.map"));
}

void DumpThreadTest::codes_without_job_data() {
    QTest::addColumn<int>("job");
    // Codes of jobs run() has no case for, and codes outside the enum such as -1 and values around
    // 255; all take the default branch.
    for (int job : {int(JOB_NONE), int(JOB_DUMP_4MB), int(JOB_DUMP_MAP), int(JOB_FLASH), int(JOB_READ_SRAM),
                    int(JOB_UPDATE), -1, 7, 254, 256, 257})
        QTest::addRow("%d", job) << job;
}

void DumpThreadTest::codes_without_job() {
    QFETCH(int, job);
    DumpThread worker;
    SignalLog log(worker);
    // Not even error() is emitted: such a code ends silently.
    QCOMPARE(run_job(worker, log, job), QStringList());
    QVERIFY(worker.isFinished());
}

void DumpThreadTest::finished_worker_runs_next_code() {
    DumpThread worker;
    SignalLog log(worker);
    // A finished QThread can be started again, and each run reads the code anew.
    QCOMPARE(run_job(worker, log, JOB_UPDATE), QStringList());
    QCOMPARE(run_job(worker, log, JOB_INFO), kInfoLog);
    QCOMPARE(run_job(worker, log, JOB_INFO), kInfoLog);
    QCOMPARE(run_job(worker, log, JOB_READ_SRAM), QStringList());
}

// While a job is held after its first line, canceled() and a second start() change nothing.
void DumpThreadTest::held_job_ignores_cancel_and_second_start() {
    DumpThread worker;
    SignalLog log(worker);
    QSemaphore inside;
    QSemaphore release;
    // Blocks the worker thread inside the first emit until the main thread releases it, so the
    // checks below happen while the job is running.
    log.on_entry = [&](const QString& entry) {
        if (entry == kInfoLog[0]) {
            inside.release();
            release.acquire();
        }
    };

    worker.job = JOB_INFO;
    worker.start();
    inside.acquire();
    QVERIFY(worker.isRunning());
    // canceled() is called directly and through the meta-object; the job keeps going either way.
    worker.canceled();
    QVERIFY(QMetaObject::invokeMethod(&worker, "canceled"));
    worker.job = JOB_UPDATE;  // read once, at the start
    // start() on a running QThread returns without starting a second run.
    worker.start();
    release.release();
    QVERIFY(worker.wait());

    // Only the info job's output appears: the second start never ran the update code.
    QCOMPARE(log.entries, kInfoLog);
    QVERIFY(worker.isFinished());
}

void DumpThreadTest::meta_object() {
    DumpThread worker;
    const QMetaObject* mo = worker.metaObject();
    QCOMPARE(mo, &DumpThread::staticMetaObject);
    QCOMPARE(mo->className(), "DumpThread");
    QCOMPARE(mo->superClass(), &QThread::staticMetaObject);
    // Equal count and offset means DumpThread adds no properties, enums or class info of its own.
    QCOMPARE(mo->propertyCount(), mo->propertyOffset());
    QCOMPARE(mo->enumeratorCount(), mo->enumeratorOffset());
    QCOMPARE(mo->classInfoCount(), mo->classInfoOffset());
    QCOMPARE(mo->constructorCount(), 0);

    struct Method {
        QMetaMethod::MethodType type;
        QByteArray signature;
        QByteArrayList names;
    };
    const QList<Method> methods = {
        {QMetaMethod::Signal, "set_progress(int,int)", {"ile", "max"}},
        {QMetaMethod::Signal, "error(int)", {"err"}},
        {QMetaMethod::Signal, "msg(QString)", {""}},
        {QMetaMethod::Signal, "err(QString)", {""}},
        {QMetaMethod::Signal, "ok(QString)", {""}},
        {QMetaMethod::Slot, "canceled()", {}},
    };
    // Six methods past QThread's: the five signals in declaration order, then the slot, so
    // canceled() is at offset + 5.
    QCOMPARE(mo->methodCount() - mo->methodOffset(), methods.size());
    for (int i = 0; i < methods.size(); ++i) {
        const QMetaMethod method = mo->method(mo->methodOffset() + i);
        QCOMPARE(method.methodType(), methods[i].type);
        QCOMPARE(method.methodSignature(), methods[i].signature);
        // Unnamed QString parameters report an empty name.
        QCOMPARE(method.parameterNames(), methods[i].names);
        QCOMPARE(method.access(), QMetaMethod::Public);
        QCOMPARE(method.returnType(), int(QMetaType::Void));
    }
    QCOMPARE(mo->indexOfSignal("set_progress(int,int)"), mo->methodOffset());
    QCOMPARE(mo->indexOfSlot("canceled()"), mo->methodOffset() + 5);

    // Both casts return the object's own address; the QThread one is compared through the static
    // cast to the base.
    QCOMPARE(worker.qt_metacast("DumpThread"), static_cast<void*>(&worker));
    QCOMPARE(worker.qt_metacast("QThread"), static_cast<void*>(static_cast<QThread*>(&worker)));
    QThread* thread = &worker;
    QCOMPARE(qobject_cast<DumpThread*>(thread), &worker);
}

QTEST_GUILESS_MAIN(DumpThreadTest)
#include "dump_thread_test.moc"
