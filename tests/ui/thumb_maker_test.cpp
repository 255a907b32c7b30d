// Thumbnails of found items: the picture chosen (an embedded preview, a TIFF inside EXIF, the item's own
// picture when its preview is broken, by extension), the fitting into the cell, video frames through the
// outside tool with the item on its standard input, tools that hang or flood, and every picture of a
// FAT image made by mtools read through the engine's item streams.

#include "ui/controls/thumb_maker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/data_folders.h"
#include "disk/image_disk.h"
#include "engine/mounter.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "engine/volume_item_stream.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "support/captured_log.h"
#include "support/fixture_images.h"
#include "support/run_program.h"

using namespace salvor;

namespace {

std::string thumbImage(const std::string& name, std::string* whyNot) {
    return test::fixtureImage("make_thumbnail_images.sh", test::fixtureFolder("thumbnails"), name, whyNot);
}
#define SALVOR_THUMB_SAMPLE(var, name) SALVOR_FIXTURE_IMAGE(var, thumbImage, name)

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sample's bytes; empty when it could not be made.
std::string sample(const std::string& name) {
    std::string whyNot;
    const std::string path = thumbImage(name, &whyNot);
    return path.empty() ? std::string() : fileText(path);
}

// The JPEG with an APP1 segment holding payload put right after its start marker, as cameras put their
// EXIF block with its preview.
std::string withApp1(const std::string& jpeg, const std::string& payload) {
    const size_t length = payload.size() + 2;
    std::string segment = "\xFF\xE1";
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    return jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
}

const std::string kExif("Exif\0\0", 6);

struct Made {
    QImage picture;
    int32_t width = kThumbBoxSize, height = kThumbBoxSize;
};

Made make(const std::string& bytes, const std::string& name, const std::string& mime = {},
          bool* damaged = nullptr) {
    TBufMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
    Made m;
    m.picture = MakeItemThumbnail(stream, name, mime, true, m.width, m.height, damaged);
    return m;
}

// The readers that decode their sample (a stub reader decodes nothing).
std::set<int32_t> readersBuilt() {
    static const std::pair<int32_t, const char*> kSamples[] = {
        {kThumbJPEG, "plain.jpg"},  {kThumbPNG, "picture.png"},  {kThumbGIF, "picture.gif"},
        {kThumbBMP, "picture.bmp"}, {kThumbTIFF, "picture.tif"}, {kThumbPNM, "picture.ppm"}};
    std::set<int32_t> built;
    for (const auto& [type, name] : kSamples) {
        const std::string bytes = sample(name);
        TBufMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
        ThumbImage image;
        LoadThumbImageByType(type, name, stream, image);
        if (!image.isNull()) built.insert(type);
    }
    return built;
}

ThumbImage halves(int32_t w, int32_t h) {
    ThumbImage image;
    image.width = w;
    image.height = h;
    image.rgba.resize(static_cast<size_t>(w) * h * 4);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = image.pixel(x, y);
            p[x < w / 2 ? 0 : 2] = 255;  // red on the left, blue on the right
            p[3] = 255;
        }
    return image;
}

TEST(ThumbMaker, FitsIntoTheBoxKeepingAspectAndColours) {
    struct Case {
        int32_t w, h, boxW, boxH, fittedW, fittedH;  // fitted 0: no picture
    };
    const Case cases[] = {
        {400, 100, 260, 260, 260, 65}, {100, 400, 260, 260, 65, 260}, {100, 50, 260, 260, 100, 50},
        {10, 10, 260, 260, 10, 10},    {9, 200, 260, 260, 9, 200},    {200, 9, 260, 260, 200, 9},
        {2, 2, 260, 260, 2, 2},        {1000, 10, 260, 260, 260, 3},  {320, 240, 80, 80, 80, 60},
        {2, 1000, 260, 260, 0, 0},  // too thin to keep a column of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        int32_t w = c.boxW, h = c.boxH;
        const QImage fitted = fitThumbnail(halves(c.w, c.h), w, h);
        if (c.fittedW == 0) {
            EXPECT_TRUE(fitted.isNull());
            EXPECT_EQ(w, c.boxW);
            continue;
        }
        ASSERT_FALSE(fitted.isNull());
        EXPECT_EQ(fitted.size(), QSize(c.fittedW, c.fittedH));
        EXPECT_EQ(w, c.fittedW);
        EXPECT_EQ(h, c.fittedH);
        const int32_t y = c.fittedH / 2;
        EXPECT_EQ(fitted.pixelColor(0, y), QColor(255, 0, 0));
        EXPECT_EQ(fitted.pixelColor(c.fittedW - 1, y), QColor(0, 0, 255));
    }
}

