/*
 * Holds the default behaviour of a format and the table that maps class names to makers. A format
 * that overrides none of the hooks here registers no signature and keeps the end its detection
 * set.
 */
#include "carving/stream_analyser.h"

#include <map>
#include <utility>

namespace salvor {

void TStreamAnalyser::endMarkerFound(TComfortDataStream&, TAnalyseResult& result, uint64_t) {
    // Zero ends the search; a format that leaves one open overrides this to go on from the find.
    result.searchFrom = 0;
}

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

namespace {

std::map<std::string, StreamAnalyserMaker>& makers() {
    // Created on the first call, so it exists whichever source file's registrar runs first during
    // static initialisation.
    static std::map<std::string, StreamAnalyserMaker> registered;
    return registered;
}

}  // namespace

StreamAnalyserRegistrar::StreamAnalyserRegistrar(const char* className, StreamAnalyserMaker maker) {
    // A second registration under the same name replaces the first.
    makers()[className] = maker;
}

StreamAnalyserMaker findStreamAnalyserMaker(const std::string& className) {
    // Looking up with operator[] instead would add a null maker under an unknown name.
    const auto found = makers().find(className);
    return found == makers().end() ? nullptr : found->second;
}

std::vector<std::string> registeredStreamAnalyserNames() {
    std::vector<std::string> names;
    // The map's key order gives the sorting.
    for (const auto& [name, maker] : makers()) names.push_back(name);
    return names;
}

}  // namespace salvor
