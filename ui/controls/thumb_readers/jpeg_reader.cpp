#include "ui/controls/thumb_readers/jpeg_reader.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/stream.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

namespace salvor {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;

// Everything libjpeg's callbacks reach. The library leaves an error through longjmp, so the frames it
// unwinds own no C++ object: this record belongs to the caller, and the two functions that call setjmp
// hold plain values only.
struct JpegJob {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    TStream* stream = nullptr;
    int64_t bytesRead = 0;
    bool ended = false;
    JOCTET buffer[kChunkBytes];
};

JpegJob& jobOf(j_common_ptr info) {
    return *reinterpret_cast<JpegJob*>(reinterpret_cast<char*>(info) - offsetof(JpegJob, info));
}

JpegJob& jobOf(j_decompress_ptr info) {
    return jobOf(reinterpret_cast<j_common_ptr>(info));
}

// The next chunk of the stream, within the byte cap; 0 at the end. A stream that fails counts as ended:
// no C++ exception may pass through the library's frames.
size_t readChunk(JpegJob& job) noexcept {
    const int64_t left = TFPReaderJPEG::kMaxJpegBytes - job.bytesRead;
    if (job.ended || left <= 0) return 0;
    int64_t n = 0;
    try {
        n = job.stream->Read(job.buffer, std::min<int64_t>(left, kChunkBytes));
    } catch (...) {
        n = 0;
    }
    if (n <= 0) return 0;
    job.bytesRead += n;
    return static_cast<size_t>(n);
}

void initSource(j_decompress_ptr) {}

// At the end of the data the library gets an end marker and a warning: the rows it has not decoded
// yet are filled by the library, and the top of a truncated picture still shows.
boolean fillInputBuffer(j_decompress_ptr info) {
    JpegJob& job = jobOf(info);
    size_t n = readChunk(job);
    if (n == 0) {
        WARNMS(info, JWRN_JPEG_EOF);
        job.ended = true;
        job.buffer[0] = 0xFF;
        job.buffer[1] = JPEG_EOI;
        n = 2;
    }
    job.source.next_input_byte = job.buffer;
    job.source.bytes_in_buffer = n;
    return TRUE;
}

void skipInputData(j_decompress_ptr info, long count) {
    JpegJob& job = jobOf(info);
    if (count <= 0) return;
    auto left = static_cast<size_t>(count);
    while (left > job.source.bytes_in_buffer) {
        left -= job.source.bytes_in_buffer;
        fillInputBuffer(info);
        // The end marker put in place of the missing data stays to be read.
        if (job.ended) return;
    }
    job.source.next_input_byte += left;
    job.source.bytes_in_buffer -= left;
}

void termSource(j_decompress_ptr) {}

[[noreturn]] void errorExit(j_common_ptr info) {
    std::longjmp(jobOf(info).jump, 1);
}

// Warnings (corrupt data, data that ends early) are part of reading damaged pictures: not shown.
void emitMessage(j_common_ptr, int) {}
void outputMessage(j_common_ptr) {}

// Each scan of a progressive picture passes over all of it; a damaged file can hold thousands.
void onProgress(j_common_ptr info) {
    if (!info->is_decompressor) return;
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > TFPReaderJPEG::kMaxScans) {
        info->err->msg_code = JERR_NOT_COMPILED;
        info->err->error_exit(info);
    }
}

// The source length one output pixel stands for (1, 2, 4 or 8): the smallest that keeps the output under
// the pixel cap, or, with a target box, the largest that still keeps the output at least as large as the
// picture fitted into the box (smooth scaling does the rest); 0 when even 1/8 is above the cap.
int scaleDenominator(int64_t width, int64_t height, int32_t targetWidth, int32_t targetHeight) {
    // The fitted picture is the source scaled by the smaller of box / source over both sides (and never
    // enlarged): a reduction by d keeps it covered while d is at most the larger source / box.
    const double most =
        targetWidth > 0 && targetHeight > 0
            ? std::max(static_cast<double>(width) / targetWidth, static_cast<double>(height) / targetHeight)
            : 1.0;
    int chosen = 0;
    for (int denominator = 1; denominator <= 8; denominator *= 2) {
        const int64_t w = (width + denominator - 1) / denominator;
        const int64_t h = (height + denominator - 1) / denominator;
        if (w * h > TFPReaderJPEG::kMaxOutputPixels) continue;
        if (chosen != 0 && denominator > most) break;
        chosen = denominator;
        if (denominator * 2 > most) break;
    }
    return chosen;
}

