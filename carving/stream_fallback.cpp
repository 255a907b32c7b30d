// Weak stand-ins for the parts of the data streams and of the format analyser base that the table-driven
// analyser and its tests use, so that they link in a tree without data_stream.cpp and stream_analyser.cpp.
// Where those files are built, their strong definitions take precedence over every one of these; this
// file can then go.

#include "carving/data_stream.h"
#include "carving/stream_analyser.h"

#include <algorithm>

namespace salvor {

[[gnu::weak]] uint32_t TDataStream::Read(int64_t count, uint8_t* dest) {
    if (count <= 0 || count > kMaxAccess || getPosition() >= getSize()) return 0;
    const uint64_t left = getSize() - getPosition();
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(count), left));
    if (OnRead) OnRead(this, n, getPosition());
    return readImpl(n, dest);
}

[[gnu::weak]] std::span<const uint8_t> TDataStream::getData(int64_t count) {
    if (count <= 0 || count > kMaxAccess || getPosition() > getSize()) return {};
    if (static_cast<uint64_t>(count) > getSize() - getPosition()) return {};
    if (OnRead) OnRead(this, static_cast<uint32_t>(count), getPosition());
    return getDataImpl(static_cast<uint32_t>(count));
}

[[gnu::weak]] TComfortDataStream::TComfortDataStream(TDataStream* stream) : fStream(stream) {}

[[gnu::weak]] uint32_t TComfortDataStream::readImpl(uint32_t count, uint8_t* dest) {
    return fStream->Read(count, dest);
}

[[gnu::weak]] std::span<const uint8_t> TComfortDataStream::getDataImpl(uint32_t count) {
    return fStream->getData(count);
}

[[gnu::weak]] bool TStreamAnalyser::findStreamEnd(TComfortDataStream&, TAnalyseResult&) {
    return false;
}

[[gnu::weak]] void TStreamAnalyser::registerSignatures(TSigMatcher&, uint8_t) {}

[[gnu::weak]] void TStreamAnalyser::addMimeEntry(std::string mimeType, std::string extension,
                                                 std::string iconKey, std::string description) {
    fMimeEntries.push_back(
        {std::move(mimeType), std::move(extension), std::move(iconKey), std::move(description)});
}

}  // namespace salvor
