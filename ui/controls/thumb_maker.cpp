#include "ui/controls/thumb_maker.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "core/data_folders.h"
#include "core/logger.h"
#include "core/stream.h"
#include "platform/process.h"
#include "ui/controls/drawing_helpers.h"
#include "ui/controls/thumb_readers/bmp_reader.h"
#include "ui/controls/thumb_readers/gif_reader.h"
#include "ui/controls/thumb_readers/jpeg_reader.h"
#include "ui/controls/thumb_readers/png_reader.h"
#include "ui/controls/thumb_readers/pnm_reader.h"
#include "ui/controls/thumb_readers/sub_stream.h"
#include "ui/controls/thumb_readers/tiff_reader.h"

namespace salvor {

namespace {

void debug2(std::string_view text) {
    Logger().Log(TLogLevel::Debug2, text);
}

// ".jpg" for "Photo.JPG"; empty without a dot.
std::string lowerExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The reader for an extension. Only the capped readers: a stock decoder would allocate whatever a
// damaged header claims.
int32_t typeOfExtension(const std::string& ext) {
    struct Entry {
        const char* ext;
        int32_t type;
    };
    static constexpr Entry kExtensions[] = {
        {".jpg", kThumbJPEG}, {".jpeg", kThumbJPEG}, {".jpe", kThumbJPEG}, {".jfif", kThumbJPEG},
        {".png", kThumbPNG},  {".gif", kThumbGIF},   {".bmp", kThumbBMP},  {".dib", kThumbBMP},
        {".tif", kThumbTIFF}, {".tiff", kThumbTIFF}, {".pnm", kThumbPNM},  {".ppm", kThumbPNM},
        {".pgm", kThumbPNM},  {".pbm", kThumbPNM},
    };
    for (const Entry& e : kExtensions)
        if (ext == e.ext) return e.type;
    return kThumbByExtension;
}

std::unique_ptr<TThumbReader> readerFor(int32_t type) {
    switch (type) {
    case kThumbJPEG: return std::make_unique<TFPReaderJPEG>();
    case kThumbTIFF: return std::make_unique<TFPReaderTiff>();
    case kThumbPNM: return std::make_unique<TFPReaderPNM>();
    case kThumbGIF: return std::make_unique<TFPReaderGif>();
    case kThumbBMP: return std::make_unique<TFPReaderBMP>();
    case kThumbPNG: return std::make_unique<TFPReaderPNG>();
    default: return nullptr;
    }
}

// The prefix of a decoding failure's log line, by type.
const char* failurePrefix(int32_t type) {
    switch (type) {
    case kThumbPNG: return "EX2: ";
    case kThumbBMP: return "EX3: ";
    case kThumbGIF: return "EX4: ";
    case kThumbJPEG: return "EX5: ";
    case kThumbTIFF: return "EX6: ";
    case kThumbPNM: return "EX7: ";
    default: return "EX1: ";
    }
}

uint32_t typeBit(int32_t type) {
    return 1u << type;
}

// Reads up to size bytes from offset 0; fewer where the stream ends or fails.
std::vector<uint8_t> readHead(TStream& stream, int64_t size) {
    std::vector<uint8_t> head(static_cast<size_t>(std::max<int64_t>(size, 0)));
    stream.Seek(0, SeekOrigin::Beginning);
    size_t got = 0;
    while (got < head.size()) {
        const int64_t n = stream.Read(head.data() + got, static_cast<int64_t>(head.size() - got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    head.resize(got);
    return head;
}

// A picture embedded at a signature in the probe window. Offset 0 is the item itself.
struct Signature {
    int32_t type = kThumbByExtension;
    const char* log = nullptr;
};

Signature signatureAt(const uint8_t* p, int64_t offset) {
    static constexpr uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47};
    static constexpr uint8_t kGif87[] = {'G', 'I', 'F', '8', '7', 'a'};
    static constexpr uint8_t kGif89[] = {'G', 'I', 'F', '8', '9', 'a'};
    static constexpr uint8_t kTiffBE[] = {0x4D, 0x4D, 0x00, 0x2A};
    static constexpr uint8_t kTiffLE[] = {0x49, 0x49, 0x2A, 0x00};
    if (offset == 0 && std::memcmp(p, kPng, 4) == 0) return {kThumbPNG, "png at %d"};
    if (offset == 0 && p[0] == 0x42 && p[1] == 0x4D) return {kThumbBMP, "bmp at %d"};
    if (p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return {kThumbJPEG, "embedded jpeg at %d"};
    if (std::memcmp(p, kGif87, 6) == 0 || std::memcmp(p, kGif89, 6) == 0)
        return {kThumbGIF, "embedded gif at %d"};
    if (std::memcmp(p, kTiffBE, 4) == 0 || std::memcmp(p, kTiffLE, 4) == 0)
        return {kThumbTIFF, "embedded tiff at %d"};
    return {};
}

constexpr int kMaxProbeTries = 3;
// Pixels a side an embedded picture must exceed to stand for the item.
constexpr int32_t kMinPreviewSide = 9;

// What the readers made of the item's own bytes, from offset 0: which types were tried there (bits by
// type), so that the same reader does not decode the same bytes again, and whether a reader found them
// broken (it raised, where a reader that gives up quietly only met a size above its caps).
struct StartTries {
    uint32_t tried = 0;
    bool broken = false;
};

// LoadThumbImageByType; true when the reader found the bytes broken.
bool loadFindingBreaks(int32_t type, const std::string& name, TStream& stream, ThumbImage& image,
                       int32_t targetWidth, int32_t targetHeight);

// thumgenerator, also telling what was tried on the item's own start.
int32_t probeEmbedded(const std::string& name, TStream& stream, ThumbImage& image, StartTries& start,
                      int32_t targetWidth = 0, int32_t targetHeight = 0) {
    image = {};
    const int64_t saved = stream.getPosition();
    const std::vector<uint8_t> window = readHead(stream, std::min(stream.getSize(), kThumbProbeBytes));
    int32_t found = kThumbByExtension;
    int tries = 0;
    // A JPEG at the start is the item itself: a preview embedded in it is smaller and quicker, so the
    // whole picture is decoded only when no embedded one gave a picture.
    bool jpegAtStart = false;
    const int64_t last = static_cast<int64_t>(window.size()) - 6;
    for (int64_t o = 0; o <= last; ++o) {
        const Signature hit = signatureAt(window.data() + o, o);
        if (hit.type == kThumbByExtension) continue;
        if (hit.type == kThumbJPEG && o == 0) {
            jpegAtStart = true;
            continue;
        }
        Logger().LogFmt(TLogLevel::Debug2, hit.log, o);
        found = hit.type;
        if (o == 0) start.tried |= typeBit(hit.type);
        {
            TSubStream embedded(stream, o);
            embedded.Seek(0, SeekOrigin::Beginning);
            const bool broken = loadFindingBreaks(hit.type, name, embedded, image, targetWidth, targetHeight);
            if (o == 0) start.broken |= broken;
        }
        // An embedded picture of a few pixels is an icon or a marker, not a preview of the item.
        if (o > 0 && !image.isNull() && (image.width <= kMinPreviewSide || image.height <= kMinPreviewSide)) {
            Logger().LogFmt(TLogLevel::Debug2, "embedded picture of %dx%d passed over", image.width,
                            image.height);
            image = {};
        }
        if (!image.isNull()) {
            debug2("thumb ok");
            break;
        }
        if (++tries >= kMaxProbeTries) {
            debug2("thumgenerator: reached max. tries");
            break;
        }
    }
    // A broken preview must not hide the picture it previews: the item's own JPEG is tried whatever
    // the embedded candidates did.
    if (image.isNull() && jpegAtStart) {
        debug2("trying jpeg at ofs0");
        start.tried |= typeBit(kThumbJPEG);
        stream.Seek(0, SeekOrigin::Beginning);
        start.broken |= loadFindingBreaks(kThumbJPEG, name, stream, image, targetWidth, targetHeight);
        if (!image.isNull()) {
            debug2("thumb ok");
            found = kThumbJPEG;
        }
    }
    stream.Seek(saved, SeekOrigin::Beginning);
    return found;
}

// Blocks SIGPIPE on this thread while it writes to a child that may have gone, and takes back a
// SIGPIPE that the writes raised: the program must not end because a tool stopped reading.
class SigPipeGuard {
public:
    SigPipeGuard() {
        sigemptyset(&fPipe);
        sigaddset(&fPipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        fWasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &fPipe, &fOld);
    }
    ~SigPipeGuard() {
        if (!fWasPending) {
            const timespec none{0, 0};
            while (sigtimedwait(&fPipe, nullptr, &none) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &fOld, nullptr);
    }
    SigPipeGuard(const SigPipeGuard&) = delete;
    SigPipeGuard& operator=(const SigPipeGuard&) = delete;

private:
    sigset_t fPipe{};
    sigset_t fOld{};
    bool fWasPending = false;
};

int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
}

// The tool's arguments. The tool reads only the item's own bytes: it is told the item's container format
// and never guesses one (a guess may pick a playlist, a concat list or a picture pattern, which open what the
// item names), a QuickTime file's references to outside files stay off, no other format may be opened
// inside it, and the only protocol is the one that reads the item: its standard input ("pipe:0"), or a copy
// in the run's private temporary folder (a path the program made, never a name from the disk). One frame,
// scaled down, as a PPM picture on standard output; nothing on the terminal.
std::vector<std::string> videoToolArguments(const std::string& program, const std::string& container,
                                            const std::string& input) {
    const std::string side = std::to_string(kVideoFrameMaxSide);
    std::vector<std::string> args = {program,    "-hide_banner", "-loglevel", "error",
                                     "-nostdin", "-f",           container};
    if (container == "mov") args.insert(args.end(), {"-enable_drefs", "0"});
    const bool fromPipe = input.rfind("pipe:", 0) == 0;
    args.insert(args.end(), {"-format_whitelist", container, "-protocol_whitelist",
                             fromPipe ? "pipe" : "file", "-i", fromPipe ? input : "file:" + input});
    args.insert(args.end(), {"-an", "-sn", "-dn", "-frames:v", "1", "-vf",
                             "scale=w='min(" + side + ",iw)':h='min(" + side +
                                 ",ih)':force_original_aspect_ratio=decrease",
                             "-f", "image2pipe", "-c:v", "ppm", "pipe:1"});
    return args;
}

// Feeds the item to the tool's standard input and collects its standard output until the tool closes
// it, the deadline passes or the frame grows too big; false in the last two cases.
bool exchangeWithTool(TProcessUNC& process, TStream* stream, std::chrono::steady_clock::time_point deadline,
                      std::string& frame) {
    SigPipeGuard sigpipe;
    if (!stream) process.CloseInput();  // the tool reads a file
    if (process.InputFd() >= 0)
        ::fcntl(process.InputFd(), F_SETFL, ::fcntl(process.InputFd(), F_GETFL) | O_NONBLOCK);
    std::vector<char> chunk(64 * 1024);
    size_t chunkPos = 0, chunkLen = 0;
    int64_t fed = 0;
    if (stream) stream->Seek(0, SeekOrigin::Beginning);
    while (process.OutputFd() >= 0) {
        if (process.InputFd() >= 0 && chunkPos == chunkLen) {
            const int64_t want =
                std::min<int64_t>(static_cast<int64_t>(chunk.size()), kMaxVideoInputBytes - fed);
            const int64_t n = want > 0 ? stream->Read(chunk.data(), want) : 0;
            if (n <= 0) {
                process.CloseInput();  // the tool sees the end of the item
            } else {
                chunkPos = 0;
                chunkLen = static_cast<size_t>(n);
                fed += n;
            }
        }
        const int left = millisecondsLeft(deadline);
        if (left <= 0) return false;
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        for (int fd : {process.OutputFd(), process.StderrFd()})
            if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
        if (process.InputFd() >= 0) fds[count++] = {process.InputFd(), POLLOUT, 0};
        if (::poll(fds.data(), count, left) < 0 && errno != EINTR) return false;
        for (nfds_t i = 0; i < count; ++i) {
            const pollfd& p = fds[i];
            if (p.revents == 0) continue;
            if (p.fd == process.InputFd()) {
                const ssize_t n = ::write(p.fd, chunk.data() + chunkPos, chunkLen - chunkPos);
                if (n > 0)
                    chunkPos += static_cast<size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    process.CloseInput();  // EPIPE: the tool has what it needs
                continue;
            }
            char buffer[65536];
            const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            const bool output = p.fd == process.OutputFd();
            if (n <= 0) {
                if (output)
                    process.CloseOutput();
                else
                    process.CloseStderr();
            } else if (output) {
                if (frame.size() + static_cast<size_t>(n) > kMaxVideoFrameBytes) {
                    Logger().LogFmt(TLogLevel::Debug2, "video tool: frame larger than %d bytes",
                                    int64_t(kMaxVideoFrameBytes));
                    return false;
                }
                frame.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    process.CloseInput();
    return true;
}

}  // namespace

// --- decoding ---

namespace {

bool loadFindingBreaks(int32_t type, const std::string& name, TStream& stream, ThumbImage& image,
                       int32_t targetWidth, int32_t targetHeight) {
    image = {};
    bool broken = false;
    debug2("-------read");
    try {
        const int32_t readerType = type == kThumbByExtension ? typeOfExtension(lowerExtension(name)) : type;
        const std::unique_ptr<TThumbReader> reader = readerFor(readerType);
        if (!reader) throw EThumbReadError("Unknown picture extension");
        reader->setTargetSize(targetWidth, targetHeight);
        reader->imageRead(stream, image);
    } catch (const std::exception& e) {
        image = {};
        broken = true;
        Logger().LogFmt(TLogLevel::Debug2, "%s%s", failurePrefix(type), std::string(e.what()));
    }
    debug2("------read done");
    return broken;
}

}  // namespace

void LoadThumbImageByType(int32_t type, const std::string& name, TStream& stream, ThumbImage& image,
                          int32_t targetWidth, int32_t targetHeight) {
    loadFindingBreaks(type, name, stream, image, targetWidth, targetHeight);
}

QImage toQImage(const ThumbImage& picture) {
    if (picture.isNull() || picture.rgba.size() < static_cast<size_t>(picture.width) * picture.height * 4)
        return {};
    const QImage view(picture.rgba.data(), picture.width, picture.height, picture.width * 4,
                      QImage::Format_RGBA8888);
    return view.copy();
}

QImage fitThumbnail(const ThumbImage& picture, int32_t& width, int32_t& height) {
    if (picture.isNull()) return {};
    if (picture.rgba.size() < static_cast<size_t>(picture.width) * picture.height * 4) return {};
    Logger().LogFmt(TLogLevel::Debug2, "draw: %d, %d", picture.width, picture.height);
    int32_t w = width, h = height;
    FitSizeKeepAspect(picture.width, picture.height, w, h);
    if (w <= 0 || h <= 0) return {};
    width = w;
    height = h;
    const QImage view(picture.rgba.data(), picture.width, picture.height, picture.width * 4,
                      QImage::Format_RGBA8888);
    if (w == picture.width && h == picture.height) return view.copy();
    return view.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// --- the embedded-picture probe ---

int32_t thumgenerator(const std::string& name, TStream& stream, ThumbImage& image) {
    StartTries start;
    return probeEmbedded(name, stream, image, start);
}

// --- video frames ---

const VideoFrameTool& videoFrameTool() {
    static const VideoFrameTool tool = [] {
        VideoFrameTool t;
        // Only an absolute folder: a relative one would let the current folder choose what runs.
        const std::string exeDir = GetExeDir();
        if (!exeDir.empty() && exeDir.front() == '/') {
            const std::string beside = exeDir + "tools/ffmpeg";
            if (::access(beside.c_str(), X_OK) == 0) t.program = beside;
        }
        if (t.program.empty()) t.program = findProgram("ffmpeg");
        if (t.program.empty())
            Logger().Log(TLogLevel::Info, "no video thumbnails: the video tool ffmpeg is not installed");
        else
            Logger().LogFmt(TLogLevel::Info, "video thumbnails through %s", t.program);
        return t;
    }();
    return tool;
}

bool isVideoItem(const std::string& name, const std::string& mimeType) {
    if (mimeType.rfind("video", 0) == 0) return true;
    if (!mimeType.empty()) return false;
    static constexpr const char* kVideoExtensions[] = {".avi", ".mp4", ".mpg", ".wmv", ".ogv", ".mov"};
    const std::string ext = lowerExtension(name);
    return std::any_of(std::begin(kVideoExtensions), std::end(kVideoExtensions),
                       [&](const char* e) { return ext == e; });
}

std::string videoContainerOf(const std::string& name, const std::string& mimeType) {
    struct Entry {
        const char* type;  // a MIME type, or an extension with its dot
        const char* container;
    };
    // Only formats whose reader takes nothing from outside the item's bytes.
    static constexpr Entry kContainers[] = {
        {"video/quicktime", "mov"},
        {"video/mp4", "mov"},
        {"video/m4v", "mov"},
        {"video/3gpp", "mov"},
        {"video/3gpp2", "mov"},
        {"video/f4v", "mov"},
        {"video/mj2", "mov"},
        {"video/avi", "avi"},
        {"video/x-msvideo", "avi"},
        {"video/mpeg", "mpeg"},
        {"video/m2ts", "mpegts"},
        {"video/mp2t", "mpegts"},
        {"video/x-ms-asf", "asf"},
        {"video/x-ms-wmv", "asf"},
        {"video/x-flv", "flv"},
        {"video/ogg", "ogg"},
        {".mp4", "mov"},
        {".mov", "mov"},
        {".avi", "avi"},
        {".mpg", "mpeg"},
        {".wmv", "asf"},
        {".ogv", "ogg"},
    };
    // The recognised type decides; the name only for an item without one.
    const std::string type = mimeType.empty() ? lowerExtension(name) : mimeType;
    for (const Entry& e : kContainers)
        if (type == e.type) return e.container;
    return {};
}

namespace {

// The tool on the stream (fed to its input) or on a file (stream null). `ended`: the tool ended by itself
// (not at the deadline).
bool runToolOn(const VideoFrameTool& tool, const std::string& container, TStream* stream,
               const std::string& file, std::string& frame, bool* ended = nullptr) {
    frame.clear();
    if (ended) *ended = false;
    if (tool.program.empty() || container.empty()) return false;
    const auto deadline = std::chrono::steady_clock::now() + tool.timeout;
    TProcessUNC process;
    process.setApplicationName(tool.program);
    process.setArguments(videoToolArguments(tool.program, container, stream ? "pipe:0" : file));
    process.setOptions(poUsePipes | poNoConsole);
    process.setTerminateGrace(std::chrono::milliseconds(1000));
    process.Execute();
    if (!exchangeWithTool(process, stream, deadline, frame)) {
        Logger().LogFmt(TLogLevel::Info, "the video tool gave no frame within %d ms: ended",
                        int64_t(tool.timeout.count()));
        process.Terminate(kStillActive);
        frame.clear();
        return false;
    }
    // The tool closed its output: it ends now, or is ended at the deadline.
    const bool exited =
        process.WaitOnExit(std::chrono::milliseconds(std::max(millisecondsLeft(deadline), 1)));
    if (ended) *ended = exited;
    if (!exited || process.ExitStatus() != 0) {
        Logger().LogFmt(TLogLevel::Debug2, "video tool: exit status %d", int64_t(process.ExitStatus()));
        frame.clear();
        return false;
    }
    return !frame.empty();
}

// A copy of the item for a tool that must seek (an MP4 or MOV whose index lies at its end): its first and
// its last kMaxVideoInputBytes / 2 at their own offsets in a sparse file of the item's size in the run's
// private temporary folder; removed when it goes.
class SparseItemCopy {
public:
    explicit SparseItemCopy(TStream& stream) {
        const std::string folder = privateTempDir();
        const int64_t size = stream.getSize();
        if (folder.empty() || size <= 0) return;
        std::string path = folder + "/video-XXXXXX";
        const int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) return;
        fPath = path;
        const int64_t part = kMaxVideoInputBytes / 2;
        const int64_t head = std::min(size, part);
        const int64_t tail = std::max(head, size - part);
        bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0 && copy(stream, fd, 0, head) &&
                  copy(stream, fd, tail, size);
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            ::unlink(fPath.c_str());
            fPath.clear();
        }
    }
    ~SparseItemCopy() {
        if (!fPath.empty()) ::unlink(fPath.c_str());
    }
    SparseItemCopy(const SparseItemCopy&) = delete;
    SparseItemCopy& operator=(const SparseItemCopy&) = delete;
    const std::string& path() const { return fPath; }

private:
    static bool copy(TStream& stream, int fd, int64_t from, int64_t to) {
        std::vector<char> chunk(1 << 20);
        stream.Seek(from, SeekOrigin::Beginning);
        for (int64_t at = from; at < to;) {
            const int64_t n =
                stream.Read(chunk.data(), std::min<int64_t>(static_cast<int64_t>(chunk.size()), to - at));
            if (n <= 0) return true;  // the item ends early: the rest stays a hole
            if (::pwrite(fd, chunk.data(), static_cast<size_t>(n), static_cast<off_t>(at)) != n) return false;
            at += n;
        }
        return true;
    }
    std::string fPath;
};

}  // namespace

bool runVideoFrameTool(const VideoFrameTool& tool, const std::string& container, TStream& stream,
                       std::string& frame) {
    return runToolOn(tool, container, &stream, {}, frame);
}

bool GetVideoFrameThumbnail(const VideoFrameTool& tool, const std::string& container, TStream& stream,
                            ThumbImage& image) {
    image = {};
    if (container.empty()) return false;
    std::string frame;
    try {
        // Through the tool's input first; a file that must be read out of order (the tool ended without a
        // frame) is given as a copy. A tool that had to be ended is not tried again.
        bool ended = false;
        if (!runToolOn(tool, container, &stream, {}, frame, &ended) && ended) {
            const SparseItemCopy copy(stream);
            if (copy.path().empty() || !runToolOn(tool, container, nullptr, copy.path(), frame)) return false;
        }
    } catch (const std::exception& e) {
        Logger().LogFmt(TLogLevel::Debug2, "video tool: %s", std::string(e.what()));
        return false;
    }
    TBufMemoryStream bytes(frame.data(), static_cast<int64_t>(frame.size()));
    LoadThumbImageByType(kThumbPNM, {}, bytes, image);
    return !image.isNull();
}

// --- the item's picture ---

namespace {

// The picture MakeItemThumbnail fits: a video frame, an embedded picture, the item's own format. Without
// one, damaged tells whether the item is a picture by its name whose own bytes a reader found broken.
ThumbImage decodeItemPicture(TStream& stream, const std::string& name, const std::string& mimeType,
                             bool scanEmbeddedFirst, int32_t width, int32_t height, bool& damaged) {
    damaged = false;
    ThumbImage picture;
    if (isVideoItem(name, mimeType)) {
        const std::string container = videoContainerOf(name, mimeType);
        if (container.empty())
            debug2("no video frame: not a container the video tool is given");
        else if (GetVideoFrameThumbnail(videoFrameTool(), container, stream, picture))
            return picture;
    }
    // An empty item holds no picture, nor a broken one. Any other is probed whatever its size: an icon of
    // a few hundred bytes is a whole picture.
    stream.Seek(0, SeekOrigin::Beginning);
    if (stream.getSize() <= 0) return {};
    const int32_t ownType = typeOfExtension(lowerExtension(name));
    StartTries start;
    if (scanEmbeddedFirst) {
        probeEmbedded(name, stream, picture, start, width, height);
        if (!picture.isNull()) return picture;
    }
    // Also after candidates that failed: the item's own format may still decode, unless the same reader
    // already failed on the same bytes.
    if (!(start.tried & typeBit(ownType))) {
        debug2("no thumb found");
        stream.Seek(0, SeekOrigin::Beginning);
        start.broken |= loadFindingBreaks(kThumbByExtension, name, stream, picture, width, height);
        if (!picture.isNull()) return picture;
    }
    if (!scanEmbeddedFirst) {
        stream.Seek(0, SeekOrigin::Beginning);
        probeEmbedded(name, stream, picture, start, width, height);
    }
    // Only a picture by its name is damaged: a file of another type whose first bytes merely look like a
    // picture's start shows its type.
    damaged = picture.isNull() && ownType != kThumbByExtension && start.broken;
    return picture;
}

}  // namespace

QImage MakeItemThumbnail(TStream& stream, const std::string& name, const std::string& mimeType,
                         bool scanEmbeddedFirst, int32_t& width, int32_t& height, bool* damaged) {
    QImage result;
    bool broken = false;
    Logger().LogFmt(TLogLevel::Debug2, "%s:%s", name, mimeType);
    try {
        result =
            fitThumbnail(decodeItemPicture(stream, name, mimeType, scanEmbeddedFirst, width, height, broken),
                         width, height);
    } catch (const std::exception& e) {
        Logger().LogFmt(TLogLevel::Debug2, "EX A: %s", std::string(e.what()));
        result = {};
    }
    if (damaged) *damaged = broken && result.isNull();
    debug2(".");
    return result;
}

}  // namespace salvor