TEST(ThumbMaker, ChoosesTheEmbeddedOrTheItemsOwnPicture) {
    const std::string plain = sample("plain.jpg");
    if (plain.empty()) GTEST_SKIP() << "the samples need ImageMagick (scripts/install-deps.sh)";
    const std::string png = sample("picture.png");
    const std::string icon = sample("icon.png");
    ASSERT_LT(icon.size(), 512u);
    // A preview whose frame header claims an empty picture: the decoder refuses it.
    const std::string brokenPreview("\xFF\xD8\xFF\xC0\x00\x0B\x08\x00\x00\x00\x00\x01\x01\x11\x00", 15);
    std::string manySignatures(9000, 'x');
    for (size_t at = 100; at < 9000; at += 1500) manySignatures.replace(at, 6, "GIF89a");

    struct Case {
        const char* what;
        std::string bytes;
        const char* name;
        int32_t w, h;                  // 0: no picture
        std::vector<int32_t> readers;  // the readers the picture needs
        const char* logged;            // a DEBUG2 line that tells which way was taken
    };
    const Case cases[] = {
        {"plain JPEG", plain, "a.jpg", 260, 195, {kThumbJPEG}, "trying jpeg at ofs0"},
        {"JPEG with a preview",
         withApp1(plain, kExif + sample("preview.jpg")),
         "b.jpg",
         80,
         60,
         {kThumbJPEG},
         "embedded jpeg at 12"},
        {"exiftool's preview", sample("exif.jpg"), "c.jpg", 64, 48, {kThumbJPEG}, "embedded jpeg at"},
        {"TIFF inside EXIF",
         withApp1(plain, kExif + sample("picture.tif")),
         "d.jpg",
         40,
         30,
         {kThumbTIFF},
         "embedded tiff at 12"},
        {"broken preview",
         withApp1(plain, kExif + brokenPreview + std::string(600, '\0')),
         "e.jpg",
         260,
         195,
         {kThumbJPEG},
         "trying jpeg at ofs0"},
        {"PNG at the start", png, "f.dat", 64, 48, {kThumbPNG}, "png at 0"},
        {"BMP at the start", sample("picture.bmp"), "g", 50, 30, {kThumbBMP}, "bmp at 0"},
        {"GIF at the start", sample("picture.gif"), "h", 48, 36, {kThumbGIF}, "embedded gif at 0"},
        {"PNM by its extension", sample("picture.ppm"), "i.ppm", 30, 50, {kThumbPNM}, "no thumb found"},
        {"9 x 200 pixels: the item itself however small",
         sample("tall.png"),
         "j.png",
         9,
         200,
         {kThumbPNG},
         "png at 0"},
        {"an embedded picture of 8 x 8 pixels is passed over",
         withApp1(plain, kExif + sample("speck.jpg")),
         "m.jpg",
         260,
         195,
         {kThumbJPEG},
         "embedded picture of 8x8 passed over"},
        {"an icon of under 512 bytes", icon, "k.png", 16, 16, {kThumbPNG}, "png at 0"},
        {"the same icon without its name", icon, "k", 16, 16, {kThumbPNG}, "png at 0"},
        {"the same icon and 300 zero bytes",
         icon + std::string(300, '\0'),
         "up.png",
         16,
         16,
         {kThumbPNG},
         "png at 0"},
        {"an empty picture", "", "n.png", 0, 0, {}, ""},
        {"three candidates at most", manySignatures, "l.gif", 0, 0, {}, "thumgenerator: reached max. tries"},
    };
    const std::set<int32_t> built = readersBuilt();
    std::vector<std::string> notChecked;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.bytes.empty(), c.w == 0 && !*c.logged);
        test::CapturedLog log(TLogLevel::Debug2);
        bool damaged = true;
        const Made m = make(c.bytes, c.name, {}, &damaged);
        if (*c.logged) {
            EXPECT_GT(log.count(c.logged), 0) << log.all();
        }
        if (c.w == 0) {
            EXPECT_TRUE(m.picture.isNull());
            if (c.bytes.empty()) {
                EXPECT_EQ(log.count("-------read"), 0) << "nothing to read";
                EXPECT_FALSE(damaged) << "nothing there is no broken picture";
            }
            continue;
        }
        bool ready = true;
        for (int32_t type : c.readers) ready = ready && built.count(type) > 0;
        if (!ready) {
            notChecked.push_back(c.what);
            continue;
        }
        EXPECT_EQ(m.picture.size(), QSize(c.w, c.h)) << log.all();
    }
    if (!notChecked.empty()) GTEST_SKIP() << "readers not built; pictures not checked: " << notChecked.size();
}

