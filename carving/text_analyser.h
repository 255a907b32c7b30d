#pragma once
// TTextStreamAnalyser: plain text, classified by character encoding (ASCII, UTF-8, UTF-16 with byte-order
// mark, ISO-8859, other extended ASCII, EBCDIC) and by kind (program sources, mail, news, HTML, troff
// input, by keywords), followed block by block while the classification stays the same. It has no
// signature: the raw analyser takes it only when the engine's option for text files is set, and it runs
// where the signature matcher is switched off.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "carving/stream_analyser.h"

namespace salvor {

// What one classification found.
struct TextClass {
    std::string encoding;     // "ASCII", "UTF-8 Unicode", ...
    std::string charset;      // "us-ascii", "utf-8", ...
    std::string kind;         // "text" or "character data"
    std::string description;  // of the subtype, "C program"; empty when none was found
    std::string subtypeMime;  // "text/c"; empty when none was found
    // The MIME type the text is reported under: the subtype's, else text/plain with the charset.
    std::string mimeType() const;
};

// Classifies up to the first 65536 bytes (zero bytes at the end dropped); false when they are no text.
bool classifyText(std::span<const uint8_t> bytes, TextClass& out);

class TTextStreamAnalyser : public TStreamAnalyser {
public:
    SALVOR_CLASS_NAME(TTextStreamAnalyser)

    // How many bytes are classified at a time.
    static constexpr uint32_t kBlockSize = 512;

    TTextStreamAnalyser();
    bool analyseStream(TComfortDataStream& stream, TAnalyseResult& result) override;
    // With the option for a type filter, a text is taken only when one of the words occurs in it.
    void setFilterWords(std::vector<std::string> words) { fFilterWords = std::move(words); }

private:
    bool hasFilterWord(TComfortDataStream& stream, uint64_t start, uint64_t end);

    std::vector<std::string> fFilterWords;
};

}  // namespace salvor
