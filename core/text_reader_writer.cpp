/*
 * Reads and writes text lines and numbers directly on a stream, which it either owns or borrows.
 * The stream's position is the only reading state kept between calls: fBuffer is scratch space,
 * and each method that reads ahead sets the position back to just after what it consumed. Calls
 * can therefore be mixed freely, also with direct use of the stream. When opening fails, fStream
 * stays null, so creationError() has to be checked before reading or writing.
 */
#include "core/text_reader_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>

#include "core/file_access.h"
#include "core/file_stream.h"
#include "core/logger.h"

namespace salvor {

TTextReaderWriter::TTextReaderWriter(const std::string& path, uint16_t mode) {
    // A missing file returns here without a log entry, with fCreationError still true from its
    // initializer. Modes with share or create bits are larger numbers and go straight to the open,
    // where a failure is logged.
    if (mode <= fmOpenReadWrite && !FileExistsUNC(path)) return;
    try {
        fOwnedStream = std::make_unique<TFileStreamUNC>(path, mode);
    } catch (const std::exception& e) {
        // The caller sees the creation error; the reason is here.
        Logger().LogFmt(TLogLevel::Error, "TTextReaderWriter: %s cannot be opened: %s", path,
                        std::string(e.what()));
        return;
    }
    fStream = fOwnedStream.get();
    fCreationError = false;
}

// The members are initialized in declaration order, so fOwnedStream already holds the stream when
// fStream takes its address. A null pointer counts as a creation error.
TTextReaderWriter::TTextReaderWriter(std::unique_ptr<TStream> stream)
    : fOwnedStream(std::move(stream)), fStream(fOwnedStream.get()), fCreationError(fStream == nullptr) {}

TTextReaderWriter::TTextReaderWriter(TStream& stream) : fStream(&stream), fCreationError(false) {}

void TTextReaderWriter::SeekToEnd() {
    fStream->Seek(0, SeekOrigin::End);
}

bool TTextReaderWriter::Flush() {
    auto* file = dynamic_cast<TFileStreamUNC*>(fStream);
    if (!file) return true;
    int rc;
    do {
        // A signal can interrupt fsync before it finishes; only that case is retried.
        rc = ::fsync(file->handle());
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

bool TTextReaderWriter::Eof() {
    return fStream->getPosition() >= fStream->getSize();
}

// A zero byte in the data and the end of the stream give the same answer; Eof tells them apart.
uint8_t TTextReaderWriter::ReadByte() {
    uint8_t b = 0;
    return fStream->Read(&b, 1) == 1 ? b : 0;
}

bool TTextReaderWriter::SkipLineEnd() {
    const int64_t start = fStream->getPosition();
    char two[2];
    // Two bytes are enough to decide. After CR LF the position is already right; after a single LF
    // the second byte is given back; otherwise both are, as for a CR followed by a letter.
    const int64_t n = fStream->Read(two, 2);
    if (n >= 1 && two[0] == '\n') {
        fStream->setPosition(start + 1);
        return true;
    }
    if (n == 2 && two[0] == '\r' && two[1] == '\n') return true;
    fStream->setPosition(start);
    return false;
}

void TTextReaderWriter::ReadLine(int64_t maxLength, std::string& text) {
    text.clear();
    const int64_t start = fStream->getPosition();
    const int64_t size = fStream->getSize();
    while (start + static_cast<int64_t>(text.size()) < size) {
        // Each piece is limited by the bytes left, the buffer and what maxLength still allows.
        // With 3000 bytes left, no line end and maxLength 1500, the pieces are 1024 and 476, and
        // the next want of 0 ends the loop.
        const int64_t want = std::min({size - start - static_cast<int64_t>(text.size()), kBufferBytes,
                                       maxLength - static_cast<int64_t>(text.size())});
        if (want <= 0) break;
        const int64_t n = fStream->Read(fBuffer.data(), want);
        if (n <= 0) break;
        int64_t end = n;
        for (int64_t i = 0; i < n; ++i) {
            if (fBuffer[i] == '\n') {
                end = i;
                break;
            }
            if (fBuffer[i] != '\r') continue;
            if (i + 1 < n) {
                if (fBuffer[i + 1] == '\n') {
                    end = i;
                    break;
                }
                continue;
            }
            // A CR closing the piece ends the line when an LF follows the piece.
            char next = 0;
            if (fStream->Read(&next, 1) == 1 && next == '\n') end = i;
            break;
        }
        text.append(fBuffer.data(), static_cast<size_t>(end));
        if (end < n) break;
        // The look past a closing CR may have taken one byte too many. Without this step that byte
        // would be missing from the next piece.
        fStream->setPosition(start + static_cast<int64_t>(text.size()));
    }
    fStream->setPosition(start + static_cast<int64_t>(text.size()));
}

bool TTextReaderWriter::ReadLn(std::string& text) {
    ReadLine(std::numeric_limits<int32_t>::max(), text);
    return SkipLineEnd();
}

void TTextReaderWriter::ReadNumberText(int64_t maxLength, std::string& text) {
    text.clear();
    // Bytes are looked at through the buffer; the position is set once, after the last byte taken.
    int64_t position = fStream->getPosition();
    int64_t bufferStart = position;
    int64_t bufferLength = 0;
    // Gives the byte at a stream position, refilling the buffer from there when it lies outside,
    // or -1 at the end. Bytes are returned unsigned so that 0xFF is not mistaken for -1.
    auto byteAt = [&](int64_t at) -> int {
        if (at < bufferStart || at >= bufferStart + bufferLength) {
            fStream->setPosition(at);
            bufferStart = at;
            bufferLength = std::max<int64_t>(fStream->Read(fBuffer.data(), kBufferBytes), 0);
            if (bufferLength == 0) return -1;
        }
        return static_cast<unsigned char>(fBuffer[at - bufferStart]);
    };
    while (byteAt(position) == ' ') ++position;
    for (;;) {
        const int c = byteAt(position);
        // A plus sign and a lower-case "e" end the number, as does the -1 of the stream's end.
        const bool numeric = (c >= '0' && c <= '9') || c == '-' || c == 'E' || c == '.';
        if (!numeric || static_cast<int64_t>(text.size()) >= maxLength) break;
        text.push_back(static_cast<char>(c));
        ++position;
    }
    // The refill may have read up to 1024 bytes ahead. For "  -12;5" the text is "-12" and the
    // next read starts at the semicolon.
    fStream->setPosition(position);
}

int64_t TTextReaderWriter::ReadInt64() {
    std::string text;
    ReadNumberText(22, text);
    int64_t value = 0;
    const char* end = text.data() + text.size();
    // The whole text must convert: "1.5" and "1E3" stop early and give 0, as does a value beyond
    // 64 bits. The characters are consumed in each case. The longest valid value has 20
    // characters, so the limit of 22 cuts none short.
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && !text.empty() ? value : 0;
}

int64_t TTextReaderWriter::Write(std::string_view text) {
    const auto count = static_cast<int64_t>(text.size());
    if (count == 0) return 0;
    if (fStream->Write(text.data(), count) != count) throw EWriteError("Stream write error");
    return count;
}

void TTextReaderWriter::WriteLineEnd() {
    Write("\r\n");
}

void TTextReaderWriter::WriteLn(std::string_view text) {
    // One write per line, so that a line reaches the file whole.
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    Write(line);
}

}  // namespace salvor
