/*
 * Steps a run through scan() one block at a time, hands finds to OnFound, and logs an analyser
 * before destroying it.
 */
#include "engine/analyser.h"

#include "engine/recovery.h"

namespace salvor {

void TAbstractAnalyser::scanBlocks(const ScanBlockRun& run) {
    // The stop flag is read again before each block, so a scan() that sets it ends the run early.
    for (uint32_t i = 0; i < run.count && !stopped(); ++i) {
        if (!fOwner->showScanBlock(run, i)) break;
        scan();
    }
}

TAbstractAnalyser::TAbstractAnalyser(TRecovery* recovery) : fOwner(recovery) {}

void TAbstractAnalyser::fireFound(TBaseObject* found) {
    if (OnFound) OnFound(this, found);
}

void TAbstractAnalyser::operator delete(TAbstractAnalyser* p, std::destroying_delete_t) {
    p->fStopped = true;
    p->log(TLogLevel::Info, "freeing %s", p->className());
    TBaseObject::operator delete(p, std::destroying_delete);
}

}  // namespace salvor
