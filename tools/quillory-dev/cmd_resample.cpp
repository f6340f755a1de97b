// resample: a photo's upright RGB pixels resized by a scale, written as binary PPM, with the time
// the resampling alone took (for comparisons with other resizers).
#include <algorithm>
#include <chrono>
#include <cmath>

#include "command.hpp"
#include "dev_support.hpp"
#include "json_out.hpp"
#include "quillory/engine/decode.hpp"
#include "quillory/engine/encode.hpp"
#include "quillory/engine/resample.hpp"

namespace quillory::dev {
namespace {

namespace eng = quillory::engine;

int resample(const Args& args) {
    const Options o = parse_options(args);
    if (o.plain.size() != 1 || !o.has("scale") || !o.has("out-ppm"))
        return fail("usage: resample FILE --scale S --filter lanczos3|triangle|area --out-ppm OUT");
    // Although the usage line lists --filter, it is optional and defaults to lanczos3.
    const std::string name = o.get("filter", "lanczos3");
    eng::ResampleFilter filter;
    if (name == "lanczos3") filter = eng::ResampleFilter::Lanczos3;
    else if (name == "triangle") filter = eng::ResampleFilter::Triangle;
    else if (name == "area") filter = eng::ResampleFilter::Area;
    else return fail("unknown filter " + name);
    const std::string s = o.get("scale");
    float scale = 0;
    // Written as !(scale > 0) so that NaN, for which every comparison is false, is refused too.
    if (!parse_float(s, scale) || !(scale > 0.0f)) return fail("--scale must be a positive number");

    auto photo = eng::load_photo(o.plain[0]);
    if (!photo) return fail(photo.error());
    // The decoded pixels are moved in rather than copied, so photo->pixels must not be used
    // afterward.
    eng::Image image;
    image.width = photo->width;
    image.height = photo->height;
    image.channels = 3;
    image.data = std::move(photo->pixels);
    // Unlike the encoders this also enlarges, so pixel comparisons can cover both directions.
    const double dw = std::max(1.0, std::round(static_cast<double>(image.width) * scale));
    const double dh = std::max(1.0, std::round(static_cast<double>(image.height) * scale));
    // The check runs in double before the casts to uint32, so a huge scale is refused instead of
    // overflowing; at 3 bytes a pixel the product is the output's byte size, and the negated form
    // also refuses an infinite product.
    if (!(dw * dh * 3.0 <= static_cast<double>(eng::kMaxDecodedBytes)))
        return fail("--scale " + s + " gives a picture beyond the decoded-image limit");
    const auto w = static_cast<std::uint32_t>(dw);
    const auto h = static_cast<std::uint32_t>(dh);
    // The timer covers only the resample call: decoding has already finished and the PPM write
    // comes afterward.
    const auto t0 = std::chrono::steady_clock::now();
    const eng::Image out = eng::resample(image, w, h, filter);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    if (!write_ppm(o.get("out-ppm"), out.width, out.height, out.data)) return fail(o.get("out-ppm") + ": cannot be written");
    print_line(JsonObject{}.num("width", out.width).num("height", out.height).real("resample_ms", ms).text());
    return 0;
}

Register r{"resample", resample};

}  // namespace
}  // namespace quillory::dev
