#include "platform/png.h"

#include <png.h>

#include <cstring>

bool EncodePng(int width, int height, const unsigned char* rgb, std::string* png, std::string* error) {
    png->clear();
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    const png_int_32 stride = width * 3;
    // The first call only measures; the second writes into the room made.
    png_alloc_size_t size = 0;
    if (png_image_write_to_memory(&image, nullptr, &size, 0, rgb, stride, nullptr) && size > 0) {
        png->resize(size);
        if (png_image_write_to_memory(&image, png->data(), &size, 0, rgb, stride, nullptr)) {
            png->resize(size);
            png_image_free(&image);
            return true;
        }
    }
    *error = image.message[0] != '\0' ? image.message : "libpng failed";
    png_image_free(&image);
    png->clear();
    return false;
}
