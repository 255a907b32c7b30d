// The item wipe: sums the selection, fills the working buffer with the method's pattern, lets
// every selected item wipe itself (the file-system readers overwrite their deleted entries on the disk)
// and writes the wipe report.
//
// The report lists every selected item with its outcome: the items whose wipe announced itself (and
// everything inside a wiped folder) as they finished, and after each selected item a line for it when
// its wipe ended without one (refused, no longer there, failed before it began). Its counters are the
// counts of those lines.

#include <ctime>
#include <memory>
#include <set>

#include "core/format.h"
#include "core/text_reader_writer.h"
#include "core/time_stamp.h"
#include "core/utf8.h"
#include "disk/disk.h"
#include "engine/recovery_params.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "engine/volume_item_list.h"
#include "engine/wipe_items.h"

namespace salvor {

namespace {

const char* methodKey(int32_t method) {
    switch (method) {
    case TWipeParams::kMethodZeros: return "wipe_methodzerowrite";
    case TWipeParams::kMethodRandom: return "wipe_methodrandomnumbers";
    default: return "wipe_methodtogglebits";
    }
}

std::string nowText(const char* format) {
    const std::time_t now = std::time(nullptr);
    struct tm t {};
    localtime_r(&now, &t);
    char text[40];
    std::strftime(text, sizeof text, format, &t);
    return text;
}

// Line breaks and other control characters of a name would forge report lines or drive a terminal.
std::string reportName(const std::string& name) {
    return controlsShownAsQuestionMarks(name);
}

}  // namespace

void WipeOperation::writeWipeLine(OperationContext& context, TVolumeItem* item, const std::string& name) {
    TWipeParams& params = fParams;
    const bool wiped = params.result == 0;
    const char* statusKey = wiped                                           ? "wiped"
                            : params.result == TWipeParams::kResultNotWiped ? "wipe_refused"
                                                                            : "wipeerror";
    const std::string status = context.translate(statusKey);
    const uint32_t modified = item->getDateModified();
    const std::string date = modified ? UnixTimeToText(modified) : context.translate("NotAvailable");
    std::string line;
    if (item->isContainer()) {
        line = Format(context.translate("wipe_folderentry"), reportName(name), date, status);
        ++(wiped ? params.foldersWiped : params.foldersWithErrors);
    } else {
        line = Format(context.translate("wipe_fileentry"), reportName(name), item->getSize(), date, status);
        ++(wiped ? params.filesWiped : params.filesWithErrors);
    }
    if (params.reportWriter) params.reportWriter->WriteLn(line);
}

void WipeOperation::writeReportHead(OperationContext& context) {
    TTextReaderWriter& writer = *fParams.reportWriter;
    writer.WriteLn(fParams.reportHeader);
    writer.WriteLn("");
    TVolume* volume = fReportVolume                     ? fReportVolume
                      : fItems.count() && fItems.get(0) ? fItems.get(0)->getVolume()
                                                        : nullptr;
    writer.WriteLn(
        Format(context.translate("wipe_volume"), volume ? reportName(volume->getName()) : std::string()));
    writer.WriteLn(Format(context.translate("wipe_deletiondate"), nowText("%m/%d/%Y %H:%M:%S")));
    writer.WriteLn("");
    writer.WriteLn(Format(context.translate("wipe_method"), context.translate(methodKey(fParams.method))));
    writer.WriteLn("");
    writer.WriteLn("");
}

void WipeOperation::writeReportTail(OperationContext& context, bool cancelled) {
    const TWipeParams& p = fParams;
    TTextReaderWriter& writer = *p.reportWriter;
    writer.WriteLn("");
    if (cancelled) writer.WriteLn(context.translate("reportcancel"));
    writer.WriteLn("");
    writer.WriteLn(Format(context.translate("wipe_totalbytesprocessed"), p.bytesDone));
    writer.WriteLn(Format(context.translate("wipe_totalitemsprocessed"), p.itemsDone));
    writer.WriteLn("");
    writer.WriteLn(context.translate("wipe_deleteditems"));
    writer.WriteLn(Format(context.translate("wipe_files"), p.filesWiped));
    writer.WriteLn(Format(context.translate("wipe_folders"), p.foldersWiped));
    writer.WriteLn("");
    writer.WriteLn(context.translate("wipe_skippedAndErrorItems"));
    writer.WriteLn(Format(context.translate("wipe_files"), p.filesWithErrors));
    writer.WriteLn(Format(context.translate("wipe_folders"), p.foldersWithErrors));
    writer.WriteLn("");
    if (!p.reportFooter.empty()) writer.WriteLn(p.reportFooter);
    writer.Flush();
}

bool WipeOperation::run(OperationContext& context) {
    log(TLogLevel::Debug, "doWipe");
    OperationCounters& counters = context.counters();
    counters.cancelled = false;
    TWipeParams& p = fParams;
    const bool createReport = p.createReport;
    p.Reset();
    p.options = fOptions;
    if (p.method < 0 || p.method > 2) p.method = TWipeParams::kMethodToggleBits;
    p.fillBuffer();
    // The counts are this wipe's from the start, also when it ends before the first item.
    counters.reset();
    context.progress(false, -1);

    TCalcOverAllSizeParams& sum = fTotals;
    sum.Reset();
    sum.recursive = true;
    TVolumeItemList(fItems).calcOverallSize(sum);
    if (sum.cancelled) return false;
    counters.itemsTotal = sum.fileCount;
    counters.bytesTotal = sum.overallSize;
    log(TLogLevel::Debug, "overallsize = %d bytes / %d MB; overAllCount=%d files", sum.overallSize,
        sum.overallSize / 1048576, sum.fileCount);

    std::unique_ptr<TTextReaderWriter> writer;
    if (createReport && p.reportStream) {
        writer = std::make_unique<TTextReaderWriter>(*p.reportStream);
        p.reportTimeStamp = nowText("%m-%d-%Y %H-%M-%S");
        p.reportWriter = writer.get();
        writeReportHead(context);
    }

    // Every item that finished with its own announcement gets its line then; the others after their wipe.
    std::set<TVolumeItem*> reported;
    const auto previousItemDone = p.OnItemDone;
    p.OnItemDone = [&](TVolumeItem* item, TGeneralParams&) {
        if (!item || !reported.insert(item).second) return;
        writeWipeLine(context, item, item->getFullPath());
    };
    std::set<TDisk*> written;
    for (uint32_t i = 0; i < fItems.count(); ++i) {
        TVolumeItem* item = fItems.get(i);
        if (!item) continue;
        if (p.cancelled || p.checkCancel(item)) break;
        try {
            item->wipe(p);
        } catch (const std::exception& e) {
            logCaught(e);
            p.result = TWipeParams::kResultWriteFailed;
        }
        if (reported.insert(item).second) writeWipeLine(context, item, item->getFullPath());
        if (item->getVolume() && item->getVolume()->getDisk()) written.insert(item->getVolume()->getDisk());
    }
    p.OnItemDone = previousItemDone;
    const bool cancelled = p.cancelled;

    // The disks written to are flushed before the report says what reached them.
    for (TDisk* disk : written) {
        log(TLogLevel::Info, "AnalyseVolume.Disk.finishWriteOperation - remounting OS volume");
        disk->finishWriteOperation();
    }
    if (writer) {
        writeReportTail(context, cancelled);
        p.reportWriter = nullptr;
    }
    counters.itemsDone = p.itemsDone;
    counters.bytesDone = p.bytesDone;
    counters.cancelled = cancelled;
    if (!cancelled) context.progressDone();
    return !cancelled && p.filesWithErrors == 0 && p.foldersWithErrors == 0;
}

}  // namespace salvor