// --- video frames ---

std::string writeTool(const test::TempFolder& folder, const std::string& name, const std::string& body) {
    const std::string path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(VideoFrames, TheToolReadsTheItemFromItsInputAndNeverSeesItsName) {
    test::TempFolder folder;
    const std::string tool = writeTool(folder, "fake-ffmpeg",
                                       "printf '%s\\n' \"$@\" > \"$0.args\"\n"
                                       "cat > \"$0.in\"\n"
                                       "printf 'P6\\n2 1\\n255\\n\\377\\000\\000\\000\\000\\377'");
    std::string item(300000, '\0');
    for (size_t i = 0; i < item.size(); ++i) item[i] = static_cast<char>(i * 7 + i / 251);
    TBufMemoryStream stream(item.data(), static_cast<int64_t>(item.size()));
    stream.Seek(1234, SeekOrigin::Beginning);
    std::string frame;
    ASSERT_TRUE(runVideoFrameTool({tool, std::chrono::milliseconds(20000)}, "mov", stream, frame));
    EXPECT_EQ(frame, std::string("P6\n2 1\n255\n\xFF\0\0\0\0\xFF", 17));
    EXPECT_TRUE(fileText(tool + ".in") == item) << "the whole item from its start";
    const std::string args = fileText(tool + ".args");
    EXPECT_NE(
        args.find(
            "-f\nmov\n-enable_drefs\n0\n-format_whitelist\nmov\n-protocol_whitelist\npipe\n-i\npipe:0\n"),
        std::string::npos)
        << args;
    EXPECT_NE(args.find("-f\nimage2pipe\n-c:v\nppm\npipe:1\n"), std::string::npos) << args;
}

TEST(VideoFrames, ToolsThatHangFloodOrFailGiveNoFrameAndAreEnded) {
    test::TempFolder folder;
    struct Case {
        const char* what;
        const char* body;
    };
    const Case cases[] = {
        {"hangs without reading", "echo $$ > \"$0.pid\"\nexec sleep 120"},
        {"reads, then hangs", "echo $$ > \"$0.pid\"\ncat > /dev/null\nexec sleep 120"},
        {"floods its output", "echo $$ > \"$0.pid\"\nexec cat /dev/zero"},
        {"fails after a part", "echo $$ > \"$0.pid\"\nprintf 'P6\\n2 1\\n255\\n'\nexit 1"},
        {"gives nothing", "echo $$ > \"$0.pid\"\ncat > /dev/null"},
    };
    const std::string item(1 << 20, 'v');
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tool = writeTool(folder, "tool" + std::to_string(n++), c.body);
        TBufMemoryStream stream(item.data(), static_cast<int64_t>(item.size()));
        std::string frame;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(runVideoFrameTool({tool, std::chrono::milliseconds(500)}, "avi", stream, frame));
        EXPECT_TRUE(frame.empty());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60))
            << "not the tool's 120 s";
        const int pid = std::atoi(fileText(tool + ".pid").c_str());
        ASSERT_GT(pid, 0);
        EXPECT_NE(::kill(pid, 0), 0) << "the tool was ended and reaped";
    }
    TBufMemoryStream stream(item.data(), 10);
    ThumbImage image;
    EXPECT_FALSE(
        GetVideoFrameThumbnail({folder / "not-there", std::chrono::milliseconds(500)}, "avi", stream, image));
    EXPECT_FALSE(GetVideoFrameThumbnail({}, "avi", stream, image));
}

