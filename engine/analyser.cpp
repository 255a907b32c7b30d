#include "engine/analyser.h"

namespace salvor {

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
