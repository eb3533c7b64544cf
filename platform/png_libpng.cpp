#include "platform/png.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <new>

namespace {

// Where the encoder writes: the caller's string, and libpng's last message.
struct Sink {
    std::string* png;
    char message[128];
};

void appendBytes(png_structp writer, png_bytep data, png_size_t size) {
    Sink* sink = static_cast<Sink*>(png_get_io_ptr(writer));
    try {
        sink->png->append(reinterpret_cast<const char*>(data), size);
    } catch (const std::bad_alloc&) {
        png_error(writer, "out of memory");
    }
}

void flushNothing(png_structp) {}

[[noreturn]] void onError(png_structp writer, png_const_charp message) {
    Sink* sink = static_cast<Sink*>(png_get_error_ptr(writer));
    snprintf(sink->message, sizeof sink->message, "%s", message != nullptr ? message : "libpng failed");
    png_longjmp(writer, 1);
}

void onWarning(png_structp, png_const_charp) {}

}  // namespace

bool EncodePng(int width, int height, const unsigned char* rgb, std::string* png, std::string* error) {
    png->clear();
    Sink sink{png, "libpng failed"};
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onError, onWarning);
    if (writer == nullptr) {
        *error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(writer);
    // libpng reports errors by a long jump back here; nothing between here
    // and the calls below has a destructor to skip.
    if (info == nullptr || setjmp(png_jmpbuf(writer)) != 0) {
        png_destroy_write_struct(&writer, &info);
        *error = info == nullptr ? "out of memory" : sink.message;
        png->clear();
        return false;
    }
    png_set_write_fn(writer, &sink, appendBytes, flushNothing);
    png_set_IHDR(writer, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The picture is large flat areas and one-pixel lines: zlib's fastest
    // level after the "up" filter writes a large tree's picture in a tenth of
    // the time of libpng's defaults (4.3 ms against 44), for some 49 KB
    // against 27. The "sub" filter took 5.1 ms for 55 KB, and twice the
    // bytes of "up" for a small tree's picture (45 KB against 24). A quarter
    // of zlib's default room for its hash chains (memory level 4 of 9, not 8)
    // stays in the processor's caches: 3.7 ms instead of 4.4 for that
    // picture, and a few bytes fewer.
    png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_level(writer, Z_BEST_SPEED);
    png_set_compression_mem_level(writer, 4);
    png_write_info(writer, info);
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    for (int y = 0; y < height; ++y)
        png_write_row(writer, const_cast<png_bytep>(rgb + static_cast<std::size_t>(y) * stride));
    png_write_end(writer, info);
    png_destroy_write_struct(&writer, &info);
    return true;
}
