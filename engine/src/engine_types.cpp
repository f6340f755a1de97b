// Keeps the engine library non-empty and checks that the shared records compile on their own.
#include "quillory/engine/types.hpp"

static_assert(quillory::engine::is_photo_kind(quillory::engine::MediaKind::Bmp));
static_assert(!quillory::engine::is_photo_kind(quillory::engine::MediaKind::Video));
