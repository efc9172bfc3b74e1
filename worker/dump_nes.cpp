#include "worker/dump_thread.h"

void DumpThread::dump_nes() {}