TEST(VideoFrames, FfmpegGivesTheFirstFrameWhateverTheItemIsCalled) {
    SALVOR_NEED_TOOL("ffmpeg");
    SALVOR_THUMB_SAMPLE(path, "clip.mp4");
    const std::string clip = fileText(path);
    TBufMemoryStream stream(clip.data(), static_cast<int64_t>(clip.size()));
    std::string frame;
    ASSERT_TRUE(runVideoFrameTool({test::findProgram("ffmpeg"), std::chrono::milliseconds(60000)}, "mov",
                                  stream, frame));
    const std::string header = "P6\n160 120\n255\n";
    ASSERT_EQ(frame.substr(0, header.size()), header);
    EXPECT_EQ(frame.size(), header.size() + 160 * 120 * 3);

    // The name of an item comes from the disk: it never reaches the tool, and only its extension counts.
    if (!readersBuilt().count(kThumbPNM)) GTEST_SKIP() << "readers not built: the frame is not decoded";
    const std::pair<const char*, const char*> names[] = {
        {"clip.mp4", ""},
        {"-i x", "video/mp4"},
        {"concat:/etc/passwd|x.mp4", ""},
        {"../../etc/passwd.mov", ""},
        {"file.MP4", ""},
    };
    for (const auto& [name, mime] : names) {
        SCOPED_TRACE(name);
        const Made m = make(clip, name, mime);
        EXPECT_EQ(m.picture.size(), QSize(160, 120));
    }
}

// An MP4 whose index comes after its frames cannot be read from a pipe: the tool gets a sparse copy of
// its head and tail in the private temporary folder, which goes again.
TEST(VideoFrames, AClipWithItsIndexAtTheEndGivesItsFrameThroughACopy) {
    SALVOR_NEED_TOOL("ffmpeg");
    SALVOR_THUMB_SAMPLE(path, "clip-moov-end.mp4");
    if (!readersBuilt().count(kThumbPNM)) GTEST_SKIP() << "readers not built: the frame is not decoded";
    const std::string clip = fileText(path);
    TBufMemoryStream stream(clip.data(), static_cast<int64_t>(clip.size()));
    const VideoFrameTool tool{test::findProgram("ffmpeg"), std::chrono::milliseconds(60000)};
    std::string frame;
    EXPECT_FALSE(runVideoFrameTool(tool, "mov", stream, frame))
        << "read from a pipe after all: the test shows nothing";
    ThumbImage image;
    ASSERT_TRUE(GetVideoFrameThumbnail(tool, "mov", stream, image));
    EXPECT_EQ(image.width, 320);
    EXPECT_EQ(image.height, 240);
    for (const auto& entry : std::filesystem::directory_iterator(privateTempDir()))
        EXPECT_EQ(entry.path().filename().string().rfind("video-", 0), std::string::npos) << entry.path();
}

