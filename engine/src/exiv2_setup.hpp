// The EXIF reader's process-wide state, set up once for every thread of the pool.
#pragma once

namespace quillory::engine::exiv2_setup {

// Log handler, BMFF support and the XMP toolkit with a lock: safe to call from any thread, any number of times.
void prepare();

// Error-level messages of the reader on this thread since begin_watch(); XMP and maker-note messages do
// not count (those parts are not what the EXIF answers come from).
void begin_watch();
bool watched_error();

}  // namespace quillory::engine::exiv2_setup
