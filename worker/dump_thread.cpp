#include "worker/dump_thread.h"

DumpThread::~DumpThread() = default;

void DumpThread::run() {
    switch (job) {
        case JOB_INFO:
            emit msg(tr("Only for test:"));
            emit msg(QStringLiteral("Terra Cresta"));
            emit msg(QStringLiteral("Athena"));
            emit msg(QStringLiteral("Argos no Senshi"));
            emit msg(QStringLiteral("Higemaru Makaijima"));
            emit error(1);
            break;
        case JOB_DUMP_NES:
            dump_nes();
            break;
        default:
            // No job has this code: end without a report.
            break;
    }
}

// Jobs run to their end; nothing consults this.
void DumpThread::canceled() {}