// The item's recognised type, else its extension, names the container the tool reads; a type outside the
// table runs no tool at all. The copy the tool gets when its input was not enough is read as the same
// container, through the file protocol only.
TEST(VideoFrames, TheItemsTypeNamesTheContainerAndAnUnknownTypeRunsNoTool) {
    struct Case {
        const char* name;
        const char* mime;
        const char* container;  // "": none
    };
    const Case cases[] = {
        {"clip.mp4", "", "mov"},
        {"CLIP.MOV", "", "mov"},
        {"clip.avi", "video/quicktime", "mov"},  // the type found in the bytes outweighs the name
        {"clip.mp4", "video/avi", "avi"},
        {"clip.3gp", "video/3gpp", "mov"},
        {"clip.mpg", "", "mpeg"},
        {"clip.wmv", "", "asf"},
        {"clip.ogv", "", "ogg"},
        {"clip.m2ts", "video/m2ts", "mpegts"},
        {"clip.flv", "video/x-flv", "flv"},
        {"clip.mp4", "video/mxf", ""},  // a type we do not read: not its name instead
        {"clip.swf", "video/x-swf", ""},
        {"list.m3u8", "", ""},
        {"list.ffconcat", "", ""},
        {"clip.mkv", "", ""},
        {"clip", "", ""},
        {"clip.mp4.", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.mime);
        EXPECT_EQ(videoContainerOf(c.name, c.mime), c.container);
    }

    test::TempFolder folder;
    const std::string tool = writeTool(folder, "fails", "printf '%s\\n' \"$@\" >> \"$0.args\"\nexit 1");
    const std::string item(4096, 'v');
    TBufMemoryStream stream(item.data(), static_cast<int64_t>(item.size()));
    ThumbImage image;
    EXPECT_FALSE(GetVideoFrameThumbnail({tool, std::chrono::milliseconds(20000)}, "", stream, image));
    EXPECT_FALSE(std::filesystem::exists(tool + ".args")) << "no container: the tool never ran";

    EXPECT_FALSE(GetVideoFrameThumbnail({tool, std::chrono::milliseconds(20000)}, "avi", stream, image));
    const std::string args = fileText(tool + ".args");
    const std::string head = "-f\navi\n-format_whitelist\navi\n-protocol_whitelist\n";
    const size_t pipeRun = args.find(head + "pipe\n-i\npipe:0\n");
    const size_t copyRun = args.find(head + "file\n-i\nfile:" + privateTempDir() + "/video-");
    EXPECT_NE(pipeRun, std::string::npos) << args;
    EXPECT_NE(copyRun, std::string::npos) << args;
    EXPECT_LT(pipeRun, copyRun) << "the input first, the copy after";
    EXPECT_EQ(args.find("enable_drefs"), std::string::npos) << "an option the AVI reader does not know";
}

// --- items that name other files ---

uint32_t be32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

std::string put16(uint32_t v) {
    return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}

std::string put32(uint32_t v) {
    return put16(v >> 16) + put16(v & 0xFFFF);
}

// A data reference entry holding a Macintosh alias record that names `file` beside the movie (one level
// up from the movie, one down to the target), as the QuickTime reader of the tool takes it.
std::string aliasReference(const std::string& file) {
    std::string body = "alis" + std::string(4, '\0');  // type, version and flags
    body += std::string(10, '\0');
    body += std::string(1 + 27, '\0');  // no volume name
    body += std::string(12, '\0');
    body += static_cast<char>(file.size()) + file + std::string(63 - file.size(), '\0');
    body += std::string(16, '\0');
    body += put16(1) + put16(1);
    body += std::string(16, '\0');
    std::string path = "/movies/" + file;
    if (path.size() % 2) path += '\0';
    body += put16(2) + put16(static_cast<uint32_t>(path.size())) + path;  // the absolute path
    body += put16(0xFFFF) + put16(0);
    return put32(static_cast<uint32_t>(body.size() + 4)) + body;
}

// The movie's boxes from `at` to `end`, without media data, each track's data reference replaced by one to
// `file`: a movie whose frames lie only in that file.
std::string withOutsideData(const std::string& movie, size_t at, size_t end, const std::string& file) {
    static const std::set<std::string> kParents = {"moov", "trak", "mdia", "minf", "dinf"};
    std::string out;
    while (at + 8 <= end) {
        const size_t size = be32(movie, at);
        if (size < 8 || size > end - at) break;
        const std::string type = movie.substr(at + 4, 4);
        std::string body;
        if (type == "dref")
            body = movie.substr(at + 8, 4) + put32(1) + aliasReference(file);
        else if (kParents.count(type))
            body = withOutsideData(movie, at + 8, at + size, file);
        if (kParents.count(type) || type == "dref")
            out += put32(static_cast<uint32_t>(body.size() + 8)) + type + body;
        else if (type != "mdat")
            out += movie.substr(at, size);
        at += size;
    }
    return out;
}

