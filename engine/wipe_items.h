#pragma once
// The wipe of a selection as an operation: sums the selection, fills the parameters' buffer with the
// method's pattern, lets every selected item wipe itself (the file-system readers overwrite their deleted
// entries on the disk), flushes the disks written and, with the parameters' createReport and
// reportStream, writes the wipe report: every selected item (and everything wiped inside one) with its
// outcome.
//
// Ownership: the items, their volumes and disks, and the parameters (with the caller's handlers for
// progress installed) belong to the caller and outlive the run; the parameters hold the outcome
// afterwards. Runs on the worker.

#include <string>

#include "engine/operation.h"
#include "engine/recovery_types.h"
#include "engine/volume_item_list.h"

namespace salvor {

class TCalcOverAllSizeParams;
class TVolume;
class TVolumeItem;
class TWipeParams;

class WipeOperation final : public Operation {
public:
    SALVOR_CLASS_NAME(WipeOperation)
    // The report names reportVolume, or the first item's volume when it is null.
    WipeOperation(const TVolumeItemList& items, TRecoveryOptions options, TWipeParams& params,
                  TCalcOverAllSizeParams& totals, TVolume* reportVolume)
        : fItems(items), fOptions(options), fParams(params), fTotals(totals), fReportVolume(reportVolume) {}

    // False when cancelled or when an item was not wiped.
    bool run(OperationContext& context) override;

private:
    void writeReportHead(OperationContext& context);
    void writeReportTail(OperationContext& context, bool cancelled);
    // One line of the report for the item's outcome (params.result), counted in the parameters.
    void writeWipeLine(OperationContext& context, TVolumeItem* item, const std::string& name);

    TVolumeItemList fItems;
    TRecoveryOptions fOptions;
    TWipeParams& fParams;
    TCalcOverAllSizeParams& fTotals;
    TVolume* fReportVolume;
};

}  // namespace salvor
