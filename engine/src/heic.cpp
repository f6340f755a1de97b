// HEIC/HEIF through libheif: the primary image as packed 8-bit RGB, with libheif's own transforms.
#include <cstring>
#include <limits>
#include <string>
#include <memory>
#include <new>

#include <libheif/heif.h>

#include "decode_formats.hpp"
#include "heic_internal.hpp"
#include "quillory/engine/decode.hpp"

namespace quillory::engine {

namespace {

// Gives libheif's error code as a capitalised name for heif_error_text; any code not listed here
// falls through to "Unknown".
const char* code_name(heif_error_code c) {
    switch (c) {
        case heif_error_Ok: return "Ok";
        case heif_error_Input_does_not_exist: return "InputDoesNotExist";
        case heif_error_Invalid_input: return "InvalidInput";
        case heif_error_Unsupported_filetype: return "UnsupportedFiletype";
        case heif_error_Unsupported_feature: return "UnsupportedFeature";
        case heif_error_Usage_error: return "UsageError";
        case heif_error_Memory_allocation_error: return "MemoryAllocationError";
        case heif_error_Decoder_plugin_error: return "DecoderPluginError";
        case heif_error_Encoder_plugin_error: return "EncoderPluginError";
        case heif_error_Encoding_error: return "EncodingError";
        case heif_error_Color_profile_does_not_exist: return "ColorProfileDoesNotExist";
        case heif_error_Plugin_loading_error: return "PluginLoadingError";
    }
    return "Unknown";
}

// Gives the subcode as a capitalised name in the same way; any subcode not listed here gives
// "Unknown".
const char* subcode_name(heif_suberror_code c) {
    switch (c) {
        case heif_suberror_Unspecified: return "Unspecified";
        case heif_suberror_End_of_data: return "EndOfData";
        case heif_suberror_Invalid_box_size: return "InvalidBoxSize";
        case heif_suberror_No_ftyp_box: return "NoFtypBox";
        case heif_suberror_No_idat_box: return "NoIdatBox";
        case heif_suberror_No_meta_box: return "NoMetaBox";
        case heif_suberror_No_hdlr_box: return "NoHdlrBox";
        case heif_suberror_No_hvcC_box: return "NoHvccBox";
        case heif_suberror_No_pitm_box: return "NoPitmBox";
        case heif_suberror_No_ipco_box: return "NoIpcoBox";
        case heif_suberror_No_ipma_box: return "NoIpmaBox";
        case heif_suberror_No_iloc_box: return "NoIlocBox";
        case heif_suberror_No_iinf_box: return "NoIinfBox";
        case heif_suberror_No_iprp_box: return "NoIprpBox";
        case heif_suberror_No_iref_box: return "NoIrefBox";
        case heif_suberror_No_pict_handler: return "NoPictHandler";
        case heif_suberror_Ipma_box_references_nonexisting_property: return "IpmaBoxReferencesNonexistingProperty";
        case heif_suberror_No_properties_assigned_to_item: return "NoPropertiesAssignedToItem";
        case heif_suberror_No_item_data: return "NoItemData";
        case heif_suberror_Invalid_grid_data: return "InvalidGridData";
        case heif_suberror_Missing_grid_images: return "MissingGridImages";
        case heif_suberror_Invalid_clean_aperture: return "InvalidCleanAperture";
        case heif_suberror_Invalid_overlay_data: return "InvalidOverlayData";
        case heif_suberror_Overlay_image_outside_of_canvas: return "OverlayImageOutsideOfCanvas";
        case heif_suberror_Auxiliary_image_type_unspecified: return "AuxiliaryImageTypeUnspecified";
        case heif_suberror_No_or_invalid_primary_item: return "NoOrInvalidPrimaryItem";
        case heif_suberror_No_infe_box: return "NoInfeBox";
        case heif_suberror_Unknown_color_profile_type: return "UnknownColorProfileType";
        case heif_suberror_Wrong_tile_image_chroma_format: return "WrongTileImageChromaFormat";
        case heif_suberror_Invalid_fractional_number: return "InvalidFractionalNumber";
        case heif_suberror_Invalid_image_size: return "InvalidImageSize";
        case heif_suberror_Invalid_pixi_box: return "InvalidPixiBox";
        case heif_suberror_No_av1C_box: return "NoAv1cBox";
        case heif_suberror_Wrong_tile_image_pixel_depth: return "WrongTileImagePixelDepth";
        case heif_suberror_Unknown_NCLX_color_primaries: return "UnknownNclxColorPrimaries";
        case heif_suberror_Unknown_NCLX_transfer_characteristics: return "UnknownNclxTransferCharacteristics";
        case heif_suberror_Unknown_NCLX_matrix_coefficients: return "UnknownNclxMatrixCoefficients";
        case heif_suberror_Security_limit_exceeded: return "SecurityLimitExceeded";
        case heif_suberror_Nonexisting_item_referenced: return "NonexistingItemReferenced";
        case heif_suberror_Null_pointer_argument: return "NullPointerArgument";
        case heif_suberror_Nonexisting_image_channel_referenced: return "NonexistingImageChannelReferenced";
        case heif_suberror_Unsupported_plugin_version: return "UnsupportedPluginVersion";
        case heif_suberror_Unsupported_writer_version: return "UnsupportedWriterVersion";
        case heif_suberror_Unsupported_parameter: return "UnsupportedParameter";
        case heif_suberror_Invalid_parameter_value: return "InvalidParameterValue";
        case heif_suberror_Unsupported_codec: return "UnsupportedCodec";
        case heif_suberror_Unsupported_image_type: return "UnsupportedImageType";
        case heif_suberror_Unsupported_data_version: return "UnsupportedDataVersion";
        case heif_suberror_Unsupported_color_conversion: return "UnsupportedColorConversion";
        case heif_suberror_Unsupported_item_construction_method: return "UnsupportedItemConstructionMethod";
        case heif_suberror_Unsupported_header_compression_method: return "UnsupportedHeaderCompressionMethod";
        case heif_suberror_Unsupported_bit_depth: return "UnsupportedBitDepth";
        case heif_suberror_Cannot_write_output_data: return "CannotWriteOutputData";
        case heif_suberror_Plugin_loading_error: return "PluginLoadingError";
        case heif_suberror_Plugin_is_not_loaded: return "PluginIsNotLoaded";
        case heif_suberror_Cannot_read_plugin_directory: return "CannotReadPluginDirectory";
    }
    return "Unknown";
}


// Pairs heif_init with heif_deinit on every exit.
struct Library {
    // Each call of decode_heic or heif_exif_block makes its own Library, so every read of a file
    // is bracketed by one heif_init and one heif_deinit.
    Library() {
        heif_init_params params{};
        params.version = 0;
        heif_init(&params);
    }
    ~Library() { heif_deinit(); }
    // Copying is deleted so that no copy runs heif_deinit a second time for a single heif_init.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
};

// These deleters let unique_ptr free each libheif object through libheif's own release function
// rather than delete.
struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Picture = std::unique_ptr<heif_image, ImageRelease>;

}  // namespace

// A null message leaves only the names and a trailing space; for example, code Invalid_input with
// subcode No_ftyp_box and message "x" gives "InvalidInput(NoFtypBox) x".
std::string heif_error_text(const heif_error& e) {
    return std::string(code_name(e.code)) + "(" + subcode_name(e.subcode) + ") " + (e.message ? e.message : "");
}

// Reads the file in memory, takes the primary image, refuses it when its stored size is too large,
// decodes it to interleaved RGB and copies the rows out without their padding. Each error text
// starts with the stage that failed.
std::expected<HeicPicture, std::string> decode_heic(std::span<const std::uint8_t> bytes) {
    try {
        // Declared first, so it is destroyed last: heif_deinit follows every release.
        Library library;
        Context ctx(heif_context_alloc());
        // This text keeps the "Code(Subcode) message" shape of heif_error_text, with an empty
        // message.
        if (!ctx) return std::unexpected("heic read: ContextCreateFailed(Unspecified) ");
        // libheif reads straight from `bytes` without copying, so the span must stay valid while
        // ctx lives; ctx is destroyed before this function returns.
        heif_error err = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
        if (err.code != heif_error_Ok) return std::unexpected("heic read: " + heif_error_text(err));

        heif_image_handle* raw_handle = nullptr;
        err = heif_context_get_primary_image_handle(ctx.get(), &raw_handle);
        // The handle is wrapped before the error check, so anything stored in raw_handle is
        // released on every path; a null pointer gives an empty wrapper.
        Handle handle(raw_handle);
        if (err.code != heif_error_Ok) return std::unexpected("heic handle: " + heif_error_text(err));

        // The stored size bounds the decoded one (rotation keeps the area, clean aperture only crops).
        std::uint64_t area = std::uint64_t(std::max(0, heif_image_handle_get_width(handle.get()))) *
                             std::uint64_t(std::max(0, heif_image_handle_get_height(handle.get())));
        // Packed RGB needs three bytes a pixel. Each side is below 2^31, so area * 3 stays under 3
        // * 2^62 and cannot wrap 64 bits; for example, 10000 x 10000 is 1e8 pixels and needs 3e8
        // bytes.
        if (area * 3 > kMaxDecodedBytes)
            return std::unexpected("heic decode: image of " + std::to_string(area) + " pixels needs more than the " +
                                   std::to_string(kMaxDecodedBytes) + "-byte limit for one decoded image");

        heif_image* raw_image = nullptr;
        // The interleaved RGB chroma asks for a single plane of three bytes a pixel; null options
        // leave libheif's defaults, under which it applies the file's own transforms.
        err = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
        Picture image(raw_image);
        if (err.code != heif_error_Ok) return std::unexpected("heic decode: " + heif_error_text(err));

        int w = heif_image_get_primary_width(image.get());
        int h = heif_image_get_primary_height(image.get());
        HeicPicture out;
        // A width or height below 1 becomes 0, which gives an empty buffer and no rows to copy.
        out.width = w < 1 ? 0 : static_cast<std::uint32_t>(w);
        out.height = h < 1 ? 0 : static_cast<std::uint32_t>(h);

        int stride = 0;
        const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
        if (!plane) return std::unexpected("heic: no interleaved plane");
        int plane_height = heif_image_get_height(image.get(), heif_channel_interleaved);
        // Rows may be padded: a stride larger than width x 3 is allowed and skipped in the copy.
        // For example, width 4001 gives a row of 12003 bytes inside each stride.
        std::size_t row = std::size_t{out.width} * 3;
        // Never trust the plane past what libheif says it holds.
        if (stride < 0 || static_cast<std::size_t>(stride) < row || plane_height < 0 ||
            static_cast<std::uint32_t>(plane_height) < out.height)
            return std::unexpected("heic: bad pixel buffer");
        // The loop below writes row r at r * row, so out.rgb must hold row * height bytes before
        // it starts.
        codec::size_pixel_buffer(out.rgb, row * out.height);
        // Row r is read at r * stride and written at r * row; the products are computed in size_t,
        // so they do not wrap in 32 bits for large images.
        for (std::uint32_t r = 0; r < out.height; ++r)
            std::memcpy(out.rgb.data() + r * row, plane + std::size_t{r} * static_cast<std::size_t>(stride), row);
        return out;
    } catch (const std::bad_alloc&) {
        // Only allocation failures are turned into an error text here; any other exception leaves
        // the function.
        return std::unexpected("heic decode: out of memory");
    }
}

bool heic_buffer_fits(const HeicPicture& pic) {
    // The division guards the product against overflow. For example, width 2 and height 3 need 18
    // bytes, and height 0 needs none, so any buffer fits.
    std::uint64_t row = std::uint64_t{pic.width} * 3;
    if (pic.height != 0 && row > std::numeric_limits<std::uint64_t>::max() / pic.height) return false;
    return row * pic.height <= pic.rgb.size();
}

// Opens its own library and context on the whole file and returns the Exif item of the primary
// image with its offset prefix removed; each failure gives none.
std::optional<Bytes> heif_exif_block(std::span<const std::uint8_t> file) {
    try {
        Library library;
        Context ctx(heif_context_alloc());
        if (!ctx) return std::nullopt;
        if (heif_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr).code != heif_error_Ok)
            return std::nullopt;
        heif_image_handle* raw_handle = nullptr;
        if (heif_context_get_primary_image_handle(ctx.get(), &raw_handle).code != heif_error_Ok) return std::nullopt;
        Handle handle(raw_handle);
        heif_item_id id = 0;
        // Asks for at most one ID, so when there are several Exif blocks only the first one listed
        // is read.
        if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) < 1) return std::nullopt;
        std::size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
        // Below 4 bytes there is no room for the offset prefix; above 64 MiB the item is refused
        // before any buffer is allocated.
        if (size < 4 || size > 64 * 1024 * 1024) return std::nullopt;
        Bytes item(size);
        if (heif_image_handle_get_metadata(handle.get(), id, item.data()).code != heif_error_Ok) return std::nullopt;
        // The item starts with the big-endian distance from its fifth byte to the TIFF header.
        std::uint32_t skip = (std::uint32_t{item[0]} << 24) | (item[1] << 16) | (item[2] << 8) | item[3];
        // size is at least 4 here, so size - 4 cannot wrap; a skip of exactly size - 4 gives an
        // empty block rather than none.
        if (skip > size - 4) return std::nullopt;
        return Bytes(item.begin() + 4 + skip, item.end());
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace quillory::engine