// Whether a PPM frame or a picture is the secret's red.
bool isRed(int r, int g, int b) {
    return r > 200 && g < 60 && b < 60;
}

bool frameIsRed(const std::string& ppm) {
    size_t at = 0;
    for (int line = 0; line < 3 && at != std::string::npos; ++line) at = ppm.find('\n', at + (line ? 1 : 0));
    if (at == std::string::npos || ppm.size() < at + 4) return false;
    return isRed(static_cast<uint8_t>(ppm[at + 1]), static_cast<uint8_t>(ppm[at + 2]),
                 static_cast<uint8_t>(ppm[at + 3]));
}

// Reports every open of the watched files.
class OpenWatch {
public:
    OpenWatch() : fFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() {
        if (fFd >= 0) ::close(fFd);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool watch(const std::string& path) {
        return fFd >= 0 && ::inotify_add_watch(fFd, path.c_str(), IN_OPEN) >= 0;
    }
    // How many opens were seen since the last call.
    int opens() {
        int n = 0;
        alignas(inotify_event) char buf[4096];
        for (ssize_t got; (got = ::read(fFd, buf, sizeof buf)) > 0;)
            for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(sizeof(inotify_event)) +
                                                 reinterpret_cast<const inotify_event*>(buf + at)->len)
                ++n;
        return n;
    }

private:
    int fFd;
};

// Hostile items whose reader, had the tool guessed it, opens a file they name: an HLS playlist, an ffconcat
// list and a QuickTime movie whose frames lie in an outside file. The named files make a red frame and lie
// beside the copy the tool may be given (the private temporary folder); the items have no frame of their
// own. Each item is first shown to open its file when the tool guesses and follows (the fixture bites);
// through the thumbnail maker the tool then never opens either file and no red frame appears.
TEST(VideoFrames, AnItemNamingAnotherFileNeverGetsThatFilesFrame) {
    SALVOR_NEED_TOOL("ffmpeg");
    const std::string ffmpeg = test::findProgram("ffmpeg");
    const std::string folder = privateTempDir();
    ASSERT_FALSE(folder.empty());
    const std::string secretTs = folder + "/secret.ts", secretMov = folder + "/secret.mov";
    const std::string bait = folder + "/bait";
    struct Remove {
        std::vector<std::string> paths;
        ~Remove() {
            for (const std::string& p : paths) ::unlink(p.c_str());
        }
    } remove{{secretTs, secretMov, bait}};
    const std::vector<std::string> red = {
        ffmpeg,      "-nostdin", "-y",
        "-loglevel", "error",    "-f",
        "lavfi",     "-i",       "color=c=red:size=64x48:duration=1:rate=10"};
    auto withArgs = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    ASSERT_EQ(test::runProgram(withArgs(red, {"-c:v", "mpeg2video", "-f", "mpegts", secretTs})), 0);
    ASSERT_EQ(test::runProgram(withArgs(red, {"-c:v", "mjpeg", "-f", "mov", secretMov})), 0);
    const std::string movie = fileText(secretMov);

    struct Item {
        const char* what;
        std::string name, mime, bytes;
        std::vector<std::string> followingOptions;  // what lets the tool follow the reference
    };
    const Item items[] = {
        {"an HLS playlist",
         "item.mp4",
         "",
         "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:1.0,\nfile://" + secretTs + "\n#EXT-X-ENDLIST\n",
         {}},
        {"an ffconcat list", "item.mp4", "", "ffconcat version 1.0\nfile secret.ts\n", {}},
        {"a QuickTime movie with an outside data reference",
         "item.mov",
         "video/quicktime",
         withOutsideData(movie, 0, movie.size(), "secret.mov"),
         {"-f", "mov", "-enable_drefs", "1"}},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.what);
        std::ofstream(bait, std::ios::binary | std::ios::trunc) << item.bytes;
        std::vector<std::string> guessing = {ffmpeg, "-nostdin", "-loglevel", "error"};
        guessing.insert(guessing.end(), item.followingOptions.begin(), item.followingOptions.end());
        guessing.insert(guessing.end(), {"-protocol_whitelist", "file", "-i", "file:" + bait, "-frames:v",
                                         "1", "-f", "image2pipe", "-c:v", "ppm", "pipe:1"});
        std::string frame;
        test::runProgram(guessing, &frame);
        ASSERT_TRUE(frameIsRed(frame))
            << "the item does not lead the tool to the file: the test shows nothing";
    }
    ::unlink(bait.c_str());

    OpenWatch watch;
    ASSERT_TRUE(watch.watch(secretTs) && watch.watch(secretMov));
    const VideoFrameTool tool{ffmpeg, std::chrono::milliseconds(60000)};
    for (const Item& item : items) {
        SCOPED_TRACE(item.what);
        TBufMemoryStream stream(item.bytes.data(), static_cast<int64_t>(item.bytes.size()));
        ThumbImage image;
        EXPECT_FALSE(GetVideoFrameThumbnail(tool, videoContainerOf(item.name, item.mime), stream, image));
        const Made m = make(item.bytes, item.name, item.mime);
        if (!m.picture.isNull()) {
            const QColor c = m.picture.pixelColor(m.picture.width() / 2, m.picture.height() / 2);
            EXPECT_FALSE(isRed(c.red(), c.green(), c.blue())) << "the named file's frame";
        }
        EXPECT_EQ(watch.opens(), 0) << "the tool opened a file the item names";
    }
}

