#pragma once
// Line reader and writer over a stream: lines end in CR LF when written; LF or CR LF end a line when
// read, and a lone CR is an ordinary character. Used for the log file, bad-block lists, reports and
// the SMART names file. One thread at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/stream.h"

namespace salvor {

class TTextReaderWriter {
public:
    // Opens the file with a file mode of file_access.h (fmOpenRead, fmCreateAccess | fmShareDenyNone,
    // fmOpenReadWrite | fmShareDenyNone ...). Never raises: creationError() is set when the file could
    // not be opened or created, and then no other call may be used. A mode that only reads or writes
    // (0 to 2, no share bits) tries the open only when the file exists. Symlinks are not followed and
    // only regular files open.
    TTextReaderWriter(const std::string& path, uint16_t mode);
    // Over a stream it owns, or over one the caller keeps alive longer than this object.
    explicit TTextReaderWriter(std::unique_ptr<TStream> stream);
    explicit TTextReaderWriter(TStream& stream);

    TTextReaderWriter(const TTextReaderWriter&) = delete;
    TTextReaderWriter& operator=(const TTextReaderWriter&) = delete;

    bool creationError() const { return fCreationError; }
    TStream* stream() const { return fStream; }

    // Position := size, for appending.
    void SeekToEnd();
    // Hands written data to the medium (fsync) for a file stream; true for other streams.
    bool Flush();
    // Position at or past the size (the name EOF is taken by the C library).
    bool Eof();
    // The next byte; 0 when none is left.
    uint8_t ReadByte();
    // Consumes one LF or one CR LF at the position and answers true; anything else consumes nothing.
    bool SkipLineEnd();
    // The text up to the next line end (not consumed) or up to maxLength bytes.
    void ReadLine(int64_t maxLength, std::string& text);
    // ReadLine then SkipLineEnd; false for a last line without line end.
    bool ReadLn(std::string& text);
    // Leading blanks are stepped over; then at most maxLength bytes of "-", digits, "E" and ".".
    void ReadNumberText(int64_t maxLength, std::string& text);
    // A decimal number of up to 22 characters; 0 when none is there or it does not convert.
    int64_t ReadInt64();
    // Writes the text's bytes; a short write raises EWriteError. Result: the bytes written.
    int64_t Write(std::string_view text);
    void WriteLineEnd();
    void WriteLn(std::string_view text);

private:
    static constexpr int64_t kBufferBytes = 1024;

    std::unique_ptr<TStream> fOwnedStream;
    TStream* fStream = nullptr;
    bool fCreationError = true;
    std::array<char, kBufferBytes> fBuffer{};
};

}  // namespace salvor
