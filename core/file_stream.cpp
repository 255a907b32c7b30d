/*
 * Wraps the POSIX descriptor calls as stream operations and gives a file stream its descriptor, by
 * opening, creating or taking one over. Transfers loop over partial results, so a caller compares
 * the returned count with the requested one to notice end of file or an error. The file position
 * belongs to the descriptor, so reads, writes, seeks and resizing all move or depend on the same
 * one.
 */
#include "core/file_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/format.h"

namespace salvor {

namespace {
// A single read or write moves at most this much; larger requests loop.
constexpr int64_t kMaxIoBytes = 1 << 30;
}  // namespace

int64_t THandleStreamUNC::Read(void* buffer, int64_t count) {
    auto* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        // A request of 2.5 GiB needs at least three calls, each starting where the previous one
        // stopped.
        const ssize_t n =
            ::read(fHandle, out + done, static_cast<size_t>(std::min(count - done, kMaxIoBytes)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t THandleStreamUNC::Write(const void* buffer, int64_t count) {
    const auto* in = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const ssize_t n =
            ::write(fHandle, in + done, static_cast<size_t>(std::min(count - done, kMaxIoBytes)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t THandleStreamUNC::Seek(int64_t offset, SeekOrigin origin) {
    int whence = SEEK_SET;
    if (origin == SeekOrigin::Current) whence = SEEK_CUR;
    if (origin == SeekOrigin::End) whence = SEEK_END;
    return ::lseek(fHandle, offset, whence);
}

bool THandleStreamUNC::SetSize(int64_t sizeBytes) {
    // ftruncate does not move the position, so this seek is what leaves the stream at the new end.
    // A descriptor that cannot seek is refused before its length is touched.
    if (sizeBytes < 0 || Seek(sizeBytes, SeekOrigin::Beginning) != sizeBytes) return false;
    int rc;
    do {
        rc = ::ftruncate(fHandle, sizeBytes);
    } while (rc < 0 && errno == EINTR);
    return rc == 0;
}

int64_t THandleStreamUNC::getSize() {
    struct stat st;
    if (::fstat(fHandle, &st) != 0) return -1;
    return st.st_size;
}

TFileStreamUNC::TFileStreamUNC(const std::string& fileName, uint16_t mode)
    : THandleStreamUNC(kInvalidHandle), fFileName(fileName) {
    // fmCreate is compared whole because its low four bits are 0xF, not 3, and would fall through
    // to a plain open.
    if (mode == fmCreate)
        fHandle = FileCreateUNC(fileName);
    else if ((mode & 0x0F) == fmCreateAccess)
        fHandle = FileCreateUNC(fileName, mode & 0xF0);
    else
        fHandle = FileOpenUNC(fileName, mode);
    if (fHandle == kInvalidHandle) {
        // The errno text is taken first, before other calls can overwrite errno. Throwing from the
        // constructor also means the destructor never runs on the invalid handle.
        const std::string reason = std::system_category().message(errno);
        if (mode == fmCreate)
            throw EFCreateError(Format("Unable to create file \"%s\": %s", fileName, reason));
        throw EFOpenError(Format("Unable to open file \"%s\": %s", fileName, reason));
    }
}

TFileStreamUNC::TFileStreamUNC(UniqueFd fd, std::string fileName)
    : THandleStreamUNC(fd.release()), fFileName(std::move(fileName)) {
    if (fHandle == kInvalidHandle) throw EFOpenError(Format("Unable to open file \"%s\"", fFileName));
}

TFileStreamUNC::~TFileStreamUNC() {
    FileCloseUNC(fHandle);
}

}  // namespace salvor