// --- the pictures of an image, through the engine ---

TEST(ThumbnailPictures, EveryPictureOnTheImageGivesItsThumbnail) {
    SALVOR_THUMB_SAMPLE(path, "thumbnail_pictures.img");
    // name without its first letter (a deleted entry's is gone) -> format, state, width, height
    struct Expected {
        int32_t type = 0;
        std::string state;
        int32_t w = 0, h = 0;
    };
    const std::map<std::string, int32_t> types = {{"jpg", kThumbJPEG}, {"png", kThumbPNG},
                                                  {"gif", kThumbGIF},  {"bmp", kThumbBMP},
                                                  {"tif", kThumbTIFF}, {"ppm", kThumbPNM}};
    std::map<std::string, Expected> expected;
    std::ifstream list(test::fixtureFolder("thumbnails") + "/thumbnail_pictures.list");
    std::string name, format, state;
    int32_t w = 0, h = 0;
    while (list >> name >> format >> state >> w >> h)
        expected[name.substr(1)] = {types.at(format), state, w, h};
    ASSERT_EQ(expected.size(), 200u);

    TImageDisk disk(path);
    TRecoveryMounter mounter(nullptr);
    TFileSystemType type = TFileSystemType::None;
    std::unique_ptr<TVolume> volume;
    ASSERT_TRUE(mounter.automount(&disk, true, type, volume));
    TVolumeItem* root = volume->getRootItem();
    root->loadChildren();
    TVolumeItem* folder = nullptr;
    for (int32_t i = 0; i < root->getChildCount(true); ++i)
        if (root->getChild(i, true)->getName() == "PICTURES") folder = root->getChild(i, true);
    ASSERT_TRUE(folder);
    folder->loadChildren();

    const std::set<int32_t> built = readersBuilt();
    int seen = 0, notChecked = 0;
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
        TVolumeItem* item = folder->getChild(i, true);
        const std::string itemName = item->getName();
        const auto found = expected.find(itemName.substr(1));
        if (found == expected.end()) continue;
        ++seen;
        SCOPED_TRACE(itemName);
        TVolumeItemStream stream(item);
        int32_t boxW = kThumbBoxSize, boxH = kThumbBoxSize;
        const QImage picture = MakeItemThumbnail(stream, itemName, item->getMimeType(), true, boxW, boxH);
        // A cut picture shows what its reader could draw, or nothing; it never stops the others.
        if (found->second.state == "cut") continue;
        if (!built.count(found->second.type)) {
            ++notChecked;
            continue;
        }
        EXPECT_EQ(picture.size(), QSize(found->second.w, found->second.h));
    }
    EXPECT_EQ(seen, 200) << "deleted pictures are listed too";
    if (notChecked > 0) GTEST_SKIP() << "readers not built: " << notChecked << " pictures not checked";
}

}  // namespace
