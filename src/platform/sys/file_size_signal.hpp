#pragma once

namespace app_lib::sys {

// A write past a file-size limit (ulimit -f) raises SIGXFSZ, whose default ends the process before the
// write can fail with EFBIG, the error that downloads and the update report. This installs a handler
// that does nothing, so the write fails instead. Unlike SIG_IGN it is not inherited: exec puts a caught
// signal back to its default, so the game, a relaunched launcher, a browser opened for a link and the
// web view's own processes all start with it as usual. Call once, early in main.
void catch_file_size_signal();

} // namespace app_lib::sys