// Plain C frames from here: setjmp returns here on a library error.
int readHeader(JpegJob* job) {
    if (setjmp(job->jump)) return 0;
    jpeg_create_decompress(&job->info);
    job->info.src = &job->source;
    job->info.progress = &job->progress;
    job->info.mem->max_memory_to_use = TFPReaderJPEG::kMaxLibraryMemory;
    jpeg_read_header(&job->info, TRUE);
    return 1;
}

int computeOutputSize(JpegJob* job) {
    if (setjmp(job->jump)) return 0;
    jpeg_calc_output_dimensions(&job->info);
    return 1;
}

// CMYK as stored: pictures written by Adobe's programs keep the inks inverted.
void cmykToRgba(const JSAMPLE* in, uint8_t* out, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 4) {
        unsigned c = in[0], m = in[1], y = in[2], k = in[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        out[0] = static_cast<uint8_t>(c * k / 255);
        out[1] = static_cast<uint8_t>(m * k / 255);
        out[2] = static_cast<uint8_t>(y * k / 255);
        out[3] = 255;
    }
}

void rgbToRgba(const JSAMPLE* in, uint8_t* out, JDIMENSION width) {
    for (JDIMENSION x = 0; x < width; ++x, in += 3, out += 4) {
        out[0] = in[0];
        out[1] = in[1];
        out[2] = in[2];
        out[3] = 255;
    }
}

// Decodes every row into rgba (output_width * output_height * 4 bytes).
int decodeRows(JpegJob* job, uint8_t* rgba) {
    if (setjmp(job->jump)) return 0;
    j_decompress_ptr info = &job->info;
    jpeg_start_decompress(info);
    const JDIMENSION width = info->output_width;
    const bool cmyk = info->out_color_space == JCS_CMYK;
    const bool inverted = info->saw_Adobe_marker;
    JSAMPARRAY row = info->mem->alloc_sarray(reinterpret_cast<j_common_ptr>(info), JPOOL_IMAGE,
                                             width * static_cast<JDIMENSION>(info->output_components), 1);
    while (info->output_scanline < info->output_height) {
        uint8_t* out = rgba + static_cast<size_t>(info->output_scanline) * width * 4;
        if (jpeg_read_scanlines(info, row, 1) != 1) break;
        if (cmyk)
            cmykToRgba(row[0], out, width, inverted);
        else
            rgbToRgba(row[0], out, width);
    }
    return 1;
}

// Owns the job: the library's memory goes with it whatever way the read ends.
struct JpegJobGuard {
    JpegJob* job;
    ~JpegJobGuard() { jpeg_destroy_decompress(&job->info); }
};

}  // namespace

bool TFPReaderJPEG::checkContents(TStream&) {
    return true;
}

void TFPReaderJPEG::internalRead(TStream& stream, ThumbImage& image) {
    auto job = std::make_unique<JpegJob>();
    job->stream = &stream;
    const size_t first = readChunk(*job);
    if (first == 0) return;  // nothing to decode: no picture

    job->info.err = jpeg_std_error(&job->errors);
    job->errors.error_exit = errorExit;
    job->errors.emit_message = emitMessage;
    job->errors.output_message = outputMessage;
    job->source.init_source = initSource;
    job->source.fill_input_buffer = fillInputBuffer;
    job->source.skip_input_data = skipInputData;
    job->source.resync_to_restart = jpeg_resync_to_restart;
    job->source.term_source = termSource;
    job->source.next_input_byte = job->buffer;
    job->source.bytes_in_buffer = first;
    job->progress.progress_monitor = onProgress;
    const JpegJobGuard guard{job.get()};

    if (!readHeader(job.get())) throw EThumbReadError("JPEG error");
    jpeg_decompress_struct& info = job->info;
    fScale = scaleDenominator(info.image_width, info.image_height, fTargetWidth, fTargetHeight);
    if (fScale == 0) return;  // above the cap even at 1/8: no picture
    info.scale_num = 1;
    info.scale_denom = static_cast<unsigned>(fScale);
    if (fPerformance == 1) {
        info.dct_method = JDCT_IFAST;
        info.do_fancy_upsampling = FALSE;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    if (!computeOutputSize(job.get())) throw EThumbReadError("JPEG error");
    if (info.output_width == 0 || info.output_height == 0) return;

    image.width = static_cast<int32_t>(info.output_width);
    image.height = static_cast<int32_t>(info.output_height);
    image.rgba.assign(static_cast<size_t>(image.width) * image.height * 4, 0);
    if (!decodeRows(job.get(), image.rgba.data())) throw EThumbReadError("JPEG error");
}

}  // namespace salvor
