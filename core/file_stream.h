#pragma once
// Streams over file descriptors. THandleStreamUNC works on a descriptor it does not own;
// TFileStreamUNC opens its file by name (see file_access.h: no symlink is followed, only regular
// files) and closes it when it goes. The settings cipher stream derives from TFileStreamUNC.

#include <string>

#include "core/file_access.h"
#include "core/stream.h"
#include "core/unique_fd.h"

namespace salvor {

// The file of a TFileStreamUNC could not be created (fmCreate) or opened (any other mode).
SALVOR_DECLARE_EXCEPTION(EFCreateError, EStreamError);
SALVOR_DECLARE_EXCEPTION(EFOpenError, EStreamError);

class THandleStreamUNC : public TStream {
public:
    explicit THandleStreamUNC(THandle handle) : fHandle(handle) {}

    // Reads and writes go on until count bytes moved, the end of the file or an error; the result is
    // what moved (0 when the first call failed).
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    // Moves to the size, then cuts or extends the file there.
    bool SetSize(int64_t sizeBytes) override;
    int64_t getSize() override;

    THandle handle() const { return fHandle; }

protected:
    THandle fHandle;
};

class TFileStreamUNC : public THandleStreamUNC {
public:
    // fmCreate creates or truncates; access part 3 does the same (read-write); any other mode opens
    // an existing file. Raises EFCreateError (fmCreate) or EFOpenError naming the file.
    TFileStreamUNC(const std::string& fileName, uint16_t mode);
    // Takes over a descriptor opened elsewhere (a file created inside a target folder); an invalid one
    // raises EFOpenError.
    TFileStreamUNC(UniqueFd fd, std::string fileName);
    ~TFileStreamUNC() override;

    const std::string& fileName() const { return fFileName; }

private:
    std::string fFileName;
};

}  // namespace salvor
