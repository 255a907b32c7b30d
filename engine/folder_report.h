#pragma once
// The folder report and the item search as operations.
//
// Ownership: the items (and the tree they belong to) and the writer belong to the caller and outlive the
// run. Runs on the worker, which may list folders of the tree as it walks.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/operation.h"
#include "engine/volume_item_list.h"

namespace salvor {

class TTextReaderWriter;
class TVolumeItem;

// Writes the listing of the items (folders with everything below them) as HTML or as text columns.
// Names are escaped (HTML) and control characters shown as "?"; the title's lines (split at LF) are the
// report's first lines. Folders deeper than TRecovery::kMaxReportDepth are logged and left out.
class FolderReportOperation final : public Operation {
public:
    SALVOR_CLASS_NAME(FolderReportOperation)
    FolderReportOperation(const TVolumeItemList& items, TTextReaderWriter* writer, std::string title,
                          std::string closingText, bool html)
        : fItems(items), fWriter(writer), fTitle(std::move(title)), fClosingText(std::move(closingText)),
          fHtml(html) {}

    // False when cancelled or failed.
    bool run(OperationContext& context) override;

private:
    void writeHead();
    void writeTail(bool cancelled);
    bool reportItem(TVolumeItem* item);
    void reportFileRow(TVolumeItem* item);
    void reportFolderHead(TVolumeItem* folder);
    bool reportProgress();

    TVolumeItemList fItems;
    TTextReaderWriter* fWriter;  // the caller's
    std::string fTitle;
    std::string fClosingText;
    bool fHtml;
    std::string fLineEnd;
    OperationContext* fContext = nullptr;
    // The progress: the children of the first folder with more than one, and how many are done.
    int64_t fReportTotal = 0;
    int64_t fReportDone = 0;
};

// Lists every item below the root whose name holds the pattern (ASCII letters in any case; fuzzy:
// within FuzzyLimit edits) in the search-results folder below the root, by reference: the hits keep
// their parents. An empty pattern empties the folder.
class SearchOperation final : public Operation {
public:
    SALVOR_CLASS_NAME(SearchOperation)
    // resultsReady (may be empty) learns the results folder as soon as it is there, before the walk.
    SearchOperation(TVolumeItem* root, std::string pattern, bool fuzzy,
                    std::function<void(TVolumeItem* results)> resultsReady = {})
        : fRoot(root), fPattern(std::move(pattern)), fFuzzy(fuzzy), fResultsReady(std::move(resultsReady)) {}

    // False when cancelled.
    bool run(OperationContext& context) override;
    // The folder the hits are listed in; null before the run or without a root.
    TVolumeItem* resultsFolder() const { return fResults; }

private:
    TVolumeItem* fRoot;
    std::string fPattern;
    bool fFuzzy;
    std::function<void(TVolumeItem*)> fResultsReady;
    TVolumeItem* fResults = nullptr;
};

}  // namespace salvor
