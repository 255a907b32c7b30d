#include "carving/stream_analyser.h"

#include <utility>

namespace salvor {

bool TStreamAnalyser::findStreamEnd(TComfortDataStream&, TAnalyseResult&) {
    return true;
}

void TStreamAnalyser::registerSignatures(TSigMatcher&, uint8_t) {}

void TStreamAnalyser::addMimeEntry(std::string mimeType, std::string extension, std::string iconKey,
                                   std::string description) {
    fMimeEntries.push_back(
        TMimeEntry{std::move(mimeType), std::move(extension), std::move(iconKey), std::move(description)});
}

void TStreamAnalyser::dumpMimeEntries() {
    log(TLogLevel::Info, "--------------------- %s, max stream size:%d ----------------------", className(),
        fMaxStreamSize);
    for (const TMimeEntry& e : fMimeEntries)
        log(TLogLevel::Info, "Mime=%s, Ext=%s, Icon=%s, Descr=%s", e.mimeType, e.extension, e.iconKey,
            e.description);
}

std::string TStreamAnalyser::getMimeListText() const {
    std::string text = className();
    text += " [ ";
    for (const TMimeEntry& e : fMimeEntries) text += e.mimeType + " ";
    text += "]";
    return text;
}

}  // namespace salvor
