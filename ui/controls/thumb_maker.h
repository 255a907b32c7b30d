#pragma once
// The picture of one found item for the thumbnail view: a frame of a video through the outside video
// tool, else a picture embedded in the item's first bytes (an EXIF preview, a picture inside a container),
// else the item's own format by its extension; fitted into a box. Every picture is decoded by the
// size-capped thumbnail readers, so a damaged or hostile item costs bounded time and memory.
//
// Threads: called on the thumbnail collector's thread (any thread); nothing here is shared but the video
// tool's path, which is looked up once and never changes.

#include <QImage>
#include <chrono>
#include <cstdint>
#include <string>

#include "ui/controls/thumb_readers/thumb_image.h"

namespace salvor {

class TStream;

// What LoadThumbImageByType decodes; the values are those thumgenerator returns.
enum TThumbType : int32_t {
    kThumbByExtension = 0,
    kThumbJPEG = 1,
    kThumbTIFF = 2,
    kThumbPNM = 3,
    kThumbGIF = 4,
    kThumbBMP = 5,
    kThumbPNG = 6,
};

// How far the embedded-picture probe looks into an item.
constexpr int64_t kThumbProbeBytes = 10240;
// The box the main window fits its thumbnails into.
constexpr int32_t kThumbBoxSize = 260;

// The picture for one item, fitted into width x height (in) keeping its aspect, never enlarged; width
// and height give back the fitted size. A null picture where none could be made (an empty item gets none).
// A picture of the item itself is shown however small it is, in bytes or in pixels; an embedded one of 9
// pixels or less on a side (an icon, a marker) does not stand for the item. `name` serves only for its
// extension: it never reaches the video tool. damaged (when given) tells, for a null picture, whether the
// item is a picture by its extension whose bytes a reader found broken, rather than an item without a
// picture worth showing (another type, empty, too large for the readers' caps).
QImage MakeItemThumbnail(TStream& stream, const std::string& name, const std::string& mimeType,
                         bool scanEmbeddedFirst, int32_t& width, int32_t& height, bool* damaged = nullptr);

// The embedded-picture probe over the first kThumbProbeBytes of the stream: decodes up to three
// candidates (PNG or BMP at the start, JPEG, GIF and TIFF anywhere; an embedded one of 9 pixels or less
// on a side counts as none) and, when none gave a picture, the JPEG at the start. The type of the candidate
// that gave the picture, or of the last one tried; 0 when there was none. The stream's position is kept.
int32_t thumgenerator(const std::string& name, TStream& stream, ThumbImage& image);

// Decodes the stream from its position by type (kThumbByExtension: by the extension of name, through the
// same readers). A picture that cannot be decoded leaves image null; the reason is logged, never raised.
// With a box (targetWidth x targetHeight), a reader may decode at a reduced size that still covers the
// picture fitted into the box.
void LoadThumbImageByType(int32_t type, const std::string& name, TStream& stream, ThumbImage& image,
                          int32_t targetWidth = 0, int32_t targetHeight = 0);

// The picture fitted into width x height as MakeItemThumbnail does it, never enlarged; width and height
// give back the fitted size. Null, and width and height unchanged, when there is no picture or its fitted
// width would be 2 pixels or less.
QImage fitThumbnail(const ThumbImage& picture, int32_t& width, int32_t& height);

// The readers' picture as a toolkit picture (a copy).
QImage toQImage(const ThumbImage& picture);

// --- video frames ---

// The outside video tool: its path (empty: none) and how long one frame may take before it is ended.
struct VideoFrameTool {
    std::string program;
    std::chrono::milliseconds timeout{5000};
};

// Most of an item that is handed to the tool, and most of the frame it may hand back.
constexpr int64_t kMaxVideoInputBytes = 64ll << 20;
constexpr size_t kMaxVideoFrameBytes = 8u << 20;
// The frame is scaled down by the tool to at most this many pixels a side.
constexpr int32_t kVideoFrameMaxSide = 512;

// The program's video tool, looked up once: "ffmpeg" in the program's tools folder, else in PATH. When
// there is none, that is logged once and video items get no frames.
const VideoFrameTool& videoFrameTool();

// Whether MakeItemThumbnail takes an item for a video: a MIME type beginning with "video", or no MIME
// type and one of the video extensions.
bool isVideoItem(const std::string& name, const std::string& mimeType);

// The container format the tool is told to read an item as (the tool's name for its reader): by the item's
// recognised type (its MIME type) or, for an item without one, by its extension. Empty for a type not in the
// table: such an item gets no frame rather than a format the tool guesses, since a guess may take the item
// for a playlist or a list of files and read what it names.
std::string videoContainerOf(const std::string& name, const std::string& mimeType);

// Runs the tool over the item's bytes as the given container, which it reads from its standard input from
// position 0; the item's name is never given to it, and it reads nothing but the item. The frame's bytes (a
// PPM picture) in frame; false when the tool or the container is missing, the tool failed, gave nothing or
// more than kMaxVideoFrameBytes, or ran past its time-out (it is then ended, with whatever it started).
bool runVideoFrameTool(const VideoFrameTool& tool, const std::string& container, TStream& stream,
                       std::string& frame);

// The first frame of a video item read as the given container, decoded; false without one (also for an
// empty container). An item the tool cannot read from a pipe is given to it as a copy in the private
// temporary folder.
bool GetVideoFrameThumbnail(const VideoFrameTool& tool, const std::string& container, TStream& stream,
                            ThumbImage& image);

}  // namespace salvor
