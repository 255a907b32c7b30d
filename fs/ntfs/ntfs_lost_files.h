#pragma once
// NtfsLostFileScan: the lost-file part of the NTFS analyser. During the scan it collects boot sectors,
// FILE records and INDX blocks from the windows it is shown; at the end it rebuilds volumes from them,
// places every collected record into one of them and hands the volumes that hold items to the engine.
//
// Owned by TNTFSAnalyser for one scan; runs on the scan's worker thread only.

#include <memory>

namespace salvor {

class TRecovery;
class TAbstractAnalyser;

class NtfsLostFileScan {
public:
    // The analyser is the sender of the found events.
    NtfsLostFileScan(TRecovery* recovery, TAbstractAnalyser* analyser);
    ~NtfsLostFileScan();
    NtfsLostFileScan(const NtfsLostFileScan&) = delete;
    NtfsLostFileScan& operator=(const NtfsLostFileScan&) = delete;

    // Creates the pools and the template volume; false when the scan cannot run (the analyser then
    // cancels itself for this scan).
    bool begin();
    // One scan block: the engine's current window (TRecovery::getScanWindow and the scan position).
    void scan();
    // Rebuilds the volumes, hands the kept ones to the engine and frees the rest.
    void end();

private:
    struct State;
    TRecovery* fRecovery;
    TAbstractAnalyser* fAnalyser;
    std::unique_ptr<State> fState;
};

}  // namespace salvor
